#include "platform/presenter.h"

#include <algorithm>
#include <string>

namespace platform {

// ---- the calls every presenter shares -----------------------------------

void Presenter::Adopt(std::vector<std::unique_ptr<LineOutput>> outputs,
                      const PresenterSetup& setup) {
  outputs_ = std::move(outputs);
  report_fd_ = setup.stderr_fd;
  report_fd_is_terminal_ = setup.stderr_kind != OutputKind::kFile;
  error_charset_ = setup.terminal_charset;
}

bool Presenter::SwitchTo(LineOutput* out) {
  LineOutput* const last = last_written_;
  last_written_ = out;
  return last == nullptr || last == out || last->failed() || last->Flush();
}

bool Presenter::Write(Stream stream, std::string_view bytes) {
  const Route r = RouteOf(stream);
  if (r.lines != nullptr && !SwitchTo(r.lines)) return false;
  if (r.screen) screen_.Write(bytes);
  if (r.lines != nullptr && !r.lines->Text(bytes)) return false;
  if (r.screen) ScreenWritten();
  return true;
}

bool Presenter::GotoXY(Stream stream, int x, int y) {
  const Route r = RouteOf(stream);
  if (!r.screen) return true;
  const int from_row = screen_.CursorRow();
  screen_.GotoXY(x, y);
  return r.lines == nullptr ||
         r.lines->Move(screen_.CursorRow() - from_row, screen_.CursorColumn());
}

bool Presenter::ClrEol(Stream stream) {
  const Route r = RouteOf(stream);
  if (!r.screen) return true;
  screen_.ClrEol();
  return r.lines == nullptr || r.lines->EraseToEndOfLine();
}

bool Presenter::WindowLine(std::string_view line) {
  LineOutput* const out = WindowLineOutput();
  if (out == nullptr) return true;
  std::string text(line);
  text += out->kind() == LineOutput::Kind::kFile ? "\n" : "\r\n";
  return SwitchTo(out) && out->Text(text);
}

bool Presenter::ReportLine(std::string_view line) {
  BeforeReport();
  const Route r = RouteOf(Stream::kConsole);
  if (r.lines == nullptr || !r.lines->failed()) {
    return Write(Stream::kConsole, std::string(line) + "\r\n");
  }
  // The last resort: a failure here has nowhere left to be told.
  const std::string text = std::string(line) + "\n";
  WriteAll(report_fd_, text.data(), text.size());
  return true;
}

bool Presenter::ErrorLine(std::string_view line) {
  if (Silent()) return true;
  const std::string text = Cp437ToCharset(line, error_charset_) + "\n";
  if (report_fd_is_terminal_ && InCells()) {
    held_error_lines_ += text;
    return true;
  }
  if (!Flush()) return false;
  WriteAll(report_fd_, text.data(), text.size());
  return true;
}

bool Presenter::Finish(bool keep_screen) {
  if (!Close(keep_screen)) return false;
  const std::string text = std::move(held_error_lines_);
  held_error_lines_.clear();
  if (!text.empty()) WriteAll(report_fd_, text.data(), text.size());
  return true;
}

bool Presenter::Flush() {
  bool ok = true;
  for (const auto& out : outputs_) {
    if (!out->failed() && !out->Flush()) ok = false;
  }
  return ok;
}

std::vector<std::string> ScreenRows(const Screen& screen) {
  std::vector<std::string> rows;
  for (int row = 1; row <= kScreenRows; ++row) {
    std::string line;
    for (int col = 1; col <= kScreenColumns; ++col) {
      line.push_back(static_cast<char>(screen.Get(col, row).ch));
    }
    while (!line.empty() && (line.back() == ' ' || line.back() == '\0')) line.pop_back();
    rows.push_back(line);
  }
  return rows;
}

namespace {

// ---- cells on the terminal ------------------------------------------------

// The virtual screen drawn on a display, the changed cells only, with the
// too-small message in their place while the terminal lacks rows_needed
// rows or 80 columns.
class CellView {
 public:
  CellView(Screen& screen, Display& display, std::chrono::milliseconds interval)
      : screen_(screen), display_(display), interval_(interval) {}

  void Draw(bool all, int rows_needed) {
    last_ = std::chrono::steady_clock::now();
    shown_ = DrawCells(all, rows_needed);
  }
  // After a write: draws when the last drawing is interval ago.
  void DrawIfDue(int rows_needed) {
    if (std::chrono::steady_clock::now() - last_ >= interval_) Draw(false, rows_needed);
  }
  bool shown() const { return shown_; }

 private:
  bool DrawCells(bool force_all, int rows_needed);

  Screen& screen_;
  Display& display_;
  std::chrono::milliseconds interval_;
  std::chrono::steady_clock::time_point last_{};
  bool shown_ = true;
  bool too_small_shown_ = false;
};

bool CellView::DrawCells(bool force_all, int rows_needed) {
  Display& d = display_;
  if (!d.InCells()) return false;
  int first = 0, last = 0;
  screen_.TakeDamage(&first, &last);
  const int rows = d.Rows();
  if (rows < rows_needed || d.Columns() < kScreenColumns) {
    d.ShowTooSmall(rows_needed);
    too_small_shown_ = true;
    return false;
  }
  const bool erase = too_small_shown_;
  too_small_shown_ = false;
  force_all = force_all || erase;
  if (force_all) {
    first = 1;
    last = kScreenRows;
  }
  last = std::min(last, rows);
  d.BeginFrame(erase, force_all);
  const int colours = d.Colours();
  for (int row = first; first != 0 && row <= last; ++row) {
    for (int col = 1; col <= kScreenColumns; ++col) {
      const Cell c = screen_.Get(col, row);
      d.Put(row, col, c.ch, StyleOf(c.attr, colours));
    }
  }
  const bool cursor_shown = screen_.CursorVisible() && screen_.CursorRow() <= rows;
  d.EndFrame(cursor_shown, std::min(screen_.CursorRow(), rows), screen_.CursorColumn());
  return true;
}

// ---- the presenters -------------------------------------------------------

// Unit tests: the virtual screen only; nothing is shown.
class HeadlessPresenter final : public Presenter {
 public:
  using Presenter::Presenter;
  Route RouteOf(Stream) const override { return Route{true, nullptr}; }

 protected:
  bool Silent() const override { return true; }
};

// The outputs of a line program, as MakePresenter opens them.
struct LineOutputs {
  LineOutput* console = nullptr;      // console text
  LineOutput* std_out = nullptr;      // standard output when it is not the terminal
  LineOutput* on_terminal = nullptr;  // lines on the terminal (the console's when it is there)
};

// A line program without a terminal that addresses the cursor: console
// lines on standard output (or standard error, see output_is_stdout), a
// window's text and prompt as lines on the terminal when there is one, else
// with the console's.
class LinePresenter : public Presenter {
 public:
  LinePresenter(Screen& screen, LineOutputs out, bool stdout_is_terminal, Display* display)
      : Presenter(screen), out_(out), stdout_is_terminal_(stdout_is_terminal), display_(display) {}

  Route RouteOf(Stream stream) const override {
    const Route console{true, out_.console};
    if (stdout_is_terminal_ || stream == Stream::kConsole) return console;
    if (stream == Stream::kPrompt && out_.on_terminal != nullptr) {
      return Route{true, out_.on_terminal};
    }
    return Route{false, out_.std_out};
  }
  bool VideoRestored() override {
    if (!Flush()) return false;
    if (display_ != nullptr) display_->LeaveCells();
    return true;
  }
  bool HandOver() override {
    if (!Flush()) return false;
    if (display_ != nullptr) display_->HandOver();
    return true;
  }
  void TakeBack() override {
    if (display_ != nullptr) display_->TakeBack();
  }
  bool Close(bool) override {
    if (!Flush()) return false;
    if (display_ != nullptr) display_->Restore();
    return true;
  }

 protected:
  LineOutput* WindowLineOutput() const override {
    return out_.on_terminal != nullptr ? out_.on_terminal : out_.console;
  }

  LineOutputs out_;
  bool stdout_is_terminal_;
  Display* display_;
};

// A line program on a terminal that addresses the cursor: lines on the
// normal screen, and each window a visit (the virtual screen on the
// alternate screen from the first window opened until the last closes);
// while a window is up the console's lines stay on the virtual screen.
class TerminalLinePresenter final : public LinePresenter {
 public:
  TerminalLinePresenter(Screen& screen, LineOutputs out, bool stdout_is_terminal, Display& display,
                        std::chrono::milliseconds interval)
      : LinePresenter(screen, out, stdout_is_terminal, &display),
        cells_(screen, display, interval) {}

  Route RouteOf(Stream stream) const override {
    Route r = LinePresenter::RouteOf(stream);
    if (r.screen && Visiting()) r.lines = nullptr;
    return r;
  }
  void Draw(bool all) override {
    if (Visiting()) cells_.Draw(all, RowsNeeded());
  }
  bool CellsShown() const override { return !Visiting() || cells_.shown(); }
  bool WindowOpened(int bottom_row) override;
  void WindowClosed() override;
  void TakeBack() override {
    if (!display_->HandedOver()) return;
    display_->TakeBack();
    if (depth_ == 0) return;
    display_->EnterCells();
    cells_.Draw(true, RowsNeeded());
  }

 protected:
  LineOutput* WindowLineOutput() const override { return nullptr; }
  bool InCells() const override { return display_->InCells(); }
  void ScreenWritten() override {
    if (Visiting()) cells_.DrawIfDue(RowsNeeded());
  }
  void BeforeReport() override {
    if (Visiting()) display_->LeaveCells();
    depth_ = 0;
  }

 private:
  bool Visiting() const { return depth_ > 0 && display_->InCells(); }
  // A window is shown when the terminal has its rows and one more.
  int RowsNeeded() const { return std::min(kScreenRows, window_rows_ + 1); }

  CellView cells_;
  int depth_ = 0;
  int window_rows_ = 0;  // rows the open windows need
};

bool TerminalLinePresenter::WindowOpened(int bottom_row) {
  ++depth_;
  window_rows_ = std::max(window_rows_, bottom_row);
  if (display_->HandedOver()) return true;
  if (!display_->InCells()) {
    if (!Flush()) return false;
    display_->EnterCells();
  }
  Draw(false);
  return true;
}

void TerminalLinePresenter::WindowClosed() {
  if (depth_ > 0) --depth_;
  if (depth_ > 0) return;
  window_rows_ = 0;
  if (display_->InCells()) display_->LeaveCells();
}

// A full-screen program: the virtual screen on the alternate screen for the
// whole run. While the terminal is lent to a child its console text goes to
// the normal screen as lines, among the children's.
class FullScreenPresenter final : public Presenter {
 public:
  FullScreenPresenter(Screen& screen, LineOutput* std_out, LineOutput* lent_lines, Display& display,
                      int terminal_fd, Charset terminal_charset, int screen_rows,
                      std::chrono::milliseconds interval)
      : Presenter(screen),
        std_out_(std_out),
        lent_lines_(lent_lines),
        display_(display),
        terminal_fd_(terminal_fd),
        terminal_charset_(terminal_charset),
        screen_rows_(std::clamp(screen_rows, 1, kScreenRows)),
        cells_(screen, display, interval) {}

  Route RouteOf(Stream stream) const override {
    if (stream == Stream::kStdOut && std_out_ != nullptr) return Route{false, std_out_};
    return Route{true, display_.HandedOver() ? lent_lines_ : nullptr};
  }
  void Draw(bool all) override {
    if (display_.InCells()) cells_.Draw(all, RowsNeeded());
  }
  bool CellsShown() const override { return !display_.InCells() || cells_.shown(); }
  void VideoModeSet() override {
    display_.EnterCells();
    cells_.Draw(true, RowsNeeded());
  }
  bool VideoRestored() override {
    if (!Flush()) return false;
    display_.LeaveCells();
    return true;
  }
  bool HandOver() override {
    if (!Flush()) return false;
    display_.HandOver();
    return true;
  }
  void TakeBack() override {
    if (!display_.HandedOver()) return;
    display_.TakeBack();
    VideoModeSet();
  }
  bool WindowOpened(int bottom_row) override {
    window_rows_.push_back(bottom_row);
    return true;
  }
  void WindowClosed() override {
    if (!window_rows_.empty()) window_rows_.pop_back();
  }

 protected:
  bool Close(bool keep_screen) override;
  bool InCells() const override { return display_.InCells(); }
  void ScreenWritten() override {
    if (display_.InCells()) cells_.DrawIfDue(RowsNeeded());
  }

 private:
  // The screen's rows, and those of the windows open over it.
  int RowsNeeded() const {
    int rows = screen_rows_;
    for (const int bottom : window_rows_) rows = std::max(rows, bottom);
    return std::min(rows, kScreenRows);
  }

  LineOutput* std_out_;     // nullptr when standard output is the terminal
  LineOutput* lent_lines_;  // the terminal's normal screen
  Display& display_;
  int terminal_fd_;
  Charset terminal_charset_;
  int screen_rows_;
  std::vector<int> window_rows_;  // the lowest row of each open window
  CellView cells_;
};

bool FullScreenPresenter::Close(bool keep_screen) {
  if (!Flush()) return false;
  const bool was_showing = display_.InCells();
  display_.Restore();
  if (!keep_screen || !was_showing) return true;
  // The last console lines stay readable: the screen's rows down to the
  // last one that holds text (or the cursor's row) on the normal screen.
  const std::vector<std::string> rows = ScreenRows(screen_);
  int last = screen_.CursorRow();
  for (int r = kScreenRows; r > last; --r) {
    if (!rows[static_cast<size_t>(r - 1)].empty()) {
      last = r;
      break;
    }
  }
  std::string text;
  for (int r = 1; r <= last; ++r) {
    text += Cp437ToCharset(rows[static_cast<size_t>(r - 1)], terminal_charset_) + "\r\n";
  }
  WriteAll(terminal_fd_, text.data(), text.size());
  return true;
}

// ---- the choice ------------------------------------------------------------

std::unique_ptr<LineOutput> LinesOn(const PresenterSetup& s, int fd, OutputKind kind) {
  switch (kind) {
    case OutputKind::kTheTerminal:
      return std::make_unique<LineOutput>(
          fd, s.addressable ? LineOutput::Kind::kTerminal : LineOutput::Kind::kDumbTerminal,
          s.terminal_charset, s.caps);
    case OutputKind::kOtherTerminal:
      return std::make_unique<LineOutput>(fd, LineOutput::Kind::kDumbTerminal, s.terminal_charset,
                                          s.caps);
    case OutputKind::kFile:
      break;
  }
  return std::make_unique<LineOutput>(fd, LineOutput::Kind::kFile, s.file_charset, s.caps);
}

}  // namespace

std::unique_ptr<Presenter> MakePresenter(const PresenterSetup& s, Screen& screen) {
  if (s.headless) {
    auto headless = std::make_unique<HeadlessPresenter>(screen);
    headless->Adopt({}, s);
    return headless;
  }
  const bool stdout_is_terminal = s.stdout_kind == OutputKind::kTheTerminal;
  const bool has_terminal = s.terminal_fd >= 0 && s.display != nullptr;
  // Flushed in this order: the console's lines, standard output's, the terminal's.
  std::vector<std::unique_ptr<LineOutput>> owned;
  auto add = [&](int fd, OutputKind kind) {
    owned.push_back(LinesOn(s, fd, kind));
    return owned.back().get();
  };
  std::unique_ptr<Presenter> p;
  if (s.full_screen && s.addressable && has_terminal) {
    LineOutput* std_out = stdout_is_terminal ? nullptr : add(s.stdout_fd, s.stdout_kind);
    LineOutput* lent = add(s.terminal_fd, OutputKind::kTheTerminal);
    p = std::make_unique<FullScreenPresenter>(screen, std_out, lent, *s.display, s.terminal_fd,
                                              s.terminal_charset, s.screen_rows,
                                              s.present_interval);
  } else {
    // A listing's program writes its console text on standard error while
    // standard output is redirected, so that the listing stands alone.
    const bool to_stderr = s.output_is_stdout && !stdout_is_terminal;
    const OutputKind console_kind = to_stderr ? s.stderr_kind : s.stdout_kind;
    LineOutputs out;
    out.console = add(to_stderr ? s.stderr_fd : s.stdout_fd, console_kind);
    if (!stdout_is_terminal) out.std_out = add(s.stdout_fd, s.stdout_kind);
    if (console_kind == OutputKind::kTheTerminal) {
      out.on_terminal = out.console;
    } else if (has_terminal) {
      out.on_terminal = add(s.terminal_fd, OutputKind::kTheTerminal);
    }
    if (s.addressable && has_terminal) {
      p = std::make_unique<TerminalLinePresenter>(screen, out, stdout_is_terminal, *s.display,
                                                  s.present_interval);
    } else {
      p = std::make_unique<LinePresenter>(screen, out, stdout_is_terminal, s.display);
    }
  }
  p->Adopt(std::move(owned), s);
  return p;
}

}  // namespace platform
