#pragma once

#include <cstdint>
#include <span>

#include "platform/memory.h"

// DEQUOMBA, the index decompressor: turns a database's compressed index file
// back into a plain one. The file is replaced only after its whole content
// has been decoded and checked, and the compressed file stays under the
// backup name (".BAK") until the plain file is completely written.
namespace indexpack {

// Files of this length or more are refused (the compressed form of the
// largest plain index is well below it).
inline constexpr uint32_t kMaxCompressedFileSize = 65521;

enum class IndexFileVerdict {
  kDecompress,      // a compressed index: `plain` holds its plain file
  kTooLarge,        // kMaxCompressedFileSize bytes or more
  kHeaderCut,       // the header could not be read whole (a runtime error)
  kNotRecognized,   // the format byte is not 6
  kNoMemory,        // no buffer of PlainSize bytes
  kIncompleteRead,  // fewer stream bytes were read than the length promised
  kAlreadyPlain,    // begins with 6 but is no compressed index, and is a
                    // whole number of records: a plain index
  kDamaged,         // begins with 6, neither a valid stream nor a plain index
};

struct IndexFileDecision {
  IndexFileVerdict verdict = IndexFileVerdict::kNotRecognized;
  // kDecompress only: the PlainSize bytes, every one decoded from the stream.
  platform::HeapBlock plain;
};

// Decides what DEQUOMBA does with an index file, from its length as the
// file system reports it and the bytes reading it gave (at most that many;
// unread when the length is too large). The file is taken as compressed
// only when its first byte is 6, its stream decodes to exactly PlainSize
// bytes with none left over, and PlainSize is a whole number of records.
// Pure: reads nothing but `bytes`, never writes outside the buffer it
// allocates.
IndexFileDecision ExamineIndexFile(uint32_t file_length, std::span<const uint8_t> bytes);

// The whole program. Never returns.
[[noreturn]] void RunDecompressor(int argc, char** argv);

}  // namespace indexpack
