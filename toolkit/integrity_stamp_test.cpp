/*
 * Builds a small ELF64 image in memory and runs the stamp functions over intact, stripped and
 * damaged copies of it. TestProgram lays out an image whose stamp is not yet filled in, Stamped
 * passes it through StampImage, and Stripped rearranges a stamped image. Most tests change a few
 * bytes of a copy and check whether the stamp still holds. The layout offsets are shared by the
 * builders and the tests, so moving one region means checking the others.
 */
#include "toolkit/integrity_stamp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace toolkit {
namespace {

// A small ELF64 image laid out as a linker lays out a program:
//   0x000 ELF header, 0x040 two program headers
//   0x180 the stamp section (in the first loaded segment, 0x000-0x200)
//   0x200 the second loaded segment, to 0x300
//   0x300 bytes no segment loads (debug information), to 0x380
//   0x380 section names, 0x3C0 section table (null, .qbstamp, .shstrtab)
constexpr size_t kStampAt = 0x180, kSecondSegment = 0x200, kDebugAt = 0x300, kDebugSize = 0x80,
                 kNamesAt = 0x380, kShdrsAt = 0x3C0;
// Section names are found by their offset here: 1 for .qbstamp (8 characters and a zero byte) and
// 10 for .shstrtab. TestProgram passes these numbers to PutSection, so a changed name shifts them.
constexpr char kNames[] = "\0.qbstamp\0.shstrtab";

// Stores the low `bytes` bytes of value, lowest first, so 0x180 in 8 bytes becomes 80 01 and six
// zeros. There is no bounds check: at + bytes must lie within the image.
void Put(std::vector<uint8_t>& image, size_t at, uint64_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) image[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Writes only the name, offset and size of a 64-byte section entry; the other fields keep what the
// image holds, which is zero after TestProgram clears the table. It addresses the table at
// kShdrsAt, so it does not suit an image from Stripped.
void PutSection(std::vector<uint8_t>& image, size_t index, uint32_t name, uint64_t offset,
                uint64_t size) {
  const size_t s = kShdrsAt + 64 * index;
  Put(image, s, name, 4);
  Put(image, s + 24, offset, 8);
  Put(image, s + 32, size, 8);
}

std::vector<uint8_t> TestProgram() {
  std::vector<uint8_t> image(kShdrsAt + 3 * 64);
  // The filler goes in first and the real fields overwrite it. Fields not set below, such as the
  // entry point, keep filler bytes.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + 3);
  const uint8_t ident[16] = {0x7F, 'E', 'L', 'F', 2, 1, 1};
  std::memcpy(image.data(), ident, sizeof ident);
  Put(image, 32, 64, 8);        // e_phoff
  Put(image, 40, kShdrsAt, 8);  // e_shoff
  Put(image, 54, 56, 2);        // e_phentsize
  Put(image, 56, 2, 2);         // e_phnum
  Put(image, 58, 64, 2);        // e_shentsize
  Put(image, 60, 3, 2);         // e_shnum
  Put(image, 62, 2, 2);         // e_shstrndx
  // File offset and file size of each segment: 0x000 to 0x200, then 0x200 to 0x300. Together they
  // end where the debug bytes begin.
  const uint64_t segments[2][2] = {{0, kSecondSegment},
                                   {kSecondSegment, kDebugAt - kSecondSegment}};
  for (size_t i = 0; i < 2; ++i) {
    const size_t p = 64 + 56 * i;
    Put(image, p, 1, 4);  // PT_LOAD
    Put(image, p + 8, segments[i][0], 8);
    Put(image, p + 32, segments[i][1], 8);
  }
  // Only the magic is written. The offset and checksum fields still hold filler, so the record is
  // not valid until StampImage fills it.
  std::memcpy(image.data() + kStampAt, kStampMagic, sizeof kStampMagic);
  std::memset(image.data() + kNamesAt, 0, 0x40);
  std::memcpy(image.data() + kNamesAt, kNames, sizeof kNames);
  // Clearing the table makes entry 0 the null section and zeroes the fields PutSection leaves
  // alone.
  std::memset(image.data() + kShdrsAt, 0, 3 * 64);
  PutSection(image, 1, 1, kStampAt, kStampSize);
  PutSection(image, 2, 10, kNamesAt, sizeof kNames);
  return image;
}

std::vector<uint8_t> Stamped() {
  std::vector<uint8_t> image = TestProgram();
  std::string error;
  EXPECT_TRUE(StampImage(image, &error)) << error;
  return image;
}

// What strip does: drops the bytes no segment loads, moves the section table
// down and rewrites the header fields that locate it.
std::vector<uint8_t> Stripped(std::vector<uint8_t> image) {
  // Removing 0x80 bytes at 0x300 moves the names from 0x380 to 0x300 and the section table from
  // 0x3C0 to 0x340.
  image.erase(image.begin() + kDebugAt, image.begin() + kDebugAt + kDebugSize);
  Put(image, 40, kShdrsAt - kDebugSize, 8);
  // The name section moved with the cut, so the offset in its own entry (index 2, field at 24)
  // must follow. The stamp section lies before the cut and keeps its offset.
  Put(image, kShdrsAt - kDebugSize + 2 * 64 + 24, kNamesAt - kDebugSize, 8);
  return image;
}

TEST(IntegrityStamp, AStampedImageIsValidAndStampingAgainChangesNothing) {
  std::vector<uint8_t> image = TestProgram();
  EXPECT_FALSE(StampValid(image));
  image = Stamped();
  EXPECT_TRUE(StampValid(image));
  std::vector<uint8_t> again = image;
  std::string error;
  ASSERT_TRUE(StampImage(again, &error)) << error;
  EXPECT_EQ(again, image);
}

// Flips one bit at a time in fields and at segment edges, each time in a fresh copy. In the
// program-header case the second segment's offset goes from 0x200 to 0x220; the segment still ends
// inside the image, at 0x320, so a bounds check alone would not catch it.
TEST(IntegrityStamp, AnyChangedLoadedByteFails) {
  const std::vector<uint8_t> image = Stamped();
  struct Case {
    const char* name;
    size_t at;
  } cases[] = {
      {"ELF identification", 7},
      {"entry point", 24},
      {"a program header", 64 + 56 + 8},
      {"first segment", 0x100},
      {"stamp magic", kStampAt},
      {"stamp offset", kStampAt + 8},
      {"stamp checksum", kStampAt + 23},
      {"second segment, first byte", kSecondSegment},
      {"second segment, last byte", kDebugAt - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> changed = image;
    changed[c.at] ^= 0x20;
    EXPECT_FALSE(StampValid(changed));
  }
}

TEST(IntegrityStamp, WhatStripChangesKeepsTheStampValid) {
  const std::vector<uint8_t> image = Stamped();
  std::vector<uint8_t> debug_changed = image;
  debug_changed[kDebugAt + 5] ^= 0xFF;
  EXPECT_TRUE(StampValid(debug_changed));
  const std::vector<uint8_t> stripped = Stripped(image);
  EXPECT_TRUE(StampValid(stripped));
}

TEST(IntegrityStamp, MalformedImagesAreRefusedWithAReason) {
  struct Case {
    const char* name;
    std::vector<uint8_t> image;
  } cases[] = {
      {"empty", {}},
      {"not ELF", std::vector<uint8_t>(0x400, 'x')},
      {"32-bit ELF",
       [] {
         auto i = TestProgram();
         i[4] = 1;
         return i;
       }()},
      {"no stamp section",
       [] {
         auto i = TestProgram();
         // Turns .qbstamp into .xbstamp, so the entry is intact but the name lookup finds nothing.
         i[kNamesAt + 2] = 'x';
         return i;
       }()},
      {"section table outside",
       [] {
         auto i = TestProgram();
         Put(i, 40, 0x10000, 8);
         return i;
       }()},
      {"stamp section too small",
       [] {
         auto i = TestProgram();
         PutSection(i, 1, 1, kStampAt, kStampSize - 1);
         return i;
       }()},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(StampImage(c.image, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(StampValid(c.image));
  }
}

// The section table ends exactly at the end of the image, so even the longest cut, one byte short,
// loses part of it. Each cut is a vector of its own, so a read past its size leaves the vector's
// elements instead of landing in the rest of the image.
TEST(IntegrityStamp, EveryTruncationIsRefusedWithoutReadingPastTheEnd) {
  const std::vector<uint8_t> image = Stamped();
  for (size_t size = 0; size < image.size(); ++size) {
    const std::vector<uint8_t> cut(image.begin(), image.begin() + static_cast<ptrdiff_t>(size));
    EXPECT_FALSE(StampValid(cut)) << size;
  }
}

TEST(IntegrityStamp, ASegmentPastTheEndIsNoChecksum) {
  std::vector<uint8_t> image = TestProgram();
  // Sets the second program header's file size, so the segment would run from 0x200 to 0x10200 in
  // an image of 0x480 bytes.
  Put(image, 64 + 56 + 32, 0x10000, 8);
  uint64_t sum = 0;
  EXPECT_FALSE(LoadedChecksum(image, kStampAt, &sum));
  std::string error;
  EXPECT_FALSE(StampImage(image, &error));
}

}  // namespace
}  // namespace toolkit
