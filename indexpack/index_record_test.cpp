/*
 * Pins the byte layout of a plain index record and the arithmetic around it. The record tests load
 * a known 62-byte pattern, change one field and compare the raw bytes, so that a setter writing
 * outside its field is caught. The remaining tests cover the file length rule, the round trip
 * between records and file image, and topic keys up to the 16-bit limit.
 */
#include "indexpack/index_record.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

namespace indexrec {
namespace {

// 62 distinct bytes, so that any byte moved or dropped shows.
std::vector<uint8_t> DistinctBytes() {
  std::vector<uint8_t> bytes(kIndexRecordSize);
  // The values run from 0x80 to 0xBD without wrapping. Byte 0 is then 128, a length above 50, so
  // tests that read the name set it first.
  std::iota(bytes.begin(), bytes.end(), uint8_t{0x80});
  return bytes;
}

IndexRecord RecordNamed(std::string_view name, uint8_t padding) {
  // The padding also fills the carried bytes and TopicNumber, so with 'q' the number reads 0x7171
  // until a test sets it.
  std::vector<uint8_t> bytes(kIndexRecordSize, padding);
  IndexRecord record = IndexRecord::Load(bytes.data());
  record.SetTopicName(name);
  return record;
}

TEST(IndexRecordTest, StoreGivesBackEveryByteLoaded) {
  const std::vector<uint8_t> bytes = DistinctBytes();
  const IndexRecord record = IndexRecord::Load(bytes.data());
  std::vector<uint8_t> out(kIndexRecordSize);
  record.Store(out.data());
  EXPECT_EQ(out, bytes);
}

TEST(IndexRecordTest, FieldsAtTheirOffsets) {
  std::vector<uint8_t> bytes = DistinctBytes();
  bytes[0] = 5;
  std::copy_n("Fangs", 5, bytes.begin() + 1);
  bytes[51] = 0x78, bytes[52] = 0x56, bytes[53] = 0x34, bytes[54] = 0x12;
  bytes[59] = 0x11, bytes[60] = 0x02;
  const IndexRecord record = IndexRecord::Load(bytes.data());
  EXPECT_EQ(record.TopicName(), "Fangs");
  EXPECT_EQ(record.TopicNumber(), 0x0211);
  EXPECT_EQ(record.CarriedWord(), 0x12345678u);
}

TEST(IndexRecordTest, NameLengthIsCutToFiftyAndPaddingIsNoPartOfTheName) {
  IndexRecord record = RecordNamed(std::string(50, 'N'), 'x');
  EXPECT_EQ(record.TopicName().str(), std::string(50, 'N'));
  // Byte 51 still holds the padding 'x', so a name read past its field would show it.
  record.raw()[0] = 255;
  EXPECT_EQ(record.TopicName().str(), std::string(50, 'N')) << "byte 51 is no character";
  record.SetTopicName("Imp");
  EXPECT_EQ(record.TopicName(), "Imp");
  // "Imp" takes bytes 1..3, which makes byte 4 the first one left from the old name.
  EXPECT_EQ(record.raw()[4], 'N') << "bytes after a shorter name stay as they were";
}

TEST(IndexRecordTest, SettersTouchOnlyTheirBytes) {
  const std::vector<uint8_t> bytes = DistinctBytes();
  IndexRecord record = IndexRecord::Load(bytes.data());
  record.SetTopicNumber(0xBEEF);
  // Ten characters too many: without the cut they would overwrite bytes 51..60, which are expected
  // to keep their pattern or the new TopicNumber.
  record.SetTopicName(std::string(60, 'L'));
  std::vector<uint8_t> expected = bytes;
  expected[0] = 50;
  std::fill(expected.begin() + 1, expected.begin() + 51, uint8_t{'L'});
  expected[59] = 0xEF, expected[60] = 0xBE;
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), record.raw().begin()));
}

TEST(IndexRecordTest, CleaningZeroesOnlyTheNameFieldAfterTheName) {
  struct Case {
    uint8_t length;
    size_t first_zero;  // 0 when nothing is cleared
  };
  // Both sides of the limit: length 49 clears byte 50 alone, while 50 and above clear nothing.
  const Case cases[] = {{0, 1}, {10, 11}, {49, 50}, {50, 0}, {51, 0}, {255, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.length));
    const std::vector<uint8_t> bytes(kIndexRecordSize, 0xEE);
    IndexRecord record = IndexRecord::Load(bytes.data());
    record.raw()[0] = c.length;
    record.CleanTopicName();
    for (size_t i = 1; i < kIndexRecordSize; ++i) {
      const bool cleared = c.first_zero != 0 && i >= c.first_zero && i <= 50;
      EXPECT_EQ(record.raw()[i], cleared ? 0 : 0xEE) << "byte " << i;
    }
    EXPECT_EQ(record.raw()[0], c.length);
  }
}

TEST(PlainIndexTest, LengthMustBeAWholeNumberOfRecords) {
  // 65534 is 1057 x 62, the largest whole-record length within 16 bits.
  const std::pair<uint64_t, bool> cases[] = {{0, true},   {61, false},   {62, true},    {63, false},
                                             {124, true}, {65534, true}, {65535, false}};
  for (const auto& [size, plain] : cases) EXPECT_EQ(IsPlainIndexLength(size), plain) << size;
}

TEST(PlainIndexTest, ParsesRecordsInFileOrderAndRoundTrips) {
  std::vector<IndexRecord> records = {RecordNamed("Owlbear", 0), RecordNamed("Ghoul", 'q')};
  // The numbers descend in file order, so a parser that sorted by TopicNumber would fail the
  // comparison.
  records[0].SetTopicNumber(1);
  records[1].SetTopicNumber(0);
  std::vector<uint8_t> bytes = SerializeIndex(records);
  ASSERT_EQ(bytes.size(), 124u);
  EXPECT_EQ(ParseIndex(bytes), records);
  bytes.push_back(0);
  EXPECT_EQ(ParseIndex(bytes), records) << "a partial last record is ignored";
  EXPECT_TRUE(ParseIndex({}).empty());
}

TEST(TopicKeyTest, DbNumberTimes2048PlusTopicNumber) {
  EXPECT_EQ(MakeTopicKey(3, 17), 6161);
  EXPECT_EQ(MakeTopicKey(1, 0), 2048);
  EXPECT_EQ(MakeTopicKey(0, 0), 0);
  // 31 x 2048 + 2047 is the highest key that 16 bits hold.
  EXPECT_EQ(MakeTopicKey(31, 2047), 65535);
  IndexRecord record;
  record.SetTopicNumber(17);
  EXPECT_EQ(MakeTopicKey(3, record), 6161);
}

}  // namespace
}  // namespace indexrec
