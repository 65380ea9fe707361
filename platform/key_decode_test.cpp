/*
 * Checks how terminal bytes become PC keys by feeding literal strings to the decoder. Table cases
 * go through Decode, which builds a fresh decoder per call, so no pending bytes leak from one case
 * to the next. The timeout and length-limit tests also drive a KeyDecoder by hand, because they
 * look at its pending state between bytes.
 */
#include "platform/key_decode.h"

#include <gtest/gtest.h>

#include "tests/platform_values.h"

namespace platform {

namespace {

// Without timeout_after, a sequence still incomplete at the end of bytes adds no key.
std::vector<BiosKey> Decode(std::string_view bytes, bool timeout_after = false, bool utf8 = true) {
  KeyDecoder d(KeyAliases(), utf8);
  std::vector<BiosKey> keys;
  for (char c : bytes) d.Add(static_cast<uint8_t>(c), &keys);
  if (timeout_after) d.Timeout(&keys);
  return keys;
}

std::string Printable(std::string_view bytes) {
  std::string out;
  for (char c : bytes) out += c == '\x1b' ? std::string("ESC") : std::string(1, c);
  return out;
}

class EveryAlias : public ::testing::TestWithParam<KeySequence> {};

TEST_P(EveryAlias, DecodesToItsKeyAlone) {
  const KeySequence& k = GetParam();
  // No timeout is sent, so an alias still waiting for more bytes after its last one gives an empty
  // list and fails.
  EXPECT_EQ(Decode(k.sequence), std::vector<BiosKey>{k.key}) << Printable(k.sequence);
}

INSTANTIATE_TEST_SUITE_P(KeyAliases, EveryAlias, ::testing::ValuesIn(KeyAliases()));

TEST(KeyDecoder, GivesTheKeysOfTheSuitesKeyCodes) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<BiosKey> keys;
  };
  // Expected pairs are character, then scan code. A \x escape takes in every hex digit after it,
  // so a letter placed right behind one must not be a-f. The NUL case passes its length, 2, since
  // a plain literal would end at the NUL.
  const Case cases[] = {
      {"F10 (xterm)", "\x1b[21~", {{0, 68}}},
      {"F9", "\x1b[20~", {{0, 67}}},
      {"F3 (linux)", "\x1b[[C", {{0, 61}}},
      {"Home (application mode)", "\x1bOH", {{0, 71}}},
      {"End (tmux)", "\x1b[4~", {{0, 79}}},
      {"letters keep their case", "aZ", {{'a', 0}, {'Z', 0}}},
      {"Enter as CR and as LF", "\r\n", {{13, 28}, {13, 28}}},
      {"Backspace as DEL and BS", "\x7f\b", {{8, 14}, {8, 14}}},
      {"e acute in UTF-8 is 130", "\xc3\xa9", {{0x82, 0}}},
      {"a glyph the PC lacks is dropped", "\xe4\xb8\xadx", {{'x', 0}}},
      {"Alt+x is Esc then x", "\x1bx", {{27, 1}, {'x', 0}}},
      {"two Escs, the first one alone", "\x1b\x1b[A", {{27, 1}, {0, 72}}},
      {"an unknown control sequence is dropped whole", "\x1b[1;5Aq", {{'q', 0}}},
      {"an unknown SS3 key is dropped", "\x1bOzq", {{'q', 0}}},
      {"NUL is no key", std::string("\0a", 2), {{'a', 0}}},
      {"keys in one read", "y\x1b[B\x1b[6~", {{'y', 0}, {0, 80}, {0, 81}}},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.bytes), c.keys) << c.name;
}

TEST(KeyDecoder, ALoneEscIsEscOnlyAfterTheTimeout) {
  KeyDecoder d(KeyAliases(), true);
  std::vector<BiosKey> keys;
  d.Add(0x1b, &keys);
  EXPECT_TRUE(keys.empty());
  EXPECT_TRUE(d.Pending());
  d.Timeout(&keys);
  EXPECT_EQ(keys, (std::vector<BiosKey>{BiosKey{27, 1}}));
  EXPECT_FALSE(d.Pending());
  // A sequence cut short by the timeout is taken as typed.
  EXPECT_EQ(Decode("\x1b[", true), (std::vector<BiosKey>{{27, 1}, {'[', 0}}));
  // Nothing pending: the timeout gives nothing.
  EXPECT_EQ(Decode("a", true), (std::vector<BiosKey>{BiosKey{'a', 0}}));
}

TEST(KeyDecoder, AControlSequenceThatNeverEndsIsDroppedAtItsLimit) {
  KeyDecoder d(KeyAliases(), true);
  std::vector<BiosKey> keys;
  d.Add(0x1b, &keys);
  d.Add('[', &keys);
  for (int i = 0; i < 1000; ++i) {
    d.Add('1', &keys);
    ASSERT_LE(d.PendingBytes(), KeyDecoder::kMaxSequence);
  }
  // Were the skipping to stop at the limit, the remaining 1s and this byte would show up as typed
  // keys before the q.
  d.Add('~', &keys);  // its final byte
  d.Add('q', &keys);
  EXPECT_EQ(keys, (std::vector<BiosKey>{BiosKey{'q', 0}}));
  // Cut off among its parameters by the timeout, it is dropped too.
  EXPECT_EQ(Decode("\x1b[12", true), std::vector<BiosKey>{});
}

TEST(KeyDecoder, WithoutUtf8BytesAbove127AreDropped) {
  // The same two bytes give 0x82 when utf8 is on.
  EXPECT_EQ(Decode("\xc3\xa9z", false, false), (std::vector<BiosKey>{BiosKey{'z', 0}}));
}

}  // namespace
}  // namespace platform
