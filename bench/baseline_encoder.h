#pragma once

#include <cstdint>
#include <span>
#include <vector>

// A straightforward encoder of the compressed index format, written step by
// step after the format's description with no attention to speed: the
// yardstick of the benchmarks and the reference of the encoder's tests.
namespace baseline {

// Encodes `plain` as indexpack::EncodeIndexStream does. With splay false,
// deep insertions are not splayed: the same format, a different stream.
std::vector<uint8_t> EncodeStraightforward(std::span<const uint8_t> plain, bool splay);

}  // namespace baseline
