#include "platform/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/cp437.h"
#include "platform/curses_library.h"
#include "platform/start_signals.h"

namespace platform::terminal {
namespace {

// Signals after which the program ends: the terminal is given back first.
constexpr int kEndingSignals[] = {SIGINT,  SIGQUIT, SIGTERM, SIGHUP, SIGPIPE,
                                  SIGABRT, SIGSEGV, SIGBUS,  SIGFPE};

// A fixed buffer for a control string that a signal handler writes.
struct Prepared {
  char bytes[160] = {0};
  size_t size = 0;
  void Set(const std::string& s) {
    size = std::min(s.size(), sizeof bytes);
    std::memcpy(bytes, s.data(), size);
  }
};

struct TerminalState {
  int fd = -1;
  bool opened = false;  // Open() ran
  bool addressable = false;
  Usability usability = Usability::kUnknownType;
  struct termios found {};  // the settings at start
  bool have_found = false;
  std::string cuu, cuu1, cuf, cuf1, el;
  std::vector<KeySequence> keys;

  // curses, on the alternate screen
  const curses::Library* lib = nullptr;  // loaded when the terminal is opened
  SCREEN* curses = nullptr;
  FILE* curses_out = nullptr;
  FILE* curses_in = nullptr;
  int colour_mode = 0;  // 0 none, 8 colours, 16 colours
  bool utf8 = false;

  int wake_read = -1;  // self-pipe: signal handlers wake the key wait
  int wake_write = -1;

  // What is changed now; read by the signal handlers.
  volatile sig_atomic_t in_cells = 0;
  volatile sig_atomic_t modes_changed = 0;
  volatile sig_atomic_t handed_over = 0;
  volatile sig_atomic_t redraw = 0;
  struct termios current {};  // the settings set while modes_changed
  Prepared leave_cells;       // colours reset, cursor visible, normal screen
  Prepared enter_cells;       // alternate screen again
  Prepared show_cursor;       // cursor visible
  Prepared reset_modes;       // what a child may have left on, off again
};

TerminalState& T() {
  static TerminalState t;
  return t;
}

// The terminal library; only used once it has been loaded (Addressable()).
const curses::Library& Cu() { return *T().lib; }

std::string Cap(const char* name) {
  char* v = Cu().tigetstr(const_cast<char*>(name));
  if (v == nullptr || v == reinterpret_cast<char*>(-1)) return {};
  return v;
}

// Modes a child may turn on and leave on: mouse tracking and the other
// reports of xterm-like terminals (those with a mouse key), keypad
// transmit, insert mode, the alternate character set, attributes, a hidden
// cursor, auto-wrap off.
std::string ChildModesReset() {
  std::string reset;
  if (!Cap("kmous").empty()) {
    reset += "\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1004l\x1b[?1005l\x1b[?1006l\x1b[?1015l";
    reset += "\x1b[?2004l";
  }
  return reset + Cap("rmkx") + Cap("rmir") + Cap("rmacs") + Cap("sgr0") + Cap("cnorm") +
         Cap("smam");
}

void ReadTerminfo() {
  TerminalState& t = T();
  int err = 0;
  const char* name = std::getenv("TERM");
  if (t.lib == nullptr) {
    t.usability = Usability::kNoLibrary;
    return;
  }
  if (name == nullptr || *name == '\0' || Cu().setupterm(name, t.fd, &err) != OK) return;
  t.addressable = !Cap("cup").empty();
  t.usability = t.addressable ? Usability::kAddressable : Usability::kNoCursorAddressing;
  t.cuu = Cap("cuu");
  t.cuu1 = Cap("cuu1");
  t.cuf = Cap("cuf");
  t.cuf1 = Cap("cuf1");
  t.el = Cap("el");
  // The cursor is shown again after leaving too: some terminals restore the
  // visibility saved on entering the alternate screen, when it was hidden.
  t.leave_cells.Set(Cap("sgr0") + Cap("cnorm") + Cap("rmcup") + Cap("cnorm"));
  t.enter_cells.Set(Cap("smcup"));
  t.show_cursor.Set(Cap("cnorm"));
  t.reset_modes.Set(ChildModesReset());
  const std::pair<const char*, uint8_t> named[] = {
      {"kcuu1", scan::kUp},     {"kcud1", scan::kDown}, {"kcub1", scan::kLeft},
      {"kcuf1", scan::kRight},  {"khome", scan::kHome}, {"kend", scan::kEnd},
      {"kpp", scan::kPgUp},     {"knp", scan::kPgDn},   {"kich1", scan::kInsert},
      {"kdch1", scan::kDelete}, {"kf1", scan::kF1},     {"kf2", scan::kF2},
      {"kf3", scan::kF3},       {"kf4", scan::kF4},     {"kf5", scan::kF5},
      {"kf6", scan::kF6},       {"kf7", scan::kF7},     {"kf8", scan::kF8},
      {"kf9", scan::kF9},       {"kf10", scan::kF10},
  };
  for (auto [cap, code] : named) {
    const std::string seq = Cap(cap);
    if (seq.size() > 1 && seq[0] == '\x1b') t.keys.push_back(KeySequence{seq, BiosKey{0, code}});
  }
  Cu().del_curterm(*Cu().cur_term);
}

void SetModes(const struct termios& modes) {
  TerminalState& t = T();
  t.current = modes;
  t.modes_changed = 1;
  tcsetattr(t.fd, TCSADRAIN, &modes);
}

void PutFoundModesBack() {
  TerminalState& t = T();
  if (!t.modes_changed) return;
  t.modes_changed = 0;
  if (t.have_found) tcsetattr(t.fd, TCSADRAIN, &t.found);
}

void SignalSafeWrite(const Prepared& p) { platform::WriteAll(T().fd, p.bytes, p.size); }

// Async-signal-safe: puts back what is changed, as the handlers need. When
// the program ends while the terminal is handed over, what its children
// left is put back too (not at a stop: a child may be stopped with it).
void SignalSafeRestore(bool ending) {
  TerminalState& t = T();
  if (t.fd < 0) return;
  const bool taken_back = ending && t.handed_over;
  if (t.in_cells) SignalSafeWrite(t.leave_cells);
  if (taken_back) SignalSafeWrite(t.reset_modes);
  if ((t.modes_changed || taken_back) && t.have_found) tcsetattr(t.fd, TCSANOW, &t.found);
}

void Wakeup() {
  const int fd = T().wake_write;
  if (fd < 0) return;
  const char byte = 1;
  ssize_t ignored = write(fd, &byte, 1);
  (void)ignored;
}

// The signal's default action, now: the handler is put aside, the signal
// unblocked and raised again. Returns (with the signal blocked again) when
// that action does not end the process: after a stop, on continue.
void TakeDefaultAction(int sig) {
  RaiseWithDefaultAction(sig);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_BLOCK, &set, nullptr);
}

void EndingSignal(int sig) {
  const int saved_errno = errno;
  SignalSafeRestore(true);
  TakeDefaultAction(sig);
  errno = saved_errno;
}

void StopSignal(int sig);

void InstallStopHandler() {
  struct sigaction sa {};
  sa.sa_handler = StopSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTSTP, &sa, nullptr);
}

// A stop (Ctrl-Z): the terminal as found while stopped, taken again on
// continue; the wait for a key then redraws.
void StopSignal(int) {
  const int saved_errno = errno;
  TerminalState& t = T();
  SignalSafeRestore(false);
  TakeDefaultAction(SIGTSTP);
  // Continued (or the stop was discarded, as for an orphaned process group).
  InstallStopHandler();
  if (t.fd >= 0) {
    if (t.modes_changed) tcsetattr(t.fd, TCSANOW, &t.current);
    if (t.in_cells) SignalSafeWrite(t.enter_cells);
  }
  t.redraw = 1;
  Wakeup();
  errno = saved_errno;
}

void WakeSignal(int) {
  const int saved_errno = errno;
  T().redraw = 1;
  Wakeup();
  errno = saved_errno;
}

void SetupColours() {
  TerminalState& t = T();
  t.colour_mode = 0;
  const curses::Library& cu = Cu();
  if (!cu.has_colors() || cu.start_color() == ERR) return;
  if (*cu.colour_count >= 16 && *cu.pair_count >= 128) {
    t.colour_mode = 16;
  } else if (*cu.colour_count >= 8 && *cu.pair_count >= 64) {
    t.colour_mode = 8;
  } else {
    return;
  }
  // Attribute 0x07 is pair 0, the terminal's default pair, which
  // assume_default_colors makes light grey on black.
  cu.assume_default_colors(COLOR_WHITE, COLOR_BLACK);
  for (const ColourPair& p : ColourPairs(t.colour_mode)) {
    cu.init_pair(p.pair, p.foreground, p.background);
  }
}

attr_t CursesAttributes(CellStyle style) {
  attr_t attrs = A_NORMAL;
  if (style.blink) attrs |= A_BLINK;
  if (style.bold) attrs |= A_BOLD;
  if (style.reverse) attrs |= A_REVERSE;
  return attrs;
}

// The curses character of a cell on a terminal without UTF-8: the line
// drawing set for frames, the locale's own character, else '?'.
chtype NarrowCell(uint8_t ch) {
  if (ch >= 0x20 && ch < 0x7F) return ch;
  if (const char acs = Cp437LineDrawing(ch)) return Cu().acs_map[static_cast<unsigned char>(acs)];
  const std::string s = Cp437ToCharset(std::string(1, static_cast<char>(ch)), Charset::kLocale);
  return s.size() == 1 ? static_cast<unsigned char>(s[0]) : '?';
}

void SyncSize() {
  struct winsize ws {};
  if (ioctl(T().fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0 &&
      (ws.ws_row != *Cu().line_count || ws.ws_col != *Cu().column_count)) {
    Cu().resize_term(ws.ws_row, ws.ws_col);
  }
}

void DrawTooSmall(int rows_needed) {
  const curses::Library& cu = Cu();
  WINDOW* const screen = *cu.stdscr;
  cu.werase(screen);
  char need[96];
  std::snprintf(need, sizeof need, "This program needs a terminal of at least 80 x %d.",
                rows_needed);
  cu.wmove(screen, 0, 0);
  cu.waddnstr(screen, need, *cu.column_count);
  char size[96];
  std::snprintf(size, sizeof size, "This one has %d x %d: please enlarge it.", *cu.column_count,
                *cu.line_count);
  if (*cu.line_count > 1) {
    cu.wmove(screen, 1, 0);
    cu.waddnstr(screen, size, *cu.column_count);
  }
  if (*cu.line_count > 2) {
    cu.wmove(screen, 2, 0);
    cu.waddnstr(screen, "Ctrl-C quits the program.", *cu.column_count);
  }
  cu.curs_set(0);
  cu.wrefresh(screen);
}

}  // namespace

bool Open() {
  TerminalState& t = T();
  if (t.opened) return t.fd >= 0;
  t.opened = true;
  const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  t.fd = fd;
  if (tcgetattr(fd, &t.found) == 0) t.have_found = true;
  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) == 0) {
    t.wake_read = wake[0];
    t.wake_write = wake[1];
  }
  t.lib = curses::Load();
  ReadTerminfo();
  return true;
}

bool Addressable() { return T().fd >= 0 && T().addressable; }

Usability WhatItCanDo() { return T().usability; }

const std::string& LibraryError() { return curses::LoadError(); }
int Fd() { return T().fd; }

bool IsTerminal(int fd) {
  const TerminalState& t = T();
  if (t.fd < 0 || isatty(fd) != 1) return false;
  // /dev/tty is a device of its own (5,0), not the terminal behind it: the
  // kernel tells the session of a terminal only for the controlling one.
  const pid_t session = tcgetsid(fd);
  return session != -1 && session == tcgetsid(t.fd);
}

namespace {

std::string Expand(const std::string& capability, int n) {
  return Cu().tiparm(capability.c_str(), n);
}

}  // namespace

LineCapabilities LineCaps() {
  const TerminalState& t = T();
  LineCapabilities caps;
  caps.up = t.cuu;
  caps.up1 = t.cuu1;
  caps.right = t.cuf;
  caps.right1 = t.cuf1;
  caps.erase_to_end_of_line = t.el;
  caps.maps_newline = t.have_found && (t.found.c_oflag & OPOST) && (t.found.c_oflag & ONLCR);
  if (t.lib != nullptr) caps.expand = Expand;
  return caps;
}

std::vector<KeySequence> KeyTable() {
  std::vector<KeySequence> table = T().keys;
  for (const KeySequence& k : KeyAliases()) table.push_back(k);
  return table;
}

namespace {

void EnterCells() {
  TerminalState& t = T();
  if (t.in_cells || !Addressable() || t.handed_over) return;
  const curses::Library& cu = Cu();
  if (t.curses == nullptr) {
    t.utf8 = LocaleCharset() == Charset::kUtf8;
    // Copies for curses that a child started later does not inherit.
    t.curses_in = fdopen(fcntl(t.fd, F_DUPFD_CLOEXEC, 0), "r");
    t.curses_out = fdopen(fcntl(t.fd, F_DUPFD_CLOEXEC, 0), "w");
    if (t.curses_in == nullptr || t.curses_out == nullptr) return;
    t.curses = cu.newterm(std::getenv("TERM"), t.curses_out, t.curses_in);
    if (t.curses == nullptr) return;
    cu.set_term(t.curses);
    SetupColours();
  } else {
    cu.reset_prog_mode();
    SyncSize();
    cu.clearok(*cu.curscr, TRUE);
  }
  cu.cbreak();
  cu.noecho();
  cu.nonl();
  cu.intrflush(*cu.stdscr, FALSE);
  t.in_cells = 1;
  struct termios modes {};
  if (tcgetattr(t.fd, &modes) == 0) {
    t.current = modes;
    t.modes_changed = 1;
  }
}

void LeaveCells() {
  TerminalState& t = T();
  if (!t.in_cells) return;
  const curses::Library& cu = Cu();
  cu.wattrset(*cu.stdscr, A_NORMAL);
  cu.curs_set(1);
  cu.endwin();
  // Shown again on the normal screen too: leaving the alternate screen can
  // bring back a visibility saved while the cursor was hidden.
  SignalSafeWrite(t.show_cursor);
  t.in_cells = 0;
  t.modes_changed = 1;  // endwin put back the settings curses found
  PutFoundModesBack();
}

void HandOver() {
  TerminalState& t = T();
  if (t.fd < 0 || t.handed_over) return;
  LeaveCells();
  PutFoundModesBack();
  t.handed_over = 1;
}

void TakeBack() {
  TerminalState& t = T();
  if (!t.handed_over) return;
  t.handed_over = 0;
  // Whatever the child left (raw mode, mouse tracking, its own screen),
  // start from the settings found at start.
  SignalSafeWrite(t.reset_modes);
  if (t.have_found) tcsetattr(t.fd, TCSADRAIN, &t.found);
}

// The alternate screen through curses; the state is the terminal's, which
// the signal handlers read too.
class CursesDisplay final : public Display {
 public:
  void EnterCells() override { terminal::EnterCells(); }
  void LeaveCells() override { terminal::LeaveCells(); }
  bool InCells() const override { return T().in_cells != 0; }
  int Rows() override { return *Cu().line_count; }
  int Columns() override { return *Cu().column_count; }
  int Colours() const override { return T().colour_mode; }
  void BeginFrame(bool erase, bool repaint_all) override {
    if (erase) Cu().werase(*Cu().stdscr);
    if (repaint_all) Cu().clearok(*Cu().curscr, TRUE);
  }
  void Put(int row, int column, uint8_t ch, CellStyle style) override;
  void EndFrame(bool cursor_shown, int row, int column) override {
    const curses::Library& cu = Cu();
    cu.curs_set(cursor_shown ? 1 : 0);
    cu.wmove(*cu.stdscr, row - 1, column - 1);
    cu.wrefresh(*cu.stdscr);
  }
  void ShowTooSmall(int rows_needed) override { DrawTooSmall(rows_needed); }
  void HandOver() override { terminal::HandOver(); }
  void TakeBack() override { terminal::TakeBack(); }
  bool HandedOver() const override { return T().handed_over != 0; }
  void Restore() override { terminal::Restore(); }
};

void CursesDisplay::Put(int row, int column, uint8_t ch, CellStyle style) {
  const curses::Library& cu = Cu();
  WINDOW* const window = *cu.stdscr;
  const attr_t attrs = CursesAttributes(style);
  cu.wmove(window, row - 1, column - 1);
  if (T().utf8) {
    wchar_t wc[2] = {static_cast<wchar_t>(Cp437ToUnicode(ch)), 0};
    cchar_t cc;
    cu.setcchar(&cc, wc, attrs, style.pair, nullptr);
    cu.wadd_wch(window, &cc);
  } else {
    cu.waddch(window, NarrowCell(ch) | attrs | static_cast<chtype>(COLOR_PAIR(style.pair)));
  }
}

}  // namespace

Display& Cells() {
  static CursesDisplay display;
  return display;
}

void BeginKeyMode() {
  TerminalState& t = T();
  if (t.fd < 0 || t.in_cells || !t.have_found) return;
  struct termios modes = t.found;
  modes.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  SetModes(modes);
}

void EndKeyMode() {
  if (T().in_cells) return;
  PutFoundModesBack();
}

Wake WaitForInput(uint8_t* buf, size_t size, size_t* got, int timeout_ms) {
  TerminalState& t = T();
  *got = 0;
  for (;;) {
    if (t.redraw) {
      t.redraw = 0;
      char drain[64];
      while (t.wake_read >= 0 && read(t.wake_read, drain, sizeof drain) > 0) {
      }
      if (t.in_cells) {
        SyncSize();
        Cu().clearok(*Cu().curscr, TRUE);
      }
      return Wake::kRedraw;
    }
    struct pollfd fds[2] = {{t.fd, POLLIN, 0}, {t.wake_read, POLLIN, 0}};
    const int r = poll(fds, t.wake_read >= 0 ? 2 : 1, timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) return Wake::kTimeout;
    if (r < 0) return Wake::kInput;  // *got 0: no more input can come
    if (fds[1].revents != 0) {
      t.redraw = 1;
      continue;
    }
    const ssize_t n = read(t.fd, buf, size);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    *got = n > 0 ? static_cast<size_t>(n) : 0;
    return Wake::kInput;
  }
}

void Restore() {
  TerminalState& t = T();
  if (t.fd < 0) return;
  TakeBack();
  LeaveCells();
  PutFoundModesBack();
}

void InstallSignalHandlers() {
  // Without a terminal there is nothing to give back: the signals keep the
  // dispositions the program was started with.
  if (T().fd < 0) return;
  for (int sig : kEndingSignals) {
    // A signal the parent ignored (nohup, a shell's background job) stays ignored.
    if (IgnoredAtStart(sig)) continue;
    struct sigaction sa {};
    sa.sa_handler = EndingSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND;
    sigaction(sig, &sa, nullptr);
  }
  if (!IgnoredAtStart(SIGTSTP)) InstallStopHandler();
  struct sigaction sa {};
  sa.sa_handler = WakeSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &sa, nullptr);
  sigaction(SIGCONT, &sa, nullptr);
}

}  // namespace platform::terminal
