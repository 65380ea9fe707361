#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

// Exit handlers run at a normal end (Halt) and before a runtime error
// report, newest first, each once.
void AddExitHandler(std::function<void()> handler);
void RunExitHandlers();

// The run-time's exit procedure: at a normal end (and before a runtime
// error report) RunExitHandlers calls it first, after clearing it, and goes
// on calling whatever it leaves in its place, so that each procedure can
// chain to the one it replaced. Then the handlers above run.
using ExitProcedure = void (*)();
ExitProcedure& ExitProc();

// How the session with the user ends, set by the console when it starts:
// report writes the run-time's report line, close gives the terminal back
// (keep_screen: the last screen stays readable). Before that the report
// goes to standard error and there is nothing to close.
struct SessionEnd {
  void (*report)(std::string_view line) = nullptr;
  void (*close)(bool keep_screen) = nullptr;
};
void SetSessionEnd(SessionEnd end);

// Normal end: exit handlers, then the terminal is given back, then the
// process ends with code.
[[noreturn]] void Halt(uint8_t code);
// Immediate end: no exit handler runs; the terminal is given back with the
// last screen left readable; the process ends with code.
[[noreturn]] void ExitWithCode(uint8_t code);
// The run-time's report of an unchecked I/O error or a range error: exit
// handlers, then the line "Runtime error N" on the console, exit code N.
[[noreturn]] void RuntimeError(uint16_t number);

// The run-time's check after a file operation whose result the program does
// not test itself: a DOS error other than 0 ends the program through
// RuntimeError with that number.
inline void CheckIo(uint16_t error) {
  if (error != 0) RuntimeError(error);
}

// Range errors (an index past a fixed table) are reported with this number.
inline constexpr uint16_t kRangeError = 201;

// Records how the program was started (argv[0]) for ProgramPath.
void SetStartName(const char* argv0);
// The path the program was started by, made absolute (a bare name is looked
// up in PATH, as the shell found it); symbolic links are not resolved.
std::string StartPath();

}  // namespace platform
