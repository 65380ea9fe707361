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

// Writes a line of code page 437 text, in the reader's character set, on
// standard error, after the console lines written before it. While a
// full-screen program holds the terminal that standard error shows, the
// line is held back and written when the program ends, after the terminal
// has been given back, so that it stays in the scrollback.
void WriteErrorLine(std::string_view line);
// Writes the lines held back (the program ends; the terminal is the user's
// again). Each line once.
void WriteHeldErrorLines();

// Records how the program was started (argv[0]) for ProgramPath.
void SetStartName(const char* argv0);
// The path the program was started by, made absolute (a bare name is looked
// up in PATH, as the shell found it); symbolic links are not resolved.
std::string StartPath();

}  // namespace platform
