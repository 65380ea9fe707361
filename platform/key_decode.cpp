/*
 * Turns a terminal's byte stream into PC keys with a small state machine fed one byte at a time.
 * Add collects everything from an ESC onward in escape_ until it matches the table, proves
 * unknown, or Timeout ends the wait. Other bytes go to AddPlain, which gathers multi-byte
 * characters in utf8_pending_. Both buffers outlive a call, so a key may be split over several
 * reads, but the bytes must arrive in order.
 */
#include "platform/key_decode.h"

#include "platform/cp437.h"

namespace platform {
namespace {

// The character 0 is what makes Enqueue in keyboard.cpp queue the scan code as a second byte.
constexpr BiosKey Extended(uint8_t scan) { return BiosKey{0, scan}; }

// Digits (from 0x30) and ';' (0x3B) lie below the range and so continue a sequence. '[' (0x5B)
// lies inside it, so Add has to treat the opening bracket separately.
bool IsCsiFinal(uint8_t b) { return b >= 0x40 && b <= 0x7E; }

}  // namespace

const std::vector<KeySequence>& KeyAliases() {
  // No entry may be the beginning of another: Add takes a match at once, so the longer one could
  // never be reached.
  static const std::vector<KeySequence> aliases = {
      {"\x1b[1~", Extended(scan::kHome)},   {"\x1b[7~", Extended(scan::kHome)},
      {"\x1b[H", Extended(scan::kHome)},    {"\x1bOH", Extended(scan::kHome)},
      {"\x1b[4~", Extended(scan::kEnd)},    {"\x1b[8~", Extended(scan::kEnd)},
      {"\x1b[F", Extended(scan::kEnd)},     {"\x1bOF", Extended(scan::kEnd)},
      {"\x1b[5~", Extended(scan::kPgUp)},   {"\x1b[6~", Extended(scan::kPgDn)},
      {"\x1b[2~", Extended(scan::kInsert)}, {"\x1b[3~", Extended(scan::kDelete)},
      {"\x1b[A", Extended(scan::kUp)},      {"\x1bOA", Extended(scan::kUp)},
      {"\x1b[B", Extended(scan::kDown)},    {"\x1bOB", Extended(scan::kDown)},
      {"\x1b[C", Extended(scan::kRight)},   {"\x1bOC", Extended(scan::kRight)},
      {"\x1b[D", Extended(scan::kLeft)},    {"\x1bOD", Extended(scan::kLeft)},
      {"\x1bOP", Extended(scan::kF1)},      {"\x1b[11~", Extended(scan::kF1)},
      {"\x1b[[A", Extended(scan::kF1)},     {"\x1bOQ", Extended(scan::kF2)},
      {"\x1b[12~", Extended(scan::kF2)},    {"\x1b[[B", Extended(scan::kF2)},
      {"\x1bOR", Extended(scan::kF3)},      {"\x1b[13~", Extended(scan::kF3)},
      {"\x1b[[C", Extended(scan::kF3)},     {"\x1bOS", Extended(scan::kF4)},
      {"\x1b[14~", Extended(scan::kF4)},    {"\x1b[[D", Extended(scan::kF4)},
      {"\x1b[15~", Extended(scan::kF5)},    {"\x1b[[E", Extended(scan::kF5)},
      {"\x1b[17~", Extended(scan::kF6)},    {"\x1b[18~", Extended(scan::kF7)},
      {"\x1b[19~", Extended(scan::kF8)},    {"\x1b[20~", Extended(scan::kF9)},
      {"\x1b[21~", Extended(scan::kF10)},
  };
  return aliases;
}

KeyDecoder::KeyDecoder(std::vector<KeySequence> table, bool utf8)
    : table_(std::move(table)), utf8_(utf8) {}

void KeyDecoder::AddPlain(uint8_t b, std::vector<BiosKey>* out) {
  if (utf8_needed_ > 0) {
    if ((b & 0xC0) == 0x80) {
      utf8_pending_.push_back(static_cast<char>(b));
      if (--utf8_needed_ == 0) {
        const auto* p = reinterpret_cast<const unsigned char*>(utf8_pending_.data());
        char32_t cp = utf8_pending_.size() == 2   ? (p[0] & 0x1F)
                      : utf8_pending_.size() == 3 ? (p[0] & 0x0F)
                                                  : (p[0] & 0x07);
        // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes (3 << 6) | 0x29 =
        // 0xE9.
        for (size_t i = 1; i < utf8_pending_.size(); ++i) cp = (cp << 6) | (p[i] & 0x3F);
        if (auto byte = UnicodeToCp437(cp)) out->push_back(BiosKey{*byte, 0});
        utf8_pending_.clear();
      }
      return;
    }
    utf8_needed_ = 0;  // a broken character is dropped; b stands alone
    utf8_pending_.clear();
  }
  if (b >= 0x80) {
    if (!utf8_) return;
    // Counts the continuation bytes still to come, 2 for 0xE4. A stray continuation byte or an
    // invalid lead gives 0 and vanishes.
    utf8_needed_ = (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : 0;
    if (utf8_needed_ > 0) utf8_pending_.assign(1, static_cast<char>(b));
    return;
  }
  switch (b) {
    case 0:
      return;
    case '\r':
    case '\n':
      out->push_back(BiosKey{13, 28});
      return;
    case 8:
    case 127:
      out->push_back(BiosKey{8, 14});
      return;
    case '\t':
      out->push_back(BiosKey{9, 15});
      return;
    default:
      out->push_back(BiosKey{b, 0});
      return;
  }
}

void KeyDecoder::Add(uint8_t b, std::vector<BiosKey>* out) {
  if (escape_.empty()) {
    if (b == 0x1B) {
      escape_.push_back('\x1b');
    } else {
      AddPlain(b, out);
    }
    return;
  }
  if (escape_.size() >= kMaxSequence) {
    // An unknown control sequence too long to hold: skipped to its end.
    if (IsCsiFinal(b)) escape_.clear();
    return;
  }
  escape_.push_back(static_cast<char>(b));
  bool prefix = false;
  // A prefix hit does not end the loop, because a later entry may still match exactly.
  for (const KeySequence& k : table_) {
    if (k.sequence == escape_) {
      out->push_back(k.key);
      escape_.clear();
      return;
    }
    if (k.sequence.size() > escape_.size() && k.sequence.compare(0, escape_.size(), escape_) == 0) {
      prefix = true;
    }
  }
  // This must precede the final-byte test: the second '[' of ESC [ [ A would otherwise count as a
  // final byte and end the sequence early.
  if (prefix) return;
  // A control sequence the table does not know is read to its final byte
  // and dropped, so that its parameters never arrive as typed keys.
  if (escape_[1] == '[' && escape_.size() > 2 && !IsCsiFinal(b)) return;
  if (escape_[1] == '[' && escape_.size() == 2) return;
  if (escape_[1] == '[' || (escape_[1] == 'O' && escape_.size() == 3)) {
    escape_.clear();
    return;
  }
  // ESC and a key: Esc, then that key on its own.
  escape_.clear();
  out->push_back(BiosKey{27, 1});
  // escape_ is already empty, so this call goes only one level deep. If b is itself an ESC, it
  // opens a new sequence.
  Add(b, out);
}

void KeyDecoder::Timeout(std::vector<BiosKey>* out) {
  if (escape_.empty()) return;
  const std::string bytes = escape_;
  escape_.clear();
  // A control sequence cut off among its parameters is no typing.
  if (bytes.size() > 2 && bytes[1] == '[') return;
  out->push_back(BiosKey{27, 1});
  // AddPlain rather than Add, so the leftover bytes cannot start another wait.
  for (size_t i = 1; i < bytes.size(); ++i) AddPlain(static_cast<uint8_t>(bytes[i]), out);
}

}  // namespace platform
