#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "formats/short_string.h"

// The plain index file of a database: a bare sequence of 62-byte
// IndexRecords, one per topic, with no header, trailer or signature.
namespace indexrec {

inline constexpr size_t kIndexRecordSize = 62;
inline constexpr size_t kTopicNameLength = 50;
// The largest plain index that the compressed form can describe.
inline constexpr size_t kMaxPlainIndexSize = 65535;
inline constexpr uint16_t kTopicsPerDatabase = 2048;

using TopicNameText = formats::ShortString<kTopicNameLength>;

// One topic of a plain index. The record keeps all 62 bytes as read, so that
// writing it back loses nothing; the named fields are read from and written
// into those bytes. On disk: the TopicName length at 0 and its characters at
// 1..50, bytes 51..58 carried, TopicNumber (16 bits) at 59, byte 61 carried.
class IndexRecord {
 public:
  IndexRecord() = default;
  // Pre: p points at kIndexRecordSize readable bytes.
  static IndexRecord Load(const uint8_t* p);
  // Pre: p points at kIndexRecordSize writable bytes. Writes the 62 bytes.
  void Store(uint8_t* p) const;

  // The name; a length byte above 50 gives the 50 characters.
  TopicNameText TopicName() const;
  // Writes the length and the characters (cut to 50); the name field's bytes
  // after the last character are left as they were.
  void SetTopicName(std::string_view name);
  uint16_t TopicNumber() const;
  void SetTopicNumber(uint16_t number);

  // Bytes 51..54 as one 32-bit value: the compressor's test for an already
  // compressed file only asks whether it is 0.
  uint32_t CarriedWord() const;

  // Sets the name field's bytes after the last character to 0 (nothing when
  // the length byte is 50 or more); every other byte stays.
  void CleanTopicName();

  std::array<uint8_t, kIndexRecordSize>& raw() { return raw_; }
  const std::array<uint8_t, kIndexRecordSize>& raw() const { return raw_; }

  friend bool operator==(const IndexRecord&, const IndexRecord&) = default;

 private:
  std::array<uint8_t, kIndexRecordSize> raw_{};
};

// A plain index's length is a whole number of records (0 included).
constexpr bool IsPlainIndexLength(uint64_t size) { return size % kIndexRecordSize == 0; }

// The records of a file image, in file order; a partial last record is
// ignored (such a file is no plain index, see IsPlainIndexLength).
std::vector<IndexRecord> ParseIndex(std::span<const uint8_t> bytes);
std::vector<uint8_t> SerializeIndex(std::span<const IndexRecord> records);

// (db_number x 2048) + topic_number in 16-bit arithmetic.
constexpr uint16_t MakeTopicKey(uint8_t db_number, uint16_t topic_number) {
  return static_cast<uint16_t>(db_number * kTopicsPerDatabase + topic_number);
}
inline uint16_t MakeTopicKey(uint8_t db_number, const IndexRecord& record) {
  return MakeTopicKey(db_number, record.TopicNumber());
}

}  // namespace indexrec
