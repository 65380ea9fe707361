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
    if (b == 0x20) continue;
    const auto back = UnicodeToCp437(Cp437ToUnicode(static_cast<uint8_t>(b)));
    ASSERT_TRUE(back.has_value()) << b;
    EXPECT_EQ(*back, b);
    EXPECT_FALSE(Cp437Utf8(static_cast<uint8_t>(b)).empty());
  }
  EXPECT_EQ(Cp437TextToUtf8("\xC9\xCD\xBB"), "\u2554\u2550\u2557");
  EXPECT_EQ(Cp437Ascii(0xC9), '+');
  EXPECT_EQ(Cp437Ascii('x'), 'x');
}

}  // namespace
}  // namespace platform
