/*
 * Lays texts end to end before a fixed trailer, and splits such a file again by the places its
 * index records give. Both directions share one little-endian 32-bit form. The reader accepts a
 * file only if the records cover the text area in order, without gap or overlap.
 */
#include "kaldrix/data_file.h"

#include <algorithm>
#include <string_view>

namespace kaldrix {
namespace {

constexpr std::string_view kMark = "QBTEXTS\x1A";

void StoreU32(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t LoadU32(const uint8_t* p) {
  // The top byte is widened to unsigned before its shift, as a value of 128 or more would reach
  // the sign bit of an int.
  return static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16)) |
         (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

DataFileImage MakeDataFile(std::span<const std::string> texts) {
  DataFileImage image;
  size_t total = 0;
  for (const std::string& t : texts) total += t.size();
  image.bytes.reserve(total + kDataTrailerSize);
  for (const std::string& t : texts) {
    image.spans.push_back(
        {static_cast<uint32_t>(image.bytes.size()), static_cast<uint32_t>(t.size())});
    image.bytes.insert(image.bytes.end(), t.begin(), t.end());
  }
  uint8_t trailer[kDataTrailerSize];
  std::copy(kMark.begin(), kMark.end(), trailer);
  StoreU32(trailer + 8, static_cast<uint32_t>(texts.size()));
  StoreU32(trailer + 12, static_cast<uint32_t>(total));
  image.bytes.insert(image.bytes.end(), trailer, trailer + kDataTrailerSize);
  return image;
}

std::optional<std::vector<std::string>> ReadDataFileTexts(
    std::span<const uint8_t> data_file, std::span<const indexrec::IndexRecord> records) {
  if (data_file.size() < kDataTrailerSize) return std::nullopt;
  const size_t total = data_file.size() - kDataTrailerSize;
  const uint8_t* trailer = data_file.data() + total;
  if (!std::equal(kMark.begin(), kMark.end(), trailer) || LoadU32(trailer + 8) != records.size() ||
      LoadU32(trailer + 12) != total) {
    return std::nullopt;
  }
  std::vector<std::string> texts;
  size_t next = 0;
  for (const indexrec::IndexRecord& r : records) {
    const uint32_t offset = LoadU32(r.raw().data() + kTextOffsetField);
    const uint32_t length = LoadU32(r.raw().data() + kTextLengthField);
    // next never exceeds total, so the subtraction cannot wrap as offset + length could: with
    // total 10 and next 7, a length of 4 is refused.
    if (offset != next || length > total - next || r.raw()[61] != 0) return std::nullopt;
    texts.emplace_back(data_file.begin() + offset, data_file.begin() + offset + length);
    next += length;
  }
  // Bytes left over after the last text also mean another layout.
  if (next != total) return std::nullopt;
  return texts;
}

}  // namespace kaldrix
