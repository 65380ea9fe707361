/*
 * Checks the glyph table in both directions, the line-drawing letters and the conversion of whole
 * strings to each character set. The expected values are written out by hand, except in the round
 * trip, which compares the table with its own reverse lookup.
 */
#include "platform/cp437.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(Cp437, GlyphsOfTheBytesTheSuiteDraws) {
  const std::pair<uint8_t, char32_t> cases[] = {
      {201, U'\u2554'}, {205, U'\u2550'}, {187, U'\u2557'}, {186, U'\u2551'}, {200, U'\u255A'},
      {188, U'\u255D'}, {18, U'\u2195'},  {24, U'\u2191'},  {25, U'\u2193'},  {179, U'\u2502'},
      {204, U'\u2560'}, {185, U'\u2563'}, {1, U'\u263A'},   {130, U'\u00E9'}, {'A', U'A'},
  };
  for (auto [byte, glyph] : cases) {
    EXPECT_EQ(Cp437ToUnicode(byte), glyph) << int(byte);
    EXPECT_EQ(UnicodeToCp437(glyph), byte) << int(byte);
  }
}

TEST(Cp437, EveryByteHasAOneCellGlyphAndRoundTrips) {
  for (int b = 1; b < 255; ++b) {
    // The loop bounds leave out 0 and 255, which share the space's glyph and would come back as
    // 0x20.
    if (b == 0x20) continue;
    const auto back = UnicodeToCp437(Cp437ToUnicode(static_cast<uint8_t>(b)));
    ASSERT_TRUE(back.has_value()) << b;
    // Also proves that no two of these bytes share a glyph: the reverse lookup returns the lowest
    // match, so the higher byte would fail here.
    EXPECT_EQ(*back, b);
    EXPECT_FALSE(Cp437Utf8(static_cast<uint8_t>(b)).empty());
  }
  EXPECT_EQ(Cp437TextToUtf8("\xC9\xCD\xBB"), "\u2554\u2550\u2557");
}

TEST(Cp437, FramesHaveALineDrawingCharacter) {
  // The last two cases, a letter and an accented letter, expect 0.
  const std::pair<uint8_t, char> cases[] = {{0xC9, 'l'}, {0xCD, 'q'}, {0xBB, 'k'}, {0xBA, 'x'},
                                            {0xC8, 'm'}, {0xBC, 'j'}, {0xC4, 'q'}, {0xDB, '0'},
                                            {0x18, '-'}, {0x19, '.'}, {'A', 0},    {0x82, 0}};
  for (auto [byte, acs] : cases) EXPECT_EQ(Cp437LineDrawing(byte), acs) << int(byte);
}

TEST(Cp437, TextInEachCharset) {
  // The space after \x82 ends that hex escape.
  const std::string text = "CAF\x82 \xC9\x01";
  EXPECT_EQ(Cp437ToCharset(text, Charset::kCp437), text);
  EXPECT_EQ(Cp437ToCharset(text, Charset::kUtf8), "CAF\u00E9 \u2554\u263A");
  // The unit tests run in the C locale: ASCII, and '?' for the rest.
  EXPECT_EQ(Cp437ToCharset(text, Charset::kLocale), "CAF? ??");
  // Printable ASCII needs no locale; the locale is not even looked up.
  EXPECT_EQ(Cp437ToCharset("VESPADOR /P", Charset::kLocaleWhenNeeded), "VESPADOR /P");
}

}  // namespace
}  // namespace platform
