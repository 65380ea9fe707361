#include "platform/terminal.h"

#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/cp437.h"
#include "platform/key_decode.h"

#undef Screen  // curses may define macros that clash with ours

namespace platform::terminal {
namespace {

constexpr int kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

struct State {
  int tty_fd = -1;
  FILE* tty_in = nullptr;
  FILE* tty_out = nullptr;
  SCREEN* term = nullptr;
  bool active = false;
  bool utf8 = false;
  int colour_mode = 0;  // 0 none, 8 colours, 16 colours
  bool have_saved = false;
  struct termios saved {};
  char reset_seq[128] = {0};
  size_t reset_len = 0;
  bool too_small_shown = false;
};

State& S() {
  static State s;
  return s;
}

void PrepareResetSequence() {
  std::string seq;
  const char* caps[] = {"rmcup", "sgr0", "cnorm"};
  for (const char* cap : caps) {
    char* v = tigetstr(const_cast<char*>(cap));
    if (v != nullptr && v != reinterpret_cast<char*>(-1)) seq += v;
  }
  if (seq.empty()) seq = "\x1b[?1049l\x1b[0m\x1b[?25h";
  State& s = S();
  s.reset_len = std::min(seq.size(), sizeof(s.reset_seq));
  std::memcpy(s.reset_seq, seq.data(), s.reset_len);
}

void SetupColours() {
  State& s = S();
  s.colour_mode = 0;
  if (!has_colors() || start_color() == ERR) return;
  if (COLORS >= 16 && COLOR_PAIRS >= 128) {
    s.colour_mode = 16;
  } else if (COLORS >= 8 && COLOR_PAIRS >= 64) {
    s.colour_mode = 8;
  } else {
    return;
  }
  // Pair numbers are chosen so that attribute 0x07 is pair 0, the terminal's
  // default pair, which assume_default_colors makes light grey on black.
  assume_default_colors(COLOR_WHITE, COLOR_BLACK);
  if (s.colour_mode == 16) {
    for (int attr = 0; attr < 128; ++attr) {
      const int pair = attr ^ 0x07;
      if (pair == 0) continue;
      const int fg = kPcToAnsi[attr & 7] + ((attr & 8) ? 8 : 0);
      const int bg = kPcToAnsi[(attr >> 4) & 7];
      init_pair(static_cast<short>(pair), static_cast<short>(fg), static_cast<short>(bg));
    }
  } else {
    for (int bg = 0; bg < 8; ++bg) {
      for (int fg = 0; fg < 8; ++fg) {
        const int pair = (bg * 8 + fg) ^ 0x07;
        if (pair == 0) continue;
        init_pair(static_cast<short>(pair), static_cast<short>(kPcToAnsi[fg]),
                  static_cast<short>(kPcToAnsi[bg]));
      }
    }
  }
}

// Curses attributes and colour pair of a PC attribute byte.
void AttrFor(uint8_t attr, attr_t* attrs, short* pair) {
  const State& s = S();
  *attrs = A_NORMAL;
  *pair = 0;
  if (attr & 0x80) *attrs |= A_BLINK;
  const int fg = attr & 0x0F;
  const int bg = (attr >> 4) & 7;
  if (s.colour_mode == 16) {
    *pair = static_cast<short>((attr & 0x7F) ^ 0x07);
  } else if (s.colour_mode == 8) {
    *pair = static_cast<short>((bg * 8 + (fg & 7)) ^ 0x07);
    if (fg & 8) *attrs |= A_BOLD;
  } else {
    if (bg != 0) *attrs |= A_REVERSE;
    if (fg & 8) *attrs |= A_BOLD;
  }
}

void DrawTooSmall() {
  State& s = S();
  erase();
  const char* msg = "This program needs a terminal of at least 80 x 25.";
  mvaddnstr(0, 0, msg, COLS);
  char size[64];
  std::snprintf(size, sizeof size, "This one has %d x %d: please enlarge it.", COLS, LINES);
  if (LINES > 1) mvaddnstr(1, 0, size, COLS);
  curs_set(0);
  refresh();
  s.too_small_shown = true;
}

}  // namespace

bool Available() {
  State& s = S();
  if (s.tty_fd >= 0) return true;
  const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  s.tty_fd = fd;
  if (tcgetattr(fd, &s.saved) == 0) s.have_saved = true;
  return true;
}

bool Active() { return S().active; }

void TakeOver() {
  State& s = S();
  if (s.active || !Available()) return;
  if (s.term == nullptr) {
    setlocale(LC_ALL, "");
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) setlocale(LC_CTYPE, "C.UTF-8");
    s.utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    const int in_fd = dup(s.tty_fd);
    const int out_fd = dup(s.tty_fd);
    s.tty_in = fdopen(in_fd, "r");
    s.tty_out = fdopen(out_fd, "w");
    const char* term_name = getenv("TERM");
    if (term_name == nullptr || *term_name == '\0') term_name = "xterm";
    s.term = newterm(term_name, s.tty_out, s.tty_in);
    if (s.term == nullptr) s.term = newterm("xterm", s.tty_out, s.tty_in);
    if (s.term == nullptr) return;
    set_term(s.term);
    PrepareResetSequence();
    cbreak();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    set_escdelay(25);
    for (const KeyAlias& a : KeyAliases()) {
      if (key_defined(std::string(a.sequence).c_str()) <= 0) {
        define_key(std::string(a.sequence).c_str(), a.curses_key);
      }
    }
    SetupColours();
  } else {
    reset_prog_mode();
    clearok(curscr, TRUE);
  }
  s.active = true;
}

void GiveBack() {
  State& s = S();
  if (!s.active) return;
  s.active = false;
  curs_set(1);
  endwin();
  if (s.have_saved) tcsetattr(s.tty_fd, TCSADRAIN, &s.saved);
}

void RestoreSavedModes() {
  State& s = S();
  if (s.tty_fd >= 0 && s.have_saved) tcsetattr(s.tty_fd, TCSADRAIN, &s.saved);
}

void Present(Screen& screen, bool force_all) {
  State& s = S();
  if (!s.active) return;
  int first = 0, last = 0;
  screen.TakeDamage(&first, &last);
  if (LINES < kScreenRows || COLS < kScreenColumns) {
    DrawTooSmall();
    return;
  }
  if (s.too_small_shown) {
    s.too_small_shown = false;
    force_all = true;
    clearok(curscr, TRUE);
  }
  if (force_all) {
    first = 1;
    last = kScreenRows;
  }
  if (first != 0) {
    for (int row = first; row <= last; ++row) {
      for (int col = 1; col <= kScreenColumns; ++col) {
        const Cell c = screen.Get(col, row);
        attr_t attrs;
        short pair;
        AttrFor(c.attr, &attrs, &pair);
        if (s.utf8) {
          wchar_t wc[2] = {static_cast<wchar_t>(Cp437ToUnicode(c.ch)), 0};
          cchar_t cc;
          setcchar(&cc, wc, attrs, pair, nullptr);
          mvadd_wch(row - 1, col - 1, &cc);
        } else {
          const chtype ch = static_cast<unsigned char>(Cp437Ascii(c.ch)) | attrs | COLOR_PAIR(pair);
          mvaddch(row - 1, col - 1, ch);
        }
      }
    }
  }
  if (screen.CursorVisible()) {
    curs_set(1);
    move(screen.CursorRow() - 1, screen.CursorColumn() - 1);
  } else {
    curs_set(0);
    move(screen.CursorRow() - 1, screen.CursorColumn() - 1);
  }
  refresh();
}

std::optional<BiosKey> ReadKey(Screen& screen, int timeout_ms) {
  State& s = S();
  if (!s.active) return std::nullopt;
  timeout(timeout_ms);
  wint_t wc = 0;
  const int r = get_wch(&wc);
  if (r == ERR) return std::nullopt;
  if (r == KEY_CODE_YES && wc == KEY_RESIZE) {
    Present(screen, true);
    return std::nullopt;
  }
  return DecodeCursesInput(CursesInput{r == KEY_CODE_YES, static_cast<uint32_t>(wc)});
}

void WriteRaw(const std::string& text) {
  State& s = S();
  if (s.tty_fd < 0) return;
  size_t off = 0;
  while (off < text.size()) {
    const ssize_t n = write(s.tty_fd, text.data() + off, text.size() - off);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
}

void EmergencyReset() {
  State& s = S();
  if (s.tty_fd < 0 || !s.active) return;
  if (s.reset_len > 0) {
    ssize_t ignored = write(s.tty_fd, s.reset_seq, s.reset_len);
    (void)ignored;
  }
  if (s.have_saved) tcsetattr(s.tty_fd, TCSANOW, &s.saved);
}

}  // namespace platform::terminal
