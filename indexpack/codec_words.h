#pragma once

#include <cstdint>
#include <cstring>

// Word loads and stores at any byte address, for the codec's word-at-a-time
// copies and comparisons (a little-endian machine is assumed).
namespace indexpack::words {

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void Store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, sizeof v); }

inline uint64_t ByteSwap(uint64_t v) { return __builtin_bswap64(v); }

}  // namespace indexpack::words
