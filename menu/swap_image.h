#pragma once

#include <cstdint>
#include <type_traits>

#include "formats/short_string.h"

#include "menu/menu_data.h"
#include "menu/swap_core.h"
#include "platform/pc_memory.h"

// The swap build's memory image in the emulated PC memory: one DOS block
// from the PSP to the end of the heap.
//
//   offset 0             PSP (256 bytes)
//   kPspBytes            main code
//   ...                  swap core code
//   kResidentDataOffset  SwapResidentData
//   kResidentBytes       -- end of the resident part, start of the saved region
//                        other code and the run-time
//   kDataOffset          the data segment (DataSegment)
//   kStackOffset         the stack
//   kHeapOffset          -- end of the saved region: the heap (not saved)
//   kBlockBytes          -- end of the block
//
// The code areas hold fixed filler bytes (this program's code is native),
// so that the image moved out and back is the whole image, byte for byte.
namespace menu::swap_image {

// The swap build's data segment: the menu's data and what only this build
// keeps, all in the saved region.
struct DataSegment {
  MenuData menu;
  // The strings handed to the swap core for one child.
  formats::ShortString<255> child_program;
  formats::ShortString<255> child_command;
  SwapVariables swap;
};
static_assert(std::is_trivially_copyable_v<DataSegment>);

constexpr uint32_t RoundUp(uint32_t value, uint32_t unit) {
  return (value + unit - 1) / unit * unit;
}

inline constexpr uint16_t kPspSegment = 0x0C00;
inline constexpr uint16_t kEnvironmentSegment = 0x0BE0;
inline constexpr uint32_t kPspBytes = 256;
inline constexpr uint32_t kMainCodeBytes = 7872;
inline constexpr uint32_t kSwapCoreCodeBytes = 2288;
inline constexpr uint32_t kResidentDataOffset = kPspBytes + kMainCodeBytes + kSwapCoreCodeBytes;
inline constexpr uint32_t kResidentBytes = RoundUp(kResidentDataOffset + resident::kBytes, 2);
inline constexpr uint32_t kOtherCodeBytes = 31232;
inline constexpr uint32_t kDataOffset = RoundUp(kResidentBytes + kOtherCodeBytes, 16);
inline constexpr uint32_t kStackOffset = RoundUp(kDataOffset + sizeof(DataSegment), 16);
inline constexpr uint32_t kStackBytes = 6384;
inline constexpr uint32_t kHeapOffset = RoundUp(kStackOffset + kStackBytes, 16);
inline constexpr uint32_t kHeapBytes = 4096;
inline constexpr uint32_t kBlockBytes = kHeapOffset + kHeapBytes;
// The bytes that leave conventional memory while a child runs.
inline constexpr uint32_t kSwapSize = kHeapOffset - kResidentBytes;

static_assert(kResidentBytes % 2 == 0 && kHeapOffset % 16 == 0);
static_assert(kPspSegment * 16u + kBlockBytes < platform::kConventionalTopSegment * 16u);

// Lays the image out (the program's block, the PSP, the filler code, the
// data segment constructed in the saved region) and tells the swap core
// where it lies. Returns the data segment.
DataSegment* SetUp();
// The start of the heap: the end of the region the swap core saves.
platform::FarPtr HeapStart();

}  // namespace menu::swap_image
