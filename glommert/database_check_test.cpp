/*
 * Checks the examination of databases, and the comparison of merged pairs, on files built in
 * memory. The fixtures come from the same encoders and serializers the program uses, and most
 * tests then change a few bytes of a sound database at fixed offsets and look for the finding this
 * should cause. Those offsets follow the record layouts, 62 bytes for a topic, 57 for a keyword
 * and 4 for a reference, so a change of layout or of the fixture's contents means working them out
 * again.
 */
#include "glommert/database_check.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "indexpack/codec.h"
#include "indexpack/index_record.h"
#include "keywords/keyword_files.h"

namespace glommert {
namespace {

using Bytes = std::vector<uint8_t>;
// Ref builds its keys with this number, so examining a fixture under another one would turn its
// references into notes about missing topics.
constexpr uint8_t kDb = 3;

// Printed when an expectation fails, so that the log shows what was really found.
std::string Describe(const DatabaseReport& report) {
  std::string out;
  for (const Finding& f : report.problems) out += "problem " + f.file + ": " + f.text + "\n";
  for (const Finding& f : report.notes) out += "note " + f.file + ": " + f.text + "\n";
  return out;
}

// The file must match exactly but the text only in part, so a test can pin the telling words and
// leave the rest of a message free.
bool Mentions(const std::vector<Finding>& findings, const std::string& file,
              const std::string& text) {
  for (const Finding& f : findings) {
    if (f.file == file && f.text.find(text) != std::string::npos) return true;
  }
  return false;
}

// Records keep the order of the list, so the third pair becomes record 3 and starts at byte 124.
Bytes Index(const std::vector<std::pair<std::string, uint16_t>>& topics) {
  std::vector<indexrec::IndexRecord> records;
  for (const auto& [name, number] : topics) {
    indexrec::IndexRecord r;
    r.SetTopicName(name);
    r.SetTopicNumber(number);
    records.push_back(r);
  }
  return indexrec::SerializeIndex(records);
}

// The header stores the plain size in 16 bits, so plain must stay within 65535 bytes.
Bytes Compressed(const Bytes& plain) {
  Bytes file(indexpack::kHeaderSize);
  indexpack::StoreHeader({indexpack::kCompressedFormat, static_cast<uint16_t>(plain.size())},
                         file.data());
  const Bytes stream = indexpack::EncodeIndexStream(plain);
  file.insert(file.end(), stream.begin(), stream.end());
  return file;
}

// The TopicTag is 1 for every topic, which keeps the references to one topic in agreement, as the
// check demands.
keywords::KeywordReference Ref(uint16_t topic, keywords::FrequencyCode code) {
  return {keywords::MakeTopicKey(kDb, topic), keywords::MakeReferenceInfo(0, 1, code)};
}

// A sound database: three topics, three keywords, five references.
DatabaseFiles SoundDatabase() {
  using keywords::FrequencyCode;
  DatabaseFiles files;
  files.base_name = "MUSER.";
  // Topic 2 has a name of exactly 50 characters, the longest allowed, and is the one that no
  // reference names.
  files.idx = Index({{"FIREBALL", 0}, {"SLEEP", 1}, {std::string(50, 'X'), 2}});
  // In file order the references are 1 and 2 for COLD, 3 for FIRE, and 4 and 5 for MIND. The
  // damage cases count on this: reference 3, for instance, begins at byte 8 of the .KDT.
  const std::vector<keywords::KeywordEntry> entries = {
      {"COLD", {Ref(0, FrequencyCode::kCommon), Ref(1, FrequencyCode::kRare)}},
      {"FIRE", {Ref(0, FrequencyCode::kCommon)}},
      {"MIND", {Ref(1, FrequencyCode::kUncommon), Ref(1, FrequencyCode::kVeryRare)}},
  };
  keywords::PairImages pair = keywords::BuildPair(entries);
  files.kdx = pair.kdx;
  files.kdt = pair.kdt;
  return files;
}

// Stores the low byte first, as the files do: 2048 becomes 0x00, 0x08.
void SetU16(Bytes& bytes, size_t at, uint16_t value) {
  bytes[at] = static_cast<uint8_t>(value & 0xFF);
  bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

TEST(ExamineDatabase, GivesTheStatisticsOfASoundDatabase) {
  const DatabaseReport report = ExamineDatabase(SoundDatabase(), kDb);
  EXPECT_TRUE(report.sound()) << Describe(report);
  EXPECT_TRUE(report.notes.empty()) << Describe(report);
  EXPECT_FALSE(report.index.compressed);
  EXPECT_EQ(report.index.topics, 3u);
  EXPECT_EQ(report.index.lowest_topic, 0);
  EXPECT_EQ(report.index.highest_topic, 2);
  EXPECT_EQ(report.index.full_names, 1u);
  ASSERT_TRUE(report.index.quomba_size.has_value());
  // Only an upper bound is tested, 186 bytes, so the test does not depend on the exact output of
  // the encoder.
  EXPECT_LT(*report.index.quomba_size, 3 * indexrec::kIndexRecordSize);
  EXPECT_EQ(report.pair.keywords, 3u);
  EXPECT_EQ(report.pair.references, 5u);
  EXPECT_EQ(report.pair.least_per_keyword, 1u);
  EXPECT_EQ(report.pair.most_per_keyword, 2u);
  EXPECT_DOUBLE_EQ(report.pair.mean_per_keyword, 5.0 / 3.0);
  // In the order common, uncommon, rare, very rare: the two common references are COLD and FIRE to
  // topic 0.
  EXPECT_EQ(report.pair.ratings, (std::array<size_t, 4>{2, 1, 1, 1}));
  // An optional without a value is not equal to 0, so this also proves that the matching was done.
  EXPECT_EQ(report.pair.references_to_missing_topics, 0u);
  EXPECT_EQ(report.pair.topics_without_references, 1u);  // topic 2
}

TEST(ExamineDatabase, ReadsACompressedIndexDecodedWhole) {
  DatabaseFiles files = SoundDatabase();
  // The same index as before, so the facts about its topics must not change; only the size QUOMBA
  // would write is no longer given.
  files.idx = Compressed(*files.idx);
  const DatabaseReport report = ExamineDatabase(files, kDb);
  EXPECT_TRUE(report.sound()) << Describe(report);
  EXPECT_TRUE(report.index.compressed);
  EXPECT_EQ(report.index.plain_size, 3 * indexrec::kIndexRecordSize);
  EXPECT_EQ(report.index.topics, 3u);
  EXPECT_FALSE(report.index.quomba_size.has_value());
}

// One fixture per broken rule: the problem is named with its file and
// record number.
TEST(ExamineDatabase, NamesEachBrokenRuleWithItsRecord) {
  // Offsets used below: a .KDX record has its length at 0, text from 1, KeywordNumber at 51, first
  // reference at 53 and reference count at 55. A .KDT record has the TopicKey at 0 and the info at
  // 2, and an index record has the name length at 0 and the TopicNumber at 59.
  const struct Case {
    const char* name;
    // Receives a fresh sound database to change in place, so one case cannot affect the next.
    std::function<void(DatabaseFiles&)> damage;
    const char* file;
    const char* text;
  } kCases[] = {
      {"keyword not upper case", [](DatabaseFiles& f) { (*f.kdx)[57 + 1] = 'f'; }, "MUSER.KDX",
       "keyword 2 \"fIRE\" is not upper case"},
      {"wrong KeywordNumber", [](DatabaseFiles& f) { SetU16(*f.kdx, 57 * 2 + 51, 7); }, "MUSER.KDX",
       "keyword 3 \"MIND\" has KeywordNumber 7, expected 3"},
      {"runs out of order",
       [](DatabaseFiles& f) {
         // The counts of 2 are left alone, so moving the starts is enough to swap the two runs.
         SetU16(*f.kdx, 53, 4);           // COLD claims references 4-5
         SetU16(*f.kdx, 57 * 2 + 53, 1);  // MIND claims 1-2
       },
       "MUSER.KDX", "keyword 1 \"COLD\" starts its run at reference 4, expected 1"},
      {"keyword without reference",
       [](DatabaseFiles& f) {
         // The reference itself, bytes 8 to 11, is removed as well and MIND's run moves up from 4
         // to 3, so the runs still join without a gap and cover the four references left.
         SetU16(*f.kdx, 57 + 55, 0);
         f.kdt->erase(f.kdt->begin() + 8, f.kdt->begin() + 12);
         SetU16(*f.kdx, 57 * 2 + 53, 3);
       },
       "MUSER.KDX", "keyword 2 \"FIRE\" has no reference"},
      {"reference naming another keyword", [](DatabaseFiles& f) { (*f.kdt)[4 + 2] = 3; },
       "MUSER.KDT", "reference 2 names keyword 3"},
      {"bits 14-15 set", [](DatabaseFiles& f) { (*f.kdt)[3] |= 0x40; }, "MUSER.KDT",
       "reference 1 has bits 14-15 set"},
      {"two TopicTags for a topic", [](DatabaseFiles& f) { (*f.kdt)[8 + 3] |= 0x05; }, "MUSER.KDT",
       "reference 3 gives topic key"},
      {"references beyond the runs", [](DatabaseFiles& f) { f.kdt->insert(f.kdt->end(), 4, 0); },
       "MUSER.KDT", "the .KDT holds 6"},
      {"partial .KDT record", [](DatabaseFiles& f) { f.kdt->push_back(0); }, "MUSER.KDT",
       "the .KDT is 21 bytes long"},
      {"partial .KDX record", [](DatabaseFiles& f) { f.kdx->push_back(0); }, "MUSER.KDX",
       "the .KDX is 172 bytes long"},
      {"keyword length above 50", [](DatabaseFiles& f) { (*f.kdx)[0] = 60; }, "MUSER.KDX",
       "keyword 1 has length 60"},
      {"more than 255 keywords",
       [](DatabaseFiles& f) {
         // One more than the limit. Numbering from 1000 gives every keyword four digits, K1000 to
         // K1255, so they are in sorted order as text.
         std::vector<keywords::KeywordEntry> many(256);
         for (size_t i = 0; i < many.size(); ++i) {
           many[i].keyword = "K" + std::to_string(1000 + i);
           many[i].refs = {Ref(0, keywords::FrequencyCode::kCommon)};
         }
         const keywords::PairImages pair = keywords::BuildPair(many);
         f.kdx = pair.kdx;
         f.kdt = pair.kdt;
       },
       "MUSER.KDX", "more than 255"},
      {"index not whole records", [](DatabaseFiles& f) { f.idx->push_back(0); }, "MUSER.IDX",
       "187 bytes, not a whole number of 62-byte records"},
      {"topic name longer than 50", [](DatabaseFiles& f) { (*f.idx)[62] = 51; }, "MUSER.IDX",
       "record 2 has a TopicName length of 51"},
      {"TopicNumber above 2047", [](DatabaseFiles& f) { SetU16(*f.idx, 62 * 2 + 59, 2048); },
       "MUSER.IDX", "record 3 has TopicNumber 2048"},
      {"compressed stream too short",
       [](DatabaseFiles& f) {
         *f.idx = Compressed(*f.idx);
         // The bytes come off the end of the stream while the header still promises 186, so
         // decoding falls short.
         f.idx->resize(f.idx->size() - 6);
       },
       "MUSER.IDX", "bytes, not the 186 bytes its header gives"},
      {"compressed stream too long",
       [](DatabaseFiles& f) {
         *f.idx = Compressed(*f.idx);
         // Bytes 1 and 2 of the header hold the plain size. 124 is two whole records, so the size
         // itself is acceptable and the stream is what runs over.
         SetU16(*f.idx, 1, 124);
       },
       "MUSER.IDX", "decodes to more than the 124 bytes"},
      {"compressed plain size not whole records",
       [](DatabaseFiles& f) {
         // The extra byte is added before compression, so the stream decodes to exactly the 187
         // bytes promised and only the record size is broken.
         f.idx->push_back('!');
         *f.idx = Compressed(*f.idx);
       },
       "MUSER.IDX", "plain size of 187 bytes, not a whole number"},
      {"compressed header cut",
       [](DatabaseFiles& f) {
         *f.idx = {6, 0};
       },
       "MUSER.IDX", "shorter than its header"},
      {"index missing", [](DatabaseFiles& f) { f.idx.reset(); }, "MUSER.IDX", "missing"},
      {"keyword references missing", [](DatabaseFiles& f) { f.kdt.reset(); }, "MUSER.KDT",
       "missing"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    DatabaseFiles files = SoundDatabase();
    c.damage(files);
    const DatabaseReport report = ExamineDatabase(files, kDb);
    EXPECT_TRUE(Mentions(report.problems, c.file, c.text)) << Describe(report);
    // CheckDatabase must give the same findings in the same order, not just agree that there are
    // some.
    EXPECT_EQ(CheckDatabase(files, kDb), report.problems);
  }
}

// A fault is reported once, at the record that is wrong and with its file:
// a wrong KeywordNumber is no fault of the references of its run, and a line
// that sums up references is about the .KDT.
TEST(ExamineDatabase, ReportsAFaultOnceWithItsFile) {
  DatabaseFiles number = SoundDatabase();
  SetU16(*number.kdx, 57 + 51, 9);
  // Compares the whole list, so a second finding caused by the same wrong number would fail the
  // test.
  EXPECT_EQ(
      ExamineDatabase(number, kDb).problems,
      (std::vector<Finding>{{"MUSER.KDX", "keyword 2 \"FIRE\" has KeywordNumber 9, expected 2"}}));

  DatabaseFiles many;
  many.base_name = "MUSER.";
  many.idx = Index({{"FIREBALL", 0}});
  const keywords::PairImages pair = keywords::BuildPair(std::vector<keywords::KeywordEntry>{
      {"COLD",
       std::vector<keywords::KeywordReference>(8, Ref(0, keywords::FrequencyCode::kCommon))}});
  many.kdx = pair.kdx;
  many.kdt = pair.kdt;
  // Sets the keyword number in the low byte of each info to 2, though the pair has just keyword 1.
  for (size_t r = 0; r < 8; ++r) (*many.kdt)[r * 4 + 2] = 2;
  const std::vector<Finding> problems = ExamineDatabase(many, kDb).problems;
  // Eight faults of one kind give five lines and a summary for the other three.
  ASSERT_EQ(problems.size(), 6u);
  for (const Finding& f : problems) EXPECT_EQ(f.file, "MUSER.KDT") << f.text;
  EXPECT_EQ(problems.back().text, "... and 3 more: references naming another keyword");
}

TEST(ExamineDatabase, TakesEmptyFilesAsAnEmptyDatabase) {
  // Two forms of empty: a file of no bytes, which is read as plain, and a compressed file whose
  // header gives a plain size of 0.
  for (const Bytes& idx : {Bytes{}, Compressed(Bytes{})}) {
    SCOPED_TRACE(idx.size());
    DatabaseFiles files;
    files.base_name = "EMPTY.";
    files.idx = idx;
    files.kdx = Bytes{};
    files.kdt = Bytes{};
    const DatabaseReport report = ExamineDatabase(files, kDb);
    EXPECT_TRUE(report.sound()) << Describe(report);
    EXPECT_TRUE(report.index.readable);
    EXPECT_EQ(report.index.compressed, !idx.empty());
    EXPECT_EQ(report.index.topics, 0u);
    EXPECT_EQ(report.pair.keywords, 0u);
    EXPECT_EQ(report.pair.topics_without_references, 0u);
  }
}

TEST(ExamineDatabase, NotesWhatBreaksNoRule) {
  DatabaseFiles files = SoundDatabase();
  SetU16(*files.idx, 62 * 2 + 59, 1);  // the third topic repeats number 1
  (*files.kdt)[1] = 0x40;              // reference 1 names database 8's topic 0
  // The byte set above turns reference 1's key from 6144 into 16384, which is 8 * 2048 + 0.
  // Neither change breaks a format rule, so both must appear as notes and leave the database
  // sound.
  const DatabaseReport report = ExamineDatabase(files, kDb);
  EXPECT_TRUE(report.sound()) << Describe(report);
  EXPECT_TRUE(Mentions(report.notes, "MUSER.IDX", "record 3 repeats TopicNumber 1 of record 2"))
      << Describe(report);
  EXPECT_TRUE(Mentions(report.notes, "MUSER.KDT", "reference 1 names topic key 16384 (database 8"))
      << Describe(report);
  EXPECT_EQ(report.index.repeated_numbers, 1u);
  EXPECT_EQ(report.pair.references_to_missing_topics, 1u);
}

TEST(ExamineDatabase, SumsUpManyFindingsOfOneKind) {
  DatabaseFiles files = SoundDatabase();
  // The first byte becomes 55, not the format byte, so the 1240 bytes are read as 20 plain
  // records.
  files.idx = Bytes(62 * 20, 0);
  for (size_t r = 0; r < 20; ++r) (*files.idx)[r * 62] = 55;
  const DatabaseReport report = ExamineDatabase(files, kDb);
  EXPECT_TRUE(Mentions(report.problems, "MUSER.IDX", "... and 15 more: names longer than 50"))
      << Describe(report);
  // The zeroed records all have TopicNumber 0, so 19 of them are repeats as well. That makes 6
  // lines for the names, 6 for the repeats and 3 for the references to topic 1, which is gone: 15
  // in all.
  EXPECT_LT(report.problems.size() + report.notes.size(), 16u) << Describe(report);
}

TEST(CompareMergedPair, FindsAMergedPairThatDisagreesWithItsDatabases) {
  using keywords::FrequencyCode;
  // Stands for database 3, and b for database 4. Both have COLD, so the merged pair has to hold
  // that keyword once with a reference from each.
  const keywords::PairImages a = keywords::BuildPair(std::vector<keywords::KeywordEntry>{
      {"COLD", {Ref(0, FrequencyCode::kCommon)}}, {"FIRE", {Ref(1, FrequencyCode::kRare)}}});
  const keywords::PairImages b = keywords::BuildPair(std::vector<keywords::KeywordEntry>{
      {"COLD",
       {{keywords::MakeTopicKey(4, 0),
         keywords::MakeReferenceInfo(0, 0, FrequencyCode::kCommon)}}}});
  const keywords::PairImages merged = keywords::BuildPair(std::vector<keywords::KeywordEntry>{
      {"COLD",
       {Ref(0, FrequencyCode::kCommon),
        {keywords::MakeTopicKey(4, 0), keywords::MakeReferenceInfo(0, 0, FrequencyCode::kCommon)}}},
      {"FIRE", {Ref(1, FrequencyCode::kRare)}}});
  // These spans only view the vectors in a and b, which must stay alive and unchanged while they
  // are used.
  const std::vector<std::span<const uint8_t>> kdx = {a.kdx, b.kdx}, kdt = {a.kdt, b.kdt};
  EXPECT_TRUE(CompareMergedPair(merged.kdx, merged.kdt, kdx, kdt).empty());

  // A rating changed in a database since the merge.
  keywords::PairImages changed = a;
  // Byte 7 is the high byte of reference 2's info, FIRE's only one. The mask clears its two rating
  // bits and 0x30 sets both, which leaves the TopicTag as it was.
  changed.kdt[4 + 3] = static_cast<uint8_t>((changed.kdt[4 + 3] & 0xCF) | 0x30);
  const std::vector<std::span<const uint8_t>> kdx2 = {changed.kdx, b.kdx},
                                              kdt2 = {changed.kdt, b.kdt};
  const std::vector<std::string> lines = CompareMergedPair(merged.kdx, merged.kdt, kdx2, kdt2);
  // One changed rating shows on both sides: the new form is counted once in the databases alone,
  // the old form once in the merged pair alone.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("1 references of the class's databases are not in it"), std::string::npos)
      << lines[0];
  // 6145 is 3 * 2048 + 1, database 3's topic 1.
  EXPECT_NE(lines[1].find("keyword \"FIRE\", topic key 6145"), std::string::npos) << lines[1];
}

}  // namespace
}  // namespace glommert
