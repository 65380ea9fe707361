/*
 * ParseIndex cuts a file image into records through Load, and SerializeIndex lays them end to end
 * again through Store. In between, the accessors decode a field from raw_ at each call, so there
 * is no second copy that could fall out of step with the bytes.
 */
#include "indexpack/index_record.h"

#include <algorithm>

#include "formats/little_endian.h"

namespace indexrec {
namespace {

constexpr size_t kTopicNumberOffset = 59;
constexpr size_t kCarriedWordOffset = 51;

}  // namespace

IndexRecord IndexRecord::Load(const uint8_t* p) {
  IndexRecord record;
  std::copy_n(p, kIndexRecordSize, record.raw_.begin());
  return record;
}

void IndexRecord::Store(uint8_t* p) const { std::copy(raw_.begin(), raw_.end(), p); }

TopicNameText IndexRecord::TopicName() const {
  TopicNameText name;
  name.Load(raw_.data());
  return name;
}

void IndexRecord::SetTopicName(std::string_view name) {
  // Without the cut, a longer name would run past byte 50 into the carried bytes.
  const size_t length = std::min(name.size(), kTopicNameLength);
  raw_[0] = static_cast<uint8_t>(length);
  std::copy_n(name.begin(), length, raw_.begin() + 1);
}

uint16_t IndexRecord::TopicNumber() const {
  return formats::LoadU16(raw_.data() + kTopicNumberOffset);
}

void IndexRecord::SetTopicNumber(uint16_t number) {
  formats::StoreU16(raw_.data() + kTopicNumberOffset, number);
}

uint32_t IndexRecord::CarriedWord() const {
  const uint8_t* p = raw_.data() + kCarriedWordOffset;
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void IndexRecord::CleanTopicName() {
  const size_t length = raw_[0];
  // The test keeps the range valid: a length byte of 60 would start the fill at 61, past its end
  // at 51. With length 5, bytes 6 to 50 are cleared.
  if (length < kTopicNameLength)
    std::fill(raw_.begin() + 1 + length, raw_.begin() + 51, uint8_t{0});
}

std::vector<IndexRecord> ParseIndex(std::span<const uint8_t> bytes) {
  std::vector<IndexRecord> records;
  records.reserve(bytes.size() / kIndexRecordSize);
  // With 130 bytes, records are taken at 0 and 62; at 124 a whole one no longer fits.
  for (size_t at = 0; at + kIndexRecordSize <= bytes.size(); at += kIndexRecordSize) {
    records.push_back(IndexRecord::Load(bytes.data() + at));
  }
  return records;
}

std::vector<uint8_t> SerializeIndex(std::span<const IndexRecord> records) {
  std::vector<uint8_t> bytes(records.size() * kIndexRecordSize);
  for (size_t i = 0; i < records.size(); ++i) records[i].Store(bytes.data() + i * kIndexRecordSize);
  return bytes;
}

}  // namespace indexrec
