/*
 * Runs the keyword store on real files in a temporary directory and compares the bytes it writes
 * with a pair worked out separately on a simple model. A model is a vector of keywords with their
 * references; Rebuilt applies the expected change to it and Serialize turns it into the two file
 * images. The fixture makes the temporary directory the current one, so the tests use bare file
 * names, and it resets the emulated machine around each test. Message boxes are answered by keys
 * queued beforehand, which is also how they are counted.
 */
#include "keywords/keyword_store.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "toolkit/windows.h"

namespace keywords {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// A pair as the store should leave it: keywords in .KDX order, each with its
// references in run order. Serialize numbers the keywords and runs.
using Entry = KeywordEntry;
using Model = std::vector<Entry>;
using Files = PairImages;

Files Serialize(const Model& model) { return BuildPair(model); }

// What extracting topic key and rebuilding with list gives, worked out on
// the model: the topic's references leave their runs; each list entry adds
// one reference at the end of every keyword equal to it, or becomes a new
// keyword at the end when it equals none.
Model Rebuilt(Model model, uint16_t key, uint8_t tag, const std::vector<std::string>& list) {
  const size_t old_count = model.size();
  for (Entry& e : model) {
    std::erase_if(e.refs, [key](const KeywordReference& r) { return r.TopicKey == key; });
  }
  // The keyword number and the rating are left 0 here; Serialize puts the number in. The shift has
  // no mask, so tag must be below 16 for the result to agree with the store's.
  const KeywordReference added{key, static_cast<uint16_t>(tag << 8)};
  // Keywords outside, list entries inside: that puts several additions to one run in list order,
  // as the store does.
  for (size_t k = 0; k < old_count; ++k) {
    for (const std::string& text : list) {
      if (text == model[k].keyword) model[k].refs.push_back(added);
    }
  }
  for (const std::string& text : list) {
    // Entries are compared with the old keywords only, so a new word given twice becomes two
    // keywords, as it does in the store. The iterators are taken anew in each round because
    // push_back may move the entries.
    const bool known = std::any_of(model.begin(), model.begin() + static_cast<long>(old_count),
                                   [&](const Entry& e) { return e.keyword == text; });
    if (!known) model.push_back({text, {added}});
  }
  return model;
}

// The topic's keywords in .KDT order.
std::vector<std::string> TopicKeywords(const Model& model, uint16_t key) {
  // A keyword appears once for each reference of the topic, so one that holds the topic twice is
  // listed twice, which is what an extraction gives.
  std::vector<std::string> out;
  for (const Entry& e : model) {
    for (const KeywordReference& r : e.refs) {
      if (r.TopicKey == key) out.push_back(e.keyword);
    }
  }
  return out;
}

std::vector<std::string> Texts(const KeywordList& list) {
  std::vector<std::string> out;
  for (size_t i = 1; i <= list.count(); ++i) out.push_back(list.Get(i).str());
  return out;
}

// The keyword number is passed as 0 because it depends on the keyword's place in the model, which
// is known only when the model is serialized.
KeywordReference Ref(uint16_t key, uint8_t tag, FrequencyCode code = FrequencyCode::kCommon) {
  return {key, MakeReferenceInfo(0, tag, code)};
}

using enum FrequencyCode;

// MUSER is spell database 3: its topic n has key 3 * 2048 + n.
constexpr uint8_t kMuserDb = 3;
constexpr uint16_t kT1 = 3 * 2048 + 1;
constexpr uint16_t kT2 = 3 * 2048 + 2;
constexpr uint16_t kT3 = 3 * 2048 + 3;

// In .KDT order the eight references are ACID 1 and 2, COLD 3, FIRE 4 to 6, fire 7 and ZAP 8.
// Topic kT1 therefore has references 1, 4 and 8, kT2 has 2, 3 and 5, and kT3 has 6 and 7. Several
// tests count on these positions and on the order of the keywords, so a change here changes their
// numbers too.
Model SmallModel() {
  return {
      {"ACID", {Ref(kT1, 4, kRare), Ref(kT2, 7)}},
      {"COLD", {Ref(kT2, 7, kUncommon)}},
      {"FIRE", {Ref(kT1, 4, kVeryRare), Ref(kT2, 7), Ref(kT3, 1, kRare)}},
      {"fire", {Ref(kT3, 1)}},
      {"ZAP", {Ref(kT1, 4, kUncommon)}},
  };
}

class KeywordStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetMachineForTest(platform::EmulatedMachine{});
    platform::InitHeadlessConsole();
    toolkit::InitWindows();
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/keyword_store_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    old_dir_ = fs::current_path();
    fs::current_path(dir_);
    store_.KeywordIndexName = "MUSER.KDX";
    store_.KeywordRefName = "MUSER.KDT";
  }
  void TearDown() override {
    platform::SetMachineForTest(platform::EmulatedMachine{});
    // The order matters: a file system cannot be unmounted while it holds the current directory,
    // and the mount has to be gone before the tree around it is removed.
    fs::current_path(old_dir_);
    if (!mount_.empty()) umount(mount_.c_str());
    fs::remove_all(dir_);
  }

  static void Write(const std::string& name, const Bytes& bytes) {
    // Truncating matters where a test writes the same name again: a shorter image must not keep
    // the end of a longer one.
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  // A file that cannot be opened reads as empty, so it compares unequal to any image with records
  // in it.
  static Bytes Read(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static void WritePair(const Files& files, const std::string& base = "MUSER.") {
    Write(base + "KDX", files.kdx);
    Write(base + "KDT", files.kdt);
  }
  static Files ReadPair(const std::string& base = "MUSER.") {
    return {Read(base + "KDX"), Read(base + "KDT")};
  }
  // Violations of the pair's structure. A lower-case keyword and a keyword
  // whose only topic was left out of the list come from the content given,
  // not from the rebuild, and are not counted.
  static std::vector<std::string> Problems(const Files& f) {
    // Sorting is not required because a rebuild puts new keywords at the end, whatever their
    // spelling.
    std::vector<std::string> lines = CheckKeywordFiles(f.kdx, f.kdt, {.require_sorted = false});
    std::erase_if(lines, [](const std::string& line) {
      return line.ends_with("is not upper case") || line.ends_with("has no reference");
    });
    return lines;
  }
  // Runs an operation that must show exactly `boxes` message boxes.
  template <typename F>
  static void ExpectBoxes(int boxes, F&& operation) {
    // The keys are queued before the operation runs, since each box takes its key while the
    // operation is under way. A key left over afterwards means that a box was not shown.
    platform::PushKeys(std::string(static_cast<size_t>(boxes), ' '));
    operation();
    EXPECT_EQ(platform::PendingKeys(), 0) << "fewer message boxes than expected";
  }
  // Extracts the topic and rebuilds it with list; the files must then be
  // what the model gives and form a well-formed pair.
  void ExtractAndRebuild(const Model& model, uint16_t key, uint8_t tag,
                         const std::vector<std::string>& list) {
    WritePair(Serialize(model));
    KeywordList extracted;
    const size_t n = store_.ExtractTopicKeywords(key, extracted);
    EXPECT_EQ(Texts(extracted), TopicKeywords(model, key));
    EXPECT_EQ(n, extracted.count());
    // The rebuild gets a list of its own and not the extracted one, so a case can add, repeat or
    // leave out keywords.
    KeywordList given;
    for (const std::string& text : list) ASSERT_TRUE(given.Append(text));
    // The key is split and put together again: 6146 gives topic number 2, and the store computes 2
    // + 3 * 2048 from it and kMuserDb.
    EXPECT_TRUE(
        store_.RebuildKeywordFiles(TopicKeyTopicNumber(key), "MUSER.", tag, given, kMuserDb));
    EXPECT_EQ(given.count(), 0u) << "the rebuild frees the list";
    EXPECT_FALSE(store_.Loaded());
    const Files written = ReadPair();
    EXPECT_EQ(written, Serialize(Rebuilt(model, key, tag, list)));
    EXPECT_EQ(Problems(written), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists("MUSER.$DX") || fs::exists("MUSER.$DT"));
  }

  fs::path dir_, old_dir_;
  std::string mount_;  // a file system mounted for the test
  KeywordStore store_;
};

TEST_F(KeywordStoreTest, RebuildPutsTheTopicsReferencesLastInTheirRuns) {
  struct Case {
    const char* name;
    uint16_t key;
    uint8_t tag;
    std::vector<std::string> list;
  };
  // Each case writes the pair afresh and ends with the store empty, so the cases do not depend on
  // one another. Key 3 * 2048 + 99 occurs in none of the model's references. In the case with FIRE
  // given twice, FIRE gains two references while fire is left with none.
  const Case cases[] = {
      {"the same list", kT1, 4, {"ACID", "FIRE", "ZAP"}},
      {"another tag, rating 0", kT2, 9, {"ACID", "COLD", "FIRE"}},
      {"new keywords in list order", kT1, 4, {"ACID", "WIND", "FIRE", "BOLT", "ZAP"}},
      {"a keyword twice", kT2, 7, {"COLD", "COLD", "FIRE"}},
      {"a lower-case keyword is found only as written", kT3, 1, {"FIRE", "FIRE"}},
      {"the lower-case form matches the lower-case keyword", kT3, 1, {"fire"}},
      {"a keyword left out loses the topic", kT2, 7, {"ACID"}},
      {"a topic without references and an empty list", 3 * 2048 + 99, 0, {}},
      {"a topic without references gets new ones", 3 * 2048 + 99, 2, {"COLD", "NEW"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExtractAndRebuild(SmallModel(), c.key, c.tag, c.list);
  }
}

TEST_F(KeywordStoreTest, RebuildWithRatingsGivesEachEntrysReferencesItsRating) {
  WritePair(Serialize(SmallModel()));
  KeywordList list;
  // The extraction is needed for its effect on the pair in memory; the list it fills is then
  // replaced.
  ASSERT_EQ(store_.ExtractTopicKeywords(kT1, list), 3u);
  // ACID twice (two new references, each with its own rating), a new
  // keyword, and an entry past the ratings' end (rating 0).
  list.Clear();
  for (const char* text : {"ACID", "ACID", "WIND", "FIRE", "ZAP"}) ASSERT_TRUE(list.Append(text));
  // Four ratings for five entries: the two ACID entries take kUncommon and kRare, WIND kVeryRare
  // and FIRE kUncommon, while ZAP has no rating and keeps 0, which the expected model writes as
  // kCommon.
  const FrequencyCode ratings[] = {kUncommon, kRare, kVeryRare, kUncommon};
  EXPECT_TRUE(store_.RebuildKeywordFiles(1, "MUSER.", 4, list, kMuserDb, std::span(ratings)));
  Model expected = SmallModel();
  for (Entry& e : expected) std::erase_if(e.refs, [](const auto& r) { return r.TopicKey == kT1; });
  expected[0].refs.push_back(Ref(kT1, 4, kUncommon));
  expected[0].refs.push_back(Ref(kT1, 4, kRare));
  expected[2].refs.push_back(Ref(kT1, 4, kUncommon));
  expected[4].refs.push_back(Ref(kT1, 4, kCommon));
  expected.push_back({"WIND", {Ref(kT1, 4, kVeryRare)}});
  EXPECT_EQ(ReadPair(), Serialize(expected));
}

TEST_F(KeywordStoreTest, RandomPairsSurviveExtractAndRebuild) {
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    // The remainder is taken directly because the standard fixes the output of mt19937 but not
    // that of its distributions; a failing seed thus gives the same pair with any library.
    auto below = [&rng](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    Model model;
    std::vector<std::string> words;
    // May be 0, so the empty pair is among those tried. At most 39 keywords and one new one stay
    // far below the limit of 255.
    const uint32_t keywords = below(40);
    for (uint32_t k = 0; k < keywords; ++k)
      words.push_back("KW" + std::to_string(1000 + below(9000)));
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
    for (const std::string& w : words) {
      Entry e{w, {}};
      // One to six references drawn from eight topics, so a keyword can hold the same topic more
      // than once.
      const uint32_t refs = 1 + below(6);
      for (uint32_t r = 0; r < refs; ++r) {
        const uint16_t topic = static_cast<uint16_t>(below(8));
        e.refs.push_back(Ref(static_cast<uint16_t>(3 * 2048 + topic), static_cast<uint8_t>(topic),
                             static_cast<FrequencyCode>(below(4))));
      }
      model.push_back(e);
    }
    // Topics run from 0 to 8 here but from 0 to 7 in the references, so topic 8 is a topic without
    // any.
    const uint16_t topic = static_cast<uint16_t>(below(9));
    std::vector<std::string> list = TopicKeywords(model, static_cast<uint16_t>(3 * 2048 + topic));
    // The list starts as the topic's own keywords. About one time in three an existing word is
    // added, which may already be there; about one in three a new word; and about one in four the
    // first entry is dropped.
    if (below(3) == 0 && !words.empty())
      list.push_back(words[below(static_cast<uint32_t>(words.size()))]);
    if (below(3) == 0) list.push_back("NEW" + std::to_string(below(100)));
    if (below(4) == 0 && !list.empty()) list.erase(list.begin());
    ExtractAndRebuild(model, static_cast<uint16_t>(3 * 2048 + topic), static_cast<uint8_t>(topic),
                      list);
  }
}

TEST_F(KeywordStoreTest, ExtractionTakesTheTopicOutOfTheInMemoryPair) {
  WritePair(Serialize(SmallModel()));
  KeywordList list;
  ASSERT_EQ(store_.ExtractTopicKeywords(kT2, list), 3u);
  ASSERT_TRUE(store_.Loaded());
  Model without = SmallModel();
  for (Entry& e : without) std::erase_if(e.refs, [](auto& r) { return r.TopicKey == kT2; });
  std::vector<KeywordRecord> kdx;
  std::vector<KeywordReference> kdt;
  // Reads the pair through the public accessors and serializes it again, so the comparison covers
  // the starts and counts of all records and the order of the references that are left.
  for (size_t k = 1; k <= store_.KeywordCount(); ++k) kdx.push_back(store_.Keyword(k));
  for (size_t r = 1; r <= store_.ReferenceCount(); ++r) kdt.push_back(store_.Reference(r));
  // COLD keeps its record with no reference left.
  EXPECT_EQ(SerializeKdx(kdx), Serialize(without).kdx);
  EXPECT_EQ(SerializeKdt(kdt), Serialize(without).kdt);
  EXPECT_EQ(store_.Keyword(2).ReferenceCount, 0);
  // FIRE's run started at 4; references 2 and 3 before it were taken, so it now starts at 2. Its
  // own reference 5 lowers the count and not the start.
  EXPECT_EQ(store_.Keyword(3).FirstReference, 2);
}

TEST_F(KeywordStoreTest, TheNewReferencesCarryTheGivenDatabaseNumber) {
  for (const uint8_t db_number : {uint8_t{3}, uint8_t{9}, uint8_t{0}, kMaxDbNumber}) {
    WritePair(Serialize(SmallModel()));
    KeywordList list;
    ASSERT_TRUE(list.Append("ZAP"));
    ASSERT_TRUE(store_.RebuildKeywordFiles(5, "MUSER.", 0, list, db_number));
    const std::vector<KeywordReference> kdt = ParseKdt(ReadPair().kdt);
    // ZAP is the last keyword and the new reference is the last of its run, so it stands at the
    // end of the .KDT. Topic 5 gives key 6149 for database 3 and 18437 for database 9.
    EXPECT_EQ(kdt.back().TopicKey, MakeTopicKey(db_number, 5)) << int{db_number};
  }
}

TEST_F(KeywordStoreTest, ExistingRecordsKeepTheirBytesAndPartialRecordsAreDropped) {
  Files files = Serialize(SmallModel());
  // Byte 0 is the length and bytes 1 to 4 hold ACID, so byte 8 lies in the unused part of the text
  // field.
  files.kdx[1 + 4 + 3] = 'x';  // a byte after ACID's last character
  // 20 bytes are less than a 57-byte keyword record and 3 less than a 4-byte reference, so neither
  // tail counts as a record and the rebuilt files come without them.
  files.kdx.resize(files.kdx.size() + 20, 0xEE);
  files.kdt.resize(files.kdt.size() + 3, 0xEE);
  WritePair(files);
  KeywordList list;
  ASSERT_TRUE(list.Append("NEWWORD"));
  ASSERT_TRUE(store_.RebuildKeywordFiles(99, "MUSER.", 0, list, kMuserDb));
  Files expected = Serialize(Rebuilt(SmallModel(), 3 * 2048 + 99, 0, {"NEWWORD"}));
  expected.kdx[1 + 4 + 3] = 'x';
  EXPECT_EQ(ReadPair(), expected);
}

TEST_F(KeywordStoreTest, RebuildLoadsTheDatabasesOwnPairWhenEmpty) {
  WritePair(Serialize(SmallModel()), "OTHER.");
  // The names to write differ from the pair to load, which shows that the database name chooses
  // the input and these two fields the output.
  store_.KeywordIndexName = "OUT.KDX";
  store_.KeywordRefName = "OUT.KDT";
  KeywordList list;
  ASSERT_TRUE(list.Append("COLD"));
  ASSERT_TRUE(store_.RebuildKeywordFiles(2, "OTHER.", 7, list, 1));
  EXPECT_EQ(ReadPair("OUT."), Serialize(Rebuilt(SmallModel(), 1 * 2048 + 2, 7, {"COLD"})));
}

TEST_F(KeywordStoreTest, LoadFailuresShowABoxAndLeaveTheStoreEmpty) {
  KeywordList list;
  // Neither file there: the index's box.
  ExpectBoxes(1, [&] { EXPECT_EQ(store_.ExtractTopicKeywords(kT1, list), 0u); });
  EXPECT_FALSE(store_.Loaded());
  // Only the index there.
  Write("MUSER.KDX", Serialize(SmallModel()).kdx);
  ExpectBoxes(1, [&] { EXPECT_FALSE(store_.LoadKeywords("MUSER.KDX", "MUSER.KDT")); });
  // Too large for a heap block with its spare room.
  WritePair(Serialize(SmallModel()));
  platform::EmulatedMachine small;
  // The .KDT block needs 32 + 256 = 288 bytes and is had; the .KDX block needs 285 + 3648 = 3933,
  // one byte above this limit. So it is the second of the two allocations that fails, and the
  // first block has to be given back.
  small.largest_heap_block = 3648 + 57 * 5 - 1;
  platform::SetMachineForTest(small);
  ExpectBoxes(1, [&] { EXPECT_FALSE(store_.LoadKeywords("MUSER.KDX", "MUSER.KDT")); });
  EXPECT_FALSE(store_.Loaded());
  // A rebuild that cannot load writes nothing and keeps the list.
  ASSERT_TRUE(list.Append("ACID"));
  ExpectBoxes(1, [&] { EXPECT_FALSE(store_.RebuildKeywordFiles(1, "MUSER.", 4, list, kMuserDb)); });
  EXPECT_EQ(list.count(), 1u);
  EXPECT_EQ(ReadPair(), Serialize(SmallModel()));
}

TEST_F(KeywordStoreTest, ADamagedPairIsRefusedAndLeftAsItIs) {
  // Stores the low byte first, as the files do.
  auto set_u16 = [](Bytes& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  struct Case {
    const char* name;
    std::function<void(Files&)> damage;
  };
  // In a 57-byte keyword record the run's start is at offset 53 and its count at 55; in a 4-byte
  // reference the keyword number is at offset 2. A count of 40 for ZAP makes its run end at 8 + 40
  // - 1 = 47, though there are eight references. A start of 2 for COLD falls inside ACID's run.
  const Case cases[] = {
      {"a run past the .KDT", [&](Files& f) { set_u16(f.kdx, 4 * 57 + 55, 40); }},
      {"a run starting at 0", [&](Files& f) { set_u16(f.kdx, 0 * 57 + 53, 0); }},
      {"overlapping runs", [&](Files& f) { set_u16(f.kdx, 1 * 57 + 53, 2); }},
      {"references outside every run", [](Files& f) { f.kdt.resize(f.kdt.size() + 8); }},
      {"a reference naming another keyword", [&](Files& f) { f.kdt[2 * 4 + 2] = 200; }},
      {"a reference naming keyword 0", [&](Files& f) { f.kdt[0 * 4 + 2] = 0; }},
      {"a .KDT that is missing its references", [](Files& f) { f.kdt.clear(); }},
      // Read as 50 characters, it would be written back claiming 255.
      {"a keyword length byte of 255", [](Files& f) { f.kdx[1 * 57] = 255; }},
      {"a keyword length byte of 51", [](Files& f) { f.kdx[0] = 51; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Files files = Serialize(SmallModel());
    c.damage(files);
    WritePair(files);
    KeywordList list;
    ExpectBoxes(1, [&] { EXPECT_EQ(store_.ExtractTopicKeywords(kT1, list), 0u); });
    EXPECT_FALSE(store_.Loaded());
    ASSERT_TRUE(list.Append("ACID"));
    // The refused load left the store empty, so the rebuild loads the pair again and has to refuse
    // it a second time.
    ExpectBoxes(1,
                [&] { EXPECT_FALSE(store_.RebuildKeywordFiles(1, "MUSER.", 4, list, kMuserDb)); });
    EXPECT_EQ(ReadPair(), files);
  }
}

TEST_F(KeywordStoreTest, AKeywordWithoutReferencesGetsARunWhereItStands) {
  // A keyword left without references (as a rebuild can leave one), its
  // start not where the runs stand.
  Model model = SmallModel();
  model[1].refs.clear();
  Files files = Serialize(model);
  // The start becomes 80 although only seven references are left in the pair. The load accepts
  // this because the run is empty, and the rebuild has to give COLD its true start, 3, when it
  // adds a reference to it.
  files.kdx[1 * 57 + 53] = 0x50;
  WritePair(files);
  KeywordList list;
  ASSERT_EQ(store_.ExtractTopicKeywords(kT1, list), 3u);
  ASSERT_TRUE(list.Append("COLD"));
  ASSERT_TRUE(store_.RebuildKeywordFiles(1, "MUSER.", 4, list, kMuserDb));
  const Files written = ReadPair();
  EXPECT_EQ(written, Serialize(Rebuilt(model, kT1, 4, {"ACID", "FIRE", "ZAP", "COLD"})));
  EXPECT_EQ(Problems(written), std::vector<std::string>{});
}

TEST_F(KeywordStoreTest, ADatabaseWithoutKeywordsGetsItsFirst) {
  WritePair({});
  KeywordList list;
  EXPECT_EQ(store_.ExtractTopicKeywords(kT1, list), 0u);
  // Tells this 0 apart from the 0 of a failed load: the pair is in memory and simply has no
  // keywords.
  EXPECT_TRUE(store_.Loaded());
  ASSERT_TRUE(list.Append("FIRST"));
  ASSERT_TRUE(store_.RebuildKeywordFiles(1, "MUSER.", 4, list, kMuserDb));
  EXPECT_EQ(ReadPair(), Serialize({{"FIRST", {Ref(kT1, 4)}}}));
}

TEST_F(KeywordStoreTest, NoStringForAKeywordLeavesTheStoreAsLoaded) {
  WritePair(Serialize(SmallModel()));
  ASSERT_TRUE(store_.LoadKeywords("MUSER.KDX", "MUSER.KDT"));
  platform::EmulatedMachine tight;
  // Set after the load, so the pair is already in memory and it is the first 51-byte string of the
  // list that cannot be had.
  tight.largest_heap_block = KeywordList::kStringBytes - 1;
  platform::SetMachineForTest(tight);
  KeywordList list;
  ExpectBoxes(1, [&] { EXPECT_EQ(store_.ExtractTopicKeywords(kT1, list), 0u); });
  EXPECT_EQ(list.count(), 0u);
  ASSERT_TRUE(store_.Loaded());
  // All eight references are still there and FIRE's run still starts at 4, so nothing was taken
  // out before the failure.
  EXPECT_EQ(store_.ReferenceCount(), 8u);
  EXPECT_EQ(store_.Keyword(3).FirstReference, 4);
  // The pair written from it is the pair loaded.
  ASSERT_TRUE(store_.RebuildKeywordFiles(1, "MUSER.", 4, list, kMuserDb));
  EXPECT_EQ(ReadPair(), Serialize(SmallModel()));
}

TEST_F(KeywordStoreTest, A256thKeywordIsRefusedWithThePairUnchanged) {
  Model full;
  for (int k = 0; k < 255; ++k) full.push_back({"K" + std::to_string(1000 + k), {Ref(kT1, 4)}});
  WritePair(Serialize(full));
  KeywordList list;
  ASSERT_EQ(store_.ExtractTopicKeywords(kT1, list), 255u);
  ASSERT_TRUE(list.Append("ONE MORE") == false);  // the list is full too
  // The first entry now equals none of the 255 keywords, and its old keyword keeps its record
  // without references, so the rebuild would need 256.
  list.Set(1, "ONE MORE");
  ExpectBoxes(1, [&] { EXPECT_FALSE(store_.RebuildKeywordFiles(1, "MUSER.", 4, list, kMuserDb)); });
  EXPECT_FALSE(store_.Loaded());
  EXPECT_EQ(list.count(), 255u);
  EXPECT_EQ(ReadPair(), Serialize(full));
  // 255 keywords with a new 255th are fine.
  full.pop_back();
  WritePair(Serialize(full));
  KeywordList one;
  ASSERT_TRUE(one.Append("ZZZ"));
  EXPECT_TRUE(store_.RebuildKeywordFiles(7, "MUSER.", 0, one, kMuserDb));
  EXPECT_EQ(ParseKdx(ReadPair().kdx).size(), 255u);
}

TEST_F(KeywordStoreTest, AFileThatCannotBeCreatedLeavesThePairAsItWas) {
  const Files before = Serialize(SmallModel());
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"a read-only .KDT", [] { chmod("MUSER.KDT", 0444); }},
      {"a read-only .KDX", [] { chmod("MUSER.KDX", 0444); }},
      {"a temporary name that is a directory", [] { fs::create_directory("MUSER.$DT"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WritePair(before);
    KeywordList list;
    ASSERT_EQ(store_.ExtractTopicKeywords(kT1, list), 3u);
    // Done after the extraction, so the load is not affected and the obstacle is met when the new
    // pair is written.
    c.arrange();
    ExpectBoxes(1,
                [&] { EXPECT_FALSE(store_.RebuildKeywordFiles(1, "MUSER.", 4, list, kMuserDb)); });
    EXPECT_EQ(list.count(), 3u) << "the list is not freed";
    EXPECT_FALSE(store_.Loaded());
    EXPECT_EQ(ReadPair(), before);
    // MUSER.$DT is not looked for here, because in the last case it is the directory the test
    // itself made.
    EXPECT_FALSE(fs::exists("MUSER.$DX"));
    // Undone within the loop, since the next case writes the pair under the same names.
    chmod("MUSER.KDT", 0644);
    chmod("MUSER.KDX", 0644);
    fs::remove_all("MUSER.$DT");
  }
}

// A real full disk: a 64 KB tmpfs holding a pair too large to be written a
// second time beside itself.
TEST_F(KeywordStoreTest, AFullDiskLeavesThePairAsItWas) {
  const fs::path mount = dir_ / "disk";
  fs::create_directory(mount);
  if (getuid() != 0 || ::mount("tmpfs", mount.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "a 64k tmpfs cannot be mounted here (needs root)";
  }
  // Set only once the mount has succeeded, so that TearDown does not unmount anything after a
  // skip.
  mount_ = mount.string();
  Model model;
  for (int k = 0; k < 200; ++k) {
    Entry e{"KEYWORD " + std::to_string(1000 + k), {}};
    for (int r = 0; r < 20; ++r) e.refs.push_back(Ref(static_cast<uint16_t>(3 * 2048 + r), 1));
    model.push_back(e);
  }
  const Files before = Serialize(model);  // 11,400 + 16,000 bytes
  fs::current_path(mount);
  WritePair(before);
  // Fill the disk so that only part of a second pair fits.
  Write("FILLER", Bytes(64 * 1024 - 2 * (before.kdx.size() + before.kdt.size()) + 8192, 0));
  KeywordList list;
  // Each of the 200 keywords has one reference to each of the topics 0 to 19, so topic 5 is taken
  // once from every run.
  ASSERT_EQ(store_.ExtractTopicKeywords(3 * 2048 + 5, list), 200u);
  ExpectBoxes(1, [&] { EXPECT_FALSE(store_.RebuildKeywordFiles(5, "MUSER.", 1, list, kMuserDb)); });
  EXPECT_EQ(ReadPair(), before);
  EXPECT_FALSE(fs::exists("MUSER.$DX") || fs::exists("MUSER.$DT"));
}

}  // namespace
}  // namespace keywords
