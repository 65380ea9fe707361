#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

// A key as the BIOS keyboard service delivers it: an ordinary key is its
// character; an extended key (function and cursor keys) has character 0
// and its scan code.
struct BiosKey {
  uint8_t ch = 0;
  uint8_t scan = 0;
  bool operator==(const BiosKey&) const = default;
};

// Scan codes of the extended keys the suite knows.
namespace scan {
inline constexpr uint8_t kF1 = 59, kF2 = 60, kF3 = 61, kF4 = 62, kF5 = 63, kF6 = 64, kF7 = 65,
                         kF8 = 66, kF9 = 67, kF10 = 68, kHome = 71, kUp = 72, kPgUp = 73,
                         kLeft = 75, kRight = 77, kEnd = 79, kDown = 80, kPgDn = 81, kInsert = 82,
                         kDelete = 83;
}

// The run-time's ReadKey: one character; an extended key gives 0 first and
// its scan code at the next call. Blocks (without using the CPU) until a key
// is there. When the key source has ended, the program ends at once with a
// clear line and exit code kEndOfInputExitCode.
uint8_t ReadKey();
// True when a key (or the second half of an extended key) is waiting.
bool KeyPressed();

// An exit code that no other condition of the suite gives (DOS errors and
// run-time errors are 1-88 and 100 and above).
inline constexpr int kEndOfInputExitCode = 99;

// Unit tests (headless console): queue keys as the keyboard would deliver
// them. An extended key is queued as BiosKey{0, scan}.
void PushKeys(std::string_view chars);
void PushKey(BiosKey key);
// Number of characters still queued or pending (headless console only).
int PendingKeys();

}  // namespace platform
