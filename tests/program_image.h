#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "toolkit/integrity_stamp.h"

namespace testing_support {

// The file offset of a section of a program image; throws when it has none.
inline uint64_t SectionOffset(const std::string& image, std::string_view name, uint64_t* size) {
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(image.data()),
                                       image.size());
  uint64_t at = 0;
  std::string error;
  if (!toolkit::FindSection(bytes, name, &at, size, &error)) throw std::runtime_error(error);
  return at;
}

// Changes one byte that the program loads but never reads: the last byte of
// its ABI note (which every C library start file brings). The program still
// runs; only its integrity check can tell.
inline void ChangeALoadedByte(std::string& image) {
  uint64_t size = 0;
  const uint64_t at = SectionOffset(image, ".note.ABI-tag", &size);
  image[at + size - 1] ^= 0x01;
}

}  // namespace testing_support
