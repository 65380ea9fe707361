#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace toolkit {

// The trailer the build appends to every program: 8 magic bytes, then the
// 64-bit FNV-1a checksum (little-endian) of every byte before the trailer.
inline constexpr size_t kStampSize = 16;
inline constexpr uint8_t kStampMagic[8] = {'Q', 'B', 'S', 'T', 'A', 'M', 'P', 1};

uint64_t ImageChecksum(const uint8_t* data, size_t size);
// Appends the trailer, or refreshes it when the image already ends in one.
void StampImage(std::vector<uint8_t>& image);
// True when the image ends in a trailer whose checksum matches.
bool StampValid(const std::vector<uint8_t>& image);

}  // namespace toolkit
