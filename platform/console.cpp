#include "platform/console.h"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>

#include "platform/cp437.h"
#include "platform/terminal.h"

namespace platform {
namespace {

struct ConsoleState {
  bool initialised = false;
  ConsoleMode mode = ConsoleMode::kHeadless;
  Screen screen;
  int mirror_fd = 1;
  uint8_t startup_mode = kColourText;
  uint8_t current_mode = kColourText;
  bool shut_down = false;
  bool full_screen = false;
  bool handed_over = false;
  std::chrono::steady_clock::time_point last_present{};
};

ConsoleState& C() {
  static ConsoleState c;
  return c;
}

void WriteAll(int fd, std::string_view bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + off, bytes.size() - off);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

// Mirrored console text drops carriage returns: the lines end with LF.
void Mirror(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    if (c != '\r') out.push_back(c);
  }
  WriteAll(C().mirror_fd, out);
}

void SignalHandler(int sig) {
  terminal::EmergencyReset();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void InstallSignalHandlers() {
  for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGABRT, SIGSEGV, SIGBUS, SIGFPE}) {
    struct sigaction sa {};
    sa.sa_handler = SignalHandler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND;
    sigaction(sig, &sa, nullptr);
  }
}

// Presents at most every 40 ms while a program only writes.
void MaybePresent() {
  ConsoleState& c = C();
  if (c.mode != ConsoleMode::kTerminal || !terminal::Active()) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - c.last_present >= std::chrono::milliseconds(40)) {
    c.last_present = now;
    terminal::Present(c.screen, false);
  }
}

}  // namespace

void InitConsole() {
  ConsoleState& c = C();
  if (c.initialised) return;
  c.initialised = true;
  c.mode = terminal::Available() ? ConsoleMode::kTerminal : ConsoleMode::kNoTerminal;
  c.screen.Reset(0x07);
  c.screen.startup_attr = 0x07;
  InstallSignalHandlers();
  // A program that leaves main without ending through the run-time still
  // gives the terminal back.
  std::atexit([] { terminal::GiveBack(); });
}

void InitHeadlessConsole() {
  ConsoleState& c = C();
  c.initialised = true;
  c.mode = ConsoleMode::kHeadless;
  c.screen = Screen();
  c.screen.startup_attr = 0x07;
  c.current_mode = c.startup_mode;
  c.shut_down = false;
}

ConsoleMode Mode() { return C().mode; }

Screen& TheScreen() { return C().screen; }

void ConsoleWrite(std::string_view bytes) {
  ConsoleState& c = C();
  c.screen.Write(bytes);
  if (c.mode == ConsoleMode::kNoTerminal) Mirror(bytes);
  MaybePresent();
}

void ConsoleWriteLn(std::string_view bytes) {
  std::string line(bytes);
  line += "\r\n";
  ConsoleWrite(line);
}

void SetConsoleMirrorFd(int fd) { C().mirror_fd = fd; }

bool StdOutIsScreen() { return C().mode == ConsoleMode::kTerminal && isatty(1) == 1; }

void StdOutWrite(std::string_view bytes) {
  ConsoleState& c = C();
  if (StdOutIsScreen() || c.mode == ConsoleMode::kHeadless) {
    c.screen.Write(bytes);
    MaybePresent();
    return;
  }
  WriteAll(1, bytes);
}

void StdOutWriteLn(std::string_view bytes) {
  if (StdOutIsScreen() || C().mode == ConsoleMode::kHeadless) {
    std::string line(bytes);
    line += "\r\n";
    StdOutWrite(line);
    return;
  }
  std::string line(bytes);
  line += '\n';
  WriteAll(1, line);
}

uint8_t StartupVideoMode() { return C().startup_mode; }
uint8_t CurrentVideoMode() { return C().current_mode; }

void SetVideoMode(uint8_t mode) {
  ConsoleState& c = C();
  c.current_mode = mode;
  c.screen.Reset(0x07);
  if (c.mode == ConsoleMode::kTerminal) {
    terminal::TakeOver();
    terminal::Present(c.screen, true);
  }
}

void RestoreStartupVideo() {
  ConsoleState& c = C();
  c.current_mode = c.startup_mode;
  c.screen.Reset(0x07);
  if (c.mode == ConsoleMode::kTerminal) terminal::GiveBack();
}

void Present() {
  ConsoleState& c = C();
  if (c.mode != ConsoleMode::kTerminal) return;
  c.last_present = std::chrono::steady_clock::now();
  terminal::Present(c.screen, false);
}

void SetFullScreenProgram() { C().full_screen = true; }

void HandOverTerminal() {
  ConsoleState& c = C();
  if (c.mode != ConsoleMode::kTerminal || c.handed_over) return;
  c.handed_over = true;
  terminal::GiveBack();
}

void TakeBackTerminal() {
  ConsoleState& c = C();
  if (c.mode != ConsoleMode::kTerminal || !c.handed_over) return;
  c.handed_over = false;
  terminal::RestoreSavedModes();
  terminal::TakeOver();
  terminal::Present(c.screen, true);
}

void MirrorLine(std::string_view line) {
  if (C().mode != ConsoleMode::kNoTerminal) return;
  std::string out(line);
  out += '\n';
  WriteAll(C().mirror_fd, out);
}

void WriteReportLine(std::string_view line) {
  ConsoleState& c = C();
  if (c.mode == ConsoleMode::kTerminal && !terminal::Active()) {
    terminal::WriteRaw(Cp437TextToUtf8(line) + "\r\n");
    return;
  }
  ConsoleWriteLn(line);
}

std::vector<std::string> ScreenText() {
  const Screen& s = C().screen;
  std::vector<std::string> rows;
  for (int row = 1; row <= kScreenRows; ++row) {
    std::string line;
    for (int col = 1; col <= kScreenColumns; ++col) line.push_back(static_cast<char>(s.Get(col, row).ch));
    while (!line.empty() && (line.back() == ' ' || line.back() == '\0')) line.pop_back();
    rows.push_back(line);
  }
  return rows;
}

void ShutdownConsole(bool keep_screen) {
  ConsoleState& c = C();
  if (c.shut_down || c.mode != ConsoleMode::kTerminal) return;
  c.shut_down = true;
  const bool was_active = terminal::Active();
  terminal::GiveBack();
  if (!keep_screen || !was_active) return;
  // The program's screen stays readable: its rows down to the last one that
  // holds text (or the cursor's row) are printed on the user's terminal.
  std::vector<std::string> rows = ScreenText();
  int last = c.screen.CursorRow();
  for (int r = kScreenRows; r > last; --r) {
    if (!rows[r - 1].empty()) {
      last = r;
      break;
    }
  }
  std::string text;
  for (int r = 1; r <= last; ++r) {
    text += Cp437TextToUtf8(rows[r - 1]);
    text += "\r\n";
  }
  terminal::WriteRaw(text);
}

}  // namespace platform
