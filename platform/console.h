#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/presenter.h"
#include "platform/screen.h"

// How the running program meets the user. The virtual 80 x 25 screen is
// always the one truth that programs write and tests read; what else each
// call reaches is the business of the presenter chosen once, at
// InitConsole (platform/presenter.h), from the terminal (a controlling
// terminal that addresses the cursor, a dumb one, none), where standard
// output goes and the kind of program:
//  - headless (unit tests): the screen only;
//  - lines without a terminal or on a dumb one: console lines on standard
//    output, a window's text as lines (on the terminal when there is one);
//  - lines on a terminal: lines on its normal screen, each window a visit
//    to the alternate screen;
//  - a full-screen program: the screen drawn on the alternate screen.
//
// Text for a person is written in the locale's character set (code page 437
// as Unicode under UTF-8, '?' for what another set lacks); standard output
// that is not the terminal keeps the raw bytes when QUORBEL_CHARSET=cp437.
// A write that fails is reported to ConsoleOptions::write_failed (the
// program frame makes it "Runtime error 101").
namespace platform {

enum class ProgramKind {
  kLines,       // writes lines, as Unix programs do; windows are visits
  kFullScreen,  // takes the terminal's alternate screen for its whole run
};

struct ConsoleOptions {
  ProgramKind kind = ProgramKind::kLines;
  // The program's own output is its standard output (VESPADOR's listing):
  // when that is not the terminal, what belongs on the screen goes to
  // standard error, so that the output holds the listing alone.
  bool output_is_stdout = false;
  // A full-screen program: the rows its screen uses (the terminal must have
  // them, and 80 columns; a window reaching lower needs its rows too).
  int screen_rows = kScreenRows;
  // Called when a write to the terminal or an output fails; nullptr: the
  // failure is dropped (unit tests).
  void (*write_failed)() = nullptr;
};

// How InitConsole went. kNoScreen: a full-screen program on a terminal it
// cannot draw on (one that cannot address the cursor, a TERM without a
// terminfo entry, a terminal library that cannot be loaded), with its keys
// from that terminal: the user would type blind into a program that
// rewrites files, so the caller ends it with kNoScreenExitCode (the console
// has said why on the terminal).
// kUnknownCharset: QUORBEL_CHARSET names no character set the suite knows
// (the console has said so on standard error, naming the values); the
// caller ends with kUnknownCharsetExitCode before anything is written.
enum class ConsoleStart { kReady, kNoScreen, kUnknownCharset };
inline constexpr int kNoScreenExitCode = 98;
inline constexpr int kUnknownCharsetExitCode = 97;

// The character set of outputs that are not terminals, as QUORBEL_CHARSET
// names it (case-insensitively): cp437 (the raw bytes) or locale; unset or
// empty is locale. Nothing for another value.
std::optional<Charset> FileCharsetNamed(const char* value);

// Starts the console layer: the locale, the terminal and the presenter, the
// signal handlers that give the terminal back, and a reset virtual screen.
// Idempotent (a second call returns kReady and changes nothing).
ConsoleStart InitConsole(const ConsoleOptions& options = {});
// Unit tests: a headless console with a fresh screen and an empty key queue.
void InitHeadlessConsole();
// Unit tests: a console with the presenter made from setup (pipes for
// outputs, a recording display), a fresh screen.
void InitConsoleForTest(const PresenterSetup& setup, const ConsoleOptions& options);

// Where keys come from: the queue of PushKeys (headless), the controlling
// terminal (standard input is a terminal), or standard input's bytes.
enum class KeySource { kQueue, kTerminal, kStandardInput };
KeySource Keys();

Screen& TheScreen();

// Console output (the run-time's CRT output).
void ConsoleWrite(std::string_view bytes);
void ConsoleWriteLn(std::string_view bytes = {});

// The process's standard output (DOS handle 1): the terminal's screen when
// it is the terminal, else the bytes in the reader's character set, lines
// ending with LF.
void StdOutWrite(std::string_view bytes);
void StdOutWriteLn(std::string_view bytes = {});
bool StdOutIsScreen();
// The rows of the terminal when standard output is the controlling
// terminal (read anew at each call: it may be resized); kScreenRows when
// standard output is something else or the size cannot be read.
int StdOutTerminalRows();

// A prompt for the person at the keyboard while standard output may be
// redirected; moves of its cursor (relative to the text window) and its
// erasure reach the same place.
void PromptWrite(std::string_view bytes);
void PromptWriteLn(std::string_view bytes = {});
void PromptGotoXY(int x, int y);
void PromptClrEol();

// Video modes of the BIOS that the suite sets: 3 colour text, 7 monochrome.
inline constexpr uint8_t kColourText = 3;
inline constexpr uint8_t kMonoText = 7;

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

// While one lives, the console is lent to child programs: the terminal in
// its normal state (normal screen, the settings found, cursor visible,
// keypad off), so that a child writes on the normal screen; the program's
// own console lines go there too, and keys are read there. Its end takes
// the terminal back whatever state the children left it in and draws every
// cell again. Nothing without a terminal. Not nested.
class LentConsole {
 public:
  LentConsole();
  ~LentConsole();
  LentConsole(const LentConsole&) = delete;
  LentConsole& operator=(const LentConsole&) = delete;
};

// Writes everything held back.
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

// Writes a line of code page 437 text, in the reader's character set, on
// standard error, after the console lines written before it. While the
// terminal that standard error shows is on the alternate screen (a
// full-screen program, a window of a line program), the line is held back
// and written when the session ends (ShutdownConsole), after the terminal
// has been given back, so that it stays in the scrollback. Nothing headless.
void WriteErrorLine(std::string_view line);

// The text the screen shows, row by row, trailing blanks cut (code page 437
// bytes).
std::vector<std::string> ScreenText();

}  // namespace platform
