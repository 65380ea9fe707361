#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/screen.h"

namespace platform {

// How the running program meets the user. Chosen once by InitConsole:
//  - kTerminal: the controlling terminal (/dev/tty) could be opened; the
//    virtual screen is shown there while the program has set a video mode.
//  - kNoTerminal: no controlling terminal; console output is mirrored as
//    lines to standard output (or standard error, see SetConsoleMirrorFd).
//  - kHeadless: unit tests; nothing is shown, keys come from PushKeys.
enum class ConsoleMode { kTerminal, kNoTerminal, kHeadless };

// Video modes of the BIOS that the suite sets: 3 colour text, 7 monochrome.
inline constexpr uint8_t kColourText = 3;
inline constexpr uint8_t kMonoText = 7;

// Starts the console layer: picks the mode, installs the signal handlers
// that give the terminal back, and resets the virtual screen. Idempotent.
void InitConsole();
// Unit tests: a headless console with a fresh screen and an empty key queue.
void InitHeadlessConsole();
ConsoleMode Mode();

Screen& TheScreen();

// Console output (the run-time's CRT output): onto the virtual screen and,
// without a terminal, mirrored as text lines (CR dropped) to the mirror fd.
void ConsoleWrite(std::string_view bytes);
void ConsoleWriteLn(std::string_view bytes = {});
// File descriptor that receives the mirrored console lines without a
// terminal: 1 by default; a program whose own output is its standard
// output sends its screen text to 2 instead.
void SetConsoleMirrorFd(int fd);

// The process's standard output (DOS handle 1). When it is the terminal it
// shows on the screen like console output; otherwise the bytes go to the
// file or pipe unchanged and a line ends with LF.
void StdOutWrite(std::string_view bytes);
void StdOutWriteLn(std::string_view bytes = {});
bool StdOutIsScreen();

// Video mode services. SetVideoMode clears the screen, makes the whole
// screen the text window and, with a terminal, takes the terminal over.
uint8_t StartupVideoMode();
uint8_t CurrentVideoMode();
void SetVideoMode(uint8_t mode);
// Gives the terminal back as the user had it (the program's screen goes
// away, as a mode switch on the PC cleared it) and blanks the virtual screen.
void RestoreStartupVideo();

// Sends the changed cells to the terminal (no-op without one).
void Present();

// Full-screen programs (frequency browser, menu) call this before
// toolkit::StartProgram: they take the terminal's alternate screen for their
// whole run.
void SetFullScreenProgram();
// Menu: before starting a child, give the terminal back in its normal state
// (normal screen, saved termios, cursor visible, keypad off) so the child
// writes on the normal screen. No-op without a terminal.
void HandOverTerminal();
// Menu: after the child ended, take the terminal back whatever state the
// child left it in (restore termios, alternate screen again) and redraw
// every cell. No-op unless HandOverTerminal gave it away.
void TakeBackTerminal();

// Ends the terminal session for good: gives the terminal back and, when
// keep_screen is set, prints the screen's rows on it so that the program's
// last console lines stay readable. Safe to call more than once.
void ShutdownConsole(bool keep_screen);

// Without a terminal, writes line to the mirror fd as one line; with a
// terminal (or headless) does nothing. A message box uses it so that its
// text reaches a user who has no screen.
void MirrorLine(std::string_view line);

// A report line that must stay visible whatever state the screen is in:
// on the screen while the terminal is taken over, else straight onto the
// terminal (or the mirror fd without one).
void WriteReportLine(std::string_view line);

// The text the screen shows, row by row, trailing blanks cut (code page 437
// bytes). Used by tests and by ShutdownConsole.
std::vector<std::string> ScreenText();

}  // namespace platform
