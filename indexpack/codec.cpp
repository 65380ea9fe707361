/*
 * Turns the three-byte header of a compressed index into a struct and back, and reads and writes
 * blocks of bytes held in memory.
 */
#include "indexpack/codec.h"

#include <algorithm>
#include <cstddef>

namespace indexpack {

CompressedIndexHeader ParseHeader(const uint8_t* bytes) {
  CompressedIndexHeader header;
  header.FormatByte = bytes[0];
  // Low byte first: 0x34 0x12 reads as 0x1234.
  header.PlainSize = static_cast<uint16_t>(bytes[1] | (bytes[2] << 8));
  return header;
}

void StoreHeader(const CompressedIndexHeader& header, uint8_t* bytes) {
  bytes[0] = header.FormatByte;
  bytes[1] = static_cast<uint8_t>(header.PlainSize & 0xFF);
  bytes[2] = static_cast<uint8_t>(header.PlainSize >> 8);
}

size_t MemorySource::ReadBlock(uint8_t* buf, size_t n) {
  // A read past the end is cut short, and returns 0 once nothing remains.
  const size_t count = std::min(n, remaining());
  std::copy_n(bytes_.data() + position_, count, buf);
  position_ += count;
  return count;
}

void VectorSink::WriteBlock(const uint8_t* data, size_t n) {
  bytes_.insert(bytes_.end(), data, data + n);
}

}  // namespace indexpack
