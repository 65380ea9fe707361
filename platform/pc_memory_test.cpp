/*
 * Checks real-mode address arithmetic and byte order, then the DOS block chain, through the public
 * calls alone. Both tests write to the one emulated memory, but the second starts with
 * SetUpProgramBlock, which clears conventional memory, so nothing the first leaves at 0x20000
 * reaches it.
 */
#include "platform/pc_memory.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace platform {
namespace {

TEST(RealModeAddresses, FarPointersNormaliseAndMemoryHoldsLittleEndianWords) {
  const struct {
    FarPtr p;
    uint32_t linear;
    FarPtr normalised;
  } kCases[] = {
      {{0x0000, 0x0000}, 0x00000, {0x0000, 0x0}},
      {{0x1234, 0x0010}, 0x12350, {0x1235, 0x0}},
      {{0xB800, 0x0F9F}, 0xB8F9F, {0xB8F9, 0xF}},
      {{0xF000, 0xFFFF}, 0xFFFFF, {0xFFFF, 0xF}},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Linear(c.p), c.linear) << c.p.segment << ":" << c.p.offset;
    EXPECT_EQ(Normalised(c.linear), c.normalised) << c.linear;
  }
  constexpr uint32_t kAt = 0x20000;
  PokeDword(kAt, 0x11223344);
  EXPECT_EQ(MemoryAt(kAt, 4)[0], 0x44);
  EXPECT_EQ(MemoryAt(kAt, 4)[3], 0x11);
  // The bytes lie as 44 33 22 11, so an odd address reads 33 22, which is 0x2233.
  EXPECT_EQ(PeekWord(kAt + 1), 0x2233);
  // A far pointer is stored offset first.
  PokeFar(kAt, FarPtr{0xC000, 0x0102});
  EXPECT_EQ(PeekWord(kAt), 0x0102);
  EXPECT_EQ(PeekFar(kAt), (FarPtr{0xC000, 0x0102}));
  EXPECT_EQ(FarPtrOf(MemoryAt(kAt + 0x25, 1).data()), Normalised(kAt + 0x25));
}

TEST(DosMemory, BlocksShrinkAndGrowBackIntoTheFreeMemoryAfterThem) {
  constexpr uint16_t kSegment = 0x1000;
  dos_memory::SetUpProgramBlock(kSegment, 0x100);
  // Offset 0x0FF0 is in paragraph 0xFF, the block's last, so the shrink to 0x80 gives it up.
  MemoryAt(FarPtr{kSegment, 0x0FF0}, 1)[0] = 0x42;
  EXPECT_EQ(dos_memory::ResizeBlock(kSegment, 0x80), 0);
  EXPECT_EQ(dos_memory::BlockSize(kSegment), 0x80);
  // What the block gave up is not its own any more: the free block's MCB
  // (the last one, joined with the free memory after it), then another's
  // bytes.
  EXPECT_EQ(MemoryAt(FarPtr{kSegment + 0x80, 0}, 1)[0], 'Z');
  EXPECT_EQ(MemoryAt(FarPtr{kSegment, 0x0FF0}, 1)[0], dos_memory::kReleasedFill);
  EXPECT_EQ(dos_memory::ResizeBlock(kSegment, 0x100), 0);
  EXPECT_EQ(dos_memory::BlockSize(kSegment), 0x100);
  // 0xA000 - 0x1000 = 0x9000 paragraphs reach 640 KB exactly; one more must fail and leave the
  // size alone.
  EXPECT_EQ(dos_memory::ResizeBlock(kSegment, 0xA000 - kSegment + 1),
            dos_memory::kInsufficientMemory);
  EXPECT_EQ(dos_memory::BlockSize(kSegment), 0x100);
  EXPECT_EQ(dos_memory::ResizeBlock(kSegment, 0xA000 - kSegment), 0) << "up to 640 KB";
  EXPECT_EQ(dos_memory::ResizeBlock(kSegment, 0xA000 - kSegment + 1),
            dos_memory::kInsufficientMemory);
  // Segment 0x2345 lies inside the grown block, so no MCB precedes it.
  EXPECT_EQ(dos_memory::ResizeBlock(0x2345, 1), dos_memory::kInvalidBlock);
}

}  // namespace
}  // namespace platform
