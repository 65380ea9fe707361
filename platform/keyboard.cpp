#include "platform/keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <deque>

#include "platform/console.h"
#include "platform/process.h"
#include "platform/terminal.h"

namespace platform {
namespace {

struct KeyboardState {
  std::deque<uint8_t> queue;  // characters delivered but not yet read
  bool stdin_ended = false;
};

KeyboardState& K() {
  static KeyboardState k;
  return k;
}

// Keys come from the terminal when standard input is the terminal, else
// from standard input as the PC delivers them (an extended key is a 0 byte
// followed by its scan code).
bool KeysFromTerminal() { return Mode() == ConsoleMode::kTerminal && isatty(0) == 1; }

void Enqueue(BiosKey key) {
  KeyboardState& k = K();
  k.queue.push_back(key.ch);
  if (key.ch == 0) k.queue.push_back(key.scan);
}

[[noreturn]] void EndOfInput() {
  ShutdownConsole(true);
  static const char kLine[] = "End of input while waiting for a key.\n";
  ssize_t ignored = write(2, kLine, sizeof kLine - 1);
  (void)ignored;
  _exit(kEndOfInputExitCode);
}

// Reads what standard input has; blocks up to timeout_ms (-1 = forever).
void FillFromStdin(int timeout_ms) {
  KeyboardState& k = K();
  if (k.stdin_ended) return;
  struct pollfd p {0, POLLIN, 0};
  const int r = poll(&p, 1, timeout_ms);
  if (r <= 0) return;
  uint8_t buf[64];
  ssize_t n;
  do {
    n = read(0, buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    k.stdin_ended = true;
    return;
  }
  for (ssize_t i = 0; i < n; ++i) k.queue.push_back(buf[i]);
}

// Waits until a character is queued; ends the program when no key can come.
void WaitForCharacter() {
  KeyboardState& k = K();
  while (k.queue.empty()) {
    switch (Mode()) {
      case ConsoleMode::kHeadless:
        EndOfInput();
      case ConsoleMode::kTerminal:
        if (KeysFromTerminal()) {
          Present();
          if (auto key = terminal::ReadKey(TheScreen(), 100)) Enqueue(*key);
          break;
        }
        [[fallthrough]];
      case ConsoleMode::kNoTerminal:
        Present();
        if (k.stdin_ended) EndOfInput();
        FillFromStdin(-1);
        break;
    }
  }
}

}  // namespace

uint8_t ReadKey() {
  WaitForCharacter();
  KeyboardState& k = K();
  const uint8_t c = k.queue.front();
  k.queue.pop_front();
  return c;
}

bool KeyPressed() {
  KeyboardState& k = K();
  if (!k.queue.empty()) return true;
  if (Mode() == ConsoleMode::kHeadless) return false;
  if (KeysFromTerminal()) {
    if (auto key = terminal::ReadKey(TheScreen(), 0)) Enqueue(*key);
  } else {
    FillFromStdin(0);
  }
  return !k.queue.empty();
}

void PushKeys(std::string_view chars) {
  for (char c : chars) K().queue.push_back(static_cast<uint8_t>(c));
}

void PushKey(BiosKey key) { Enqueue(key); }

int PendingKeys() { return static_cast<int>(K().queue.size()); }

}  // namespace platform
