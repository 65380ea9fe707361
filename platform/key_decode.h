#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keyboard.h"

namespace platform {

// One escape sequence a terminal sends for a key, and the PC key it stands for.
struct KeySequence {
  std::string sequence;
  BiosKey key;
};

// The common forms of the suite's keys in xterm, tmux, screen and the Linux
// console (normal and application cursor modes), whatever terminfo says:
// Home, End, PgUp, PgDn, Insert, Delete, the arrows and F1-F10.
const std::vector<KeySequence>& KeyAliases();

// Turns the bytes a terminal sends into PC keys. Pure: the bytes and the
// lone-Esc timeout are its only inputs, so tests feed it literal sequences.
//  - a byte sequence of the table is its key (an extended key: 0 and the
//    scan code); an unknown control sequence (ESC [ ... final byte) is
//    dropped whole (past kMaxSequence bytes it is skipped to its final
//    byte), and so is one the timeout cuts among its parameters;
//  - ESC followed by a byte that starts no sequence is Esc (27), and that
//    byte is taken on its own; a lone ESC is Esc once Timeout() is called;
//  - CR and LF are Enter (13), DEL and BS are Backspace (8), NUL is dropped;
//  - with utf8, a multi-byte character is its code page 437 byte (dropped
//    when the PC has no such glyph); without, bytes above 127 are dropped.
class KeyDecoder {
 public:
  KeyDecoder(std::vector<KeySequence> table, bool utf8);

  // Takes one byte; keys it completes are appended to out.
  void Add(uint8_t byte, std::vector<BiosKey>* out);
  // No byte came within the Esc timeout: what is pending is taken as typed.
  void Timeout(std::vector<BiosKey>* out);
  // True while an escape sequence is incomplete: the caller then waits at
  // most the Esc timeout for its next byte.
  bool Pending() const { return !escape_.empty(); }

  // The most bytes of an escape sequence held at a time.
  static constexpr size_t kMaxSequence = 32;
  size_t PendingBytes() const { return escape_.size(); }

 private:
  void AddPlain(uint8_t byte, std::vector<BiosKey>* out);
  std::vector<KeySequence> table_;
  bool utf8_;
  std::string escape_;  // bytes of an incomplete escape sequence
  std::string utf8_pending_;
  int utf8_needed_ = 0;
};

}  // namespace platform
