/*
 * Checks the on-disk forms of short strings and 16-bit numbers, including cut and damaged input.
 */
#include <gtest/gtest.h>

#include "formats/little_endian.h"
#include "formats/short_string.h"

namespace formats {
namespace {

TEST(ShortStringTest, CutsToCapacityAndStoresZeroPadded) {
  ShortString<5> s("abcdefgh");
  EXPECT_EQ(s.view(), "abcde");
  s = "xy";
  s.Append("1234");
  EXPECT_EQ(s.view(), "xy123");
  // Left uninitialised, so the zeros checked below must come from Store.
  uint8_t raw[6];
  ShortString<5>("ab").Store(raw);
  EXPECT_EQ(raw[0], 2);
  EXPECT_EQ(raw[3], 0);
  EXPECT_EQ(raw[5], 0);
  const uint8_t damaged[6] = {200, 'a', 'b', 'c', 'd', 'e'};  // length past the capacity
  s.Load(damaged);
  EXPECT_EQ(s.view(), "abcde");
}

TEST(LittleEndianTest, TheLowByteComesFirst) {
  const uint8_t stored[2] = {0x34, 0x12};
  EXPECT_EQ(LoadU16(stored), 0x1234);
  // The third byte is a guard: StoreU16 must write two bytes and leave 0xEE alone.
  uint8_t raw[3] = {0, 0, 0xEE};
  StoreU16(raw, 0xFFFE);
  EXPECT_EQ(raw[0], 0xFE);
  EXPECT_EQ(raw[1], 0xFF);
  EXPECT_EQ(raw[2], 0xEE);
}

}  // namespace
}  // namespace formats
