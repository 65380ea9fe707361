/*
 * Keeps one console for the whole process: a screen of cells, the video modes and a presenter that
 * carries out the output. The three ways to start it all go through Start, which makes the
 * presenter; until then, output calls do nothing. Afterwards a call is passed on to the presenter,
 * in many cases under the stream it belongs to, and a failure it returns reaches the program
 * through the write_failed callback. ShutdownConsole finishes the presenter once but does not
 * destroy it.
 */
#include "platform/console.h"

#include <strings.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/cp437.h"
#include "platform/dos_files.h"
#include "platform/process.h"
#include "platform/terminal.h"

namespace platform {
namespace {

struct ConsoleState {
  bool initialised = false;
  bool shut_down = false;
  Screen screen;
  uint8_t startup_mode = kColourText;
  uint8_t current_mode = kColourText;
  ConsoleOptions options;
  KeySource keys = KeySource::kQueue;
  bool stdout_is_terminal = false;       // standard output is the controlling terminal
  std::unique_ptr<Presenter> presenter;  // none before the console starts
};

// Built at the first call, so it does not depend on the order in which other static objects are
// set up.
ConsoleState& C() {
  static ConsoleState c;
  return c;
}

Presenter* P() { return C().presenter.get(); }

// A failed write is the caller's to report.
void Check(bool ok) {
  // Without a write_failed callback the failure goes no further.
  if (!ok && C().options.write_failed != nullptr) C().options.write_failed();
}

// The program's own terminal is tested first, because isatty alone cannot tell it from another
// one. Whatever is no terminal counts as kFile, a pipe included.
OutputKind KindOf(int fd, bool has_terminal) {
  if (has_terminal && terminal::IsTerminal(fd)) return OutputKind::kTheTerminal;
  return isatty(fd) == 1 ? OutputKind::kOtherTerminal : OutputKind::kFile;
}

// A fresh screen and the presenter of setup; the run-time's end reaches the
// console from now on.
void Start(const PresenterSetup& setup, const ConsoleOptions& options) {
  ConsoleState& c = C();
  c.initialised = true;
  c.shut_down = false;
  c.options = options;
  c.stdout_is_terminal = false;
  c.screen = Screen();
  c.screen.startup_attr = 0x07;
  c.current_mode = c.startup_mode;
  // Destroys the old presenter before the next is made; the assignment alone would build the new
  // one while the old still lived.
  c.presenter.reset();
  c.presenter = MakePresenter(setup, c.screen);
  SetSessionEnd(SessionEnd{WriteReportLine, ShutdownConsole});
}

// Why a full-screen program cannot draw on the terminal.
std::string NoScreenNotice() {
  const char* raw = std::getenv("TERM");
  // An unset TERM becomes an empty string, so both get the same message, and no std::string is
  // built from a null pointer.
  const std::string term = raw != nullptr ? raw : "";
  switch (terminal::WhatItCanDo()) {
    case terminal::Usability::kNoLibrary:
      return "This program cannot load the terminal library: " + terminal::LibraryError() + ".";
    case terminal::Usability::kUnknownType:
      if (term.empty()) return "This program needs TERM set to the type of the terminal.";
      return "This program does not know the terminal type TERM=" + term +
             " (there is no terminfo entry for it).";
    case terminal::Usability::kNoCursorAddressing:
    case terminal::Usability::kAddressable:
      break;
  }
  return "This program needs a terminal that can address the cursor (TERM=" + term + ").";
}

void SayNoScreen() {
  const std::string notice = NoScreenNotice() + "\r\n";
  // Goes straight to the terminal's descriptor, not through the presenter, so the notice is not
  // lost in a redirected standard output.
  WriteAll(terminal::Fd(), notice.data(), notice.size());
}

}  // namespace

// Letter case does not matter. Unset, empty and "locale" give kLocaleWhenNeeded, "CP437" gives
// kCp437, and anything else, such as "latin1", gives no value, which InitConsole reports as
// kUnknownCharset.
std::optional<Charset> FileCharsetNamed(const char* value) {
  if (value == nullptr || *value == '\0' || strcasecmp(value, "locale") == 0) {
    return Charset::kLocaleWhenNeeded;
  }
  if (strcasecmp(value, "cp437") == 0) return Charset::kCp437;
  return std::nullopt;
}

ConsoleStart InitConsole(const ConsoleOptions& options) {
  // Once a start has been made, a further call changes nothing: the first options stay in force.
  if (C().initialised) return ConsoleStart::kReady;
  const char* raw = std::getenv("QUORBEL_CHARSET");
  const std::optional<Charset> file_charset = FileCharsetNamed(raw);
  if (!file_charset) {
    // raw cannot be null here, since FileCharsetNamed gives a value for null. No presenter exists
    // yet, so the line is written directly to descriptor 2, and as Start has not run, a later call
    // tries again.
    const std::string line = "QUORBEL_CHARSET: unknown value \"" + std::string(raw) +
                             "\" (it takes cp437, the raw code page 437 bytes, or locale)\n";
    WriteAll(2, line.data(), line.size());
    return ConsoleStart::kUnknownCharset;
  }
  PresenterSetup s;
  s.file_charset = *file_charset;
  s.full_screen = options.kind == ProgramKind::kFullScreen;
  s.screen_rows = options.screen_rows;
  s.output_is_stdout = options.output_is_stdout;
  const bool has_terminal = terminal::Open();
  s.terminal_fd = terminal::Fd();
  s.addressable = has_terminal && terminal::Addressable();
  s.stdout_kind = KindOf(1, has_terminal);
  // Standard output closed by the caller: what the program writes there
  // fails (descriptor 1 holds the null device only so that no file takes it).
  if (StandardDescriptorWasClosed(1)) s.stdout_fd = -1;
  s.stderr_kind = KindOf(2, has_terminal);
  s.caps = terminal::LineCaps();
  s.display = &terminal::Cells();
  Start(s, options);
  // Keys come from the terminal only when one was opened and standard input is a terminal too;
  // with input from a pipe or file they are read from there.
  C().keys = has_terminal && isatty(0) == 1 ? KeySource::kTerminal : KeySource::kStandardInput;
  // Must follow Start, which sets this flag to false.
  C().stdout_is_terminal = s.stdout_kind == OutputKind::kTheTerminal;
  terminal::InstallSignalHandlers();
  if (s.full_screen && has_terminal && !s.addressable) {
    SayNoScreen();
    // With keys from standard input (a script) the program runs on.
    if (isatty(0) == 1) return ConsoleStart::kNoScreen;
  }
  // A program that leaves main without ending through the run-time still
  // gives the terminal back.
  std::atexit([] { terminal::Restore(); });
  return ConsoleStart::kReady;
}

// Opens no terminal, reads no environment variable and installs no signal handlers; keys come from
// the queue.
void InitHeadlessConsole() {
  PresenterSetup s;
  s.headless = true;
  Start(s, ConsoleOptions{});
  C().keys = KeySource::kQueue;
}

// Has no check for an earlier start, so each call replaces the presenter and the screen.
void InitConsoleForTest(const PresenterSetup& setup, const ConsoleOptions& options) {
  Start(setup, options);
  C().keys = setup.headless ? KeySource::kQueue : KeySource::kStandardInput;
}

KeySource Keys() { return C().keys; }

Screen& TheScreen() { return C().screen; }

void ConsoleWrite(std::string_view bytes) {
  if (Presenter* p = P()) Check(p->Write(Stream::kConsole, bytes));
}

void ConsoleWriteLn(std::string_view bytes) {
  // Text and line end are joined first, so that they reach the presenter in a single write.
  std::string line(bytes);
  line += "\r\n";
  ConsoleWrite(line);
}

// Asks for the size at each call, so a resized terminal is followed: 50 rows give 50. When
// standard output is not the terminal, or the size is unknown or 0, kScreenRows is the answer.
int StdOutTerminalRows() {
  if (!C().stdout_is_terminal) return kScreenRows;
  struct winsize ws {};
  if (ioctl(terminal::Fd(), TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0) return kScreenRows;
  return ws.ws_row;
}

bool StdOutIsScreen() { return P() != nullptr && P()->RouteOf(Stream::kStdOut).screen; }

void StdOutWrite(std::string_view bytes) {
  if (Presenter* p = P()) Check(p->Write(Stream::kStdOut, bytes));
}

void StdOutWriteLn(std::string_view bytes) {
  std::string line(bytes);
  // Only a screen needs the carriage return: "done" ends in CR LF there and in a bare LF in a
  // file.
  line += StdOutIsScreen() ? "\r\n" : "\n";
  StdOutWrite(line);
}

void PromptWrite(std::string_view bytes) {
  if (Presenter* p = P()) Check(p->Write(Stream::kPrompt, bytes));
}

void PromptWriteLn(std::string_view bytes) {
  std::string line(bytes);
  // The prompt's own route decides the line end, not that of standard output.
  line += P() != nullptr && P()->RouteOf(Stream::kPrompt).screen ? "\r\n" : "\n";
  PromptWrite(line);
}

void PromptGotoXY(int x, int y) {
  if (Presenter* p = P()) Check(p->GotoXY(Stream::kPrompt, x, y));
}

void PromptClrEol() {
  if (Presenter* p = P()) Check(p->ClrEol(Stream::kPrompt));
}

uint8_t StartupVideoMode() { return C().startup_mode; }
uint8_t CurrentVideoMode() { return C().current_mode; }

void SetVideoMode(uint8_t mode) {
  ConsoleState& c = C();
  c.current_mode = mode;
  // The cells are reset before the presenter is told, so that it finds the new state of the
  // screen. The same order holds in RestoreStartupVideo.
  c.screen.Reset(0x07);
  if (Presenter* p = P()) p->VideoModeSet();
}

void RestoreStartupVideo() {
  ConsoleState& c = C();
  c.current_mode = c.startup_mode;
  c.screen.Reset(0x07);
  if (Presenter* p = P()) Check(p->VideoRestored());
}

void BeginWindow(int bottom_row) {
  if (Presenter* p = P()) Check(p->WindowOpened(bottom_row));
}

void EndWindow() {
  if (Presenter* p = P()) p->WindowClosed();
}

void Present() {
  if (Presenter* p = P()) p->Draw(false);
}

void RedrawAll() {
  if (Presenter* p = P()) p->Draw(true);
}

// True when there is no presenter.
bool CellsShown() { return P() == nullptr || P()->CellsShown(); }

// The console is lent for the life of the object; as the destructor takes it back, this happens on
// an early return too.
LentConsole::LentConsole() {
  if (Presenter* p = P()) Check(p->HandOver());
}

LentConsole::~LentConsole() {
  if (Presenter* p = P()) p->TakeBack();
}

void FlushConsole() {
  if (Presenter* p = P()) Check(p->Flush());
}

void MirrorLine(std::string_view line) {
  if (Presenter* p = P()) Check(p->WindowLine(line));
}

// Start registers this function and ShutdownConsole with SetSessionEnd, so their signatures must
// keep fitting SessionEnd.
void WriteReportLine(std::string_view line) {
  if (Presenter* p = P()) Check(p->ReportLine(line));
}

void WriteErrorLine(std::string_view line) {
  if (Presenter* p = P()) Check(p->ErrorLine(line));
}

std::vector<std::string> ScreenText() { return ScreenRows(C().screen); }

void ShutdownConsole(bool keep_screen) {
  ConsoleState& c = C();
  Presenter* const p = P();
  // A second call does nothing, so the keep_screen of the first one counts. This lets EndBySignal
  // shut the console down without asking whether that was done before; Start clears the flag for a
  // new console.
  if (c.shut_down || p == nullptr) return;
  Check(p->Finish(keep_screen));
  c.shut_down = true;
}

}  // namespace platform
