/*
 * Starts a program on the platform layer and wraps its keyboard, cursor and exit calls for the
 * toolkit. StartProgram sets up the console before the windows, and ends the process when the
 * console cannot start. The program's name and path are kept in function-local statics, created at
 * first use.
 */
#include "toolkit/frame.h"

#include "platform/console.h"
#include "platform/dos_files.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "toolkit/windows.h"

namespace toolkit {
namespace {

std::string& PathStore() {
  static std::string path;
  return path;
}

std::string& NameStore() {
  static std::string name;
  return name;
}

// A write to the terminal or standard output that fails is an I/O error
// like any other.
void WriteFailed() { platform::RuntimeError(platform::dos::kDiskWriteError); }

}  // namespace

const std::string& ProgramName() { return NameStore(); }

void SetProgramName(std::string_view name) { NameStore() = name; }

void StartProgram(int argc, char** argv, platform::ConsoleOptions console) {
  platform::MakeStandardDescriptorsValid();
  platform::SetStartName(argc > 0 ? argv[0] : "");
  // Set before InitConsole, and replaces any handler the caller put in console.
  console.write_failed = WriteFailed;
  switch (platform::InitConsole(console)) {
    case platform::ConsoleStart::kReady:
      break;
    case platform::ConsoleStart::kNoScreen:
      platform::ExitWithCode(platform::kNoScreenExitCode);
    case platform::ConsoleStart::kUnknownCharset:
      platform::ExitWithCode(platform::kUnknownCharsetExitCode);
  }
  InitWindows();
}

const std::string& ProgramPath() { return PathStore(); }

void TakeProgramPath() { PathStore() = platform::StartPath(); }

// An extended key arrives as 0 and then its scan code, so it takes two reads: F5 gives 0, 63 and
// returns 63 + 128 = 191, kF5.
uint8_t GetKey() {
  const uint8_t c = platform::ReadKey();
  if (c != 0) return c;
  const uint8_t scan = platform::ReadKey();
  return scan < 128 ? static_cast<uint8_t>(scan + 128) : scan;
}

void HideCursor() { platform::TheScreen().cursor_start |= 0x20; }

// Clears 0x80 as well as the 0x20 that HideCursor sets: 0x26 becomes 0x06.
void ShowCursor() { platform::TheScreen().cursor_start &= static_cast<uint8_t>(~0xA0); }

void Halt(uint8_t code) { platform::Halt(code); }

void ExitWithCode(uint8_t code) { platform::ExitWithCode(code); }

}  // namespace toolkit
