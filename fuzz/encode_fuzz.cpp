// Arbitrary bytes as a plain index (the first kPlainLimit of them): the
// encoder's stream must decode back to the input, and for a short input be
// the straightforward encoder's, byte for byte.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "indexpack/codec.h"
#include "indexpack/plain_encoder.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// The encoded part of an input: long enough for deep trees and a ring that
// fills; an encode costs about its length, and the fuzzer's rate falls with
// it. The straightforward encoder, several times slower, is the reference for
// the inputs up to kReferenceLimit (the unit tests compare long ones).
constexpr size_t kPlainLimit = 1024;
constexpr size_t kReferenceLimit = 256;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> plain(data, size < kPlainLimit ? size : kPlainLimit);
  const std::vector<uint8_t> packed = indexpack::EncodeIndexStream(plain);
  if (plain.size() <= kReferenceLimit) {
    Check(packed == plain_encoder::EncodePlainTree(plain, true));
  }
  static uint8_t back[kPlainLimit];
  const indexpack::DecodeResult round =
      indexpack::DecodeIndexStream(std::span<uint8_t>(back, plain.size()), packed);
  Check(round.produced == plain.size() && !round.overflow);
  Check(std::memcmp(back, plain.data(), plain.size()) == 0);
  return 0;
}
