#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// DOS EXEC (load and execute) on Linux: the child is started with
// posix_spawn, never through a shell, from the current directory only.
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

// Finds a program in the current directory by its DOS name: the name as
// given (e.g. "quomba.exe"), else without its ".EXE", in any letter case;
// never through PATH. Only regular files (or links to them) count. A name
// with a directory or drive part is not looked up. Returns 0 with
// *file_name set to the name on disk, 2 when there is no such file, 5 when
// two files answer to the name (MUSER and muser) or the file cannot be
// executed.
uint16_t FindProgram(std::string_view dos_name, std::string* file_name);

// Starts the program found for dos_name with the arguments of the command
// tail and waits for it to end. The child inherits the environment, the
// current directory and standard input, output and error (nothing else);
// its signal dispositions are the defaults and none is blocked. While it
// runs this process ignores SIGINT and SIGQUIT (the child gets them from
// the terminal), as system() does. Returns 0 when the child was started
// (whatever its exit code), else the DOS error: 2 not found, 5 access
// denied, 11 bad format, 8 no memory.
uint16_t ExecProgram(std::string_view dos_name, std::string_view command_tail);

// Unit tests: replaces the start of real children (nullptr restores it).
using ExecHook = std::function<uint16_t(std::string_view dos_name, std::string_view command_tail)>;
void SetExecHookForTest(ExecHook hook);

}  // namespace platform
