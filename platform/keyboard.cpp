#include "platform/keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <memory>

#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/key_decode.h"
#include "platform/line_output.h"
#include "platform/listing_cache.h"
#include "platform/process.h"
#include "platform/terminal.h"

namespace platform {
namespace {

// A lone Esc is taken as Esc when no further byte follows within this time.
constexpr int kEscTimeoutMs = 40;

struct KeyboardState {
  std::deque<uint8_t> queue;  // characters delivered but not yet read
  bool stdin_ended = false;
  std::unique_ptr<KeyDecoder> decoder;
};

KeyboardState& K() {
  static KeyboardState k;
  return k;
}

// Keys come from the controlling terminal when standard input is the
// terminal, else from standard input as the PC delivers them (an extended
// key is a 0 byte followed by its scan code).
bool KeysFromTerminal() { return Keys() == KeySource::kTerminal; }

void Enqueue(BiosKey key) {
  KeyboardState& k = K();
  k.queue.push_back(key.ch);
  if (key.ch == 0) k.queue.push_back(key.scan);
}

[[noreturn]] void EndOfInput() {
  ShutdownConsole(true);
  static const char kLine[] = "End of input while waiting for a key.\n";
  WriteAll(2, kLine, sizeof kLine - 1);
  _exit(kEndOfInputExitCode);
}

// Reads what standard input has; blocks up to timeout_ms (-1 = forever).
void FillFromStdin(int timeout_ms) {
  KeyboardState& k = K();
  if (k.stdin_ended) return;
  struct pollfd p {
    0, POLLIN, 0
  };
  int r;
  do {
    r = poll(&p, 1, timeout_ms);
  } while (r < 0 && errno == EINTR);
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

// Reads the terminal's bytes and decodes them into keys; waits at most
// timeout_ms (-1: until a key comes). A resize or a continue after a stop
// redraws and goes on waiting.
void FillFromTerminal(int timeout_ms) {
  KeyboardState& k = K();
  if (!k.decoder) {
    k.decoder =
        std::make_unique<KeyDecoder>(terminal::KeyTable(), LocaleCharset() == Charset::kUtf8);
  }
  std::vector<BiosKey> keys;
  do {
    uint8_t buf[64];
    size_t got = 0;
    const int wait = k.decoder->Pending() ? kEscTimeoutMs : timeout_ms;
    switch (terminal::WaitForInput(buf, sizeof buf, &got, wait)) {
      case terminal::Wake::kTimeout:
        if (!k.decoder->Pending()) return;
        k.decoder->Timeout(&keys);
        break;
      case terminal::Wake::kRedraw:
        RedrawAll();
        break;
      case terminal::Wake::kInput:
        if (got == 0) {
          k.stdin_ended = true;
          return;
        }
        for (size_t i = 0; i < got; ++i) k.decoder->Add(buf[i], &keys);
        break;
    }
    // Keys typed while the terminal is too small to show what they answer
    // are dropped.
    if (!CellsShown()) keys.clear();
  } while (keys.empty() && (timeout_ms < 0 || k.decoder->Pending()));
  for (const BiosKey& key : keys) Enqueue(key);
}

// Waits until a character is queued; ends the program when no key can come.
void WaitForCharacter() {
  KeyboardState& k = K();
  if (!k.queue.empty()) return;
  if (Keys() == KeySource::kQueue) EndOfInput();
  FlushConsole();
  Present();
  if (KeysFromTerminal()) {
    terminal::BeginKeyMode();
    while (k.queue.empty() && !k.stdin_ended) FillFromTerminal(-1);
    terminal::EndKeyMode();
  } else {
    while (k.queue.empty() && !k.stdin_ended) FillFromStdin(-1);
  }
  // While the program waited, the user may have changed files with other
  // programs, in a way the directories' stamps need not show.
  ForgetDirectoryListings();
  if (k.queue.empty()) EndOfInput();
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
  if (Keys() == KeySource::kQueue) return false;
  if (KeysFromTerminal()) {
    terminal::BeginKeyMode();
    FillFromTerminal(0);
    terminal::EndKeyMode();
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
