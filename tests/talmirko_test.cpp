// The keyword merger as a user runs it, without a terminal: its console
// lines on standard output, the merged pair compared byte for byte with the
// merge worked out here from the inputs' contents.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "keywords/keyword_files.h"
#include "tests/support.h"
#include "tools/sample_install.h"

namespace {

namespace fs = std::filesystem;
using keywords::KeywordReference;
using testing_support::Describe;
using testing_support::ReadFile;
using testing_support::RunResult;
using testing_support::ScratchDir;
using testing_support::WriteFile;

// The tests compare whole outputs, so every blank and newline here counts. The banner follows the
// first reading of ZARN.INI: runs that stop in that reading are expected without it.
const std::string kBanner =
    "TALMIRKO - A keyword database merging utility for creating databases\n"
    "           for use with the QUORBEL.\n"
    "Database tools for the QUORBEL reference, free to use and share.\n"
    "\n";
const std::string kDone = "\nDone!\n";
const std::string kUsage =
    "Usage is: Talmirko M|S|I\n"
    "This will merge the Monster/Spell/Magic Items keyword databases\n"
    "\n\n"
    "Example: TALMIRKO  S\n"
    "\n"
    "Be sure all the appropriate *.KDT and *.KDX files and the ZARN.INI file\n"
    "are located in the current directory.\n\n\n\n\n\n";

// A pair by content: keywords in file order, each with its references.
using Entry = keywords::KeywordEntry;
using Model = std::vector<Entry>;

// A pair's file images as read and written here.
struct Pair {
  // Raw file bytes, zeros included: the .KDX has records of 57 bytes, one for each keyword, and
  // the .KDT has 4 bytes for each reference. The defaulted comparison is therefore a byte-for-byte
  // check of both files.
  std::string kdx, kdt;
  bool operator==(const Pair&) const = default;
};

std::string Text(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// The span borrows the string's bytes, so the string must outlive it. Parse and Problems pass
// members of their own parameter, which live through the call.
std::span<const uint8_t> AsBytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The expected file layout comes from the keywords library; what these tests work out for
// themselves is the merge, in MergedPair.
Pair Serialize(const Model& model) {
  const keywords::PairImages images = keywords::BuildPair(model);
  return {Text(images.kdx), Text(images.kdt)};
}

Model Parse(const Pair& pair) {
  return keywords::PairEntries(AsBytes(pair.kdx), AsBytes(pair.kdt));
}

// The merged pair of several databases, in their order: every keyword once,
// in byte order, with the references of the earlier databases first.
Pair MergedPair(const std::vector<Pair>& pairs) {
  // Compares bytes as unsigned, so 0xE0 sorts after 'Z' even where char is signed. A keyword that
  // is a prefix of another comes first: FIRE before FIREBALL.
  auto unsigned_less = [](const std::string& x, const std::string& y) {
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(), [](char p, char q) {
      return static_cast<unsigned char>(p) < static_cast<unsigned char>(q);
    });
  };
  std::map<std::string, std::vector<KeywordReference>, decltype(unsigned_less)> merged(
      unsigned_less);
  for (const Pair& pair : pairs) {
    for (const Entry& e : Parse(pair)) {
      // The first sight of a keyword creates an empty list and each later one appends, which keeps
      // database order. FIRE from kFire and kIce ends up with topic 3 of database 1, then topics 1
      // and 7 of database 2. A keyword repeated within one database is joined the same way.
      auto& refs = merged[e.keyword];
      refs.insert(refs.end(), e.refs.begin(), e.refs.end());
    }
  }
  Model model;
  for (const auto& [keyword, refs] : merged) model.push_back({keyword, refs});
  return Serialize(model);
}

// The remainder keeps the second part of the reference information in 0 to 15 and lets it vary
// with the topic: topic 9 gives 9, topic 16 would give 0. A reference attached to the wrong topic
// is thus likely to differ in both parts.
KeywordReference Ref(uint8_t db, uint16_t topic,
                     keywords::FrequencyCode code = keywords::FrequencyCode::kCommon) {
  return {keywords::MakeTopicKey(db, topic),
          keywords::MakeReferenceInfo(0, static_cast<uint8_t>(topic % 16), code)};
}

// An empty result means that the library's checker accepts the pair.
std::vector<std::string> Problems(const Pair& p) {
  return keywords::CheckKeywordFiles(AsBytes(p.kdx), AsBytes(p.kdt));
}

// An installation: ZARN.INI and a link to the merger in one directory; the
// databases in the directory the merger runs in (the same one unless a test
// says otherwise).
class Installation {
 public:
  Installation() {
    // The link makes this directory the program's folder: Run starts the merger by the link's
    // path, and the merger is expected to read the ZARN.INI beside the link.
    fs::create_symlink(testing_support::BuiltProgram("talmirko"), dir_ / "talmirko");
    work_ = dir_.path();
  }
  const fs::path& dir() const { return dir_.path(); }
  const fs::path& work() const { return work_; }
  // Call this before Put, Get, Has or Run, which use work_ as it is at the time of the call. Ini
  // and Sample keep writing to the program's directory.
  void SetWork(const fs::path& work) { work_ = work; }

  void Ini(const std::string& text) const { WriteFile(dir_ / "ZARN.INI", text); }
  void Sample() const {
    // A failed ASSERT_EQ returns from this function alone, so the calling test carries on with
    // whatever was written.
    ASSERT_EQ(tools::WriteSampleInstallation(dir_.path(), tools::kDefaultSampleSeed, true), "");
  }
  void Put(const std::string& base, const Pair& pair) const {
    WriteFile(work_ / (base + ".KDX"), pair.kdx);
    WriteFile(work_ / (base + ".KDT"), pair.kdt);
  }
  void Put(const std::string& base, const Model& model) const { Put(base, Serialize(model)); }
  Pair Get(const std::string& base) const {
    return {ReadFile(work_ / (base + ".KDX")), ReadFile(work_ / (base + ".KDT"))};
  }
  bool Has(const std::string& name) const { return fs::exists(work_ / name); }

  RunResult Run(std::vector<std::string> args, std::string stdin_bytes = "",
                testing_support::EnvVars env = {}, std::vector<std::string> wrapper = {}) const {
    testing_support::RunOptions o;
    // A wrapper goes in front of the program with its own arguments, giving for instance strace,
    // its options, the link and then args.
    o.argv = wrapper;
    o.argv.push_back((dir_ / "talmirko").string());
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.cwd = work_;
    // With no bytes given the pipe is closed at once, so a program that waits for a key meets end
    // of file instead of blocking.
    o.stdin_kind = testing_support::StdinKind::kPipe;
    o.stdin_bytes = std::move(stdin_bytes);
    o.env = std::move(env);
    o.deadline = std::chrono::seconds(60);
    return testing_support::RunWithoutTerminal(o);
  }

 private:
  ScratchDir dir_;
  fs::path work_;
};

// In these three models the first argument of Ref is the database's number. FIRE is in all three
// and ZAP in the first and third; the other keywords are in one each, so a merge meets both shared
// and single keywords.
const Model kFire = {
    {"ACID", {Ref(1, 3), Ref(1, 9, keywords::FrequencyCode::kRare)}},
    {"FIRE", {Ref(1, 3, keywords::FrequencyCode::kVeryRare)}},
    {"ZAP", {Ref(1, 4)}},
};
const Model kIce = {
    {"COLD", {Ref(2, 1, keywords::FrequencyCode::kUncommon)}},
    {"FIRE", {Ref(2, 1), Ref(2, 7, keywords::FrequencyCode::kRare)}},
    {"FIREBALL", {Ref(2, 2)}},
    {"SLEET", {Ref(2, 7)}},
};
const Model kWind = {
    {"AIR", {Ref(3, 5)}},
    {"FIRE", {Ref(3, 6)}},
    {"ZAP", {Ref(3, 5), Ref(3, 6)}},
};

// The second field is the title that the reports use, the third the base name of the pair. It is
// in lower case here while the files are FIRE.KDX and FIRE.KDT, so these tests also rely on the
// merger turning it into capitals.
const std::string kItemsIni =
    "[MITEMS]\n"
    "1|Fire Items|fire|FIRE.IDX\n"
    "2|Ice Items|ice|ICE.IDX\n"
    "3|Wind Items|wind|WIND.IDX\n";

TEST(TalmirkoMerges, OneDatabaseIsCopiedByteForByte) {
  Installation inst;
  inst.Ini("[MITEMS]\n1|Fire Items|fire|FIRE.IDX\n");
  Pair odd = Serialize(kFire);
  // Offset 10 lies in the first record, behind the length byte and the four letters of ACID. The
  // result is compared with the input itself, because MergedPair would rebuild the record and need
  // not keep this byte.
  odd.kdx[10] = 'x';  // bytes after a keyword's last character are carried too
  inst.Put("FIRE", odd);
  const RunResult r = inst.Run({"i"});
  EXPECT_EQ(r.exit_code, 0) << Describe(r);
  EXPECT_EQ(r.out, kBanner + kDone);
  EXPECT_EQ(inst.Get("MITEMS"), odd);
}

TEST(TalmirkoMerges, KeywordsSortedWithTheEarlierDatabasesReferencesFirst) {
  struct Case {
    const char* name;
    std::vector<Model> databases;
  };
  // The first case should give ACID, BOLT, FIRE, WAVE, ZAP. In the edited one, WAVE occurs twice
  // in database 2 and must come out once, with topic 2 before topic 3. The last case shows that a
  // single database is not copied as it stands when its keywords are out of order.
  const Case cases[] = {
      {"disjoint keywords are sorted and renumbered",
       {kFire, {{"BOLT", {Ref(2, 1)}}, {"WAVE", {Ref(2, 2)}}}}},
      {"a shared keyword has database 1's references first", {kFire, kIce}},
      {"three databases", {kFire, kIce, kWind}},
      {"an empty database contributes nothing", {kFire, {}, kWind}},
      {"a database edited in place is put in order first: an appended keyword, a repeat",
       {kFire, {{"WAVE", {Ref(2, 2)}}, {"BOLT", {Ref(2, 1)}}, {"WAVE", {Ref(2, 3)}}}}},
      {"a single edited database is put in order",
       {{{"WAVE", {Ref(1, 2)}}, {"BOLT", {Ref(1, 1)}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installation inst;
    const char* bases[] = {"FIRE", "ICE", "WIND"};
    std::vector<Pair> inputs;
    std::string ini = "[MITEMS]\n";
    for (size_t i = 0; i < c.databases.size(); ++i) {
      inst.Put(bases[i], c.databases[i]);
      inputs.push_back(Serialize(c.databases[i]));
      // Two databases give the lines "1|Title FIRE|FIRE|X.IDX" and "2|Title ICE|ICE|X.IDX".
      ini += std::to_string(i + 1) + "|Title " + bases[i] + "|" + bases[i] + "|X.IDX\n";
    }
    inst.Ini(ini);
    const RunResult r = inst.Run({"I"});
    EXPECT_EQ(r.exit_code, 0) << Describe(r);
    EXPECT_EQ(r.out, kBanner + kDone);
    const Pair merged = inst.Get("MITEMS");
    EXPECT_EQ(merged, MergedPair(inputs));
    EXPECT_EQ(Problems(merged), std::vector<std::string>{});
    for (size_t i = 0; i < c.databases.size(); ++i) {
      EXPECT_EQ(inst.Get(bases[i]), inputs[i]) << "inputs are not changed";
    }
  }
}

// The working sets are reused from database to database: a smaller
// database after a larger one, a missing one between them, and partial last
// records (which are left out) must leave nothing of the earlier contents.
TEST(TalmirkoMerges, WorkingSetsReusedAcrossDatabasesOfDifferentSizes) {
  // Keywords step by the database's number: database 1 with 200 has KEY100 to KEY299, database 2
  // with 120 has KEY100, KEY102 up to KEY338. All numbers have three digits, so numeric order is
  // byte order. Together they make 220 different keywords, and the smaller databases add no new
  // ones, which stays below the limit of 255.
  auto numbered = [](uint8_t db, int n, int refs) {
    Model m;
    for (int k = 0; k < n; ++k) {
      Entry e{"KEY" + std::to_string(100 + k * db), {}};
      for (int r = 0; r < refs; ++r) e.refs.push_back(Ref(db, static_cast<uint16_t>(k + r)));
      m.push_back(e);
    }
    return m;
  };
  auto with_partial_records = [](Pair pair) {
    // One byte short of a record in each file: 56 of 57 and 3 of 4, the longest tails that must
    // still be dropped.
    pair.kdx += std::string(56, 'P');
    pair.kdt += std::string(3, 'P');
    return pair;
  };
  struct Case {
    const char* name;
    std::vector<std::optional<Pair>> databases;  // nullopt: missing
    std::string missing;                         // its report
  };
  // From big to bigger the keywords fall from 200 to 120 while the references rise from 600 to
  // 1080, so the two working sets change size in opposite directions.
  const Pair big = Serialize(numbered(1, 200, 3));
  const Pair bigger = Serialize(numbered(2, 120, 9));
  const Pair small = Serialize(numbered(3, 4, 1));
  const Case cases[] = {
      {"one database with partial last records", {with_partial_records(big)}, ""},
      {"larger, then smaller, a missing one, then smaller still",
       {big, with_partial_records(bigger), with_partial_records(small), std::nullopt,
        Serialize(numbered(5, 1, 1))},
       "Keyword files for Title 4 Could not be found.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installation inst;
    std::string ini = "[MITEMS]\n";
    std::vector<Pair> present;
    for (size_t i = 0; i < c.databases.size(); ++i) {
      const std::string base = "DB" + std::to_string(i + 1);
      ini += std::to_string(i + 1) + "|Title " + std::to_string(i + 1) + "|" + base + "|X.IDX\n";
      // The database keeps its line in ZARN.INI but gets no files, which is what the merger has to
      // report.
      if (!c.databases[i]) continue;
      inst.Put(base, *c.databases[i]);
      Pair whole = *c.databases[i];
      // Integer division drops the tail from the expectation: 11456 bytes hold 200 whole records,
      // so 11400 remain.
      whole.kdx.resize(whole.kdx.size() / 57 * 57);
      whole.kdt.resize(whole.kdt.size() / 4 * 4);
      present.push_back(whole);
    }
    inst.Ini(ini);
    const RunResult r = inst.Run({"I"});
    // 44 means that the merge was written but a database was left out.
    EXPECT_EQ(r.exit_code, c.missing.empty() ? 0 : 44) << Describe(r);
    EXPECT_EQ(r.out, kBanner + c.missing + kDone);
    const Pair merged = inst.Get("MITEMS");
    // A single ordered database is copied by whole records, so it is compared directly and not
    // through a rebuilt pair.
    EXPECT_EQ(merged, present.size() == 1 ? present[0] : MergedPair(present));
  }
}

TEST(TalmirkoMerges, EachClassOfTheSampleInstallation) {
  Installation inst;
  inst.Sample();
  struct Case {
    const char* letter;
    int class_number;
    const char* merged;
  };
  // Each class has its own output name, and the letter is accepted in either case.
  for (const Case& c : {Case{"S", 1, "MERGED"}, Case{"m", 4, "MONSTERS"}, Case{"I", 5, "MITEMS"}}) {
    SCOPED_TRACE(c.letter);
    std::vector<Pair> inputs;
    for (const tools::SampleDatabase& db : tools::SampleDatabases()) {
      // The references in the expected pair follow the order of SampleDatabases, so that order has
      // to match the lines of the sample ZARN.INI.
      if (db.class_number == c.class_number) inputs.push_back(inst.Get(db.base));
    }
    // Without this check a filter that matched nothing would leave an empty expectation and hide
    // the real cause of a failure.
    ASSERT_EQ(inputs.size(), 4u);
    const RunResult r = inst.Run({c.letter});
    EXPECT_EQ(r.exit_code, 0) << Describe(r);
    EXPECT_EQ(r.out, kBanner + kDone);
    const Pair merged = inst.Get(c.merged);
    EXPECT_EQ(merged, MergedPair(inputs));
    EXPECT_EQ(Problems(merged), std::vector<std::string>{});
  }
}

TEST(TalmirkoMerges, AMissingThirdDatabaseIsReportedAndLeftOut) {
  Installation inst;
  inst.Ini(kItemsIni + "4|Earth Items|earth|EARTH.IDX\n");
  inst.Put("FIRE", kFire);
  inst.Put("ICE", kIce);
  WriteFile(inst.work() / "WIND.KDT", Serialize(kWind).kdt);  // its .KDX is missing
  const Model earth = {{"ROCK", {Ref(4, 1)}}};
  inst.Put("EARTH", earth);
  const RunResult r = inst.Run({"I"});
  // Database 3 or a later one may be missing: it is reported and skipped, and the databases after
  // it are still merged. A missing database 1 or 2 ends the run with 10 instead, as
  // MissingOrDamagedInputs shows.
  EXPECT_EQ(r.exit_code, 44) << Describe(r);
  EXPECT_EQ(r.out, kBanner + "Keyword files for Wind Items Could not be found.\n" + kDone);
  EXPECT_EQ(inst.Get("MITEMS"), MergedPair({Serialize(kFire), Serialize(kIce), Serialize(earth)}));
}

TEST(TalmirkoMerges, ReadsZarnIniFromTheProgramsDirectory) {
  Installation inst;
  inst.Ini(kItemsIni);
  ScratchDir work;
  inst.SetWork(work.path());
  inst.Put("FIRE", kFire);
  inst.Put("ICE", kIce);
  inst.Put("WIND", kWind);
  const RunResult r = inst.Run({"I"});
  EXPECT_EQ(r.exit_code, 0) << Describe(r);
  EXPECT_EQ(inst.Get("MITEMS"), MergedPair({Serialize(kFire), Serialize(kIce), Serialize(kWind)}));
  // The merged pair belongs in the current directory, beside the databases, and not beside
  // ZARN.INI.
  EXPECT_FALSE(fs::exists(inst.dir() / "MITEMS.KDX"));
}

// Installed on PATH, the program's folder holds no ZARN.INI: the current
// folder's is read. The program's own folder comes first when it has one.
TEST(TalmirkoConfiguration, ZarnIniFromTheProgramsFolderElseTheCurrentOne) {
  const std::string items = kItemsIni;
  // Lists the ice database alone, so the merged pair shows which of the two configuration files
  // was read.
  const std::string other = "[MITEMS]\n1|Ice Items|ICE|ICE.IDX\n";
  struct Case {
    const char* name;
    std::optional<std::string> in_program_dir, in_work;
    int exit_code;
    std::string out_after_banner;  // empty: compared only up to the box
  };
  const Case cases[] = {
      {"only the current folder's", std::nullopt, items, 0, kDone},
      {"both: the program's own", other, items, 0, kDone},
      {"neither", std::nullopt, std::nullopt, 40, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installation inst;
    ScratchDir work;
    inst.SetWork(work.path());
    if (c.in_program_dir) inst.Ini(*c.in_program_dir);
    if (c.in_work) WriteFile(work / "ZARN.INI", *c.in_work);
    inst.Put("FIRE", kFire);
    inst.Put("ICE", kIce);
    inst.Put("WIND", kWind);
    // The key answers the box of the "neither" case; the other two cases show no box and leave it
    // unread.
    const RunResult r = inst.Run({"I"}, "x");
    EXPECT_EQ(r.exit_code, c.exit_code) << Describe(r);
    if (c.exit_code == 0) {
      EXPECT_EQ(r.out, kBanner + c.out_after_banner);
      const std::vector<Pair> expected =
          c.in_program_dir ? std::vector<Pair>{Serialize(kIce)}
                           : std::vector<Pair>{Serialize(kFire), Serialize(kIce), Serialize(kWind)};
      EXPECT_EQ(inst.Get("MITEMS"), expected.size() == 1 ? expected[0] : MergedPair(expected));
      continue;
    }
    // The box names both folders and where installations come from.
    const std::string dir = inst.dir().string() + "/";
    // The box cuts the folder at 33 characters, which with the 17 before it makes a line of 50. A
    // scratch directory's path has 20 with its slash and is shown whole. The message on standard
    // error is one line and carries the folder uncut.
    EXPECT_EQ(r.out,
              "Could not locate 'ZARN.INI' file.\nLooked in ./ and " + dir.substr(0, 33) +
                  "\nSee quorbel-make-installation and the manual.\nPress any key to continue\n");
    EXPECT_EQ(r.err, "talmirko: Could not locate 'ZARN.INI' file. Looked in ./ and " + dir +
                         " See quorbel-make-installation and the manual.\n");
  }
}

TEST(TalmirkoRefuses, WrongArgumentsShowTheUsage) {
  Installation inst;
  inst.Ini(kItemsIni);
  inst.Put("FIRE", kFire);
  inst.Put("ICE", kIce);
  // No argument, two arguments, an unknown letter, a word that merely begins with a valid letter,
  // and an empty argument. One installation serves them all because a refused run must write
  // nothing.
  const std::vector<std::vector<std::string>> cases = {{}, {"I", "S"}, {"X"}, {"SPELLS"}, {""}};
  for (const auto& args : cases) {
    const RunResult r = inst.Run(args);
    EXPECT_EQ(r.exit_code, 10) << Describe(r);
    EXPECT_EQ(r.out, kBanner + kUsage);
    EXPECT_FALSE(inst.Has("MITEMS.KDX") || inst.Has("MITEMS.KDT"));
  }
}

TEST(TalmirkoRefuses, MissingOrDamagedInputs) {
  const Pair fire = Serialize(kFire);
  Pair broken = Serialize(kFire);
  // Records are 57 bytes long, so this is byte 53 of the second one, at offset 110. The expected
  // message counts keywords from 1.
  broken.kdx[57 + 53] = 9;  // keyword 2's run does not follow keyword 1's
  Pair big;
  // 256 records, one more than the 255 a database may hold. They are all zeros, and the expected
  // report is about the size, not about the contents.
  big.kdx = std::string(256 * 57, '\0');
  big.kdt = Serialize(kFire).kdt;
  Pair long_keyword = Serialize(kFire);
  long_keyword.kdx[57] = '\xFF';  // a length byte of 255, which would be copied as it is
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, Pair>> files;  // base names with their pairs
    std::string out;
    int exit_code;
  };
  // The .KDT is opened before the .KDX: with neither file present the .KDT is the one named.
  // Databases are taken in order, so the fault in database 3 shows only because the first two are
  // sound.
  const Case cases[] = {
      {"no files of database 1", {}, "Unable to open file: FIRE.KDT\n", 10},
      {"database 1 without its .KDX", {{"FIRE", {"-", ""}}}, "Unable to open file: FIRE.KDX\n", 10},
      {"database 2 missing", {{"FIRE", fire}}, "Unable to open file: ICE.KDT\n", 10},
      {"database 2 with broken runs",
       {{"FIRE", fire}, {"ICE", broken}},
       "Keyword files for Ice Items cannot be merged:\n  ICE.KDX: keyword 2 does not start its "
       "references where the keyword before it ends\n",
       10},
      {"database 2 with a keyword longer than 50",
       {{"FIRE", fire}, {"ICE", long_keyword}},
       "Keyword files for Ice Items cannot be merged:\n  ICE.KDX: a keyword is longer than 50 "
       "characters\n",
       10},
      {"database 3 too large",
       {{"FIRE", fire}, {"ICE", fire}, {"WIND", big}},
       "Keyword files for Wind Items are too large to merge.\n",
       10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installation inst;
    inst.Ini(kItemsIni);
    for (const auto& [base, pair] : c.files) {
      // "-" marks a pair of which only the .KDT is written.
      if (pair.kdx == "-") {
        WriteFile(inst.work() / (base + ".KDT"), pair.kdt);
      } else {
        inst.Put(base, pair);
      }
    }
    const RunResult r = inst.Run({"I"});
    EXPECT_EQ(r.exit_code, c.exit_code) << Describe(r);
    EXPECT_EQ(r.out, kBanner + c.out);
    // Even a fault found in the last database must leave neither a merged file nor the temporary
    // .KDT.
    EXPECT_FALSE(inst.Has("MITEMS.KDX") || inst.Has("MITEMS.KDT") || inst.Has("MITEMS.$DT"));
  }
}

TEST(TalmirkoRefuses, AClassWithoutDatabasesEndsWith0) {
  Installation inst;
  // The file is valid but has no section for any of the three classes, so the merger has nothing
  // to do and ends with 0 rather than an error.
  inst.Ini("[TOPICS]\nGeneral|topics|TOPICS.IDX\n");
  struct Case {
    const char* letter;
    const char* line;
  };
  for (Case c : {Case{"I", "There are no Magic Item databases!.\n"},
                 Case{"s", "There are no Spell databases!.\n"},
                 Case{"M", "There are no Monster databases!.\n"}}) {
    const RunResult r = inst.Run({c.letter});
    EXPECT_EQ(r.exit_code, 0) << Describe(r);
    EXPECT_EQ(r.out, kBanner + c.line);
  }
}

TEST(TalmirkoRefuses, AMergedSetOverTheLimitsIsARangeError) {
  auto numbered = [](const std::string& prefix, int n, int refs) {
    Model m;
    for (int i = 0; i < n; ++i) {
      // Numbers from 1000 up keep four digits, so the keywords are created in byte order and need
      // no sorting.
      m.push_back({prefix + std::to_string(1000 + i),
                   std::vector<KeywordReference>(static_cast<size_t>(refs), Ref(1, 1))});
    }
    return m;
  };
  struct Case {
    const char* name;
    Model a, b;
    std::string out;
  };
  // 200 and 56 distinct keywords make 256, one over the limit; all of A sorts before B, so the
  // excess comes when the first input is used up. In the second case the 200 keywords are allowed,
  // but 100 * 80 + 100 * 81 = 16100 references pass the limit of 16000.
  const Case cases[] = {
      {"a 256th keyword from the input left over", numbered("A", 200, 1), numbered("B", 56, 1),
       "Oh Oh\nRuntime error 201\n"},
      {"a 16001st reference", numbered("A", 100, 80), numbered("B", 100, 81),
       "Runtime error 201\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installation inst;
    inst.Ini(kItemsIni);
    inst.Put("FIRE", c.a);
    inst.Put("ICE", c.b);
    const RunResult r = inst.Run({"I"});
    // The exit code repeats the number of the run-time error.
    EXPECT_EQ(r.exit_code, 201) << Describe(r);
    EXPECT_EQ(r.out, kBanner + c.out);
    EXPECT_FALSE(inst.Has("MITEMS.KDX") || inst.Has("MITEMS.KDT"));
  }
}

TEST(TalmirkoRefuses, NoMemoryForTheReferenceBlocks) {
  Installation inst;
  inst.Ini(kItemsIni);
  inst.Put("FIRE", kFire);
  // The setting reaches the child alone, through its environment. ICE has no files here, yet the
  // report is about memory, so the memory is asked for before a missing database 2 is noticed.
  const RunResult r = inst.Run({"I"}, "", {{"QUORBEL_MACHINE", "heap=63999"}});
  EXPECT_EQ(r.exit_code, 10) << Describe(r);
  EXPECT_EQ(r.out, kBanner + "Insufficient memory to merge the keyword files.\n");
}

TEST(TalmirkoConfiguration, ReaderMessagesComeBeforeTheBannerAndAfterIt) {
  // The program's folder and the current one are the same directory in this test. The box then has
  // this shorter text and does not name two folders, as it does when they differ.
  const std::string missing =
      "Could not locate 'ZARN.INI' file.\nMake sure the program has been\n"
      "installed correctly (see manual).\nPress any key to continue\n";
  const std::string corrupted =
      "File 'ZARN.INI'is corrupted.\nReinstall this program then try again. \n\n"
      "Press any key to continue\n";
  const std::string printer =
      "Printer definition in ZARN.INI unrecognized.\nUsing default.\n\nPress any key to continue\n";
  const std::string capacity =
      "There Are Too Many [MITEMS] Data Files.\nThe program capacity is31.\n\n"
      "Press any key to continue\n";
  std::string many = "[MITEMS]\n";
  // Makes 32 lines, one more than the capacity of 31. They are numbered 1 to 31 and the last one
  // 0.
  for (int i = 1; i <= 32; ++i) many += std::to_string(i % 32) + "|T|t|T.IDX\n";
  struct Case {
    const char* name;
    std::optional<std::string> ini;
    std::vector<std::string> args;
    std::string keys;
    std::string out;
    int exit_code;
  };
  // Each box takes one key. The unknown printer port warns at both readings and needs "xy", while
  // wrong arguments end the run before the second reading and need just "x". A missing file ends
  // with 40, a corrupted or overfull one with 41.
  const Case cases[] = {
      {"no ZARN.INI", std::nullopt, {"I"}, "x", missing, 40},
      {"a corrupted one", "[MITEMS]\n1|Fire Items|\n", {"I"}, "x", corrupted, 41},
      {"too many databases", many, {"I"}, "x", capacity, 41},
      // The second reading repeats the warning.
      {"an unknown printer port",
       "[PRINTERPORT]\nCOM1\n\n" + kItemsIni,
       {"I"},
       "xy",
       printer + kBanner + printer + "Unable to open file: FIRE.KDT\n",
       10},
      {"the usage comes before the second reading",
       "[PRINTERPORT]\nCOM1\n\n" + kItemsIni,
       {},
       "x",
       printer + kBanner + kUsage,
       10},
      {"an external line without a bar",
       kItemsIni + "\n[EXTERNALS]\nViewer\n",
       {"I"},
       "x",
       corrupted,
       41},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installation inst;
    if (c.ini) inst.Ini(*c.ini);
    const RunResult r = inst.Run(c.args, c.keys);
    EXPECT_EQ(r.exit_code, c.exit_code) << Describe(r);
    EXPECT_EQ(r.out, c.out);
  }
}

// ---- Failures while the merged pair is written ---------------------------

// The merged pair of FIRE, ICE and WIND, and a previous merged pair that a
// failed run must leave as it was.
struct WriteFixture {
  // The two pairs differ in both files, so comparing a file with each of them tells whether it is
  // the old one or the new one.
  Pair expected = MergedPair({Serialize(kFire), Serialize(kIce), Serialize(kWind)});
  Pair previous = Serialize({{"OLD", {Ref(1, 1)}}});

  void Prepare(const Installation& inst) const {
    inst.Ini(kItemsIni);
    inst.Put("FIRE", kFire);
    inst.Put("ICE", kIce);
    inst.Put("WIND", kWind);
    inst.Put("MITEMS", previous);
  }
};

TEST(TalmirkoWriteFailures, AnOutputThatCannotBeCreated) {
  WriteFixture f;
  struct Case {
    const char* name;
    std::string ini;
    std::string readonly;
    std::string out;
    int exit_code;
  };
  // With several databases the report names the final file, even though the new data goes to a
  // temporary one first. A single database takes the copying path, where the failure appears as a
  // run-time error whose number is also the exit code.
  const Case cases[] = {
      {"read-only merged .KDT", kItemsIni, "MITEMS.KDT", "Unable to create file: MITEMS.KDT\n", 10},
      {"read-only merged .KDX", kItemsIni, "MITEMS.KDX", "Unable to create file: MITEMS.KDX\n", 10},
      {"one database: the run-time's report", "[MITEMS]\n1|Fire Items|fire|FIRE.IDX\n",
       "MITEMS.KDX", "Runtime error 5\n", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installation inst;
    f.Prepare(inst);
    // Replaces the configuration written by Prepare, which the one-database case needs.
    inst.Ini(c.ini);
    chmod((inst.work() / c.readonly).c_str(), 0444);
    const RunResult r = inst.Run({"I"});
    EXPECT_EQ(r.exit_code, c.exit_code) << Describe(r);
    EXPECT_EQ(r.out, kBanner + c.out);
    EXPECT_EQ(inst.Get("MITEMS"), f.previous);
    EXPECT_FALSE(inst.Has("MITEMS.$DT") || inst.Has("MITEMS.$DX"));
  }
  // A directory in the way of a temporary file.
  Installation inst;
  f.Prepare(inst);
  // Takes the name of the temporary file for the .KDX. The report must still name MITEMS.KDX, and
  // the temporary .KDT must not stay behind.
  fs::create_directory(inst.work() / "MITEMS.$DX");
  const RunResult r = inst.Run({"I"});
  EXPECT_EQ(r.exit_code, 10) << Describe(r);
  EXPECT_EQ(r.out, kBanner + "Unable to create file: MITEMS.KDX\n");
  EXPECT_EQ(inst.Get("MITEMS"), f.previous);
  EXPECT_FALSE(inst.Has("MITEMS.$DT"));
}

// A real full disk: the databases and the previous merged pair on a 64 KB
// tmpfs with too little room left for the new pair.
TEST(TalmirkoWriteFailures, AFullDiskLeavesThePreviousMergedPair) {
  ScratchDir disk;
  if (getuid() != 0 || mount("tmpfs", disk.path().c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "a 64k tmpfs cannot be mounted here (needs root)";
  }
  // Declared between disk and inst, so it is destroyed after inst and before disk: the tmpfs is
  // unmounted first, and then ScratchDir removes the empty mount point.
  struct Unmount {
    std::string path;
    ~Unmount() { umount(path.c_str()); }
  } unmount{disk.path().string()};
  Installation inst;
  // The databases and the output are on the small disk, while ZARN.INI and the link stay on the
  // normal one and take no room from it.
  inst.SetWork(disk.path());
  Model big;  // a pair of 5,700 + 12,000 bytes
  for (int i = 0; i < 100; ++i) {
    big.push_back(
        {"KEYWORD " + std::to_string(1000 + i), std::vector<KeywordReference>(30, Ref(1, 1))});
  }
  inst.Ini("[MITEMS]\n1|Big|big|BIG.IDX\n2|Small|small|SMALL.IDX\n");
  inst.Put("BIG", big);
  // Shares its keyword with BIG, so the merged pair has 100 keywords and 3001 references: 5700
  // bytes of .KDX and 12004 of .KDT.
  inst.Put("SMALL", Model{{"KEYWORD 1000", {Ref(2, 1)}}});
  const Pair previous = Serialize({{"OLD", {Ref(1, 1)}}});
  inst.Put("MITEMS", previous);
  for (size_t room : {2000, 14000}) {  // the .KDT does not fit, then the .KDX
    SCOPED_TRACE(room);
    // Removes the filler of the round before, so that the free space is measured without it; in
    // the first round there is none, and remove just returns false.
    fs::remove(disk.path() / "FILLER");
    const fs::space_info space = fs::space(disk.path());
    // A tmpfs hands out whole pages. With pages of 4096 bytes, a room of 2000 leaves none free and
    // the .KDT fails; 14000 leaves three, or 12288 bytes, which hold the .KDT's 12004 and nothing
    // of the .KDX.
    WriteFile(disk.path() / "FILLER", std::string(space.available - room, '\0'));
    const RunResult r = inst.Run({"I"});
    EXPECT_EQ(r.exit_code, 10) << Describe(r);
    EXPECT_EQ(r.out, kBanner + (room < 10000 ? "Unable to write file: MITEMS.KDT\n"
                                             : "Unable to write file: MITEMS.KDX\n"));
    EXPECT_EQ(inst.Get("MITEMS"), previous);
    EXPECT_FALSE(inst.Has("MITEMS.$DT") || inst.Has("MITEMS.$DX"));
  }
}

bool HaveStrace() { return access("/usr/bin/strace", X_OK) == 0; }

// AddressSanitizer makes write calls of its own (to probe memory) and stops
// when they fail, so injected write errors test it instead of the program.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports the sanitizer through __has_feature, GCC by defining __SANITIZE_ADDRESS__. The
// test is nested because a preprocessor without __has_feature could not parse the call.
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// Every write system call of a run fails in turn with ENOSPC (the console
// lines' writes too): a run either ends with 0 and the new merged pair, or
// with another code and the previous pair.
TEST(TalmirkoWriteFailures, AWriteFailingAtEachStep) {
  if (!HaveStrace()) GTEST_SKIP() << "strace is not installed";
  if (kAddressSanitizer) GTEST_SKIP() << "the sanitizer's own writes would fail as well";
  WriteFixture f;
  int failures = 0;
  // When n is past the last write of the run, nothing is injected and the run ends normally with
  // the new pair.
  for (int n = 1; n <= 12; ++n) {
    SCOPED_TRACE("write " + std::to_string(n));
    Installation inst;
    f.Prepare(inst);
    // strace fails the nth write alone and ends with the traced program's exit code, so the codes
    // checked below are still the merger's. Its own log goes to /dev/null.
    const RunResult r = inst.Run({"I"}, "", {},
                                 {"strace", "-f", "-o", "/dev/null", "-e", "trace=write", "-e",
                                  "inject=write:error=ENOSPC:when=" + std::to_string(n)});
    if (r.exit_code == 0) {
      EXPECT_EQ(inst.Get("MITEMS"), f.expected);
    } else if (r.exit_code == 101) {
      // The console lines, written at the end, failed: the run-time's write
      // error, after the pair was put in place.
      EXPECT_EQ(r.err, "Runtime error 101\n") << Describe(r);
      EXPECT_EQ(inst.Get("MITEMS"), f.expected);
    } else {
      // Reached when a write of the pair itself failed: the merger must name the file, keep the
      // previous pair and remove its temporary files.
      ++failures;
      EXPECT_EQ(r.exit_code, 10) << Describe(r);
      EXPECT_EQ(inst.Get("MITEMS"), f.previous);
      EXPECT_NE(r.out.find("Unable to write file: MITEMS.KD"), std::string::npos) << r.out;
    }
    EXPECT_FALSE(inst.Has("MITEMS.$DT") || inst.Has("MITEMS.$DX"));
  }
  // Without this count the loop would also pass if no injected error ever hit the pair's own
  // writes.
  EXPECT_EQ(failures, 2) << "one failed write for each file of the pair";
}

// The program killed at each unlink and rename that puts the pair in place:
// every file of the pair is then recoverable, under its own name or its
// temporary one, as the previous or the new file.
TEST(TalmirkoWriteFailures, KilledWhilePuttingThePairInPlace) {
  if (!HaveStrace()) GTEST_SKIP() << "strace is not installed";
  WriteFixture f;
  for (const char* call : {"unlink", "rename"}) {
    // The first and the second call of each kind, as there are two files to put in place.
    for (int n = 1; n <= 2; ++n) {
      SCOPED_TRACE(std::string(call) + " " + std::to_string(n));
      Installation inst;
      f.Prepare(inst);
      const RunResult r =
          inst.Run({"I"}, "", {},
                   {"strace", "-f", "-o", "/dev/null", "-e",
                    "inject=" + std::string(call) + ":signal=SIGKILL:when=" + std::to_string(n)});
      // Shows that the kill took place: a run that never made the nth call would end with 0.
      EXPECT_NE(r.exit_code, 0) << Describe(r);
      for (const auto& [name, temp, before, after] :
           {std::tuple{"MITEMS.KDT", "MITEMS.$DT", f.previous.kdt, f.expected.kdt},
            std::tuple{"MITEMS.KDX", "MITEMS.$DX", f.previous.kdx, f.expected.kdx}}) {
        const bool kept = inst.Has(name) && ReadFile(inst.work() / name) == before;
        const bool done = inst.Has(name) && ReadFile(inst.work() / name) == after;
        // Covers a kill between removing the old file and renaming the new one: the final name is
        // gone, but the temporary file must already be complete.
        const bool waiting = inst.Has(temp) && ReadFile(inst.work() / temp) == after;
        EXPECT_TRUE(kept || done || waiting) << name;
        // The final name may be absent, but if it exists it must hold the whole old file or the
        // whole new one, not a part.
        EXPECT_TRUE(kept || done || !inst.Has(name)) << name << " holds something else";
      }
    }
  }
}

// 31 databases sharing the same 255 keywords, 500 references each: the
// merged result holds the class's limits nearly full.
TEST(TalmirkoMerges, ThirtyOneDatabasesWithLongRuns) {
  Installation inst;
  std::string ini = "[MITEMS]\n";
  std::vector<Pair> inputs;
  for (int db = 1; db <= 31; ++db) {
    const std::string base = "DB" + std::to_string(db);
    ini +=
        std::to_string(db) + "|Database " + std::to_string(db) + "|" + base + "|" + base + ".IDX\n";
    Model m;
    for (int k = 0; k < 255; ++k) {
      Entry e{"KEYWORD NUMBER " + std::to_string(1000 + k), {}};
      // 245 keywords with two references and 10 with one make 490 + 10 = 500.
      const int refs = k < 245 ? 2 : 1;  // 500 references
      for (int r = 0; r < refs; ++r) {
        e.refs.push_back(Ref(static_cast<uint8_t>(db), static_cast<uint16_t>(k * 2 + r)));
      }
      m.push_back(e);
    }
    inst.Put(base, m);
    inputs.push_back(Serialize(m));
  }
  inst.Ini(ini);
  const RunResult r = inst.Run({"I"});
  EXPECT_EQ(r.exit_code, 0) << Describe(r);
  EXPECT_EQ(r.out, kBanner + kDone);
  const Pair merged = inst.Get("MITEMS");
  // 15500 references, or 62000 bytes, just under the limit of 16000, with the keywords exactly at
  // 255. Each of the first 245 keywords gathers a run of 62 references, two from each database.
  EXPECT_EQ(merged.kdt.size(), 31u * 500 * 4);
  EXPECT_EQ(merged, MergedPair(inputs));
  EXPECT_EQ(Problems(merged), std::vector<std::string>{});
}

}  // namespace
