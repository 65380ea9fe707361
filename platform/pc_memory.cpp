/*
 * Keeps the emulated PC's 1 MB as one host buffer and runs the chain of DOS memory blocks inside
 * it. The accessors turn linear addresses into views of that buffer and the block code works
 * through them, so the MCB bytes in emulated memory are the chain's whole state. SetUpProgramBlock
 * has to lay the chain down before ResizeBlock or BlockSize can read it. The next MCB lies at MCB
 * + 1 + size, and each change here keeps that true.
 */
#include "platform/pc_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/machine.h"

namespace platform {
namespace {

// The address space is mapped, not filled: its pages cost nothing until the
// program touches them (the menu uses about 60 KB of its 1 MB).
std::span<uint8_t> Bytes() {
  static const std::span<uint8_t> bytes = [] {
    void* p = mmap(nullptr, kAddressSpaceBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                   -1, 0);
    if (p == MAP_FAILED) {
      static std::vector<uint8_t> fallback(kAddressSpaceBytes, 0);
      return std::span<uint8_t>(fallback);
    }
    return std::span<uint8_t>(static_cast<uint8_t*>(p), kAddressSpaceBytes);
  }();
  return bytes;
}

// Zero-fills the first `count` bytes. Whole pages of the mapping are handed
// back to the kernel, which gives them again zeroed when they are next used.
void ZeroFrom0(size_t count) {
  const std::span<uint8_t> bytes = Bytes();
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t whole = count / page * page;
  // madvise wants a page-aligned start and can refuse the fallback vector; the code then clears
  // all of count by hand. After a success just the tail past the last whole page is left: with
  // 4096-byte pages, 10000 bytes give 8192 handed back and 1808 filled.
  if (whole > 0 && madvise(bytes.data(), whole, MADV_DONTNEED) == 0) {
    std::fill(bytes.begin() + static_cast<ptrdiff_t>(whole),
              bytes.begin() + static_cast<ptrdiff_t>(count), uint8_t{0});
    return;
  }
  std::fill(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(count), uint8_t{0});
}

constexpr uint8_t kMiddle = 'M';
constexpr uint8_t kLast = 'Z';
constexpr uint16_t kFree = 0;

struct Mcb {
  uint8_t signature;
  uint16_t owner;
  uint16_t size;
};

Mcb ReadMcb(uint16_t mcb_segment) {
  const std::span<uint8_t> p = MemoryAt(FarPtr{mcb_segment, 0}, kParagraph);
  return Mcb{p[0], PeekWord(Linear(FarPtr{mcb_segment, 1})),
             PeekWord(Linear(FarPtr{mcb_segment, 3}))};
}

void WriteMcb(uint16_t mcb_segment, const Mcb& mcb) {
  const std::span<uint8_t> p = MemoryAt(FarPtr{mcb_segment, 0}, kParagraph);
  std::fill(p.begin(), p.end(), uint8_t{0});
  p[0] = mcb.signature;
  PokeWord(Linear(FarPtr{mcb_segment, 1}), mcb.owner);
  PokeWord(Linear(FarPtr{mcb_segment, 3}), mcb.size);
}

bool IsMcb(const Mcb& mcb) { return mcb.signature == kMiddle || mcb.signature == kLast; }

// Joins free blocks that follow the free block at mcb_segment into it.
void MergeFree(uint16_t mcb_segment) {
  Mcb mcb = ReadMcb(mcb_segment);
  while (mcb.signature == kMiddle) {
    const uint16_t next_segment = static_cast<uint16_t>(mcb_segment + 1 + mcb.size);
    const Mcb next = ReadMcb(next_segment);
    if (!IsMcb(next) || next.owner != kFree) break;
    // The swallowed block's MCB becomes usable space too, hence the + 1: sizes 0x0F and 0x20 join
    // to 0x30. Taking over the signature ends the loop once the 'Z' block is absorbed.
    mcb.size = static_cast<uint16_t>(mcb.size + 1 + next.size);
    mcb.signature = next.signature;
    WriteMcb(mcb_segment, mcb);
  }
}

}  // namespace

std::span<uint8_t> MemoryAt(uint32_t linear, uint32_t bytes) {
  return Bytes().subspan(linear, bytes);
}

FarPtr FarPtrOf(const void* p) {
  const auto* byte = static_cast<const uint8_t*>(p);
  return Normalised(static_cast<uint32_t>(byte - Bytes().data()));
}

uint16_t PeekWord(uint32_t linear) {
  const std::span<uint8_t> p = MemoryAt(linear, 2);
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

void PokeWord(uint32_t linear, uint16_t value) {
  const std::span<uint8_t> p = MemoryAt(linear, 2);
  p[0] = static_cast<uint8_t>(value & 0xFF);
  p[1] = static_cast<uint8_t>(value >> 8);
}

uint32_t PeekDword(uint32_t linear) {
  return PeekWord(linear) | uint32_t{PeekWord(linear + 2)} << 16;
}

void PokeDword(uint32_t linear, uint32_t value) {
  PokeWord(linear, static_cast<uint16_t>(value & 0xFFFF));
  PokeWord(linear + 2, static_cast<uint16_t>(value >> 16));
}

namespace dos_memory {

void SetUpProgramBlock(uint16_t segment, uint16_t paragraphs) {
  ZeroFrom0(size_t{kConventionalTopSegment} * kParagraph);
  const uint16_t free_mcb = static_cast<uint16_t>(segment + paragraphs);
  WriteMcb(static_cast<uint16_t>(segment - 1), Mcb{kMiddle, segment, paragraphs});
  // With segment 0x1000 and 0x200 paragraphs the free MCB lies at 0x1200 and records 0x8DFF, which
  // ends exactly at 0xA000.
  WriteMcb(free_mcb,
           Mcb{kLast, kFree, static_cast<uint16_t>(kConventionalTopSegment - free_mcb - 1)});
}

uint16_t BlockSize(uint16_t segment) { return ReadMcb(static_cast<uint16_t>(segment - 1)).size; }

uint16_t ResizeBlock(uint16_t segment, uint16_t paragraphs) {
  if (FaultHits(FaultPoint::kResize)) return kInsufficientMemory;
  const uint16_t mcb_segment = static_cast<uint16_t>(segment - 1);
  Mcb mcb = ReadMcb(mcb_segment);
  if (!IsMcb(mcb) || mcb.owner == kFree) return kInvalidBlock;

  if (paragraphs > mcb.size) {
    if (mcb.signature == kLast) return kInsufficientMemory;
    const uint16_t next_segment = static_cast<uint16_t>(segment + mcb.size);
    if (ReadMcb(next_segment).owner != kFree) return kInsufficientMemory;
    // Several free blocks in a row count as one for the growth. The join stays even if the request
    // then fails; the caller's own block is still unchanged.
    MergeFree(next_segment);
    const Mcb next = ReadMcb(next_segment);
    // Room includes the free block's MCB, and in 32 bits the sum can't wrap. Growing 0x100 with
    // 0x50 free behind it gives 0x151; a request for 0x120 leaves a free block of 0x30 after its
    // new MCB.
    const uint32_t room = mcb.size + 1u + next.size;
    if (paragraphs > room) return kInsufficientMemory;
    if (room - paragraphs >= 1) {
      // What is left of the free block keeps an MCB of its own.
      const uint16_t rest = static_cast<uint16_t>(segment + paragraphs);
      mcb.size = paragraphs;
      WriteMcb(mcb_segment, mcb);
      WriteMcb(rest, Mcb{next.signature, kFree, static_cast<uint16_t>(room - paragraphs - 1)});
    } else {
      // An exact fit leaves no paragraph for another MCB, so the block inherits the free block's
      // signature and may become the last one.
      mcb.size = paragraphs;
      mcb.signature = next.signature;
      WriteMcb(mcb_segment, mcb);
    }
    return 0;
  }
  if (paragraphs < mcb.size) {
    const uint16_t freed = static_cast<uint16_t>(segment + paragraphs);
    const uint16_t freed_size = static_cast<uint16_t>(mcb.size - paragraphs - 1);
    const std::span<uint8_t> released =
        MemoryAt(FarPtr{freed, 0}, static_cast<uint32_t>(mcb.size - paragraphs) * kParagraph);
    // Must run before WriteMcb, because the new MCB lies in the first released paragraph. Going
    // from 0x200 to 0x180 fills 0x80 paragraphs and records 0x7F free.
    std::fill(released.begin(), released.end(), kReleasedFill);
    WriteMcb(freed, Mcb{mcb.signature, kFree, freed_size});
    mcb.signature = kMiddle;
    mcb.size = paragraphs;
    WriteMcb(mcb_segment, mcb);
    // Joins a free block that already followed, so the two don't stay split.
    MergeFree(freed);
  }
  return 0;
}

}  // namespace dos_memory
}  // namespace platform
