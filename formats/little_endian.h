#pragma once

#include <cstdint>

namespace formats {

// 16-bit little-endian fields of on-disk records, read and written byte by
// byte. Pre: p points at 2 accessible bytes.
inline uint16_t LoadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline void StoreU16(uint8_t* p, uint16_t value) {
  p[0] = static_cast<uint8_t>(value & 0xFF);
  p[1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace formats
