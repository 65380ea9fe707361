#include "platform/console.h"

#include <strings.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/cp437.h"
#include "platform/dos_files.h"
#include "platform/line_output.h"
#include "platform/process.h"
#include "platform/terminal.h"

namespace platform {
namespace {

// Where one kind of text goes: onto the virtual screen, as lines on an
// output, or both.
struct Channel {
  bool screen = false;
  LineOutput* lines = nullptr;
};

struct ConsoleState {
  bool initialised = false;
  ConsoleMode mode = ConsoleMode::kHeadless;
  Screen screen;
  uint8_t startup_mode = kColourText;
  uint8_t current_mode = kColourText;
  bool shut_down = false;
  bool full_screen = false;  // asked for by the program
  bool cells = false;        // full screen on a terminal that addresses the cursor
  bool screen_text_to_stderr = false;
  int window_depth = 0;
  int window_rows = 0;  // rows the open windows need
  bool shown = true;    // the last Draw showed the cells
  std::chrono::steady_clock::time_point last_present{};

  // The outputs; any may be missing.
  std::unique_ptr<LineOutput> console_lines;   // console text
  std::unique_ptr<LineOutput> stdout_lines;    // standard output when it is not the terminal
  std::unique_ptr<LineOutput> terminal_lines;  // the terminal, when the console output is not it
  std::unique_ptr<LineOutput> handover_lines;  // a full-screen program's lines while a child runs
  Channel console, std_out, prompt, window_lines;
  LineOutput* last_written = nullptr;  // held bytes of another output go first
};

ConsoleState& C() {
  static ConsoleState c;
  return c;
}

bool Visiting() {
  const ConsoleState& c = C();
  return !c.cells && c.window_depth > 0 && terminal::InCells();
}

// The terminal shows the virtual screen's cells now (not while a
// full-screen program has handed the terminal over).
bool ShowingCells() {
  const ConsoleState& c = C();
  return terminal::InCells() && (c.cells || c.window_depth > 0);
}

int RowsNeeded() {
  const ConsoleState& c = C();
  return c.cells ? kScreenRows : std::min(kScreenRows, c.window_rows + 1);
}

// A failed write to the terminal or standard output is an I/O error like
// any other.
void Check(bool ok) {
  if (!ok) RuntimeError(dos::kDiskWriteError);
}

std::unique_ptr<LineOutput> LinesOn(int fd, Charset file_charset) {
  if (terminal::IsTerminal(fd)) {
    const auto kind =
        terminal::Addressable() ? LineOutput::Kind::kTerminal : LineOutput::Kind::kDumbTerminal;
    return std::make_unique<LineOutput>(fd, kind, Charset::kLocaleWhenNeeded);
  }
  if (isatty(fd) == 1) {
    return std::make_unique<LineOutput>(fd, LineOutput::Kind::kDumbTerminal,
                                        Charset::kLocaleWhenNeeded);
  }
  return std::make_unique<LineOutput>(fd, LineOutput::Kind::kFile, file_charset);
}

// Lines reach their outputs in the order they were written, also when two
// outputs are one file (2>&1).
void SwitchTo(LineOutput* out) {
  ConsoleState& c = C();
  if (c.last_written != nullptr && c.last_written != out && !c.last_written->failed()) {
    Check(c.last_written->Flush());
  }
  c.last_written = out;
}

void Write(const Channel& ch, std::string_view bytes) {
  ConsoleState& c = C();
  // While a full-screen program has handed the terminal over, its console
  // lines go to the normal screen, among its children's.
  LineOutput* lines =
      ch.screen && c.cells && terminal::HandedOver() ? c.handover_lines.get() : ch.lines;
  if (lines != nullptr) SwitchTo(lines);
  if (ch.screen) c.screen.Write(bytes);
  // While a window is up its cells are on the alternate screen; the lines
  // written meanwhile stay on the virtual screen only.
  if (lines != nullptr && !(ch.screen && Visiting())) Check(lines->Text(bytes));
  if (ch.screen && ShowingCells()) {
    const auto now = std::chrono::steady_clock::now();
    if (now - c.last_present >= std::chrono::milliseconds(40)) Present();
  }
}

void GotoXY(const Channel& ch, int x, int y) {
  ConsoleState& c = C();
  const int from_row = c.screen.CursorRow();
  c.screen.GotoXY(x, y);
  if (ch.lines != nullptr && ch.screen && !Visiting()) {
    Check(ch.lines->Move(c.screen.CursorRow() - from_row, c.screen.CursorColumn()));
  }
}

void ClrEol(const Channel& ch) {
  ConsoleState& c = C();
  c.screen.ClrEol();
  if (ch.lines != nullptr && ch.screen && !Visiting()) Check(ch.lines->EraseToEndOfLine());
}

bool FlushAll() {
  ConsoleState& c = C();
  bool ok = true;
  for (LineOutput* out : {c.console_lines.get(), c.stdout_lines.get(), c.terminal_lines.get(),
                          c.handover_lines.get()}) {
    if (out != nullptr && !out->failed() && !out->Flush()) ok = false;
  }
  return ok;
}

}  // namespace

void InitConsole() {
  ConsoleState& c = C();
  if (c.initialised) return;
  c.initialised = true;
  const char* raw = std::getenv("QUORBEL_CHARSET");
  const Charset file_charset = raw != nullptr && strcasecmp(raw, "cp437") == 0
                                   ? Charset::kCp437
                                   : Charset::kLocaleWhenNeeded;
  const bool has_terminal = terminal::Open();
  const bool addressable = has_terminal && terminal::Addressable();
  const bool stdout_is_terminal = has_terminal && terminal::IsTerminal(1);
  c.mode = addressable ? ConsoleMode::kTerminal : ConsoleMode::kNoTerminal;
  c.cells = addressable && c.full_screen;

  const int console_fd = c.screen_text_to_stderr && !stdout_is_terminal ? 2 : 1;
  if (!c.cells) c.console_lines = LinesOn(console_fd, file_charset);
  if (!stdout_is_terminal) c.stdout_lines = LinesOn(1, file_charset);
  const bool console_on_terminal = !c.cells && terminal::IsTerminal(console_fd);
  if (has_terminal && !console_on_terminal && !c.cells) {
    c.terminal_lines = LinesOn(terminal::Fd(), file_charset);
  }
  LineOutput* on_terminal = console_on_terminal ? c.console_lines.get() : c.terminal_lines.get();
  if (c.cells) c.handover_lines = LinesOn(terminal::Fd(), file_charset);

  c.console = Channel{true, c.console_lines.get()};
  c.std_out = stdout_is_terminal ? c.console : Channel{false, c.stdout_lines.get()};
  if (stdout_is_terminal || c.cells) {
    c.prompt = c.console;
  } else if (has_terminal) {
    c.prompt = Channel{true, on_terminal};
  } else {
    c.prompt = c.std_out;
  }
  c.window_lines = Channel{false, addressable              ? nullptr
                                  : on_terminal != nullptr ? on_terminal
                                                           : c.console_lines.get()};
  c.screen.Reset(0x07);
  c.screen.startup_attr = 0x07;
  terminal::InstallSignalHandlers();
  if (c.full_screen && has_terminal && !addressable) {
    // The screen cannot be drawn here. With keys from that terminal the user
    // would type blind into a program that rewrites files, so it ends at
    // once; with keys from standard input (a script) it runs on.
    const char* term = std::getenv("TERM");
    const std::string notice = "This program needs a terminal that can address the cursor (TERM=" +
                               std::string(term != nullptr ? term : "") + ").\r\n";
    terminal::WriteAll(terminal::Fd(), notice.data(), notice.size());
    if (::isatty(0) == 1) std::_Exit(kNoScreenExitCode);
  }
  // A program that leaves main without ending through the run-time still
  // gives the terminal back.
  std::atexit([] { terminal::Restore(); });
}

void InitHeadlessConsole() {
  ConsoleState& c = C();
  c.initialised = true;
  c.mode = ConsoleMode::kHeadless;
  c.screen = Screen();
  c.screen.startup_attr = 0x07;
  c.current_mode = c.startup_mode;
  c.shut_down = false;
  c.window_depth = 0;
  c.console = c.std_out = c.prompt = Channel{true, nullptr};
  c.window_lines = Channel{};
}

ConsoleMode Mode() { return C().mode; }

Screen& TheScreen() { return C().screen; }

void ConsoleWrite(std::string_view bytes) { Write(C().console, bytes); }

void ConsoleWriteLn(std::string_view bytes) {
  std::string line(bytes);
  line += "\r\n";
  ConsoleWrite(line);
}

void SetConsoleMirrorFd(int fd) { C().screen_text_to_stderr = fd == 2; }

bool StdOutIsScreen() { return C().std_out.screen; }

void StdOutWrite(std::string_view bytes) { Write(C().std_out, bytes); }

void StdOutWriteLn(std::string_view bytes) {
  std::string line(bytes);
  line += StdOutIsScreen() ? "\r\n" : "\n";
  StdOutWrite(line);
}

void PromptWrite(std::string_view bytes) { Write(C().prompt, bytes); }

void PromptWriteLn(std::string_view bytes) {
  std::string line(bytes);
  line += C().prompt.screen ? "\r\n" : "\n";
  PromptWrite(line);
}

void PromptGotoXY(int x, int y) {
  if (C().prompt.screen) GotoXY(C().prompt, x, y);
}

void PromptClrEol() {
  if (C().prompt.screen) ClrEol(C().prompt);
}

uint8_t StartupVideoMode() { return C().startup_mode; }
uint8_t CurrentVideoMode() { return C().current_mode; }

void SetVideoMode(uint8_t mode) {
  ConsoleState& c = C();
  c.current_mode = mode;
  c.screen.Reset(0x07);
  if (c.cells) {
    terminal::EnterCells();
    c.shown = terminal::Draw(c.screen, true, RowsNeeded());
  }
}

void RestoreStartupVideo() {
  ConsoleState& c = C();
  c.current_mode = c.startup_mode;
  c.screen.Reset(0x07);
  if (c.mode == ConsoleMode::kHeadless) return;
  Check(FlushAll());
  terminal::LeaveCells();
}

void BeginWindow(int bottom_row) {
  ConsoleState& c = C();
  ++c.window_depth;
  c.window_rows = std::max(c.window_rows, bottom_row);
  if (c.cells || c.mode != ConsoleMode::kTerminal || terminal::HandedOver()) return;
  if (!terminal::InCells()) {
    Check(FlushAll());
    terminal::EnterCells();
  }
  Present();
}

void EndWindow() {
  ConsoleState& c = C();
  if (c.window_depth > 0) --c.window_depth;
  if (c.window_depth > 0) return;
  c.window_rows = 0;
  if (!c.cells && terminal::InCells()) terminal::LeaveCells();
}

void Present() {
  ConsoleState& c = C();
  c.last_present = std::chrono::steady_clock::now();
  if (!ShowingCells()) return;
  c.shown = terminal::Draw(c.screen, false, RowsNeeded());
}

void RedrawAll() {
  ConsoleState& c = C();
  if (!ShowingCells()) return;
  c.last_present = std::chrono::steady_clock::now();
  c.shown = terminal::Draw(c.screen, true, RowsNeeded());
}

bool CellsShown() { return !ShowingCells() || C().shown; }

void SetFullScreenProgram() { C().full_screen = true; }

void HandOverTerminal() {
  if (C().mode == ConsoleMode::kHeadless) return;
  Check(FlushAll());
  terminal::HandOver();
}

void TakeBackTerminal() {
  ConsoleState& c = C();
  if (!terminal::HandedOver()) return;
  terminal::TakeBack();
  if (c.cells || c.window_depth > 0) {
    terminal::EnterCells();
    c.shown = terminal::Draw(c.screen, true, RowsNeeded());
  }
}

void FlushConsole() { Check(FlushAll()); }

void MirrorLine(std::string_view line) {
  const Channel& ch = C().window_lines;
  if (ch.lines == nullptr) return;
  std::string out(line);
  out += ch.lines->kind() == LineOutput::Kind::kFile ? "\n" : "\r\n";
  SwitchTo(ch.lines);
  Check(ch.lines->Text(out));
}

void WriteReportLine(std::string_view line) {
  ConsoleState& c = C();
  const LineOutput* out = c.console.lines;
  if (c.cells || c.mode == ConsoleMode::kHeadless || (out != nullptr && !out->failed())) {
    if (Visiting()) terminal::LeaveCells();
    c.window_depth = 0;
    ConsoleWriteLn(line);
    return;
  }
  const std::string text = std::string(line) + "\n";
  terminal::WriteAll(2, text.data(), text.size());
}

std::vector<std::string> ScreenText() {
  const Screen& s = C().screen;
  std::vector<std::string> rows;
  for (int row = 1; row <= kScreenRows; ++row) {
    std::string line;
    for (int col = 1; col <= kScreenColumns; ++col)
      line.push_back(static_cast<char>(s.Get(col, row).ch));
    while (!line.empty() && (line.back() == ' ' || line.back() == '\0')) line.pop_back();
    rows.push_back(line);
  }
  return rows;
}

void ShutdownConsole(bool keep_screen) {
  ConsoleState& c = C();
  if (c.shut_down || c.mode == ConsoleMode::kHeadless) return;
  Check(FlushAll());
  c.shut_down = true;
  const bool was_showing = c.cells && terminal::InCells();
  terminal::Restore();
  if (!keep_screen || !was_showing) return;
  // A full-screen program's last console lines stay readable: the screen's
  // rows down to the last one that holds text (or the cursor's row) are
  // printed on the normal screen.
  std::vector<std::string> rows = ScreenText();
  int last = c.screen.CursorRow();
  for (int r = kScreenRows; r > last; --r) {
    if (!rows[r - 1].empty()) {
      last = r;
      break;
    }
  }
  std::string text;
  for (int r = 1; r <= last; ++r) text += Cp437ToCharset(rows[r - 1], LocaleCharset()) + "\r\n";
  terminal::WriteAll(terminal::Fd(), text.data(), text.size());
}

}  // namespace platform
