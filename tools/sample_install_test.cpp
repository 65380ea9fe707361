/*
 * Checks the sample installation both as files on disk and as the list of files built in memory.
 * ReadDir and InMemory bring the two into one form, a map from file name to bytes, so they can be
 * compared directly. ZARN.INI is parsed back into SampleDatabase values and held against the fixed
 * catalogue, while the index and keyword files are decoded with the parsers of indexrec and
 * keywords. Several checks tie files to each other: keyword references must name topics of the
 * index, and the last index record must end where the .PAK ends.
 */
#include "tools/sample_install.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "indexpack/index_record.h"
#include "keywords/keyword_files.h"

namespace tools {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::vector<uint8_t>>;

// Owns one fresh directory for the length of a test; the destructor removes it with everything
// written into it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "sample_install_XXXXXX").string();
    // mkdtemp replaces the XXXXXX inside the buffer, so the string must be writable and holds the
    // real name only after the call. ADD_FAILURE is used because the fatal ASSERT macros return
    // from the function, which a constructor does not allow.
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload reports failure without throwing; an exception leaving a destructor
    // would end the whole test run.
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Binary mode keeps CR LF pairs and other bytes as they are. A file that cannot be opened gives an
// empty vector, not a failure.
std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Keyed by bare file name, so the unspecified order of directory_iterator has no effect on
// comparisons.
Files ReadDir(const fs::path& dir) {
  Files files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    files[entry.path().filename().string()] = ReadFile(entry.path());
  }
  return files;
}

Files InMemory(uint64_t seed) {
  Files files;
  for (SampleFile& f : BuildSampleInstallation(seed)) files[f.name] = std::move(f.bytes);
  return files;
}

// Treats CR LF as a terminator, not a separator: "[X]\r\n\r\n" gives "[X]" and "", with no extra
// empty line at the end.
std::vector<std::string> IniLines(const std::vector<uint8_t>& bytes) {
  const std::string text(bytes.begin(), bytes.end());
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      ADD_FAILURE() << "last line without CR LF";
      break;
    }
    lines.push_back(text.substr(at, end - at));
    // The search stops only at a full CR LF pair, so a lone CR or LF is still inside the line and
    // shows up here.
    if (lines.back().find_first_of("\r\n") != std::string::npos) ADD_FAILURE() << "bare CR or LF";
    at = end + 2;
  }
  return lines;
}

// An empty field in the middle is kept, but one after a final bar is dropped: "a||b" gives three
// fields, "a|b|" gives two.
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  for (std::string field; std::getline(in, field, '|');) fields.push_back(field);
  return fields;
}

TEST(SampleInstallTest, SameSeedWritesTheSameBytesAndAnotherSeedDiffers) {
  TempDir a, b, c;
  // "one" does not exist yet, so these calls also exercise creating the target directory.
  ASSERT_EQ(WriteSampleInstallation(a.path() / "one", 7, false), "");
  ASSERT_EQ(WriteSampleInstallation(b.path() / "one", 7, false), "");
  ASSERT_EQ(WriteSampleInstallation(c.path() / "one", 8, false), "");
  const Files first = ReadDir(a.path() / "one");
  const Files second = ReadDir(b.path() / "one");
  const Files other = ReadDir(c.path() / "one");
  // ZARN.INI plus six files for each database: .IDX, .KDX, .KDT, .PAK, .toml and .BLT.
  EXPECT_EQ(first.size(), 1 + 6 * SampleDatabases().size());
  EXPECT_TRUE(first == second);
  EXPECT_TRUE(first == InMemory(7)) << "the files on disk are the built ones";

  ASSERT_EQ(other.size(), first.size());
  EXPECT_EQ(other.at("ZARN.INI"), first.at("ZARN.INI"))
      << "the catalogue does not depend on the seed";
  for (const SampleDatabase& db : SampleDatabases()) {
    for (const char* ext : {".IDX", ".KDT"}) {
      EXPECT_NE(other.at(db.base + ext), first.at(db.base + ext)) << db.base << ext;
    }
  }
}

TEST(SampleInstallTest, ZarnIniListsEveryDatabaseAndItsFilesExist) {
  TempDir dir;
  ASSERT_EQ(WriteSampleInstallation(dir.path(), kDefaultSampleSeed, false), "");
  const std::vector<std::string> lines = IniLines(ReadFile(dir.path() / "ZARN.INI"));
  static const std::map<std::string, int> kClasses = {
      {"[SPELLS]", 1}, {"[TOPICS]", 2}, {"[SPECIALS]", 3}, {"[MONSTERS]", 4}, {"[MITEMS]", 5}};
  std::vector<SampleDatabase> listed;
  std::set<std::string> sections;
  for (size_t i = 0; i < lines.size(); ++i) {
    // The outer loop passes over entry lines again after the inner loop has read them; they are
    // skipped here because they do not begin with a bracket.
    if (lines[i].empty() || lines[i][0] != '[') continue;
    sections.insert(lines[i]);
    const auto cls = kClasses.find(lines[i]);
    size_t j = i + 1;
    for (; j < lines.size() && !lines[j].empty(); ++j) {
      // Sections that list no databases are still walked, so that their closing empty line is
      // checked too.
      if (cls == kClasses.end()) continue;
      const std::vector<std::string> f = Split(lines[j]);
      SampleDatabase db{};
      db.class_number = cls->second;
      // Spells have number, title, short code, stem and file; monsters and magic items lack the
      // short code; topics and specials also lack the number. The stem is therefore always next to
      // last, at index 3, 2 or 1.
      const size_t fields = cls->second == 1 ? 5 : cls->second >= 4 ? 4 : 3;
      ASSERT_EQ(f.size(), fields) << lines[j];
      if (fields > 3) db.db_number = static_cast<uint8_t>(std::stoi(f[0]));
      db.title = fields > 3 ? f[1] : f[0];
      if (fields == 5) db.short_code = f[2];
      db.stem = f[fields - 2];
      // Must be fatal: the suffix guarantees at least four characters, so the subtraction on the
      // next line cannot wrap.
      ASSERT_TRUE(f.back().ends_with(".IDX")) << lines[j];
      db.base = f.back().substr(0, f.back().size() - 4);
      listed.push_back(db);
    }
    EXPECT_LT(j, lines.size()) << lines[i] << " section is not ended by an empty line";
  }
  EXPECT_EQ(sections,
            (std::set<std::string>{"[SPELLS]", "[TOPICS]", "[SPECIALS]", "[MONSTERS]", "[MITEMS]",
                                   "[BACKKEY]", "[PRINTER]", "[PRINTERPORT]", "[EXTERNALS]"}));

  // Fatal because the loop below uses one index for both lists.
  ASSERT_EQ(listed.size(), SampleDatabases().size());
  std::map<int, uint8_t> last_number;
  for (size_t i = 0; i < listed.size(); ++i) {
    const SampleDatabase& want = SampleDatabases()[i];
    const SampleDatabase& got = listed[i];
    SCOPED_TRACE(want.base);
    EXPECT_EQ(got.class_number, want.class_number);
    EXPECT_EQ(got.title, want.title);
    EXPECT_EQ(got.base, want.base);
    EXPECT_LE(got.base.size(), 8u);
    EXPECT_EQ(got.short_code, want.short_code);
    EXPECT_EQ(got.stem, want.stem);
    std::string upper = got.stem;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(upper, got.base) << "files on disk are named by the upper-cased stem";
    if (got.class_number == 1 || got.class_number >= 4) {
      // A class not seen before starts at 0 in the map, so its first database must be 1, the next
      // 2, without gaps.
      EXPECT_EQ(got.db_number, ++last_number[got.class_number]) << "numbers count from 1";
    }
    for (const char* ext : {".IDX", ".KDX", ".KDT", ".PAK"}) {
      EXPECT_TRUE(fs::is_regular_file(dir.path() / (want.base + ext))) << ext;
    }
  }
}

// Checks every database of one sample: index lengths and topic numbers,
// well-formed keyword pairs whose references point at the database's topics.
void CheckSample(uint64_t seed) {
  SCOPED_TRACE("seed " + std::to_string(seed));
  const Files files = InMemory(seed);
  for (const SampleDatabase& db : SampleDatabases()) {
    SCOPED_TRACE(db.base);
    const std::vector<uint8_t>& idx = files.at(db.base + ".IDX");
    EXPECT_TRUE(indexrec::IsPlainIndexLength(idx.size()));
    EXPECT_LE(idx.size(), indexrec::kMaxPlainIndexSize);
    const std::vector<indexrec::IndexRecord> records = indexrec::ParseIndex(idx);
    EXPECT_EQ(records.size(), db.topics);
    std::set<uint16_t> numbers;
    for (const auto& r : records) numbers.insert(r.TopicNumber());
    EXPECT_EQ(numbers.size(), records.size()) << "topic numbers are unique";
    // Together with uniqueness this proves the full range: three distinct numbers whose largest is
    // 2 can only be 0, 1 and 2.
    EXPECT_EQ(*numbers.rbegin(), records.size() - 1) << "and run from 0 to n-1";

    const std::vector<uint8_t>& kdx = files.at(db.base + ".KDX");
    const std::vector<uint8_t>& kdt = files.at(db.base + ".KDT");
    const std::vector<std::string> problems = keywords::CheckKeywordFiles(kdx, kdt);
    // The message is evaluated only when the check fails, so front() is never called on an empty
    // list.
    EXPECT_TRUE(problems.empty()) << problems.front();
    EXPECT_EQ(keywords::ParseKdx(kdx).size(), db.keywords);
    for (const keywords::KeywordReference& ref : keywords::ParseKdt(kdt)) {
      // A topic key carries both the database number and the topic number; the first must be 0 for
      // topics and specials.
      EXPECT_EQ(keywords::TopicKeyDbNumber(ref.TopicKey), db.db_number);
      EXPECT_TRUE(numbers.count(keywords::TopicKeyTopicNumber(ref.TopicKey))) << ref.TopicKey;
    }
  }
}

TEST(SampleInstallTest, EveryDatabaseIsWellFormedForSeveralSeeds) {
  for (uint64_t seed : {uint64_t{0}, kDefaultSampleSeed, uint64_t{2}, uint64_t{99991},
                        uint64_t{0xFFFFFFFFFFFFFFFF}}) {
    CheckSample(seed);
  }
}

TEST(SampleInstallTest, SampleHoldsTheCasesTheProgramsAreTestedWith) {
  const Files files = InMemory(kDefaultSampleSeed);
  auto records = [&](std::string_view base) {
    return indexrec::ParseIndex(files.at(std::string(base) + ".IDX"));
  };

  // The keyword list of MUSER pages twice; its index has about 120 topics.
  EXPECT_GT(keywords::ParseKdx(files.at("MUSER.KDX")).size(), 46u);
  EXPECT_GE(records("MUSER").size(), 100u);
  // One large index, still within what the compressed form can describe.
  size_t largest = 0;
  for (const SampleDatabase& db : SampleDatabases()) {
    largest = std::max(largest, files.at(db.base + ".IDX").size());
  }
  EXPECT_GT(largest, 60000u);
  // A plain index that begins as a compressed one does.
  bool six_character_start = false;
  for (const SampleDatabase& db : SampleDatabases()) {
    // A copy, since the vector returned by records() is gone after this statement.
    const auto first = records(db.base).front();
    if (first.TopicName().size() == 6 && first.CarriedWord() == 0) six_character_start = true;
  }
  EXPECT_TRUE(six_character_start);

  for (const SampleDatabase& db : SampleDatabases()) {
    SCOPED_TRACE(db.base);
    // Cleaning has bytes to clear in every index.
    size_t dirty = 0;
    // Each record is taken by value, so cleaning changes only the copy and the saved one shows
    // whether any byte differed.
    for (auto r : records(db.base)) {
      const auto before = r;
      r.CleanTopicName();
      dirty += r != before;
    }
    EXPECT_GT(dirty, records(db.base).size() / 2);
    // Carried offsets into the .PAK start at 0 and stay inside it.
    const auto recs = records(db.base);
    EXPECT_EQ(recs.front().CarriedWord(), 0u);
    const auto& last = recs.back().raw();
    // Reads four bytes, lowest first: 10 27 00 00 in hex gives 0x2710, which is 10000.
    auto u32 = [&last](size_t at) {
      return static_cast<uint32_t>(last[at] | last[at + 1] << 8 | last[at + 2] << 16 |
                                   last[at + 3] << 24);
    };
    // Start plus length of the last record's data. The sum must equal the .PAK size exactly, so a
    // start of 900 with a length of 100 needs a file of 1000 bytes.
    const uint32_t end = u32(51) + u32(55);
    EXPECT_EQ(end, files.at(db.base + ".PAK").size());
  }

  // Within MUSER: every rating, a topic without keywords, a topic whose list
  // is longer than the browser's 23 lines.
  const auto kdt = keywords::ParseKdt(files.at("MUSER.KDT"));
  std::set<keywords::FrequencyCode> codes;
  std::map<uint16_t, size_t> per_topic;
  for (const auto& ref : kdt) {
    codes.insert(keywords::InfoFrequency(ref.ReferenceInfo));
    ++per_topic[ref.TopicKey];
  }
  EXPECT_EQ(codes.size(), 4u);
  // Only topics with at least one reference get an entry, so fewer entries than records means some
  // topic has no keywords.
  EXPECT_LT(per_topic.size(), records("MUSER").size());
  size_t most = 0;
  for (const auto& [key, n] : per_topic) most = std::max(most, n);
  EXPECT_GT(most, 23u);

  // Each merged class shares keywords between its databases and fits one merge.
  for (int cls : {1, 4, 5}) {
    SCOPED_TRACE(cls);
    std::map<std::string, size_t> databases_with;
    size_t references = 0;
    for (const SampleDatabase& db : SampleDatabases()) {
      if (db.class_number != cls) continue;
      for (const auto& k : keywords::ParseKdx(files.at(db.base + ".KDX"))) {
        // Keywords are unique within one .KDX, so this counts databases, not repeats.
        ++databases_with[k.Keyword.str()];
      }
      references += files.at(db.base + ".KDT").size() / keywords::kKeywordReferenceSize;
    }
    size_t shared = 0;
    // Adds one for each keyword found in two or more databases, however many: a count of 3 adds 1,
    // a count of 1 adds nothing.
    for (const auto& [k, n] : databases_with) shared += n > 1;
    EXPECT_GE(shared, 10u);
    // The map holds a shared keyword once, while references are summed over all databases of the
    // class, so the two limits are measured differently.
    EXPECT_LE(databases_with.size(), keywords::kMaxKeywords);
    EXPECT_LE(references, keywords::kMaxMergeReferences);
  }
}

TEST(SampleInstallTest, RefusesANonEmptyDirectoryUnlessForced) {
  TempDir dir;
  {
    // The inner block closes the stream, so the text is on disk before the directory is examined.
    std::ofstream note(dir.path() / "NOTE.TXT");
    note << "keep me";
  }
  const std::string refused = WriteSampleInstallation(dir.path(), kDefaultSampleSeed, false);
  EXPECT_NE(refused.find("is not empty"), std::string::npos) << refused;
  // The refusal must come before anything is written.
  EXPECT_FALSE(fs::exists(dir.path() / "ZARN.INI"));

  EXPECT_EQ(WriteSampleInstallation(dir.path(), kDefaultSampleSeed, true), "");
  EXPECT_TRUE(fs::exists(dir.path() / "MUSER.IDX"));
  EXPECT_EQ(ReadFile(dir.path() / "NOTE.TXT").size(), 7u) << "other files are left alone";
  // Writing again over the sample gives the same files.
  EXPECT_EQ(WriteSampleInstallation(dir.path(), kDefaultSampleSeed, true), "");
  Files after = ReadDir(dir.path());
  after.erase("NOTE.TXT");
  EXPECT_TRUE(after == InMemory(kDefaultSampleSeed));

  // An ordinary file as the target is an error even with force set.
  const fs::path file = dir.path() / "NOTE.TXT";
  EXPECT_NE(WriteSampleInstallation(file, kDefaultSampleSeed, true).find("not a directory"),
            std::string::npos);
}

}  // namespace
}  // namespace tools
