#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/screen.h"

// How the running program meets the user. The virtual 80 x 25 screen is
// always the one truth that programs write and tests read; what else each
// call reaches is decided once, at InitConsole, from the terminal (a
// controlling terminal that addresses the cursor, a dumb one, none), where
// standard output goes and the kind of program:
//
// | call                  | headless | no terminal, or a dumb one   | line program, terminal           | full-screen program, terminal |
// |-----------------------|----------|------------------------------|----------------------------------|-------------------------------|
// | ConsoleWrite          | screen   | screen + lines on the console output (standard output; see SetConsoleMirrorFd) | screen + lines on the console output; on the terminal's normal screen when that output is the terminal; nothing more while a window is up | screen, drawn on the alternate screen |
// | StdOutWrite           | screen   | standard output's bytes      | as ConsoleWrite when standard output is the terminal, else its bytes | the same, drawn |
// | PromptWrite           | screen   | standard output              | as StdOutWrite when standard output is the terminal, else lines on the terminal | as ConsoleWrite |
// | MirrorLine            | -        | a line on the terminal, else on the console output | - (the window is drawn)   | - (drawn)                     |
// | BeginWindow/EndWindow | -        | -                            | the alternate screen while a window is up (a visit) | -                 |
//
// Text for a person is written in the locale's character set (code page 437
// as Unicode under UTF-8, '?' for what another set lacks); standard output
// that is not the terminal keeps the raw bytes when QUORBEL_CHARSET=cp437.
// A write that fails ends the program with "Runtime error 101".
namespace platform {

// kTerminal: a controlling terminal that addresses the cursor.
// kNoTerminal: none, or one that cannot address the cursor (TERM=dumb).
// kHeadless: unit tests; nothing is shown, keys come from PushKeys.
enum class ConsoleMode { kTerminal, kNoTerminal, kHeadless };

// Video modes of the BIOS that the suite sets: 3 colour text, 7 monochrome.
inline constexpr uint8_t kColourText = 3;
inline constexpr uint8_t kMonoText = 7;

// Starts the console layer: the locale, the terminal and the outputs (the
// table above), the signal handlers that give the terminal back, and a
// reset virtual screen. Idempotent.
void InitConsole();
// Unit tests: a headless console with a fresh screen and an empty key queue.
void InitHeadlessConsole();
ConsoleMode Mode();

Screen& TheScreen();

// Console output (the run-time's CRT output).
void ConsoleWrite(std::string_view bytes);
void ConsoleWriteLn(std::string_view bytes = {});
// Before InitConsole: fd 2 makes a program whose own output is its standard
// output (VESPADOR's listing) write its screen text to standard error when
// standard output is not the terminal. 1 (the default) keeps it there.
void SetConsoleMirrorFd(int fd);

// The process's standard output (DOS handle 1): the terminal's screen when
// it is the terminal, else the bytes in the reader's character set, lines
// ending with LF.
void StdOutWrite(std::string_view bytes);
void StdOutWriteLn(std::string_view bytes = {});
bool StdOutIsScreen();

// A prompt for the person at the keyboard while standard output may be
// redirected; moves of its cursor (relative to the text window) and its
// erasure reach the same place.
void PromptWrite(std::string_view bytes);
void PromptWriteLn(std::string_view bytes = {});
void PromptGotoXY(int x, int y);
void PromptClrEol();

// Video mode services. SetVideoMode clears the screen and makes the whole
// screen the text window; a full-screen program takes the terminal's
// alternate screen there.
uint8_t StartupVideoMode();
uint8_t CurrentVideoMode();
void SetVideoMode(uint8_t mode);
// Gives the terminal back as the user had it and blanks the virtual screen;
// the lines written on the normal screen stay.
void RestoreStartupVideo();

// Windows of the toolkit: the first one opened starts a visit (the virtual
// screen drawn on the alternate screen), closing the last one ends it.
// bottom_row: the window's lowest screen row; it is shown when the terminal
// has that many rows and one more.
void BeginWindow(int bottom_row);
void EndWindow();

// Draws the changed cells while the terminal shows cells (no-op otherwise).
void Present();
// Draws every cell again (after a resize or a continue).
void RedrawAll();
// False while the terminal is too small for the cells it should show (it
// shows what it needs instead): keys typed then answer nothing.
bool CellsShown();

// Full-screen programs (frequency browser, menu) call this before
// toolkit::StartProgram: they take the terminal's alternate screen for their
// whole run. On a terminal that cannot address the cursor such a program
// says so and, when its keys would come from that terminal, ends with
// kNoScreenExitCode before anything else.
void SetFullScreenProgram();
inline constexpr int kNoScreenExitCode = 98;
// Menu: before starting a child, give the terminal back in its normal state
// (normal screen, saved termios, cursor visible, keypad off) so the child
// writes on the normal screen. No-op without a terminal. Until
// TakeBackTerminal, the program's own console lines (ConsoleWrite,
// WriteReportLine) go to the normal screen as lines too, and keys are read
// there.
void HandOverTerminal();
// Menu: after the child ended, take the terminal back whatever state the
// child left it in (restore termios, alternate screen again) and redraw
// every cell. No-op unless HandOverTerminal gave it away.
void TakeBackTerminal();

// Writes everything held back; a failure is "Runtime error 101".
void FlushConsole();

// Ends the terminal session for good: flushes, gives the terminal back, and
// for a full-screen program with keep_screen prints the screen's rows on the
// normal screen so that its last console lines stay readable. Safe to call
// more than once.
void ShutdownConsole(bool keep_screen);

// A line of a window that cannot be drawn (no terminal, or a dumb one): on
// the terminal when there is one, else on the console output. Nothing when
// the window is drawn.
void MirrorLine(std::string_view line);

// The run-time's report line ("Runtime error N"): where console lines go,
// or on standard error when that output is the one that failed.
void WriteReportLine(std::string_view line);

// The text the screen shows, row by row, trailing blanks cut (code page 437
// bytes).
std::vector<std::string> ScreenText();

}  // namespace platform
