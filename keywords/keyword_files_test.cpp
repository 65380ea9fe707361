/*
 * Exercises the keyword module's conversions and checks on single records, bit fields, file images
 * and whole pairs. The pair checks start from a pair that MakePair builds well formed, often the
 * seven-reference SmallPair, then damage it and look for an expected text in the joined report.
 * The damage cases match by substring, so one damage may cause further report lines without
 * failing its case. Each test builds its own data, so nothing passes from one to the next and
 * their order is free.
 */
#include "keywords/keyword_files.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace keywords {
namespace {

// The two record lists side by side, as CheckKeywordPair takes them. Index i in either vector is
// record i + 1 in the report texts, which count from 1.
struct Pair {
  std::vector<KeywordRecord> kdx;
  std::vector<KeywordReference> kdt;
};

// A reference without its keyword number, which MakePair fills in from the position of the owning
// keyword.
struct Ref {
  uint16_t key;
  uint8_t tag;
  FrequencyCode code;
};

// A well-formed pair: one run per keyword, in the given order.
Pair MakePair(const std::vector<std::pair<std::string, std::vector<Ref>>>& keywords) {
  Pair pair;
  for (const auto& [text, refs] : keywords) {
    KeywordRecord record;
    record.Keyword = text;
    // Numbers come from the vector sizes before anything is added: with ACID and its two
    // references stored, COLD gets KeywordNumber 2 and FirstReference 3.
    record.KeywordNumber = static_cast<uint16_t>(pair.kdx.size() + 1);
    // Has to be read before the loop below appends the run; afterwards it would point behind the
    // run.
    record.FirstReference = static_cast<uint16_t>(pair.kdt.size() + 1);
    record.ReferenceCount = static_cast<uint16_t>(refs.size());
    for (const Ref& ref : refs) {
      // The keyword number is cut to eight bits here, so the references of keyword 256 name
      // keyword 0. MoreThan255KeywordsAreReported counts on this.
      pair.kdt.push_back({ref.key, MakeReferenceInfo(static_cast<uint8_t>(record.KeywordNumber),
                                                     ref.tag, ref.code)});
    }
    pair.kdx.push_back(record);
  }
  return pair;
}

// The runs are 1..2, 3..3, 4..6 and 7..7. Topics 2048, 2049 and 2050 each occur under two keywords
// with the same tag, which gives the tag check something to compare, and FIRE before FIREBALL
// covers the prefix rule of the sort order. The damage cases quote these positions, so a change
// here changes their expected texts.
Pair SmallPair() {
  using enum FrequencyCode;
  return MakePair({
      {"ACID", {{2048, 3, kCommon}, {2050, 5, kRare}}},
      {"COLD", {{2049, 0, kUncommon}}},
      {"FIRE", {{2048, 3, kVeryRare}, {2049, 0, kCommon}, {2050, 5, kCommon}}},
      {"FIREBALL", {{6161, 15, kRare}}},
  });
}

// An empty report gives an empty string, so comparing with "" prints the unexpected violations
// when a test fails.
std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

TEST(KeywordRecordTest, LoadsFieldsAtTheirOffsetsLittleEndian) {
  uint8_t bytes[kKeywordRecordSize] = {};
  bytes[0] = 4;
  bytes[1] = 'F', bytes[2] = 'I', bytes[3] = 'R', bytes[4] = 'E';
  bytes[5] = 'X';  // after the last character: not part of the keyword
  // The two bytes of each word differ, so a swapped byte order or a shifted offset gives another
  // value: 0x34, 0x12 must read as 0x1234.
  bytes[51] = 0x34, bytes[52] = 0x12;
  bytes[53] = 0x01, bytes[54] = 0x02;
  bytes[55] = 0xFF, bytes[56] = 0xFE;
  KeywordRecord record;
  record.Load(bytes);
  EXPECT_EQ(record.Keyword, "FIRE");
  EXPECT_EQ(record.KeywordNumber, 0x1234);
  EXPECT_EQ(record.FirstReference, 0x0201);
  EXPECT_EQ(record.ReferenceCount, 0xFEFF);
}

TEST(KeywordRecordTest, StoreZeroFillsTheRestOfTheKeyword) {
  uint8_t bytes[kKeywordRecordSize];
  // The non-zero fill proves that Store writes the zeros after the last character itself instead
  // of relying on a cleared buffer.
  std::fill(std::begin(bytes), std::end(bytes), uint8_t{0xAA});
  KeywordRecord record;
  record.Keyword = "AB";
  record.KeywordNumber = 7;
  record.FirstReference = 0x0102;
  record.ReferenceCount = 300;
  record.Store(bytes);
  const std::vector<uint8_t> expected = [] {
    std::vector<uint8_t> e(kKeywordRecordSize, 0);
    e[0] = 2, e[1] = 'A', e[2] = 'B';
    // 300 is 0x012C, so offset 55 gets 0x2C and offset 56 gets 0x01. The high byte of 7, at offset
    // 52, stays 0.
    e[51] = 7, e[53] = 0x02, e[54] = 0x01, e[55] = 300 & 0xFF, e[56] = 300 >> 8;
    return e;
  }();
  EXPECT_EQ(std::vector<uint8_t>(std::begin(bytes), std::end(bytes)), expected);
}

TEST(KeywordRecordTest, LengthAboveFiftyIsCutAndFiftyCharactersSurvive) {
  uint8_t bytes[kKeywordRecordSize] = {};
  std::fill(bytes + 1, bytes + 51, uint8_t{'K'});
  bytes[51] = 0x99;  // KeywordNumber's low byte must not become a character
  // Taken at its word, a length of 200 would reach past the 57-byte record; Load has to stop at
  // the character at offset 50.
  bytes[0] = 200;
  KeywordRecord record;
  record.Load(bytes);
  EXPECT_EQ(record.Keyword.str(), std::string(50, 'K'));
  uint8_t out[kKeywordRecordSize];
  record.Store(out);
  // The length written is the cut one, not the 200 that was read.
  EXPECT_EQ(out[0], 50);
  EXPECT_EQ(out[50], 'K');
  EXPECT_EQ(out[51], 0x99);
}

TEST(KeywordReferenceTest, RoundTripsLittleEndian) {
  // As words these are 0x1811, which is 6161 or database 3 with topic 17, and 0x2305, which is
  // keyword 5, tag 3 and frequency code 2.
  const uint8_t bytes[kKeywordReferenceSize] = {0x11, 0x18, 0x05, 0x23};
  KeywordReference ref;
  ref.Load(bytes);
  EXPECT_EQ(ref.TopicKey, 0x1811);
  EXPECT_EQ(ref.ReferenceInfo, 0x2305);
  uint8_t out[kKeywordReferenceSize] = {};
  ref.Store(out);
  EXPECT_TRUE(std::equal(std::begin(out), std::end(out), std::begin(bytes)));
}

TEST(ReferenceInfoTest, FieldsComeFromTheirBits) {
  struct Case {
    uint16_t info;
    uint8_t keyword, tag;
    FrequencyCode code;
    uint8_t reserved;
  };
  using enum FrequencyCode;
  // 0x2A07 splits into 0x07 for the keyword, 0xA for the tag and binary 10 in bits 12-13 for
  // kRare. Rows such as 0x00FF and 0x0F00 fill one field and leave the others zero, which shows
  // that no field spills into its neighbour.
  const Case cases[] = {
      {0x0000, 0, 0, kCommon, 0},      {0x00FF, 255, 0, kCommon, 0}, {0x0F00, 0, 15, kCommon, 0},
      {0x1000, 0, 0, kUncommon, 0},    {0x2000, 0, 0, kRare, 0},     {0x3000, 0, 0, kVeryRare, 0},
      {0x2A07, 7, 10, kRare, 0},       {0x4000, 0, 0, kCommon, 1},   {0xC3FF, 255, 3, kCommon, 3},
      {0xFFFF, 255, 15, kVeryRare, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.info);
    EXPECT_EQ(InfoKeywordNumber(c.info), c.keyword);
    EXPECT_EQ(InfoTopicTag(c.info), c.tag);
    EXPECT_EQ(InfoFrequency(c.info), c.code);
    EXPECT_EQ(InfoReservedBits(c.info), c.reserved);
  }
}

TEST(ReferenceInfoTest, SettersReplaceOneFieldAndKeepTheOtherBits) {
  using enum FrequencyCode;
  // Starting from all ones shows that the old value of the field is cleared first; starting from
  // zero shows that no other bit gets set.
  EXPECT_EQ(WithKeywordNumber(0xFFFF, 0x12), 0xFF12);
  EXPECT_EQ(WithKeywordNumber(0x0000, 0x12), 0x0012);
  EXPECT_EQ(WithTopicTag(0xFFFF, 0x3), 0xF3FF);
  EXPECT_EQ(WithTopicTag(0x0000, 0x1F), 0x0F00);  // only four bits are kept
  // Bits 12-13 go from binary 11 to 01 while bits 14-15 stay set, so the top digit F becomes D.
  EXPECT_EQ(WithFrequency(0xFFFF, kUncommon), 0xDFFF);
  EXPECT_EQ(WithFrequency(0x3000, kCommon), 0x0000);
  EXPECT_EQ(WithFrequency(0x0000, kVeryRare), 0x3000);
  EXPECT_EQ(MakeReferenceInfo(7, 10, kRare), 0x2A07);
}

TEST(FrequencyCodeTest, LettersMapBothWays) {
  using enum FrequencyCode;
  const std::pair<FrequencyCode, char> cases[] = {
      {kCommon, 'c'}, {kUncommon, 'u'}, {kRare, 'r'}, {kVeryRare, 'v'}};
  for (const auto& [code, letter] : cases) {
    EXPECT_EQ(FrequencyLetter(code), letter);
    EXPECT_EQ(FrequencyFromLetter(letter), code);
    // Moves the letter to upper case by its distance from 'a', so 'r' is tried as 'R' too.
    EXPECT_EQ(FrequencyFromLetter(static_cast<char>(letter - 'a' + 'A')), code);
  }
  // The failure message prints the char as a number because '\0' and the blank would not be
  // visible.
  for (char other : {'a', 'x', ' ', '\0', '1', 'D'}) {
    EXPECT_EQ(FrequencyFromLetter(other), std::nullopt) << int(other);
  }
}

TEST(TopicKeyTest, ComposesDbNumberAndTopicNumber) {
  struct Case {
    uint8_t db;
    uint16_t topic;
    uint16_t key;
  };
  // 3 * 2048 + 17 = 6161. Database 31 with topic 2047 gives 65535, so the top values of both
  // fields together still fit 16 bits.
  const Case cases[] = {
      {0, 0, 0}, {1, 0, 2048}, {3, 17, 6161}, {31, 0, 63488}, {31, 2047, 65535}, {0, 2047, 2047},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MakeTopicKey(c.db, c.topic), c.key);
    EXPECT_EQ(TopicKeyDbNumber(c.key), c.db);
    EXPECT_EQ(TopicKeyTopicNumber(c.key), c.topic);
  }
}

TEST(FileNamesTest, PairAndMergedNames) {
  EXPECT_EQ(KdxName("MUSER."), "MUSER.KDX");
  EXPECT_EQ(KdtName("MUSER."), "MUSER.KDT");
  EXPECT_EQ(MergedBaseName(1), "MERGED.");
  EXPECT_EQ(MergedBaseName(4), "MONSTERS.");
  EXPECT_EQ(MergedBaseName(5), "MITEMS.");
  EXPECT_EQ(MergedBaseName(2), "");
  EXPECT_EQ(MergedBaseName(3), "");
}

TEST(CompareKeywordsTest, UnsignedBytesAndShorterPrefixFirst) {
  struct Case {
    std::string a, b;
    int sign;
  };
  // "FIRE BALL" comes before "FIREBALL" because the fifth characters decide: the blank is 0x20 and
  // 'B' is 0x42.
  const Case cases[] = {
      {"ACID", "COLD", -1},
      {"FIRE", "FIREBALL", -1},
      {"FIRE", "FIRE", 0},
      {"", "A", -1},
      {"", "", 0},
      {"Z", "\x82", -1},  // 0x82 is above every ASCII byte
      {"FIRE BALL", "FIREBALL", -1},
      {"a", "B", 1},  // byte values, no case folding
  };
  for (const Case& c : cases) {
    // Comparing in both directions also catches an order that is not antisymmetric.
    const int ab = CompareKeywords(c.a, c.b);
    const int ba = CompareKeywords(c.b, c.a);
    // CompareKeywords promises only the sign of its result, so the value is reduced to -1, 0 or 1
    // before the comparison.
    EXPECT_EQ((ab > 0) - (ab < 0), c.sign) << c.a << " vs " << c.b;
    EXPECT_EQ((ba > 0) - (ba < 0), -c.sign) << c.b << " vs " << c.a;
  }
}

TEST(FileImageTest, RecordsRoundTripAndAPartialLastRecordIsIgnored) {
  const Pair pair = SmallPair();
  std::vector<uint8_t> kdx = SerializeKdx(pair.kdx);
  std::vector<uint8_t> kdt = SerializeKdt(pair.kdt);
  ASSERT_EQ(kdx.size(), 4 * kKeywordRecordSize);
  ASSERT_EQ(kdt.size(), 7 * kKeywordReferenceSize);
  EXPECT_EQ(ParseKdx(kdx), pair.kdx);
  EXPECT_EQ(ParseKdt(kdt), pair.kdt);

  // Each image grows to one byte short of a further record: 4 * 57 + 56 bytes still hold four
  // whole keywords, and 7 * 4 + 3 bytes seven references.
  kdx.resize(kdx.size() + kKeywordRecordSize - 1, 0x41);
  kdt.resize(kdt.size() + 3, 0x41);
  EXPECT_EQ(ParseKdx(kdx), pair.kdx);
  EXPECT_EQ(ParseKdt(kdt), pair.kdt);

  EXPECT_TRUE(ParseKdx({}).empty());
  EXPECT_TRUE(ParseKdt(std::vector<uint8_t>(3, 0)).empty());
}

TEST(CheckKeywordPairTest, WellFormedPairsPass) {
  const Pair pair = SmallPair();
  EXPECT_EQ(Joined(CheckKeywordPair(pair.kdx, pair.kdt)), "");
  EXPECT_EQ(Joined(CheckKeywordPair({}, {})), "") << "an empty pair is a database without keywords";

  std::vector<std::pair<std::string, std::vector<Ref>>> many;
  // Padding to three digits makes byte order follow number order, K009 before K010, so the sort
  // check has nothing to report. The index has at most three digits, so the padding length cannot
  // drop below zero.
  for (int i = 0; i < 255; ++i) {
    many.push_back({"K" + std::string(3 - std::to_string(i).size(), '0') + std::to_string(i),
                    {{static_cast<uint16_t>(i), 1, FrequencyCode::kCommon}}});
  }
  const Pair full = MakePair(many);
  EXPECT_EQ(Joined(CheckKeywordPair(full.kdx, full.kdt)), "") << "keyword 255 is allowed";
}

// Each case damages the well-formed SmallPair in one way and names a text
// that the report must contain.
struct Damage {
  // Names the case in the failure message, next to the full report.
  const char* what;
  std::function<void(Pair&)> apply;
  const char* expected;
};

TEST(CheckKeywordPairTest, ReportsEachViolatedInvariant) {
  const Damage cases[] = {
      {"lower-case keyword", [](Pair& p) { p.kdx[1].Keyword = "Cold"; },
       "\"Cold\" is not upper case"},
      {"wrong number", [](Pair& p) { p.kdx[2].KeywordNumber = 4; },
       "keyword 3 \"FIRE\" has KeywordNumber 4, expected 3"},
      {"first run not at 1",
       [](Pair& p) {
         // All runs move up with the inserted reference, so they still join up and end with the
         // .KDT; the first start, now 2, is what breaks the rule.
         p.kdt.insert(p.kdt.begin(), KeywordReference{0, 0});
         for (auto& r : p.kdx) ++r.FirstReference;
       },
       "keyword 1 \"ACID\" starts its run at reference 2, expected 1"},
      {"gap between runs",
       [](Pair& p) {
         p.kdx[1].ReferenceCount = 0;  // COLD's reference is left over
       },
       "keyword 2 \"COLD\" has no reference"},
      {"runs overlap", [](Pair& p) { p.kdx[2].FirstReference = 3; },
       "keyword 3 \"FIRE\" starts its run at reference 3, expected 4"},
      {"kdt longer than the runs",
       [](Pair& p) {
         // The extra reference names keyword 4 and gives topic 2048 its usual tag 3, so it is well
         // formed in itself and wrong only in lying behind the last run.
         p.kdt.push_back({2048, MakeReferenceInfo(4, 3, FrequencyCode::kCommon)});
       },
       "the runs hold 7 references in all and end at reference 7, but the .KDT holds 8"},
      {"kdt shorter than the runs", [](Pair& p) { p.kdt.pop_back(); },
       "keyword 4 \"FIREBALL\" has references 7..7, but the .KDT holds 6"},
      {"reference of another keyword",
       [](Pair& p) { p.kdt[2].ReferenceInfo = WithKeywordNumber(p.kdt[2].ReferenceInfo, 1); },
       "reference 3 names keyword 1 but lies in the run of keyword 2 \"COLD\""},
      {"bits 14-15", [](Pair& p) { p.kdt[6].ReferenceInfo |= 0x8000; },
       "reference 7 has bits 14-15 set"},
      {"out of order", [](Pair& p) { std::swap(p.kdx[0].Keyword, p.kdx[1].Keyword); },
       "keyword 2 \"ACID\" sorts before keyword 1 \"COLD\""},
      {"repeated", [](Pair& p) { p.kdx[3].Keyword = "FIRE"; },
       "keyword 4 \"FIRE\" repeats keyword 3"},
      {"two tags for one topic",
       [](Pair& p) { p.kdt[3].ReferenceInfo = WithTopicTag(p.kdt[3].ReferenceInfo, 4); },
       "reference 4 gives topic key 2048 TopicTag 4, reference 1 gave it 3"},
      {"kdt without kdx", [](Pair& p) { p.kdx.clear(); },
       "the .KDX is empty but the .KDT holds 7 references"},
  };
  for (const Damage& c : cases) {
    // A fresh pair for each case keeps the damages from adding up.
    Pair pair = SmallPair();
    c.apply(pair);
    const std::string report = Joined(CheckKeywordPair(pair.kdx, pair.kdt));
    EXPECT_NE(report.find(c.expected), std::string::npos) << c.what << ":\n" << report;
  }
}

TEST(CheckKeywordPairTest, MoreThan255KeywordsAreReported) {
  std::vector<std::pair<std::string, std::vector<Ref>>> many;
  // One keyword more than an eight-bit number can name. The texts are still sorted and unique, so
  // the order check stays quiet.
  for (int i = 0; i < 256; ++i) {
    many.push_back({"K" + std::string(3 - std::to_string(i).size(), '0') + std::to_string(i),
                    {{static_cast<uint16_t>(i), 1, FrequencyCode::kCommon}}});
  }
  const Pair pair = MakePair(many);
  const std::string report = Joined(CheckKeywordPair(pair.kdx, pair.kdt));
  EXPECT_NE(report.find("the .KDX holds 256 keywords, more than 255"), std::string::npos) << report;
  // Keyword 256's reference can only name keyword 0.
  EXPECT_NE(report.find("names keyword 0"), std::string::npos) << report;
}

TEST(CheckKeywordPairTest, OptionsRelaxOrderAndTags) {
  Pair pair = SmallPair();
  pair.kdx[3].Keyword = "ACID";  // repeated and out of order, as after the browser appended it
  pair.kdt[3].ReferenceInfo = WithTopicTag(pair.kdt[3].ReferenceInfo, 9);
  // One line for each change: ACID after FIRE is out of order, and topic 2048 gets tag 9 after tag
  // 3. That ACID also repeats keyword 1, which is not its neighbour, adds no line.
  EXPECT_EQ(CheckKeywordPair(pair.kdx, pair.kdt).size(), 2u);
  EXPECT_EQ(Joined(CheckKeywordPair(pair.kdx, pair.kdt,
                                    {.require_sorted = false, .require_consistent_tags = false})),
            "");
}

TEST(CheckKeywordPairTest, DamagedRunsAreReportedWithoutReadingOutside) {
  // Runs that start at 0, past the end, or whose counts overflow 16 bits;
  // run under the address sanitizer this also proves nothing is read outside.
  const Damage cases[] = {
      {"first reference 0", [](Pair& p) { p.kdx[0].FirstReference = 0; },
       "keyword 1 \"ACID\" has references 0..1, but the .KDT holds 7"},
      {"first reference past the end", [](Pair& p) { p.kdx[3].FirstReference = 60000; },
       "keyword 4 \"FIREBALL\" has references 60000..60000, but the .KDT holds 7"},
      {"count to the top of 16 bits",
       [](Pair& p) {
         // The run's end is 65535 + 65535 - 1 = 131069, so the expected text can appear only if
         // the end is computed in more than 16 bits.
         p.kdx[2].FirstReference = 65535;
         p.kdx[2].ReferenceCount = 65535;
       },
       "keyword 3 \"FIRE\" has references 65535..131069, but the .KDT holds 7"},
      {"counts summing past 65535",
       [](Pair& p) {
         // The next run should start at 1 + 65535 = 65536. A 16-bit sum would be 0 and agree with
         // the start stored below, hiding the damage.
         p.kdx[0].ReferenceCount = 65535;
         p.kdx[1].FirstReference = 0;  // 1 + 65535 wrapped in 16 bits
       },
       "keyword 2 \"COLD\" starts its run at reference 0, expected 65536"},
      {"empty kdt", [](Pair& p) { p.kdt.clear(); },
       "keyword 1 \"ACID\" has references 1..2, but the .KDT holds 0"},
  };
  for (const Damage& c : cases) {
    Pair pair = SmallPair();
    c.apply(pair);
    const std::string report = Joined(CheckKeywordPair(pair.kdx, pair.kdt));
    EXPECT_NE(report.find(c.expected), std::string::npos) << c.what << ":\n" << report;
  }
}

TEST(CheckKeywordPairTest, RepeatedViolationsAreSummarised) {
  Pair pair = SmallPair();
  // Each of these has bits 14-15 set and also names keyword 0 while lying in the run of keyword 4,
  // so two kinds of violation occur 40 times each.
  for (int i = 0; i < 40; ++i) pair.kdt.push_back({1, 0xC000});
  // Stretches FIREBALL's run from 1 to 41 references, so that it still covers the .KDT and the run
  // checks add no lines.
  pair.kdx[3].ReferenceCount = static_cast<uint16_t>(pair.kdx[3].ReferenceCount + 40);
  const std::vector<std::string> report = CheckKeywordPair(pair.kdx, pair.kdt);
  const std::string text = Joined(report);
  // Five violations of a kind are written out and the other 35 counted in one line, so two
  // repeated kinds stay well under 20 lines.
  EXPECT_LT(report.size(), 20u) << text;
  EXPECT_NE(text.find("... and 35 more: references with bits 14-15 set"), std::string::npos)
      << text;
}

TEST(CheckKeywordFilesTest, ReportsPartialRecordsAndLongLengths) {
  const Pair pair = SmallPair();
  std::vector<uint8_t> kdx = SerializeKdx(pair.kdx);
  std::vector<uint8_t> kdt = SerializeKdt(pair.kdt);
  EXPECT_EQ(Joined(CheckKeywordFiles(kdx, kdt)), "");

  kdx[kKeywordRecordSize] = 51;  // COLD's length byte
  // One stray byte in each image gives 4 * 57 + 1 = 229 and 7 * 4 + 1 = 29 bytes.
  kdx.push_back(0);
  kdt.push_back(0);
  const std::string report = Joined(CheckKeywordFiles(kdx, kdt));
  EXPECT_NE(report.find("the .KDX is 229 bytes long, not a multiple of 57"), std::string::npos)
      << report;
  EXPECT_NE(report.find("the .KDT is 29 bytes long, not a multiple of 4"), std::string::npos)
      << report;
  EXPECT_NE(report.find("keyword 2 has length 51, more than 50"), std::string::npos) << report;
}

TEST(PairEntriesTest, BuildPairRoundTrips) {
  // The keyword numbers 0 and 9 do not fit the entries' places, so the test sees whether BuildPair
  // overwrites them. EMPTY puts a keyword without references between two that have some.
  const std::vector<KeywordEntry> entries = {
      {"ACID",
       {{MakeTopicKey(1, 1), MakeReferenceInfo(0, 3, FrequencyCode::kRare)},
        {MakeTopicKey(1, 7), MakeReferenceInfo(9, 0, FrequencyCode::kCommon)}}},
      {"EMPTY", {}},
      {"FIRE", {{MakeTopicKey(2, 5), MakeReferenceInfo(0, 15, FrequencyCode::kVeryRare)}}},
  };
  const PairImages images = BuildPair(entries);
  ASSERT_EQ(images.kdx.size(), 3 * kKeywordRecordSize);
  ASSERT_EQ(images.kdt.size(), 3 * kKeywordReferenceSize);

  const std::vector<KeywordRecord> kdx = ParseKdx(images.kdx);
  EXPECT_EQ(kdx[0].Keyword.view(), "ACID");
  EXPECT_EQ(kdx[1].Keyword.view(), "EMPTY");
  EXPECT_EQ(kdx[2].Keyword.view(), "FIRE");
  for (size_t i = 0; i < kdx.size(); ++i) EXPECT_EQ(kdx[i].KeywordNumber, i + 1);
  EXPECT_EQ(kdx[0].FirstReference, 1);
  EXPECT_EQ(kdx[0].ReferenceCount, 2);
  // Two references are stored before EMPTY and it adds none, so its run and FIRE's both start at
  // 3.
  EXPECT_EQ(kdx[1].FirstReference, 3);
  EXPECT_EQ(kdx[1].ReferenceCount, 0);
  EXPECT_EQ(kdx[2].FirstReference, 3);
  EXPECT_EQ(kdx[2].ReferenceCount, 1);

  // Each reference names its keyword; tag and frequency are kept.
  const std::vector<KeywordReference> kdt = ParseKdt(images.kdt);
  EXPECT_EQ(kdt[0],
            (KeywordReference{MakeTopicKey(1, 1), MakeReferenceInfo(1, 3, FrequencyCode::kRare)}));
  EXPECT_EQ(kdt[1], (KeywordReference{MakeTopicKey(1, 7),
                                      MakeReferenceInfo(1, 0, FrequencyCode::kCommon)}));
  EXPECT_EQ(kdt[2], (KeywordReference{MakeTopicKey(2, 5),
                                      MakeReferenceInfo(3, 15, FrequencyCode::kVeryRare)}));

  const std::vector<KeywordEntry> back = PairEntries(images.kdx, images.kdt);
  ASSERT_EQ(back.size(), entries.size());
  for (size_t i = 0; i < back.size(); ++i) {
    EXPECT_EQ(back[i].keyword, entries[i].keyword);
    ASSERT_EQ(back[i].refs.size(), entries[i].refs.size());
    for (size_t j = 0; j < back[i].refs.size(); ++j) {
      EXPECT_EQ(back[i].refs[j].TopicKey, entries[i].refs[j].TopicKey);
      // PairEntries returns the words as stored, so they differ from the input in the low byte
      // that BuildPair set.
      EXPECT_EQ(back[i].refs[j].ReferenceInfo,
                WithKeywordNumber(entries[i].refs[j].ReferenceInfo, static_cast<uint8_t>(i + 1)));
    }
  }
  // The entries read back already carry the right keyword numbers, so building them again must
  // give identical bytes.
  EXPECT_EQ(BuildPair(back), images);
}

TEST(PairEntriesTest, RunsAreClippedToTheKdt) {
  const std::vector<KeywordEntry> entries = {
      {"ACID", {{MakeTopicKey(1, 1), 0}}},
      {"FIRE", {{MakeTopicKey(1, 2), 0}, {MakeTopicKey(1, 3), 0}}},
  };
  PairImages images = BuildPair(entries);
  const std::vector<KeywordReference> kdt = ParseKdt(images.kdt);
  // BuildPair derives the runs from the entries, so claims that do not fit the .KDT have to be
  // written into the image by hand, low byte first.
  auto set_u16 = [&](size_t at, uint16_t value) {
    images.kdx[at] = static_cast<uint8_t>(value & 0xFF);
    images.kdx[at + 1] = static_cast<uint8_t>(value >> 8);
  };
  // Keyword 2 claims references 2..40 of a .KDT of 3, keyword 1 a run
  // starting at 0.
  set_u16(1 * kKeywordRecordSize + 55, 39);
  set_u16(0 * kKeywordRecordSize + 53, 0);
  set_u16(0 * kKeywordRecordSize + 55, 2);
  const std::vector<KeywordEntry> got = PairEntries(images.kdx, images.kdt);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].keyword, "ACID");
  // The claimed run is references 0 and 1. Moving the start to 1 does not move the end, so one
  // reference is left and not two.
  EXPECT_EQ(got[0].refs, (std::vector<KeywordReference>{kdt[0]}));
  EXPECT_EQ(got[1].keyword, "FIRE");
  EXPECT_EQ(got[1].refs, (std::vector<KeywordReference>{kdt[1], kdt[2]}));

  // A run far past an empty .KDT gives no references.
  const std::vector<KeywordEntry> none = PairEntries(images.kdx, {});
  // Clipping can empty a run, but its keyword is still returned.
  ASSERT_EQ(none.size(), 2u);
  EXPECT_TRUE(none[0].refs.empty());
  EXPECT_TRUE(none[1].refs.empty());
}

}  // namespace
}  // namespace keywords
