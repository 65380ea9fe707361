/*
 * Checks building and exporting a database wholly in memory: source text is parsed, built into
 * index, keyword pair and data file images, and these are read back or exported and built again to
 * compare bytes. Parse and Build turn a refusal into a test failure and an empty value, so a test
 * that expects a refusal calls BuildDatabase itself. The sources at the limits come from two
 * string makers, and the expected error lines depend on how many lines those emit.
 */
#include "kaldrix/builder.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "indexpack/codec.h"
#include "indexpack/index_record.h"
#include "kaldrix/data_file.h"
#include "kaldrix/exporter.h"
#include "keywords/keyword_files.h"

namespace kaldrix {
namespace {

using keywords::FrequencyCode;
using keywords::KeywordReference;

// ADD_FAILURE marks the test failed without ending it, so the caller goes on with an empty Source
// and its later checks may fail as a consequence.
Source Parse(std::string_view text) {
  auto result = ReadSource(text);
  if (const auto* e = std::get_if<SourceError>(&result)) {
    ADD_FAILURE() << "line " << e->line << ": " << e->message;
    return {};
  }
  return std::get<Source>(result);
}

// The defaults stand for a first build: database 1 with no old files, so nothing supplies old
// ratings and the index comes out plain.
BuiltDatabase Build(const Source& source, uint8_t db = 1, const ExistingFiles& existing = {},
                    RatingChoice choice = RatingChoice::kSource) {
  auto result = BuildDatabase(source, db, existing, choice);
  if (const auto* e = std::get_if<SourceError>(&result)) {
    ADD_FAILURE() << "line " << e->line << ": " << e->message;
    return {};
  }
  return std::get<BuiltDatabase>(result);
}

// Each topic takes two lines plus those of body, which must end in a newline; topic i, counted
// from 0, starts on line i * (2 + body lines) + 1. No number is given, so the builder assigns
// them.
std::string Topics(size_t n, const std::string& body) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += "[[topic]]\nname = \"T" + std::to_string(i) + "\"\n" + body;
  return out;
}

// The whole list is one source line: KeywordList(3) gives K0, K1 and K2. Two topics given the same
// list share its keywords, which adds references but no new keywords.
std::string KeywordList(size_t n, size_t first = 0) {
  std::string out = "keywords = [";
  for (size_t i = 0; i < n; ++i) out += (i ? ", \"K" : "\"K") + std::to_string(first + i) + "\"";
  return out + "]\n";
}

TEST(Builder, WritesIndexPairAndDataFile) {
  const BuiltDatabase b = Build(Parse("[[topic]]\nname = \"Shield\"\nnumber = 5\ntag = 3\nkeywords "
                                      "= [\"WARD\", [\"arc\", \"r\"]]\n"
                                      "text = \"Blocks.\"\n"
                                      "[[topic]]\nname = \"Bolt\"\ntag = 9\nkeywords = [\"ARC\"]\n"
                                      "[[topic]]\nname = \"Zap\"\nnumber = 6\ntext = \"Z\"\n"),
                                2);
  const auto records = indexrec::ParseIndex(b.index);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_FALSE(b.compressed);
  EXPECT_EQ(records[0].TopicName(), "Shield");
  EXPECT_EQ(records[0].TopicNumber(), 5);
  EXPECT_EQ(records[0].CarriedWord(), 0u) << "the first text starts the data file";
  EXPECT_EQ(records[1].TopicNumber(), 7) << "6 is named by a later topic";
  EXPECT_EQ(records[2].TopicNumber(), 6);
  for (const auto& r : records) {
    // Byte 0 holds the name's length, so the first byte after the name is 1 + its size.
    for (size_t i = 1 + r.TopicName().size(); i <= 50; ++i) EXPECT_EQ(r.raw()[i], 0);
  }
  ASSERT_TRUE(b.data_file);
  const auto texts = ReadDataFileTexts(*b.data_file, records);
  ASSERT_TRUE(texts);
  // Bolt has no text, yet it holds a place of length 0 and reads back as an empty string.
  EXPECT_EQ(*texts, (std::vector<std::string>{"Blocks.", "", "Z"}));

  EXPECT_TRUE(keywords::CheckKeywordFiles(b.pair.kdx, b.pair.kdt).empty());
  const auto entries = keywords::PairEntries(b.pair.kdx, b.pair.kdt);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].keyword, "ARC");
  // The lower-case "arc" and Bolt's "ARC" fall into one keyword. Its keys are 2 * 2048 + 5 = 4101
  // and 4103, each with its own topic's tag; Bolt's rating is common because neither the source
  // nor an old pair gives one.
  EXPECT_EQ(entries[0].refs,
            (std::vector<KeywordReference>{
                {2 * 2048 + 5, keywords::MakeReferenceInfo(1, 3, FrequencyCode::kRare)},
                {2 * 2048 + 7, keywords::MakeReferenceInfo(1, 9, FrequencyCode::kCommon)}}));
  EXPECT_EQ(entries[1].keyword, "WARD");
  EXPECT_EQ(b.references, 3u);
}

TEST(Builder, KeepsTheOldPairsRatingsUnlessTheSourceGivesOne) {
  const std::string base = "[[topic]]\nname = \"A\"\nnumber = 1\n";
  const BuiltDatabase old =
      Build(Parse(base + "keywords = [[\"FIRE\", \"v\"], [\"FIRE\", \"u\"], [\"ICE\", \"r\"]]\n"));
  ExistingFiles existing{old.index, old.pair.kdx, old.pair.kdt};
  const BuiltDatabase b =
      Build(Parse(base + "keywords = [\"FIRE\", \"FIRE\", \"FIRE\", [\"ICE\", \"c\"], \"NEW\"]\n"),
            1, existing);
  const auto entries = keywords::PairEntries(b.pair.kdx, b.pair.kdt);
  ASSERT_EQ(entries.size(), 3u);
  std::vector<FrequencyCode> fire;
  for (const auto& r : entries[0].refs) fire.push_back(keywords::InfoFrequency(r.ReferenceInfo));
  // Three listings meet two old references: the first takes v, the second u, and the third finds
  // none left and becomes common.
  EXPECT_EQ(fire, (std::vector{FrequencyCode::kVeryRare, FrequencyCode::kUncommon,
                               FrequencyCode::kCommon}));
  EXPECT_EQ(keywords::InfoFrequency(entries[1].refs[0].ReferenceInfo), FrequencyCode::kCommon);
  EXPECT_EQ(keywords::InfoFrequency(entries[2].refs[0].ReferenceInfo), FrequencyCode::kCommon);
  // The source's ICE differs from the old pair's: a conflict, which the
  // source wins, or with the pair chosen, the pair.
  EXPECT_EQ(
      b.conflicts,
      (std::vector<RatingConflict>{{"A", "ICE", FrequencyCode::kCommon, FrequencyCode::kRare, 4}}));
  const BuiltDatabase p =
      Build(Parse(base + "keywords = [\"FIRE\", \"FIRE\", \"FIRE\", [\"ICE\", \"c\"], \"NEW\"]\n"),
            1, existing, RatingChoice::kPair);
  // The choice decides only which rating is written; the disagreement is reported either way.
  EXPECT_EQ(p.conflicts, b.conflicts);
  EXPECT_EQ(keywords::InfoFrequency(
                keywords::PairEntries(p.pair.kdx, p.pair.kdt)[1].refs[0].ReferenceInfo),
            FrequencyCode::kRare);
}

TEST(Builder, KeepsACompressedIndexCompressed) {
  const Source s = Parse(Topics(40, "text = \"t\"\n"));
  const BuiltDatabase plain = Build(s);
  std::vector<uint8_t> compressed(3);
  // The header holds the mark 6 and the plain size, here 40 records of 62 bytes, 2480, which fits
  // its 16 bits.
  indexpack::StoreHeader({6, static_cast<uint16_t>(plain.index.size())}, compressed.data());
  const auto stream = indexpack::EncodeIndexStream(plain.index);
  compressed.insert(compressed.end(), stream.begin(), stream.end());
  ASSERT_TRUE(IsCompressedIndex(compressed));

  const BuiltDatabase b = Build(s, 1, {compressed, {}, {}});
  EXPECT_TRUE(b.compressed);
  // Equality holds only if the builder writes the same header and stream as the ones put together
  // here.
  EXPECT_EQ(b.index, compressed);
  EXPECT_FALSE(Build(s, 1, {plain.index, {}, {}}).compressed);
}

// A first topic name of 6 characters makes a plain index begin with the
// compressed form's mark; its zero bytes 51..54 keep it from looking
// compressed.
TEST(Builder, AFirstNameOfSixCharactersStillReadsAsPlain) {
  const BuiltDatabase b = Build(Parse("[[topic]]\nname = \"Sixish\"\ntext = \"some text\"\n"));
  // Without a length byte equal to the mark the last check would prove nothing, hence the ASSERT.
  ASSERT_EQ(b.index[0], 6);
  EXPECT_EQ(indexrec::ParseIndex(b.index)[0].CarriedWord(), 0u);
  EXPECT_FALSE(IsCompressedIndex(b.index));
}

TEST(Builder, RefusesWhatExceedsALimitNamingTheLine) {
  struct Case {
    const char* name;
    std::string source;
    SourceLine line;
  };
  const std::string long50(50, 'N');
  const Case cases[] = {
      {"name of 51", "[[topic]]\nname = \"" + long50 + "x\"\n", 2},
      {"keyword of 51", "[[topic]]\nname = \"A\"\nkeywords = [\n\"" + long50 + "X\"]\n", 4},
      {"empty keyword", "[[topic]]\nname = \"A\"\nkeywords = [\"\"]\n", 3},
      {"number 2048", "[[topic]]\nname = \"A\"\nnumber = 2048\n", 3},
      {"number taken", "[[topic]]\nname = \"A\"\nnumber = 4\n[[topic]]\nname = \"B\"\nnumber = 4\n",
       6},
      {"256 keywords",
       "[[topic]]\nname = \"A\"\n" + KeywordList(255) + "[[topic]]\nname = \"B\"\n" +
           "keywords = [\"K3\",\n\"NEW\"]\n",
       7},
      {"16,001 references",
       Topics(160, KeywordList(100)) + "[[topic]]\nname = \"L\"\nkeywords = [\"K1\"]\n",
       160 * 3 + 3},
      {"1,058 topics", Topics(1058, ""), 1057 * 2 + 1},
      {"a text beside carried bytes",
       "[[topic]]\nname = \"A\"\ncarried = \"000000000000000000\"\n[[topic]]\nname = \"B\"\ntext = "
       "\"x\"\n",
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Parse has to accept every one of these sources, since the limits are the builder's to
    // enforce.
    const auto result = BuildDatabase(Parse(c.source), 1, {});
    const auto* e = std::get_if<SourceError>(&result);
    // Ends the test at the first source that is not refused, because e is dereferenced next.
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->line, c.line) << e->message;
  }
}

TEST(Builder, AcceptsEveryLimitExactly) {
  const std::string long50(50, 'N');
  // The third source has 160 * 100 = 16,000 references but only 100 distinct keywords, so it meets
  // one limit without touching the other. 1,057 topics take 65,534 bytes, and another record would
  // not fit.
  const std::string sources[] = {
      "[[topic]]\nname = \"" + long50 + "\"\nkeywords = [\"" + long50 + "\"]\n",
      "[[topic]]\nname = \"A\"\nnumber = 2047\n" + KeywordList(255),
      Topics(160, KeywordList(100)),
      Topics(1057, ""),
  };
  for (const std::string& s : sources) {
    const auto result = BuildDatabase(Parse(s), 1, {});
    EXPECT_TRUE(std::holds_alternative<BuiltDatabase>(result));
  }
}

// Export of a database from elsewhere: an unsorted keyword index, a run out
// of index order, a topic with a keyword twice and carried bytes.
TEST(Exporter, ADatabaseFromElsewhereBuildsBack) {
  std::vector<indexrec::IndexRecord> records(3);
  const char* names[] = {"Orc", "Troll", "Goblin"};
  for (int i = 0; i < 3; ++i) {
    auto& raw = records[static_cast<size_t>(i)].raw();
    // The values differ for each topic and byte (51 to 61, 67 to 77, 83 to 93), so a mixed-up byte
    // shows. The fill comes first because it also covers bytes 59 and 60, which are not carried.
    for (size_t b = 51; b < 62; ++b) raw[b] = static_cast<uint8_t>(i * 16 + b);
    records[static_cast<size_t>(i)].SetTopicName(names[i]);
    // Numbers fall from 100 to 98 as the index position rises, so sorting by key and sorting by
    // index position give different runs.
    records[static_cast<size_t>(i)].SetTopicNumber(static_cast<uint16_t>(100 - i));
  }
  const auto key = [](int i) { return static_cast<uint16_t>(3 * 2048 + 100 - i); };
  // Made with 0 as first argument where the built references are expected with 1, so only the kdx
  // is compared with the input's bytes.
  const auto info = [](int tag, FrequencyCode f) {
    return keywords::MakeReferenceInfo(0, static_cast<uint8_t>(tag), f);
  };
  std::vector<keywords::KeywordEntry> entries = {
      {"ZULU",
       {{key(2), info(4, FrequencyCode::kRare)}, {key(0), info(1, FrequencyCode::kCommon)}}},
      {"ALPHA",
       {{key(1), info(2, FrequencyCode::kUncommon)}, {key(1), info(2, FrequencyCode::kVeryRare)}}},
  };
  const keywords::PairImages pair = keywords::BuildPair(entries);
  // Three bytes are too short for the 16-byte trailer, so the export falls back to carried bytes.
  DatabaseFiles files{indexrec::SerializeIndex(records), pair.kdx, pair.kdt,
                      std::vector<uint8_t>{1, 2, 3}};

  auto exported = ExportDatabase(files, 3);
  ASSERT_TRUE(std::holds_alternative<Source>(exported));
  // Going through the written text puts the writer and the reader under test along with the
  // exporter.
  const Source source = Parse(WriteSource(std::get<Source>(exported), "MM: Monsters"));
  const BuiltDatabase b = Build(source, 3);
  EXPECT_EQ(b.index, files.index);
  EXPECT_FALSE(b.data_file);
  EXPECT_EQ(b.pair.kdx, pair.kdx) << "the keyword index's order is kept";
  // The ZULU run comes back in index order, with the same references.
  const auto back = keywords::PairEntries(b.pair.kdx, b.pair.kdt);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].refs, (std::vector<KeywordReference>{
                              {key(0), keywords::MakeReferenceInfo(1, 1, FrequencyCode::kCommon)},
                              {key(2), keywords::MakeReferenceInfo(1, 4, FrequencyCode::kRare)}}));
  EXPECT_EQ(back[1].refs.size(), 2u);
  // ALPHA lists one topic twice; the second listing must keep its own rating, not take the
  // first's.
  EXPECT_EQ(keywords::InfoFrequency(back[1].refs[1].ReferenceInfo), FrequencyCode::kVeryRare);

  // Build, export, build: the same bytes.
  DatabaseFiles again{b.index, b.pair.kdx, b.pair.kdt, files.data_file};
  // The title differs from the first export's, and the equal bytes below show that it does not
  // reach the built files.
  const Source second = Parse(WriteSource(std::get<Source>(ExportDatabase(again, 3)), "MM"));
  const BuiltDatabase b2 = Build(second, 3);
  EXPECT_EQ(b2.index, b.index);
  EXPECT_EQ(b2.pair, b.pair);
}

TEST(Exporter, ADatabaseOfTheSuitesOwnComesBackWithItsTexts) {
  std::string all;
  for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
  Source s = Parse(Topics(3, "keywords = [[\"X\", \"u\"]]\n"));
  // Set on the parsed topic directly, so the text needs no quoting here; WriteSource and
  // ReadSource must then bring all 262 bytes through, lone carriage returns and zero included.
  s.topics[1].text = all + "\r\nend\r";
  const BuiltDatabase b = Build(s);
  DatabaseFiles files{b.index, b.pair.kdx, b.pair.kdt, b.data_file};
  auto exported = ExportDatabase(files, 1);
  ASSERT_TRUE(std::holds_alternative<Source>(exported));
  const BuiltDatabase b2 = Build(Parse(WriteSource(std::get<Source>(exported), "OWN")));
  EXPECT_EQ(b2.index, b.index);
  EXPECT_EQ(b2.pair, b.pair);
  // Topics 0 and 2 had no text and come back with an empty one, which builds the same data file.
  EXPECT_EQ(b2.data_file, b.data_file);
}

TEST(Exporter, RefusesWhatCannotBeExported) {
  // 61 bytes are one short of a single record.
  EXPECT_TRUE(std::holds_alternative<std::string>(
      ExportDatabase({std::vector<uint8_t>(61), {}, {}, {}}, 1)));
  // The reference's key is 1 * 2048 + 0 = 2048, while exporting as database 2 gives the topic key
  // 4096.
  const BuiltDatabase b = Build(Parse("[[topic]]\nname = \"A\"\nkeywords = [\"X\"]\n"), 1);
  // The pair's references name database 1's topic 0; exported as database 2 no topic has them.
  EXPECT_TRUE(std::holds_alternative<std::string>(
      ExportDatabase({b.index, b.pair.kdx, b.pair.kdt, {}}, 2)));
}

}  // namespace
}  // namespace kaldrix
