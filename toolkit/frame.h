#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "formats/short_string.h"
#include "platform/console.h"

namespace toolkit {

// Key codes as GetKey returns them.
namespace key {
inline constexpr uint8_t kEnter = 13, kEsc = 27, kF3 = 189, kF4 = 190, kF5 = 191, kF9 = 195,
                         kF10 = 196, kHome = 199, kUp = 200, kPgUp = 201, kEnd = 207, kDown = 208,
                         kPgDn = 209, kInsert = 210;
}

// Every program's main calls this first, before StartProgram. When the only
// argument is --help or --version it writes, to standard output, the usage
// text (usage, as it stands) or the line "NAME VERSION", and ends the process
// with 0 before any file is opened (a failed write: "Runtime error 101" on
// standard error, exit code 101). Any other command line returns at once.
// The version is the suite's, with the git commit it was built from when
// known (SuiteVersion, linked into every program by qb_program).
void AnswerHelpOrVersion(int argc, char** argv, std::string_view name, std::string_view usage);
// The program's name as the user knows it (the name given to
// AnswerHelpOrVersion); empty before that call.
const std::string& ProgramName();
void SetProgramName(std::string_view name);
// "1.2.3" or "1.2.3 (commit 0123456789ab)".
std::string_view SuiteVersion();

// Start-up of every program, in order: the console layer (as console asks:
// the kind of program, where its own output goes) and the window toolkit
// (InitWindows). Records how the program was started. A failed write to the
// terminal or an output is "Runtime error 101" from then on. A full-screen
// program that cannot have its screen ends here with kNoScreenExitCode, and
// every program with kUnknownCharsetExitCode when QUORBEL_CHARSET names no
// character set it knows.
void StartProgram(int argc, char** argv, platform::ConsoleOptions console = {});

// The program's full path. Kept whole: a Linux path cut to the PC's 79
// characters would name another file.
const std::string& ProgramPath();
// Sets ProgramPath from how the program was started.
void TakeProgramPath();

// Verifies the checksum that the build stamped into the executable; when it
// does not hold, shows the warning box and ends with
// Halt(kAlteredProgramExitCode) before any database file is touched.
void VerifyIntegrity();
inline constexpr uint8_t kAlteredProgramExitCode = 46;
// The check itself: true when the file at path carries a valid stamp.
bool ExecutableIntact(const std::string& path);

// Waits for a key without using the CPU and returns its code: the character
// for an ordinary key, scan code + 128 for an extended key (scan codes of
// 128 and above unchanged).
uint8_t GetKey();

void HideCursor();
void ShowCursor();

// Normal end: exit handlers (the window toolkit restores the video mode).
[[noreturn]] void Halt(uint8_t code);
// Immediate end: the screen keeps what was written last.
[[noreturn]] void ExitWithCode(uint8_t code);

// The maker's notice, the second line of every banner.
inline constexpr const char* kMakersNotice =
    "Database tools for the QUORBEL reference, free to use and share.";

}  // namespace toolkit
