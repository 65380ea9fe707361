#include "menu/swap_image.h"

#include <cstring>
#include <new>
#include <span>

#include "platform/pc_memory.h"

namespace menu::swap_image {
namespace {

constexpr uint32_t kBase = kPspSegment * 16u;

// Filler for the code areas: a fixed pseudo-random sequence of 64-bit words
// in memory order (it is written at every start of the menu).
void FillCode(uint32_t offset, uint32_t bytes, uint64_t seed) {
  const std::span<uint8_t> area = platform::MemoryAt(kBase + offset, bytes);
  uint64_t x = seed;
  size_t at = 0;
  for (; at + 8 <= area.size(); at += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(area.data() + at, &x, 8);
  }
  std::memcpy(area.data() + at, &x, area.size() - at);
}

}  // namespace

DataSegment* SetUp() {
  platform::dos_memory::SetUpProgramBlock(kPspSegment, static_cast<uint16_t>(kBlockBytes / 16));
  // PSP: INT 20h at its start, the environment segment at offset 2Ch.
  platform::MemoryAt(kBase, 2)[0] = 0xCD;
  platform::MemoryAt(kBase, 2)[1] = 0x20;
  platform::PokeWord(kBase + 0x2C, kEnvironmentSegment);
  FillCode(kPspBytes, kMainCodeBytes, 0x1234567);
  FillCode(kPspBytes + kMainCodeBytes, kSwapCoreCodeBytes, 0x89ABCDE);
  FillCode(kResidentBytes, kOtherCodeBytes, 0x2468ACE);
  FillCode(kStackOffset, kStackBytes, 0x13579BD);

  auto* data =
      new (platform::MemoryAt(kBase + kDataOffset, sizeof(DataSegment)).data()) DataSegment();
  SwapImage image;
  image.psp_segment = kPspSegment;
  image.resident_data = platform::Normalised(kBase + kResidentDataOffset);
  image.resident_end = platform::Normalised(kBase + kResidentBytes);
  image.caller_stack = platform::Normalised(kBase + kStackOffset + kStackBytes - 2);
  image.variables = &data->swap;
  InitSwapCore(image);
  return data;
}

platform::FarPtr HeapStart() { return platform::Normalised(kBase + kHeapOffset); }

}  // namespace menu::swap_image
