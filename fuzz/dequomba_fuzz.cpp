// Arbitrary bytes as the whole content of an index file, through the
// decompressor's input path: the length limit, the format byte, the header
// and the stream. The plain buffer is a heap block of exactly PlainSize
// bytes, so a write past it is caught. The same bytes are also examined as
// a file that claimed to be longer than what could be read, and as one too
// large to be read at all.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "indexpack/codec.h"
#include "indexpack/decompressor.h"

namespace {

using indexpack::IndexFileVerdict;

void Check(bool ok) {
  if (!ok) std::abort();
}

void Examine(uint32_t length, std::span<const uint8_t> bytes) {
  const indexpack::IndexFileDecision d = indexpack::ExamineIndexFile(length, bytes);
  switch (d.verdict) {
    case IndexFileVerdict::kDecompress: {
      Check(length == bytes.size());
      Check(bytes[0] == indexpack::kCompressedFormat);
      const indexpack::CompressedIndexHeader header = indexpack::ParseHeader(bytes.data());
      Check(d.plain.size() == header.PlainSize);
      Check(d.plain.size() % 62 == 0);
      // The plain bytes are what the stream decodes to.
      std::vector<uint8_t> again(d.plain.size());
      const auto result =
          indexpack::DecodeIndexStream(again, bytes.subspan(indexpack::kHeaderSize));
      Check(result.produced == again.size() && !result.overflow);
      Check(std::equal(again.begin(), again.end(), d.plain.data()));
      break;
    }
    case IndexFileVerdict::kTooLarge:
      Check(length >= indexpack::kMaxCompressedFileSize);
      break;
    case IndexFileVerdict::kNotRecognized:
      Check(!bytes.empty() && bytes[0] != indexpack::kCompressedFormat);
      break;
    case IndexFileVerdict::kAlreadyPlain:
      Check(length % 62 == 0 && bytes[0] == indexpack::kCompressedFormat);
      break;
    case IndexFileVerdict::kIncompleteRead:
      Check(bytes.size() < length);
      break;
    case IndexFileVerdict::kHeaderCut:
      Check(bytes.size() < indexpack::kHeaderSize);
      break;
    case IndexFileVerdict::kDamaged:
    case IndexFileVerdict::kNoMemory:
      Check(!d.plain);
      break;
  }
  if (d.verdict != IndexFileVerdict::kDecompress) Check(!d.plain);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= indexpack::kMaxCompressedFileSize) return 0;
  const std::span<const uint8_t> bytes(data, size);
  const auto length = static_cast<uint32_t>(size);
  Examine(length, bytes);
  if (size > 0) Examine(length + 1 + data[size - 1] % 7, bytes);
  Examine(indexpack::kMaxCompressedFileSize + length, bytes);
  return 0;
}
