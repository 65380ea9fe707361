#pragma once

#include <cstdint>
#include <span>
#include <vector>

// A plain binary-tree encoder of the compressed index format, written step
// by step after the format's description with no attention to speed: the
// reference of the encoder's tests and fuzz target, and (without the splay
// step, as the textbook tree coder of the same window) a yardstick of the
// benchmarks. Not part of the programs.
namespace plain_encoder {

// Encodes `plain` as indexpack::EncodeIndexStream does. With splay false,
// deep insertions are not splayed: the same format, a different stream.
std::vector<uint8_t> EncodePlainTree(std::span<const uint8_t> plain, bool splay);

}  // namespace plain_encoder
