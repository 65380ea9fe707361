#pragma once

#include <csignal>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// DOS EXEC (load and execute) on Linux: the child is started with
// posix_spawn, never through a shell, found in the current directory (or
// in the folders the program names, see SetProgramFolders).
namespace platform {

// DOS error codes that a start can give.
namespace exec_error {
inline constexpr uint16_t kFileNotFound = 2;
inline constexpr uint16_t kAccessDenied = 5;
inline constexpr uint16_t kNotEnoughMemory = 8;
inline constexpr uint16_t kBadEnvironment = 10;
inline constexpr uint16_t kBadFormat = 11;
}  // namespace exec_error

// Splits a command tail into arguments as a DOS program's own parsing does:
// an argument is a run of characters above the blank; blanks, tabs and
// other control characters separate them. Quotes and every other character
// are plain data.
std::vector<std::string> SplitCommandTail(std::string_view tail);

// Folders (absolute paths) looked in, in this order, after the current
// directory: none unless the program sets them (the menu names the folder
// it was installed in).
void SetProgramFolders(std::vector<std::string> folders);

// Finds a program by its DOS name: the name as given (e.g. "quomba.exe"),
// else without its ".EXE", in any letter case, in the current directory,
// then in the program folders; never through PATH. Only regular files (or
// links to them) count. A file that is no program of this system (a DOS
// program, a file without execute permission) is passed over when another
// file answers to the name; alone it is what the search finds. A name with
// a directory or drive part is not looked up. Returns 0 with *file_name
// set to the name on disk (in the current directory) or the path (in a
// program folder), 2 when there is no such file, 5 when two programs
// answer to the name in one folder (MUSER and muser) or the only file
// found cannot be executed.
uint16_t FindProgram(std::string_view dos_name, std::string* file_name);

// Starts the program found for dos_name with the arguments of the command
// tail and waits for it to end. The child inherits the environment, the
// current directory and standard input, output and error (nothing else);
// every signal has its default action in it, but those ignored when this
// program started, and none is blocked. While it runs this process ignores
// SIGINT and SIGQUIT (the child gets them from the terminal), as system()
// does. Returns 0 when the child was started (whatever its exit code), else
// the DOS error: 2 not found, 5 access denied, 11 bad format, 8 no memory.
uint16_t ExecProgram(std::string_view dos_name, std::string_view command_tail);

// SIGINT and SIGQUIT ignored by this program for the guard's life (a run of
// children with the pauses between them), as around system(): an
// interrupt typed for a child ends that child, never the run half-way.
class InteractiveSignalsIgnored {
 public:
  InteractiveSignalsIgnored();
  ~InteractiveSignalsIgnored();
  InteractiveSignalsIgnored(const InteractiveSignalsIgnored&) = delete;
  InteractiveSignalsIgnored& operator=(const InteractiveSignalsIgnored&) = delete;

 private:
  struct sigaction saved_int_ {};
  struct sigaction saved_quit_ {};
};

// One child start with all around it (a swap medium reserved, the image
// out and home, the medium given back). While one lives, SIGTERM and SIGHUP
// (unless ignored at start) do not end this program at once: one that
// comes is passed on to the child that runs (ExecProgram), no child is
// started after it, and the program learns it from Received() when the
// start is over, to end cleanly with EndBySignal. Not nested.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld();
  ~EndingSignalsHeld();
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

  // The signal that came (the last one), 0 when none did.
  int Received() const;
  // Ends the program by that signal as its default action would (the
  // parent sees it), after the terminal is given back as it was.
  // Pre: Received() != 0.
  [[noreturn]] void EndBySignal() const;

 private:
  struct sigaction saved_term_ {};
  struct sigaction saved_hup_ {};
};

// Unit tests: replaces the start of real children (nullptr restores it).
using ExecHook = std::function<uint16_t(std::string_view dos_name, std::string_view command_tail)>;
void SetExecHookForTest(ExecHook hook);

}  // namespace platform
