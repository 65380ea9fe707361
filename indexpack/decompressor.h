#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "indexpack/set_recovery.h"
#include "platform/memory.h"

// DEQUOMBA, the index decompressor: turns a database's compressed index file
// back into a plain one. The file is replaced only after its whole content
// has been decoded and checked; the compressed file stays under the backup
// name (".BAK") while the plain file is written under a temporary name,
// which becomes the index name only when the file is whole on disk.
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
  kAlreadyPlain,    // begins with 6 but is no compressed index to decode,
                    // and reads as a plain index (whole records, every name
                    // of at most 50 characters, every TopicNumber below
                    // 2048) or is a whole stream of a whole-record length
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

// The name a new index file is written under until it is whole: the index
// name with its extension's first character replaced by '#' ("MUSER.IDX"
// gives "MUSER.#DX"), in the same directory.
std::string IndexTemporaryName(std::string_view index_name);

// The whole program, recovering the database's set with recover before
// it opens the index. Never returns.
[[noreturn]] void RunDecompressor(int argc, char** argv, SetRecovery recover);

}  // namespace indexpack
