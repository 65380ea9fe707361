/*
 * Checks HeapBlock::Allocate around the emulated limit, with the fixture lowering that limit for
 * the tests that use it and restoring the machine afterwards.
 */
#include "platform/memory.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/machine.h"

namespace platform {
namespace {

// Runs with a machine whose largest heap block is small enough to probe.
class HeapBlockTest : public ::testing::Test {
 protected:
  // Changes only the heap limit of the current machine. TearDown also runs after a failed
  // assertion, so the small limit can't leak into other tests.
  void SetUp() override {
    saved_ = Machine();
    EmulatedMachine small = saved_;
    small.largest_heap_block = 1000;
    SetMachineForTest(small);
  }
  void TearDown() override { SetMachineForTest(saved_); }

  EmulatedMachine saved_;
};

TEST_F(HeapBlockTest, BlocksUpToTheLargestHeapBlockAreZeroFilled) {
  // The sizes include 1000, the limit itself, which must still be granted.
  for (size_t bytes : {size_t{1}, size_t{999}, size_t{1000}}) {
    HeapBlock block = HeapBlock::Allocate(bytes);
    ASSERT_TRUE(block) << bytes;
    EXPECT_EQ(block.size(), bytes);
    EXPECT_TRUE(std::all_of(block.data(), block.data() + bytes, [](uint8_t b) { return b == 0; }))
        << bytes;
    block.Release();
    EXPECT_FALSE(block);
    EXPECT_EQ(block.size(), 0u);
  }
}

TEST_F(HeapBlockTest, LargerRequestsYieldAnEmptyBlock) {
  // Starts one byte past the limit; 1 << 40 shows that the size is not cut to 32 bits before the
  // comparison.
  for (size_t bytes : {size_t{1001}, size_t{65536}, size_t{1} << 40}) {
    const HeapBlock block = HeapBlock::Allocate(bytes);
    EXPECT_FALSE(block) << bytes;
    EXPECT_EQ(block.data(), nullptr) << bytes;
    EXPECT_EQ(block.size(), 0u) << bytes;
  }
}

TEST_F(HeapBlockTest, ZeroBytesYieldAValidBlockOfSizeZero) {
  const HeapBlock a = HeapBlock::Allocate(0);
  const HeapBlock b = HeapBlock::Allocate(0);
  ASSERT_TRUE(a);
  EXPECT_EQ(a.size(), 0u);
  // Both blocks are alive here, so their addresses must differ.
  EXPECT_NE(a.data(), b.data());
}

TEST(HeapBlock, DefaultMachineAllowsBlocksOfUpTo65535Bytes) {
  const EmulatedMachine saved = Machine();
  // Set explicitly, since the environment may have given this run another limit.
  SetMachineForTest(DefaultMachine());
  EXPECT_TRUE(HeapBlock::Allocate(65535));
  EXPECT_FALSE(HeapBlock::Allocate(65536));
  SetMachineForTest(saved);
}

}  // namespace
}  // namespace platform
