// Arbitrary bytes as a compressed index: the first two bytes are taken as
// PlainSize (little-endian), the rest as the stream. The stream is decoded
// into a heap buffer of exactly PlainSize bytes, so that a write past it is
// caught, from memory and through a source of small blocks. What a small
// stream decodes to, and the input itself taken as a plain file, are then
// encoded, checked against the straightforward encoder, and decoded back.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "indexpack/codec.h"
#include "indexpack/plain_encoder.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// Hands out the stream in blocks of at most `chunk` bytes.
class ChunkedSource final : public indexpack::ByteSource {
 public:
  ChunkedSource(std::span<const uint8_t> bytes, size_t chunk) : bytes_(bytes), chunk_(chunk) {}
  size_t ReadBlock(uint8_t* buf, size_t n) override {
    Check(n == indexpack::kBlockSize);
    size_t count = bytes_.size() - at_;
    if (count > chunk_) count = chunk_;
    for (size_t k = 0; k < count; ++k) buf[k] = bytes_[at_ + k];
    at_ += count;
    return count;
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t chunk_;
  size_t at_ = 0;
};

constexpr size_t kRoundTripLimit = 1024;

void CheckRoundTrip(std::span<const uint8_t> plain) {
  const std::vector<uint8_t> packed = indexpack::EncodeIndexStream(plain);
  Check(packed == plain_encoder::EncodePlainTree(plain, true));
  auto back = std::make_unique<uint8_t[]>(plain.size());
  const indexpack::DecodeResult round =
      indexpack::DecodeIndexStream(std::span<uint8_t>(back.get(), plain.size()), packed);
  Check(round.produced == plain.size() && !round.overflow);
  Check(std::memcmp(back.get(), plain.data(), plain.size()) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t plain_size = data[0] | (data[1] << 8);
  const std::span<const uint8_t> stream(data + 2, size - 2);

  auto output = std::make_unique<uint8_t[]>(plain_size);
  const indexpack::DecodeResult result =
      indexpack::DecodeIndexStream(std::span<uint8_t>(output.get(), plain_size), stream);
  Check(result.stream_bytes == static_cast<uint16_t>(stream.size()));
  Check(result.produced <= plain_size);
  Check(!result.overflow || result.produced == plain_size);
  for (size_t k = result.produced; k < plain_size; ++k) Check(output[k] == 0);

  // The same through a source, in blocks whose size the stream picks.
  auto again = std::make_unique<uint8_t[]>(plain_size);
  ChunkedSource source(stream, 1 + (stream.empty() ? 0 : stream[0] % 64) * 37);
  Check(indexpack::DecodeIndexStream(std::span<uint8_t>(again.get(), plain_size), source) ==
        result);
  Check(std::memcmp(again.get(), output.get(), plain_size) == 0);

  if (result.produced <= kRoundTripLimit) CheckRoundTrip({output.get(), result.produced});
  if (size <= 4 * kRoundTripLimit) CheckRoundTrip({data, size});
  return 0;
}
