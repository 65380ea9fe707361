/*
 * Runs a program on a pseudo-terminal and turns what it writes into a screen that tests can query.
 * Start opens the pty and spawns the child; from then on output travels from the master descriptor
 * through ReadMaster and Feed into libvterm, whose callbacks update the harness fields. Input
 * travels the other way: keys and the emulator's own replies collect in pending_input_, and
 * FlushInput writes them as the kernel accepts them. Nothing runs in the background, so the screen
 * and the exit code advance while a Wait call or Pump is running. The cell, row and attribute
 * queries read libvterm's state without reading the pty first.
 */
#include "tests/pty_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "platform/cp437.h"

namespace testing_support {
namespace {

using Clock = std::chrono::steady_clock;

// PC colour order to ANSI order and back (the mapping is its own inverse).
constexpr int kAnsiPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// A cell holds this in place of the second half of a double-width glyph.
constexpr uint32_t kWideContinuation = 0xFFFFFFFFu;

// The value is encoded without a range check, so callers skip kWideContinuation cells before they
// get here. Three-byte example: U+20AC gives E2 (0x20AC >> 12 is 2), 82 and AC.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes UTF-8; a malformed sequence gives U+FFFD for its first byte.
std::u32string DecodeUtf8(std::string_view text) {
  std::u32string out;
  size_t i = 0;
  while (i < text.size()) {
    auto b = static_cast<unsigned char>(text[i]);
    // Number of continuation bytes the lead byte announces; -1 marks a byte that cannot start a
    // sequence, such as a stray 0x80.
    int extra = b < 0x80             ? 0
                : (b & 0xE0) == 0xC0 ? 1
                : (b & 0xF0) == 0xE0 ? 2
                : (b & 0xF8) == 0xF0 ? 3
                                     : -1;
    char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    // A sequence cut off by the end of the text fails here, before the loop could read past it.
    // For example, E2 82 at the end has extra 2, and i + 2 equals the size.
    bool ok = extra >= 0 && i + static_cast<size_t>(extra) < text.size();
    for (int k = 1; ok && k <= extra; ++k) {
      auto cont = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
      if ((cont & 0xC0) != 0x80) ok = false;
      c = (c << 6) | (cont & 0x3F);
    }
    if (!ok) {
      out += U'\uFFFD';
      // Moving on by one byte lets decoding resume inside the broken sequence: E2 41 gives U+FFFD
      // and then 'A'.
      ++i;
    } else {
      out += c;
      i += static_cast<size_t>(extra) + 1;
    }
  }
  return out;
}

// Named keys map one by one. What is left falls through to the function key arithmetic, which
// relies on kF1 to kF12 being consecutive in Key: kF5 gives n = 5. A new key that is not a
// function key needs its own case.
VTermKey ToVTermKey(Key key) {
  switch (key) {
    case Key::kEnter:
      return VTERM_KEY_ENTER;
    case Key::kEscape:
      return VTERM_KEY_ESCAPE;
    case Key::kTab:
      return VTERM_KEY_TAB;
    case Key::kBackspace:
      return VTERM_KEY_BACKSPACE;
    case Key::kUp:
      return VTERM_KEY_UP;
    case Key::kDown:
      return VTERM_KEY_DOWN;
    case Key::kLeft:
      return VTERM_KEY_LEFT;
    case Key::kRight:
      return VTERM_KEY_RIGHT;
    case Key::kInsert:
      return VTERM_KEY_INS;
    case Key::kDelete:
      return VTERM_KEY_DEL;
    case Key::kHome:
      return VTERM_KEY_HOME;
    case Key::kEnd:
      return VTERM_KEY_END;
    case Key::kPageUp:
      return VTERM_KEY_PAGEUP;
    case Key::kPageDown:
      return VTERM_KEY_PAGEDOWN;
    default:
      break;
  }
  int n = static_cast<int>(key) - static_cast<int>(Key::kF1) + 1;
  return static_cast<VTermKey>(VTERM_KEY_FUNCTION(n));
}

// Squared RGB distance, enough for comparing. Both colours must already be in RGB form, because
// the rgb members are read directly. The largest value is 3 * 255 * 255 = 195075, which fits an
// int.
int Distance(const VTermColor& a, const VTermColor& b) {
  int dr = a.rgb.red - b.rgb.red, dg = a.rgb.green - b.rgb.green, db = a.rgb.blue - b.rgb.blue;
  return dr * dr + dg * dg + db * db;
}

// RGB of a palette entry.
VTermColor PaletteRgb(VTermState* state, int index) {
  VTermColor c;
  vterm_state_get_palette_color(state, index, &c);
  vterm_state_convert_color_to_rgb(state, &c);
  return c;
}

// The palette index of a colour: -1 for the default colour, the index of an
// indexed one, and for RGB the entry with exactly that value, else the nearest
// of the first 16.
int PaletteIndex(VTermState* state, VTermColor color) {
  if (VTERM_COLOR_IS_DEFAULT_FG(&color) || VTERM_COLOR_IS_DEFAULT_BG(&color)) return -1;
  if (VTERM_COLOR_IS_INDEXED(&color)) return color.indexed.idx;
  // An exact match is looked for first over the whole palette, so an RGB colour equal to an entry
  // reads the same as that entry's index. With duplicate entries the lowest index is returned.
  for (int i = 0; i < 256; ++i) {
    VTermColor entry = PaletteRgb(state, i);
    if (Distance(entry, color) == 0) return i;
  }
  int best = 0;
  for (int i = 1; i < 16; ++i) {
    if (Distance(PaletteRgb(state, i), color) < Distance(PaletteRgb(state, best), color)) best = i;
  }
  return best;
}

// An index of the 256-colour palette reduced to the 16 ANSI colours.
int ToAnsi16(VTermState* state, int index) {
  if (index < 16) return index;
  VTermColor target = PaletteRgb(state, index);
  int best = 0;
  // The strict comparison keeps the lower index on a tie.
  for (int i = 1; i < 16; ++i) {
    if (Distance(PaletteRgb(state, i), target) < Distance(PaletteRgb(state, best), target))
      best = i;
  }
  return best;
}

// The table swaps the red and blue bits within each group of eight, and the bright half keeps its
// offset: ANSI 1 becomes PC 4, and ANSI 12 becomes 8 + 1 = 9. The argument must be 0 to 15, so the
// default colour's -1 has to be handled by the caller.
int AnsiToPc(int ansi16) { return ansi16 < 8 ? kAnsiPc[ansi16] : 8 + kAnsiPc[ansi16 - 8]; }

// Rounds up, so that a remainder of 0.2 ms becomes a 1 ms poll and not a run of polls that return
// at once. Negative durations become 0, since poll takes a negative timeout as infinite, and the
// upper cap keeps the value within int.
int MsCeil(Clock::duration d) {
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : static_cast<int>(std::min<long long>(ms, 1 << 30));
}

// Resets the descriptor to -1, so a second call does nothing and cannot close an unrelated file
// that has since been given the same number.
void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// A pidfd becomes readable when the process exits, which lets Pump wait for output and exit in one
// poll. Where the system call is not there or fails, the result is -1 and Pump falls back to short
// waits.
int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

}  // namespace

// Comparing the members one by one leaves out padding bytes, which a memcmp of the whole struct
// would include.
bool SameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

std::string DescribeModes(const termios& modes) {
  char text[160];
  std::snprintf(text, sizeof text,
                "iflag %#o oflag %#o cflag %#o lflag %#o (%s%s) VMIN %d VTIME %d", modes.c_iflag,
                modes.c_oflag, modes.c_cflag, modes.c_lflag,
                (modes.c_lflag & ICANON) ? "icanon" : "-icanon",
                (modes.c_lflag & ECHO) ? " echo" : " -echo", modes.c_cc[VMIN], modes.c_cc[VTIME]);
  return text;
}

// libvterm's C callbacks, forwarding to the harness.
struct VTermCallbacks {
  // libvterm calls this for encoded keys and for its answers to terminal queries alike. The bytes
  // are just queued; FlushInput sends them later, in order with typed text.
  static void Output(const char* bytes, size_t len, void* user) {
    static_cast<PtyProgram*>(user)->pending_input_.append(bytes, len);
  }
  static int TermProp(VTermProp prop, VTermValue* value, void* user) {
    auto* self = static_cast<PtyProgram*>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) self->cursor_visible_ = value->boolean != 0;
    if (prop == VTERM_PROP_ALTSCREEN) {
      // Counts the change from alternate to normal screen alone, so a reset while the normal
      // screen is showing adds nothing.
      if (self->alt_screen_ && value->boolean == 0) ++self->alt_screen_leaves_;
      self->alt_screen_ = value->boolean != 0;
    }
    if (prop == VTERM_PROP_MOUSE) self->mouse_tracking_ = value->number != VTERM_PROP_MOUSE_NONE;
    return 1;  // accepted: the terminal takes the new value
  }
  static int Bell(void* user) {
    ++static_cast<PtyProgram*>(user)->bell_count_;
    return 1;
  }
  // Receives a line as it leaves the top of the screen and stores it in the form RowText gives:
  // empty cells become spaces, the second half of a wide glyph is skipped, and combining
  // characters follow their base.
  static int PushLine(int cols, const VTermScreenCell* cells, void* user) {
    std::string text;
    for (int col = 0; col < cols; ++col) {
      if (cells[col].chars[0] == kWideContinuation) continue;
      if (cells[col].chars[0] == 0) {
        text += ' ';
        continue;
      }
      for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cells[col].chars[i] != 0; ++i) {
        AppendUtf8(text, static_cast<char32_t>(cells[col].chars[i]));
      }
    }
    // On a blank line find_last_not_of returns npos, and npos + 1 wraps to 0, so the whole text is
    // erased.
    text.erase(text.find_last_not_of(' ') + 1);
    static_cast<PtyProgram*>(user)->scrollback_.push_back(std::move(text));
    return 1;
  }
  // The table is static because libvterm keeps the pointer it is given. Callbacks not set here
  // stay null, and libvterm skips those.
  static const VTermScreenCallbacks& Screen() {
    static const VTermScreenCallbacks kCallbacks = [] {
      VTermScreenCallbacks c{};
      c.settermprop = &TermProp;
      c.bell = &Bell;
      c.sb_pushline = &PushLine;
      return c;
    }();
    return kCallbacks;
  }
};

// Both callback registrations pass this as the user pointer, so the object must stay at its
// address while vt_ exists. The callbacks are installed before the reset, so the properties the
// reset announces reach the harness fields.
PtyProgram::PtyProgram() {
  vt_ = vterm_new(rows_, cols_);
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, &VTermCallbacks::Output, this);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_set_callbacks(screen_, &VTermCallbacks::Screen(), this);
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_screen_reset(screen_, 1);
  last_activity_ = Clock::now();
}

PtyProgram::~PtyProgram() {
  KillAndReap();
  CloseFd(master_fd_);
  CloseFd(stdin_fd_);
  CloseFd(pid_fd_);
  vterm_free(vt_);
}

// Does nothing once the exit code is known, since the kernel may then give the pid to another
// process. The negative pid signals the process group the child leads, taking its descendants in
// that group along; the second kill reaches the child itself if that group does not exist. SIGKILL
// cannot be caught, so the blocking Reap can wait for the child.
void PtyProgram::KillAndReap() {
  if (pid_ < 0 || exit_code_) return;
  kill(-pid_, SIGKILL);
  kill(pid_, SIGKILL);
  Reap(true);
}

// An object runs one program at most: pid_ keeps its value after the exit, so a second call is
// refused. After a failed start pid_ is still negative and the call may be repeated.
bool PtyProgram::Start(const PtyOptions& options) {
  if (pid_ >= 0) {
    error_ = "already started";
    return false;
  }
  // FlushInput treats a pipe without a reader as a failed write, which needs SIGPIPE not to end
  // the test process first.
  IgnoreSigpipe();
  CloseFd(master_fd_);  // left from a start that failed
  CloseFd(stdin_fd_);
  cols_ = options.cols;
  rows_ = options.rows;
  vterm_set_size(vt_, rows_, cols_);
  vterm_screen_reset(screen_, 1);
  // Cleared after the resize and reset, so lines that those push out do not count as program
  // output.
  scrollback_.clear();

  // Reads errno, so it has to run before cleanup, whose close calls may change it.
  auto fail = [&](std::string what) {
    error_ = what + ": " + std::strerror(errno);
    return false;
  };
  master_fd_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_fd_ < 0) return fail("posix_openpt");
  char slave_name[128];
  if (grantpt(master_fd_) != 0 || unlockpt(master_fd_) != 0 ||
      ptsname_r(master_fd_, slave_name, sizeof slave_name) != 0) {
    return fail("pty setup");
  }
  winsize size{};
  size.ws_col = static_cast<unsigned short>(cols_);
  size.ws_row = static_cast<unsigned short>(rows_);
  if (ioctl(master_fd_, TIOCSWINSZ, &size) != 0) return fail("TIOCSWINSZ");

  // The parent holds the slave open until the child has it, so that the
  // master never sees a hang-up before the program starts.
  int slave = open(slave_name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) return fail(std::string("open ") + slave_name);
  termios modes;
  if (tcgetattr(slave, &modes) == 0) {
    modes.c_iflag |= IUTF8;  // as a terminal in a UTF-8 locale has it
    tcsetattr(slave, TCSANOW, &modes);
    // Read back after the change, so StartModes includes IUTF8 and can be compared directly with
    // what the program leaves behind.
    tcgetattr(slave, &start_modes_);
  }

  std::vector<int> child_fds;
  auto open_file = [&](const std::string& path) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) child_fds.push_back(fd);
    return fd;
  };
  // Closes the parent's copies of the child's files, after a successful spawn as well as on
  // failure. A slave kept open here would keep the master from reporting the end of output, and a
  // kept pipe read end would hide that the child has stopped reading.
  auto cleanup = [&] {
    close(slave);
    for (int fd : child_fds) close(fd);
  };
  SpawnRequest request;
  request.argv = options.argv;
  request.env = ChildEnvironment(options.term, options.env);
  request.cwd = options.cwd;
  request.controlling_tty = slave;
  request.stdin_fd = slave;
  if (options.stdin_source == PtyStdin::kPipe) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      fail("pipe");
      cleanup();
      return false;
    }
    child_fds.push_back(fds[0]);
    request.stdin_fd = fds[0];
    stdin_fd_ = fds[1];
    // Non-blocking, so a child that does not read its input cannot stall FlushInput and with it
    // the reading of output.
    fcntl(stdin_fd_, F_SETFL, fcntl(stdin_fd_, F_GETFL) | O_NONBLOCK);
  } else if (options.stdin_source == PtyStdin::kDevNull) {
    request.stdin_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    child_fds.push_back(request.stdin_fd);
  }
  request.stdout_fd = options.stdout_path.empty() ? slave : open_file(options.stdout_path);
  request.stderr_fd = options.stderr_path.empty() ? slave : open_file(options.stderr_path);
  if (request.stdin_fd < 0 || request.stdout_fd < 0 || request.stderr_fd < 0) {
    fail("opening the child's standard files");
    cleanup();
    return false;
  }
  pid_ = Spawn(request, &error_);
  cleanup();
  if (pid_ < 0) return false;

  // ReadMaster reads until EAGAIN, so without this flag it would block as soon as the output ran
  // dry.
  fcntl(master_fd_, F_SETFL, fcntl(master_fd_, F_GETFL) | O_NONBLOCK);
  pid_fd_ = OpenPidFd(pid_);
  pending_stdin_ = options.stdin_bytes;
  // Matters for a kPipe input; with the other sources stdin_fd_ is -1 and FlushInput passes over
  // the pipe part.
  close_stdin_when_written_ = !options.keep_stdin_open;
  last_activity_ = Clock::now();
  FlushInput();
  return true;
}

void PtyProgram::SendText(std::string_view bytes) {
  pending_input_.append(bytes);
  last_activity_ = Clock::now();
  FlushInput();
}

// The emulator picks the byte sequence from its current modes, so output that changes a mode must
// have been read before the key is sent. The Modifier bits have the same values as libvterm's, and
// the mask drops other bits.
void PtyProgram::SendKey(Key key, unsigned modifiers) {
  vterm_keyboard_key(vt_, ToVTermKey(key),
                     static_cast<VTermModifier>(modifiers & VTERM_ALL_MODS_MASK));
  last_activity_ = Clock::now();
  FlushInput();
}

void PtyProgram::SendChar(char32_t ch, unsigned modifiers) {
  vterm_keyboard_unichar(vt_, static_cast<uint32_t>(ch),
                         static_cast<VTermModifier>(modifiers & VTERM_ALL_MODS_MASK));
  last_activity_ = Clock::now();
  FlushInput();
}

void PtyProgram::WriteStdin(std::string_view bytes) {
  pending_stdin_.append(bytes);
  last_activity_ = Clock::now();
  FlushInput();
}

void PtyProgram::CloseStdin() {
  close_stdin_when_written_ = true;
  FlushInput();
}

// Signals the child alone, not its group, and does nothing after it has been reaped. The activity
// time is renewed so that WaitQuiet gives the program time to react.
void PtyProgram::Signal(int sig) {
  if (pid_ >= 0 && !exit_code_) kill(pid_, sig);
  last_activity_ = Clock::now();
}

void PtyProgram::Resize(int cols, int rows) {
  cols_ = cols;
  rows_ = rows;
  // The emulator is resized before the kernel is told, so what the program draws in response to
  // SIGWINCH is interpreted at the new size.
  vterm_set_size(vt_, rows_, cols_);
  if (master_fd_ >= 0) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(cols_);
    size.ws_row = static_cast<unsigned short>(rows_);
    ioctl(master_fd_, TIOCSWINSZ, &size);
  }
  last_activity_ = Clock::now();
}

// Callbacks run inside vterm_input_write, so on return the screen is up to date and replies to
// queries are already in pending_input_.
void PtyProgram::Feed(const char* bytes, size_t len) {
  raw_output_.append(bytes, len);
  vterm_input_write(vt_, bytes, len);
  last_activity_ = Clock::now();
}

// Writes as much as the kernel takes now. On EAGAIN the rest stays queued and Pump asks poll for
// POLLOUT; on other errors, or once the terminal is gone, it is dropped so that the queue cannot
// keep later rounds busy.
void PtyProgram::FlushInput() {
  while (!pending_input_.empty()) {
    if (master_fd_ < 0 || master_eof_) {
      pending_input_.clear();
      break;
    }
    ssize_t n = write(master_fd_, pending_input_.data(), pending_input_.size());
    if (n > 0) {
      pending_input_.erase(0, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (n < 0 && errno != EAGAIN) pending_input_.clear();
      break;
    }
  }
  while (stdin_fd_ >= 0 && !pending_stdin_.empty()) {
    ssize_t n = write(stdin_fd_, pending_stdin_.data(), pending_stdin_.size());
    if (n > 0) {
      pending_stdin_.erase(0, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (n < 0 && errno != EAGAIN) {  // the reader is gone
        pending_stdin_.clear();
        CloseFd(stdin_fd_);
      }
      break;
    }
  }
  // Closing waits for the queue to empty, so the child sees end of file after the last byte. With
  // no stdin_bytes and keep_stdin_open off, this happens in the first call from Start.
  if (stdin_fd_ >= 0 && pending_stdin_.empty() && close_stdin_when_written_) CloseFd(stdin_fd_);
}

void PtyProgram::ReadMaster() {
  if (master_fd_ < 0 || master_eof_) return;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(master_fd_, buffer, sizeof buffer);
    if (n > 0) {
      Feed(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // EIO: no process has the terminal open any more.
    master_eof_ = true;
    return;
  }
}

// With block false, waitpid returns 0 for a child still running and nothing changes. The exit code
// is set once, and later calls return at the top, since a reaped child cannot be waited for again.
void PtyProgram::Reap(bool block) {
  if (pid_ < 0 || exit_code_) return;
  int status;
  pid_t r;
  do {
    r = waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == pid_) {
    exit_code_ = DecodeWaitStatus(status);
    CloseFd(pid_fd_);
  }
}

// Which descriptors poll found ready is not looked at: all are non-blocking, so each step is
// simply tried. The second FlushInput sends the replies that the output just read may have caused.
void PtyProgram::Pump(std::chrono::milliseconds timeout) {
  if (pid_ < 0) return;
  FlushInput();
  pollfd fds[3];
  nfds_t count = 0;
  if (!master_eof_) {
    short events = POLLIN;
    if (!pending_input_.empty()) events |= POLLOUT;
    fds[count++] = {master_fd_, events, 0};
  }
  if (stdin_fd_ >= 0 && !pending_stdin_.empty()) fds[count++] = {stdin_fd_, POLLOUT, 0};
  int wait_ms = MsCeil(timeout);
  if (!exit_code_) {
    if (pid_fd_ >= 0) {
      fds[count++] = {pid_fd_, POLLIN, 0};
    } else {
      // Example: a 200 ms timeout becomes 5 ms, after which Reap checks for the exit; callers that
      // want longer waits loop.
      wait_ms = std::min(wait_ms, 5);  // no pidfd: look for the exit now and then
    }
  } else if (count == 0) {
    // The child is reaped and no output or input is left, so poll would just sleep through the
    // timeout.
    return;
  }
  poll(fds, count, wait_ms);
  ReadMaster();
  FlushInput();
  Reap(false);
}

// The condition is tested after each read and before the Finished check, so it sees the final
// output of a program that has ended. It is tested at least once, even with a zero deadline.
bool PtyProgram::WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds deadline) {
  auto end = Clock::now() + deadline;
  for (;;) {
    ReadMaster();
    if (cond()) return true;
    // Finished needs the exit code and the end of output, because output can still be in the pty
    // after the child is gone.
    if (pid_ < 0 || Finished()) return false;  // nothing more can change
    auto now = Clock::now();
    if (now >= end) return false;
    Pump(std::chrono::ceil<std::chrono::milliseconds>(end - now));
  }
}

bool PtyProgram::WaitForText(std::string_view text, std::chrono::milliseconds deadline) {
  return WaitFor([&] { return ScreenContains(text); }, deadline);
}

// Silence counts from last_activity_, which output, keys, signals and resizes renew. With 30 ms
// asked for and output 10 ms ago, the next wait is at most 20 ms. A program that is finished or
// was not started counts as quiet.
bool PtyProgram::WaitQuiet(std::chrono::milliseconds silence, std::chrono::milliseconds deadline) {
  auto end = Clock::now() + deadline;
  for (;;) {
    ReadMaster();
    if (pid_ < 0 || Finished()) return true;
    auto now = Clock::now();
    auto quiet = now - last_activity_;
    if (quiet >= silence) return true;
    if (now >= end) return false;
    auto wait = std::min<Clock::duration>(silence - quiet, end - now);
    Pump(std::chrono::ceil<std::chrono::milliseconds>(wait));
  }
}

std::optional<int> PtyProgram::WaitExit(std::chrono::milliseconds deadline) {
  // The result is not needed: if the child has exited but another process holds the terminal open
  // past the deadline, exit_code_ is set and still returned.
  WaitFor([&] { return Finished(); }, deadline);
  return exit_code_;
}

TerminalCell PtyProgram::CellAt(int col, int row) const {
  TerminalCell result;
  if (col < 1 || col > cols_ || row < 1 || row > rows_) return result;
  VTermScreenCell cell;
  // libvterm counts from 0 and takes the row first, so column 1 of row 3 is {2, 0}.
  if (!vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &cell)) return result;
  VTermState* state = vterm_obtain_state(vt_);
  result.ch = cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]);
  result.fg = PaletteIndex(state, cell.fg);
  result.bg = PaletteIndex(state, cell.bg);
  result.bold = cell.attrs.bold;
  result.blink = cell.attrs.blink;
  result.reverse = cell.attrs.reverse;
  result.underline = cell.attrs.underline != 0;
  return result;
}

uint8_t PtyProgram::Cp437At(int col, int row) const {
  return platform::UnicodeToCp437(CharAt(col, row)).value_or(static_cast<uint8_t>('?'));
}

// Example: bold red on the default background is ANSI 1, PC 4, plus 8 for bold, giving 0x0C.
// Default colours in reverse video give 0x70.
uint8_t PtyProgram::AttrAt(int col, int row) const {
  TerminalCell cell = CellAt(col, row);
  VTermState* state = vterm_obtain_state(vt_);
  int fg = cell.fg < 0 ? 7 : AnsiToPc(ToAnsi16(state, cell.fg));
  if (cell.bold && fg < 8) fg += 8;
  int bg = cell.bg < 0 ? 0 : AnsiToPc(ToAnsi16(state, cell.bg)) & 7;
  if (cell.reverse) {
    int shown_fg = bg;
    // The background has three bits, so a bright foreground loses its brightness when swapped: 15
    // on 1 becomes 1 on 7, or 0x71.
    bg = fg & 7;
    fg = shown_fg;
  }
  return static_cast<uint8_t>(fg | (bg << 4) | (cell.blink ? 0x80 : 0));
}

std::string PtyProgram::RowText(int row) const {
  std::string text;
  if (row < 1 || row > rows_) return text;
  for (int col = 1; col <= cols_; ++col) {
    VTermScreenCell cell;
    if (!vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &cell)) continue;
    if (cell.chars[0] == kWideContinuation) continue;
    if (cell.chars[0] == 0) {
      text += ' ';
      continue;
    }
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
      AppendUtf8(text, static_cast<char32_t>(cell.chars[i]));
    }
  }
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// Keeps one byte per column with no trimming, so index col - 1 is the glyph at col.
std::string PtyProgram::RowCp437(int row) const {
  std::string bytes;
  for (int col = 1; col <= cols_; ++col) bytes += static_cast<char>(Cp437At(col, row));
  return bytes;
}

std::vector<std::string> PtyProgram::ScreenText() const {
  std::vector<std::string> rows;
  for (int row = 1; row <= rows_; ++row) rows.push_back(RowText(row));
  return rows;
}

// Each column adds exactly one code point to line, which is why the index found plus 1 is the
// column. Searching UTF-8 from RowText would give byte offsets instead. Text that continues on the
// next row is not found, and an empty text matches at 1,1.
std::optional<ScreenPos> PtyProgram::Find(std::string_view text) const {
  std::u32string needle = DecodeUtf8(text);
  if (needle.empty()) return ScreenPos{1, 1};
  for (int row = 1; row <= rows_; ++row) {
    std::u32string line;
    for (int col = 1; col <= cols_; ++col) line += CharAt(col, row);
    size_t at = line.find(needle);
    if (at != std::u32string::npos) return ScreenPos{static_cast<int>(at) + 1, row};
  }
  return std::nullopt;
}

std::string PtyProgram::Dump() const {
  std::ostringstream out;
  out << "screen " << cols_ << "x" << rows_ << ", cursor at " << CursorCol() << "," << CursorRow()
      << (cursor_visible_ ? " (visible)" : " (hidden)") << (alt_screen_ ? ", alternate screen" : "")
      << ", ";
  if (pid_ < 0) {
    out << "not started";
  } else if (exit_code_) {
    out << "exited with " << *exit_code_;
  } else {
    out << "running";
  }
  out << "\n";
  for (int row = 1; row <= rows_; ++row) {
    out << (row < 10 ? " " : "") << row << "|" << RowText(row) << "\n";
  }
  return out.str();
}

std::string PtyProgram::AttrDump() const {
  std::ostringstream out;
  char hex[8];
  for (int row = 1; row <= rows_; ++row) {
    out << (row < 10 ? " " : "") << row << "|";
    int start = 1;
    // Runs one column past the edge, so the last run is printed by the same code: with 80 columns,
    // col 81 ends a run 11-80.
    for (int col = 2; col <= cols_ + 1; ++col) {
      if (col <= cols_ && AttrAt(col, row) == AttrAt(start, row)) continue;
      std::snprintf(hex, sizeof hex, "%02X", AttrAt(start, row));
      out << " " << start << "-" << col - 1 << ":" << hex;
      start = col;
    }
    out << "\n";
  }
  return out.str();
}

// Asks the emulator to encode a key and takes the bytes back out of pending_input_ before they can
// be sent. Input already queued before the call stays in place, and the child sees nothing of the
// probe.
std::string PtyProgram::KeyBytes(int vterm_key) {
  const size_t before = pending_input_.size();
  vterm_keyboard_key(vt_, static_cast<VTermKey>(vterm_key), VTERM_MOD_NONE);
  std::string sent = pending_input_.substr(before);
  pending_input_.resize(before);
  return sent;
}

// In normal mode the same key gives ESC [ A.
bool PtyProgram::CursorKeysApplication() { return KeyBytes(VTERM_KEY_UP) == "\x1bOA"; }

bool PtyProgram::KeypadApplication() { return KeyBytes(VTERM_KEY_KP_0) == "\x1bOp"; }

// Looks at the pen, not at cells, so it shows whether a program reset its attributes even if it
// wrote nothing afterwards.
bool PtyProgram::PenIsDefault() const {
  VTermState* state = vterm_obtain_state(vt_);
  VTermValue v;
  for (VTermAttr attr : {VTERM_ATTR_BOLD, VTERM_ATTR_BLINK, VTERM_ATTR_REVERSE}) {
    vterm_state_get_penattr(state, attr, &v);
    if (v.boolean) return false;
  }
  vterm_state_get_penattr(state, VTERM_ATTR_UNDERLINE, &v);
  if (v.number != 0) return false;
  vterm_state_get_penattr(state, VTERM_ATTR_FOREGROUND, &v);
  if (!VTERM_COLOR_IS_DEFAULT_FG(&v.color)) return false;
  vterm_state_get_penattr(state, VTERM_ATTR_BACKGROUND, &v);
  return VTERM_COLOR_IS_DEFAULT_BG(&v.color);
}

// Copies the scrollback and appends the rows now showing, which are those of the alternate screen
// while a program is in it.
std::vector<std::string> PtyProgram::AllLines() const {
  std::vector<std::string> lines = scrollback_;
  for (int row = 1; row <= rows_; ++row) lines.push_back(RowText(row));
  return lines;
}

std::optional<termios> PtyProgram::Modes() const {
  termios modes{};
  // On a pty master the terminal settings calls reach the slave's settings.
  if (master_fd_ < 0 || tcgetattr(master_fd_, &modes) != 0) return std::nullopt;
  return modes;
}

int PtyProgram::CursorCol() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.col + 1;
}

int PtyProgram::CursorRow() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.row + 1;
}

}  // namespace testing_support
