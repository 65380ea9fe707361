#include "platform/key_decode.h"

#include <curses.h>
#include <gtest/gtest.h>

namespace platform {
namespace {

struct Case {
  CursesInput in;
  std::optional<BiosKey> out;
};

TEST(KeyDecode, MapsTerminalKeysToThePcKeyboard) {
  const Case cases[] = {
      {{true, static_cast<uint32_t>(KEY_F(10))}, BiosKey{0, 68}},
      {{true, static_cast<uint32_t>(KEY_F(9))}, BiosKey{0, 67}},
      {{true, static_cast<uint32_t>(KEY_F(3))}, BiosKey{0, 61}},
      {{true, static_cast<uint32_t>(KEY_HOME)}, BiosKey{0, 71}},
      {{true, static_cast<uint32_t>(KEY_END)}, BiosKey{0, 79}},
      {{true, static_cast<uint32_t>(KEY_PPAGE)}, BiosKey{0, 73}},
      {{true, static_cast<uint32_t>(KEY_NPAGE)}, BiosKey{0, 81}},
      {{true, static_cast<uint32_t>(KEY_UP)}, BiosKey{0, 72}},
      {{true, static_cast<uint32_t>(KEY_DOWN)}, BiosKey{0, 80}},
      {{true, static_cast<uint32_t>(KEY_IC)}, BiosKey{0, 82}},
      {{true, static_cast<uint32_t>(KEY_MOUSE)}, std::nullopt},
      {{false, 'a'}, BiosKey{'a', 0}},
      {{false, 27}, BiosKey{27, 0}},
      {{false, '\r'}, BiosKey{13, 28}},
      {{false, '\n'}, BiosKey{13, 28}},
      {{false, 127}, BiosKey{8, 14}},
      {{false, 0x00E9}, BiosKey{0x82, 0}},  // é is code page 437's 130
      {{false, 0x4E2D}, std::nullopt},      // no such glyph on the PC
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeCursesInput(c.in), c.out) << "input " << c.in.code << " function " << c.in.function_key;
  }
}

TEST(KeyDecode, AliasesCoverTheHomeEndAndFunctionKeyForms) {
  int home = 0, end = 0, f3 = 0;
  for (const KeyAlias& a : KeyAliases()) {
    EXPECT_EQ(a.sequence.front(), '\x1b');
    if (a.curses_key == KEY_HOME) ++home;
    if (a.curses_key == KEY_END) ++end;
    if (a.curses_key == KEY_F(3)) ++f3;
  }
  EXPECT_GE(home, 4);
  EXPECT_GE(end, 4);
  EXPECT_GE(f3, 3);
}

}  // namespace
}  // namespace platform
