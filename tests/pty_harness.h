#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support.h"

struct VTerm;
struct VTermScreen;

namespace testing_support {

// How long a test waits for a screen condition unless it says otherwise.
inline constexpr std::chrono::milliseconds kDefaultDeadline{10000};

// Keys that the terminal encodes itself (in its current modes, e.g.
// application cursor keys after the program's keypad-transmit sequence).
enum class Key {
  kEnter,
  kEscape,
  kTab,
  kBackspace,
  kUp,
  kDown,
  kLeft,
  kRight,
  kInsert,
  kDelete,
  kHome,
  kEnd,
  kPageUp,
  kPageDown,
  kF1,
  kF2,
  kF3,
  kF4,
  kF5,
  kF6,
  kF7,
  kF8,
  kF9,
  kF10,
  kF11,
  kF12,
};

// Modifier bits for SendKey / SendChar.
enum Modifier : unsigned { kNoModifier = 0, kShift = 1, kAlt = 2, kCtrl = 4 };

// Where the child's standard input comes from.
enum class PtyStdin {
  kTerminal,  // the pty, like stdout and stderr
  kPipe,      // a pipe carrying PtyOptions::stdin_bytes, then closed unless keep_stdin_open
  kDevNull,
};

struct PtyOptions {
  std::vector<std::string> argv{};  // argv[0]: a path, or a name looked up in PATH
  std::string cwd{};                // empty: the test's own
  int cols = 80;
  int rows = 25;
  std::string term = "xterm-256color";
  EnvVars env{};              // added to ChildEnvironment(term, ...)
  std::string stdout_path{};  // empty: the terminal; else this file, created or truncated
  std::string stderr_path{};  // likewise
  PtyStdin stdin_source = PtyStdin::kTerminal;
  std::string stdin_bytes{};
  bool keep_stdin_open = false;  // kPipe: more may follow through WriteStdin
};

// One screen cell as the terminal holds it.
struct TerminalCell {
  char32_t ch = U' ';  // U+0020 for a cell never written
  int fg = -1;         // palette index 0-255, or -1 for the default colour
  int bg = -1;
  bool bold = false;
  bool blink = false;
  bool reverse = false;
  bool underline = false;
};

// Position on the screen, 1-based.
struct ScreenPos {
  int col;
  int row;
  bool operator==(const ScreenPos&) const = default;
};

// Terminal settings compared field by field (flags, control characters,
// speeds), and shown for failure messages.
bool SameModes(const termios& a, const termios& b);
std::string DescribeModes(const termios& modes);

// A real program in a real pseudo-terminal, its output interpreted by an
// emulated terminal (libvterm) whose screen the test reads back.
//
// The child is a session leader whose controlling terminal is the pty (so
// /dev/tty works), with the terminal's size set before it starts. Output is
// only read while one of the Wait* calls (or Pump) runs; they reap the child
// as well. The screen stays readable after the child has exited. The
// destructor kills the child's process group if it is still running.
class PtyProgram {
 public:
  PtyProgram();
  ~PtyProgram();
  PtyProgram(const PtyProgram&) = delete;
  PtyProgram& operator=(const PtyProgram&) = delete;

  // Starts the program; false (with Error()) if it could not be started.
  bool Start(const PtyOptions& options);
  const std::string& Error() const { return error_; }
  pid_t Pid() const { return pid_; }

  // Bytes as typed, sent as they are.
  void SendText(std::string_view bytes);
  // A key in the form this terminal sends it.
  void SendKey(Key key, unsigned modifiers = kNoModifier);
  // A character with modifiers (Ctrl+C is 0x03, Alt+x is ESC x).
  void SendChar(char32_t ch, unsigned modifiers = kNoModifier);
  // More bytes for a kPipe standard input kept open, and its end.
  void WriteStdin(std::string_view bytes);
  void CloseStdin();
  // Sends a signal to the child.
  void Signal(int sig);
  // Changes the terminal's size; the kernel sends SIGWINCH to the child.
  void Resize(int cols, int rows);

  // Reads output and reaps the child until `cond` holds (true) or the deadline
  // passes or nothing more can arrive (false).
  bool WaitFor(const std::function<bool()>& cond,
               std::chrono::milliseconds deadline = kDefaultDeadline);
  // Until the text (UTF-8) is on the screen.
  bool WaitForText(std::string_view text, std::chrono::milliseconds deadline = kDefaultDeadline);
  // Until no output has come for `silence` since the last output or key.
  bool WaitQuiet(std::chrono::milliseconds silence = std::chrono::milliseconds(30),
                 std::chrono::milliseconds deadline = kDefaultDeadline);
  // Until the child has exited and its output is read to the end: its exit
  // code (or 128 + signal); nullopt if it is still running at the deadline.
  std::optional<int> WaitExit(std::chrono::milliseconds deadline = kDefaultDeadline);
  // One round: waits at most `timeout` for output or the child's exit.
  void Pump(std::chrono::milliseconds timeout);

  bool Exited() const { return exit_code_.has_value(); }
  std::optional<int> ExitCode() const { return exit_code_; }

  int Cols() const { return cols_; }
  int Rows() const { return rows_; }
  // Cells; col and row are 1-based. Outside the screen: a blank default cell.
  TerminalCell CellAt(int col, int row) const;
  char32_t CharAt(int col, int row) const { return CellAt(col, row).ch; }
  // The code page 437 byte of the cell's glyph; '?' for a glyph outside it.
  uint8_t Cp437At(int col, int row) const;
  // The PC attribute the cell shows: foreground 0-15 in PC colour order (a
  // bright ANSI colour, or an ordinary one with bold, is 8-15), background
  // 0-7 (bright ANSI backgrounds count as their ordinary colour), blink as
  // bit 7. Default colours are 7 on 0; reverse video swaps the colours.
  uint8_t AttrAt(int col, int row) const;
  // The row as UTF-8, trailing blanks trimmed.
  std::string RowText(int row) const;
  // The row as code page 437 bytes, all columns.
  std::string RowCp437(int row) const;
  std::vector<std::string> ScreenText() const;
  // Where the text first appears (left to right, top to bottom) on one row.
  std::optional<ScreenPos> Find(std::string_view text) const;
  bool ScreenContains(std::string_view text) const { return Find(text).has_value(); }
  // The screen with row numbers, cursor and exit status, for failure messages.
  std::string Dump() const;
  // The attribute of each row as runs ("1-10:1F 11-80:07"), for failure messages.
  std::string AttrDump() const;

  // 1-based cursor position.
  int CursorCol() const;
  int CursorRow() const;
  bool CursorVisible() const { return cursor_visible_; }
  bool AltScreen() const { return alt_screen_; }
  // How often the program has left the alternate screen: a short visit to
  // the normal screen counts even when one read brought both its ends.
  int AltScreenLeaves() const { return alt_screen_leaves_; }
  // The terminal reports mouse clicks or moves (some tracking mode is on).
  bool MouseTracking() const { return mouse_tracking_; }
  // The emulator's application modes, read back from what it would send for
  // a cursor key (DECCKM) and a keypad key (DECKPAM).
  bool CursorKeysApplication();
  bool KeypadApplication();
  // The terminal's pen (what the next character is written with) has the
  // default colours and no bold, blink, reverse or underline.
  bool PenIsDefault() const;
  // Lines that scrolled off the top of the normal screen, oldest first
  // (UTF-8, trailing blanks trimmed); then the screen's own rows.
  const std::vector<std::string>& Scrollback() const { return scrollback_; }
  std::vector<std::string> AllLines() const;
  // The pty's terminal settings as the program left them (nullopt when the
  // pty is gone).
  std::optional<termios> Modes() const;
  // The settings the pty had when the program started.
  const termios& StartModes() const { return start_modes_; }
  int BellCount() const { return bell_count_; }
  // Every byte the program wrote to the terminal.
  const std::string& RawOutput() const { return raw_output_; }

 private:
  friend struct VTermCallbacks;
  void Feed(const char* bytes, size_t len);
  void FlushInput();
  void ReadMaster();
  void Reap(bool block);
  bool Finished() const { return exit_code_.has_value() && master_eof_; }
  void KillAndReap();

  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  int cols_ = 80;
  int rows_ = 25;
  std::string error_;
  pid_t pid_ = -1;
  int master_fd_ = -1;
  int pid_fd_ = -1;
  int stdin_fd_ = -1;
  bool master_eof_ = false;
  std::optional<int> exit_code_;
  std::string raw_output_;
  std::string pending_input_;  // to the terminal (keys, answers to queries)
  std::string pending_stdin_;  // to a kPipe standard input
  bool close_stdin_when_written_ = false;
  std::string KeyBytes(int vterm_key);
  std::vector<std::string> scrollback_;
  termios start_modes_{};
  bool cursor_visible_ = true;
  bool alt_screen_ = false;
  int alt_screen_leaves_ = 0;
  bool mouse_tracking_ = false;
  int bell_count_ = 0;
  std::chrono::steady_clock::time_point last_activity_;
};

}  // namespace testing_support
