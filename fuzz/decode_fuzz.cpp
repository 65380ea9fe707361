// Arbitrary bytes as a compressed index: the first two bytes are taken as
// PlainSize (little-endian), the rest as the stream. The stream is decoded
// into a buffer of exactly PlainSize bytes, so that a write past it is
// caught, from memory and through a source of small blocks, which must agree.
// The encoder's round trip has a target of its own (encode_fuzz).

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include <sanitizer/asan_interface.h>

#include "fuzz/fuzz_target.h"
#include "indexpack/codec.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// Hands out the stream in blocks of at most `chunk` bytes, never more than
// the reader asked for.
class ChunkedSource final : public indexpack::ByteSource {
 public:
  ChunkedSource(std::span<const uint8_t> bytes, size_t chunk) : bytes_(bytes), chunk_(chunk) {}
  size_t ReadBlock(uint8_t* buf, size_t n) override {
    Check(n == indexpack::kBlockSize);
    size_t count = bytes_.size() - at_;
    if (count > chunk_) count = chunk_;
    if (count > n) count = n;
    for (size_t k = 0; k < count; ++k) buf[k] = bytes_[at_ + k];
    at_ += count;
    return count;
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t chunk_;
  size_t at_ = 0;
};

// Room for any PlainSize, zeroed and handed out with exactly the bytes asked
// for: the rest is poisoned for AddressSanitizer, so that a write past the
// end is caught as in a block of its own size, without a fresh block (and
// its page faults) for every input.
class PlainBuffer {
 public:
  static constexpr size_t kBytes = 65536;
  std::span<uint8_t> Take(size_t size) {
    ASAN_UNPOISON_MEMORY_REGION(block_, kBytes);
    std::memset(block_, 0, size);
    ASAN_POISON_MEMORY_REGION(block_ + size, kBytes - size);
    return {block_, size};
  }

 private:
  alignas(8) uint8_t block_[kBytes];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t plain_size = data[0] | (data[1] << 8);
  const std::span<const uint8_t> stream(data + 2, size - 2);

  static PlainBuffer first;
  const std::span<uint8_t> output = first.Take(plain_size);
  const indexpack::DecodeResult result = indexpack::DecodeIndexStream(output, stream);
  Check(result.stream_bytes == static_cast<uint16_t>(stream.size()));
  Check(result.produced <= plain_size);
  Check(!result.overflow || result.produced == plain_size);
  // What the decoder did not produce is still zero (compared by the C
  // library: a loop here would trace each of up to 65,535 bytes).
  static const uint8_t kZeros[PlainBuffer::kBytes] = {};
  Check(std::memcmp(output.data() + result.produced, kZeros, plain_size - result.produced) == 0);

  // The same through a source, in blocks whose size the stream picks.
  static PlainBuffer second;
  const std::span<uint8_t> again = second.Take(plain_size);
  ChunkedSource source(stream, 1 + (stream.empty() ? 0 : stream[0] % 64) * 37);
  Check(indexpack::DecodeIndexStream(again, source) == result);
  Check(std::memcmp(again.data(), output.data(), plain_size) == 0);
  return 0;
}
