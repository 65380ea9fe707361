#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cp437.h"
#include "platform/display.h"
#include "platform/line_output.h"
#include "platform/screen.h"

namespace platform {

// The kinds of text a program writes: the console (the run-time's CRT
// output), its standard output (DOS handle 1) and a prompt for the person at
// the keyboard while standard output may be redirected.
enum class Stream { kConsole, kStdOut, kPrompt };

// Where one stream's text goes now: onto the virtual screen, as lines on an
// output, or both.
struct Route {
  bool screen = false;
  LineOutput* lines = nullptr;
};

struct PresenterSetup;

// What an output descriptor is.
enum class OutputKind {
  kTheTerminal,    // the controlling terminal itself
  kOtherTerminal,  // a terminal that is not the controlling one
  kFile,           // a pipe, a file, a device
};

// How a program meets the user: one presenter per way, chosen once at
// start by MakePresenter (headless, lines without a terminal or on a dumb
// one, lines on a terminal with windows as visits, a full-screen program).
// The virtual screen is the one truth; a presenter decides which outputs a
// stream reaches and when the screen's cells are drawn.
//
// Every call that writes returns false when an output failed (the failed
// output drops what follows); the caller reports it.
class Presenter {
 public:
  explicit Presenter(Screen& screen) : screen_(screen) {}
  virtual ~Presenter() = default;
  Presenter(const Presenter&) = delete;
  Presenter& operator=(const Presenter&) = delete;

  // A stream's text, its cursor moves (relative to the text window) and its
  // erasure, on the screen and the lines its route names. Lines reach their
  // outputs in the order they were written, also when two outputs are one
  // file (2>&1).
  bool Write(Stream stream, std::string_view bytes);
  bool GotoXY(Stream stream, int x, int y);
  bool ClrEol(Stream stream);
  // A line of a window that is not drawn; nothing when windows are drawn.
  bool WindowLine(std::string_view line);
  // The run-time's report line ("Runtime error N"): where console lines
  // go, or on standard error when that output is the one that failed.
  bool ReportLine(std::string_view line);
  // A line for standard error (code page 437), after the console lines
  // written before it; held back while the terminal that standard error
  // shows is on the alternate screen, and written by Finish.
  bool ErrorLine(std::string_view line);
  // Writes everything held back.
  bool Flush();
  // Ends the session for good, then writes the error lines held back;
  // keep_screen: a full-screen program's last screen stays readable on the
  // normal screen.
  bool Finish(bool keep_screen);

  virtual Route RouteOf(Stream stream) const = 0;
  // Draws the changed cells (all with all) while the terminal shows them.
  virtual void Draw(bool all) { (void)all; }
  // False while the terminal is too small for the cells it should show.
  virtual bool CellsShown() const { return true; }
  // SetVideoMode and the video restored at the end.
  virtual void VideoModeSet() {}
  virtual bool VideoRestored() { return Flush(); }
  // Windows of the toolkit; bottom_row: the window's lowest row.
  virtual bool WindowOpened(int bottom_row) {
    (void)bottom_row;
    return true;
  }
  virtual void WindowClosed() {}
  // The terminal given to a child and taken back (no-op without one).
  virtual bool HandOver() { return Flush(); }
  virtual void TakeBack() {}

 protected:
  // What Finish does before the held error lines.
  virtual bool Close(bool keep_screen) {
    (void)keep_screen;
    return Flush();
  }
  // The terminal shows the virtual screen's cells now.
  virtual bool InCells() const { return false; }
  // Headless: error lines go nowhere.
  virtual bool Silent() const { return false; }
  // The output of window lines (nullptr: windows are drawn, or headless).
  virtual LineOutput* WindowLineOutput() const { return nullptr; }
  // The text of screen streams was written on the screen.
  virtual void ScreenWritten() {}
  // A report line is due: a visit ends first.
  virtual void BeforeReport() {}

  bool SwitchTo(LineOutput* out);

  Screen& screen_;

 private:
  friend std::unique_ptr<Presenter> MakePresenter(const PresenterSetup&, Screen&);
  // The outputs the routes name, owned here, and the descriptor of a report
  // line whose own output failed.
  void Adopt(std::vector<std::unique_ptr<LineOutput>> outputs, const PresenterSetup& setup);

  std::vector<std::unique_ptr<LineOutput>> outputs_;
  int report_fd_ = 2;  // standard error
  bool report_fd_is_terminal_ = false;
  Charset error_charset_ = Charset::kLocaleWhenNeeded;
  std::string held_error_lines_;
  LineOutput* last_written_ = nullptr;  // held bytes of another output go first
};

// The screen's text, row by row, trailing blanks cut (code page 437 bytes).
std::vector<std::string> ScreenRows(const Screen& screen);

// What InitConsole found, and what the program asked for: everything a
// presenter is made from.
struct PresenterSetup {
  bool full_screen = false;       // the program takes the terminal for its whole run
  int screen_rows = kScreenRows;  // the rows a full-screen program's screen uses
  // The program's own output is its standard output (a listing): when that
  // is not the terminal, console text goes to standard error.
  bool output_is_stdout = false;
  bool headless = false;  // unit tests: the screen only
  int terminal_fd = -1;   // the controlling terminal; -1 when there is none
  bool addressable = false;
  int stdout_fd = 1;
  int stderr_fd = 2;
  OutputKind stdout_kind = OutputKind::kFile;
  OutputKind stderr_kind = OutputKind::kFile;
  Charset file_charset = Charset::kLocaleWhenNeeded;  // of outputs that are not terminals
  Charset terminal_charset = Charset::kLocaleWhenNeeded;
  LineCapabilities caps;
  Display* display = nullptr;  // required with a terminal
  // How often writes redraw the cells at most.
  std::chrono::milliseconds present_interval{40};
};

// The presenter of setup, and where its streams go: S the virtual screen,
// O standard output, T lines on the terminal, E standard error.
//
//                         console      standard output  prompt   window lines
//   headless              S            S                S        -
//   lines, no terminal    S + O (E*)   O                O        O (E*)
//   lines, dumb terminal  S + O (E*)   O                S + T    T
//   lines on a terminal   S + O (E*)   O                S + T    drawn (a visit)
//   full screen           S, drawn     O                S        drawn
//
// When standard output is the terminal, standard output and the prompt take
// the console's route (its O is then T). (*) E for a program whose output is
// its standard output while that is not the terminal. While a line
// program's window is up, its console lines stay on the screen; while a
// full-screen program lends the terminal, its S streams reach T as lines.
std::unique_ptr<Presenter> MakePresenter(const PresenterSetup& setup, Screen& screen);

}  // namespace platform
