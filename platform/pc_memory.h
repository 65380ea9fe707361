#pragma once

#include <cstdint>
#include <span>

namespace platform {

// A real-mode address: segment and offset; the linear address is
// segment x 16 + offset.
struct FarPtr {
  uint16_t segment = 0;
  uint16_t offset = 0;
  bool operator==(const FarPtr&) const = default;
};

constexpr uint32_t Linear(FarPtr p) { return p.segment * 16u + p.offset; }
// The far pointer with the largest segment that reaches a linear address
// (offset below 16), as DOS programs normalise pointers.
constexpr FarPtr Normalised(uint32_t linear) {
  return FarPtr{static_cast<uint16_t>(linear >> 4), static_cast<uint16_t>(linear & 0xF)};
}

inline constexpr uint32_t kAddressSpaceBytes = 0x100000;     // 1 MB
inline constexpr uint16_t kConventionalTopSegment = 0xA000;  // 640 KB
inline constexpr uint32_t kParagraph = 16;

// The emulated PC's real-mode memory: 1 MB of bytes, all zero at start.
// Conventional memory (below 640 KB) holds DOS memory blocks; the upper
// area holds the EMS page frame.
// Pre for every access: the range lies inside the 1 MB.
std::span<uint8_t> MemoryAt(uint32_t linear, uint32_t bytes);
inline std::span<uint8_t> MemoryAt(FarPtr p, uint32_t bytes) { return MemoryAt(Linear(p), bytes); }

// The far pointer of an object that lies in the emulated memory.
// Pre: p points into it.
FarPtr FarPtrOf(const void* p);

// Little-endian words and double words of memory, as the 8086 keeps them.
uint16_t PeekWord(uint32_t linear);
void PokeWord(uint32_t linear, uint16_t value);
uint32_t PeekDword(uint32_t linear);
void PokeDword(uint32_t linear, uint32_t value);
// A far pointer as stored in memory: offset word, then segment word.
inline FarPtr PeekFar(uint32_t linear) { return FarPtr{PeekWord(linear + 2), PeekWord(linear)}; }
inline void PokeFar(uint32_t linear, FarPtr p) {
  PokeWord(linear, p.offset);
  PokeWord(linear + 2, p.segment);
}

// DOS memory blocks: each block is preceded by its memory control block
// (the paragraph just below it): signature 'M', or 'Z' for the last block,
// at offset 0; owner PSP at offset 1 (0 = free); size in paragraphs at
// offset 3. The chain covers conventional memory from the first block to
// 640 KB.
namespace dos_memory {

inline constexpr uint16_t kInsufficientMemory = 8;
inline constexpr uint16_t kInvalidBlock = 9;

// Fill byte of memory that a block gives up: it belongs to whoever DOS
// hands it to next (a child program), so nothing the block held can be
// read back from it.
inline constexpr uint8_t kReleasedFill = 0xF6;

// Starts the chain afresh with one block owned by itself (a program's
// block whose PSP is the block's first paragraph) at segment, of the given
// size in paragraphs, and free memory after it up to 640 KB; conventional
// memory is cleared first. Pre: the block and its MCB fit below 640 KB.
void SetUpProgramBlock(uint16_t segment, uint16_t paragraphs);

// INT 21h AH=4Ah: resizes the block at segment (the paragraph after its
// MCB) to paragraphs. A shrink always succeeds and the freed paragraphs
// become a free block; a growth takes free paragraphs that follow the
// block. Returns 0, 8 when not enough memory follows (the size stays), or 9
// when segment is no block. The injected fault "resize" fails the call with
// 8.
uint16_t ResizeBlock(uint16_t segment, uint16_t paragraphs);

// The size in paragraphs that the block's MCB records.
uint16_t BlockSize(uint16_t segment);

}  // namespace dos_memory
}  // namespace platform
