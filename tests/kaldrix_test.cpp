// KALDRIX without a terminal: export and build on the sample databases and
// on databases from elsewhere, refused sources, and the build of what changed.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "glommert/database_check.h"
#include "indexpack/codec.h"
#include "indexpack/index_record.h"
#include "keywords/keyword_files.h"
#include "platform/database_lock.h"
#include "tests/support.h"
#include "tools/sample_install.h"

namespace {

namespace fs = std::filesystem;
using testing_support::BuiltProgram;
using testing_support::Describe;
using testing_support::ReadFile;
using testing_support::RunResult;
using testing_support::ScratchDir;
using testing_support::WriteFile;

// Runs a program of this build with dir as its working directory, so the database names in args
// are looked up there. The tests pass "quomba" or "dequomba" as program to work on the same files
// between two builds.
RunResult RunIn(const ScratchDir& dir, std::vector<std::string> args,
                const std::string& program = "kaldrix") {
  testing_support::RunOptions o;
  o.argv = {BuiltProgram(program)};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.cwd = dir.path();
  return testing_support::RunWithoutTerminal(o);
}

using Snapshot = std::map<std::string, std::string>;

// Every file of the directory but the hidden lock files.
Snapshot Files(const ScratchDir& dir) {
  // Comparing two of these maps checks names as well as bytes, so a file that was added or removed
  // shows up just like a changed one.
  Snapshot files;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    const std::string name = e.path().filename().string();
    if (name[0] != '.') files[name] = ReadFile(e.path());
  }
  return files;
}

// The index with the bytes of each name field after the name set to 0.
std::string CleanIndex(const std::string& index) {
  std::string out = index;
  for (size_t r = 0; r + 62 <= out.size(); r += 62) {
    // The cast keeps a length byte above 127 from turning negative where char is signed. The cap
    // of 50 keeps the start of the clearing inside the name field: in the record at 62, a length
    // of 6 clears bytes 69 to 112.
    const size_t length = std::min<size_t>(static_cast<uint8_t>(out[r]), 50);
    for (size_t i = r + 1 + length; i < r + 51; ++i) out[i] = 0;
  }
  return out;
}

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// The glommert check of a database in dir.
std::vector<glommert::Finding> Check(const ScratchDir& dir, const std::string& base,
                                     uint8_t db_number) {
  // The prefix with its dot names the files in the findings. The callers compare the result with
  // an empty vector, so a single finding fails the test.
  glommert::DatabaseFiles files{base + ".",
                                Bytes(ReadFile(dir / (base + ".IDX"))),
                                Bytes(ReadFile(dir / (base + ".KDX"))),
                                Bytes(ReadFile(dir / (base + ".KDT"))),
                                {}};
  return glommert::CheckDatabase(files, db_number);
}

TEST(Kaldrix, EverySampleDatabaseExportsAndBuildsBack) {
  ScratchDir dir;
  ASSERT_EQ(tools::WriteSampleInstallation(dir.path(), tools::kDefaultSampleSeed, false), "");
  for (const tools::SampleDatabase& db : tools::SampleDatabases()) {
    SCOPED_TRACE(db.base);
    // Taken anew for each database, so it includes what the earlier rounds of the loop built.
    const Snapshot before = Files(dir);
    const std::string sample_source = before.at(db.base + ".toml");
    // With the source gone, the text compared below can only come from the export, which has to
    // work it out from the database files.
    fs::remove(dir / (db.base + ".toml"));
    RunResult r = RunIn(dir, {"--export", db.base});
    ASSERT_EQ(r.exit_code, 0) << Describe(r);
    EXPECT_EQ(ReadFile(dir / (db.base + ".toml")), sample_source);
    r = RunIn(dir, {db.base});
    ASSERT_EQ(r.exit_code, 0) << Describe(r);
    EXPECT_NE(r.out.find("Building " + db.base), std::string::npos) << r.out;
    const Snapshot built = Files(dir);
    // The source holds no stale bytes from behind a name, so the rebuilt index has zeros there.
    // This is the one file allowed to differ from the sample.
    EXPECT_EQ(built.at(db.base + ".IDX"), CleanIndex(before.at(db.base + ".IDX")));
    for (const char* ext : {".KDX", ".KDT", ".PAK", ".toml", ".BLT"}) {
      EXPECT_EQ(built.at(db.base + ext), before.at(db.base + ext)) << ext;
    }
    EXPECT_EQ(Check(dir, db.base, db.db_number), std::vector<glommert::Finding>{});
    // Export and build again: the same bytes.
    ASSERT_EQ(RunIn(dir, {"--export", db.base}).exit_code, 0);
    ASSERT_EQ(RunIn(dir, {db.base}).exit_code, 0);
    // Compared with the first build and not with the sample: the cleaning of the index has
    // happened once and must not change anything further.
    EXPECT_EQ(Files(dir), built);
  }
}

// A database from elsewhere, written here: names with bytes left after them,
// carried bytes, a rated pair with keywords appended out of order and a run
// out of index order, and the index plain or compressed.
struct ForeignDatabase {
  // The text is no real packed data. The build has to carry it over unread, as the topics' texts
  // did not change.
  std::string idx, kdx, kdt, pak = "their own data";
};

ForeignDatabase MakeForeign(bool compressed) {
  std::vector<indexrec::IndexRecord> records(4);
  const char* names[] = {"Wyvern", "Basilisk", "Hydra", "Kraken"};
  for (size_t i = 0; i < records.size(); ++i) {
    auto& raw = records[i].raw();
    // Filled before the name is set, so that letters remain behind the name and in the carried
    // bytes. Byte 0 is left to SetTopicName, which stores the length. Record 1 starts with (7 + 1)
    // % 26 = 8, the letter I.
    for (size_t b = 1; b < 62; ++b) raw[b] = static_cast<uint8_t>(0x41 + (i * 7 + b) % 26);
    records[i].SetTopicName(names[i]);
    // The numbers run 30, 27, 24, 21, against the order of the records, so a build that sorted by
    // topic number instead of index position would be noticed.
    records[i].SetTopicNumber(static_cast<uint16_t>(30 - 3 * i));
  }
  // A reference key is the database number times 2048 plus the topic number: record 0 gives 4096 +
  // 30 = 4126. The 2 has to match the number in kForeignIni and the one given to Check.
  const auto key = [](size_t i) { return static_cast<uint16_t>(2 * 2048 + 30 - 3 * i); };
  const auto info = [](uint8_t tag, keywords::FrequencyCode f) {
    return keywords::MakeReferenceInfo(0, tag, f);
  };
  using F = keywords::FrequencyCode;
  // SEA stands after VENOM, so the keywords are not in alphabetical order, and VENOM refers to
  // record 2 before record 0. Record 0 carries tag 2 under both its keywords, as a topic has one
  // tag in the source.
  const std::vector<keywords::KeywordEntry> entries = {
      {"FLYING", {{key(0), info(2, F::kRare)}, {key(1), info(5, F::kCommon)}}},
      {"VENOM", {{key(2), info(7, F::kVeryRare)}, {key(0), info(2, F::kUncommon)}}},
      {"SEA", {{key(3), info(1, F::kCommon)}}},
  };
  const keywords::PairImages pair = keywords::BuildPair(entries);
  ForeignDatabase db;
  const std::vector<uint8_t> plain = indexrec::SerializeIndex(records);
  db.idx.assign(plain.begin(), plain.end());
  if (compressed) {
    std::vector<uint8_t> file(3);
    // The header states the plain size, here 4 * 62 = 248 bytes, and not the size of the stream.
    indexpack::StoreHeader({6, static_cast<uint16_t>(plain.size())}, file.data());
    // Encoded from the cleaned index, so that the file can be compared byte for byte with what a
    // rebuild writes. With the stale letters left in, the two streams would differ.
    const auto stream = indexpack::EncodeIndexStream(Bytes(CleanIndex(db.idx)));
    file.insert(file.end(), stream.begin(), stream.end());
    db.idx.assign(file.begin(), file.end());
  }
  db.kdx.assign(pair.kdx.begin(), pair.kdx.end());
  db.kdt.assign(pair.kdt.begin(), pair.kdt.end());
  return db;
}

const char* const kForeignIni = "[MONSTERS]\r\n2|Sea Monsters|DEEP|DEEP.IDX\r\n\r\n";

TEST(Kaldrix, DatabasesFromElsewhereExportAndBuildBack) {
  for (const bool compressed : {false, true}) {
    SCOPED_TRACE(compressed ? "compressed index" : "plain index");
    ScratchDir dir;
    const ForeignDatabase db = MakeForeign(compressed);
    WriteFile(dir / "ZARN.INI", kForeignIni);
    WriteFile(dir / "DEEP.IDX", db.idx);
    WriteFile(dir / "DEEP.KDX", db.kdx);
    WriteFile(dir / "DEEP.KDT", db.kdt);
    WriteFile(dir / "DEEP.PAK", db.pak);
    // Given in lower case on purpose: the export must find the database and still write DEEP.toml
    // in the case of its files.
    RunResult r = RunIn(dir, {"--export", "deep"});
    ASSERT_EQ(r.exit_code, 0) << Describe(r);
    const std::string source = ReadFile(dir / "DEEP.toml");
    // The order cannot be recovered from the topics' own keyword lists, so the source has to state
    // it for the KDX to come back unchanged.
    EXPECT_NE(source.find("keyword_order = [\"FLYING\", \"VENOM\", \"SEA\"]"), std::string::npos)
        << source;
    r = RunIn(dir, {"DEEP"});
    ASSERT_EQ(r.exit_code, 0) << Describe(r);
    // The form of the index is kept: a compressed one is compressed again, a plain one stays plain
    // but loses the bytes after its names.
    EXPECT_EQ(ReadFile(dir / "DEEP.IDX"), compressed ? db.idx : CleanIndex(db.idx));
    // The KDX can be compared as bytes. The KDT cannot, since the VENOM run is put in another
    // order, so its entries are compared below.
    EXPECT_EQ(ReadFile(dir / "DEEP.KDX"), db.kdx);
    EXPECT_EQ(ReadFile(dir / "DEEP.PAK"), db.pak);
    // The VENOM run comes back in index order, with its references as they were.
    const auto entries =
        keywords::PairEntries(Bytes(ReadFile(dir / "DEEP.KDX")), Bytes(ReadFile(dir / "DEEP.KDT")));
    const auto old = keywords::PairEntries(Bytes(db.kdx), Bytes(db.kdt));
    ASSERT_EQ(entries.size(), 3u);
    // The old run was record 2, then record 0; the new one is record 0, then record 2. Each
    // reference keeps its own tag and rating while it moves.
    EXPECT_EQ(entries[1].refs, (std::vector{old[1].refs[1], old[1].refs[0]}));
    EXPECT_EQ(entries[0].refs, old[0].refs);
    EXPECT_EQ(Check(dir, "DEEP", 2), std::vector<glommert::Finding>{});
    const Snapshot built = Files(dir);
    ASSERT_EQ(RunIn(dir, {"--export", "DEEP"}).exit_code, 0);
    ASSERT_EQ(RunIn(dir, {"DEEP"}).exit_code, 0);
    EXPECT_EQ(Files(dir), built);
  }
}

TEST(Kaldrix, ARefusedSourceNamesItsLineAndChangesNoFile) {
  // where is what the error output must begin with, file name and line. said is a further part of
  // the message; left empty it is found in any text, so that check passes by itself.
  struct Case {
    const char* name;
    std::string source;
    std::string where;
    std::string said = {};
  };
  std::string many_keywords = "[[topic]]\nname = \"A\"\nkeywords = [\n";
  for (int k = 0; k < 256; ++k) many_keywords += "\"K" + std::to_string(k) + "\",\n";
  many_keywords += "]\n";
  std::string many_references;
  for (int t = 0; t < 161; ++t) {
    many_references += "[[topic]]\nname = \"T\"\nkeywords = [";
    for (int k = 0; k < 100; ++k) many_references += "\"K\", ";
    many_references += "]\n";
  }
  std::string many_topics;
  for (int t = 0; t < 1058; ++t) many_topics += "[[topic]]\nname = \"T\"\n";
  const std::string long51(51, 'X');
  const Case cases[] = {
      {"bad TOML", "[[topic]]\nname = \"A\n", "MUSER.toml:2:"},
      {"unknown field", "[[topic]]\nname = \"A\"\nflavour = 1\n", "MUSER.toml:3:"},
      {"outside code page 437", "[[topic]]\nname = \"A\"\ntext = \"\"\"\nok\n€\"\"\"\n",
       "MUSER.toml:5:", "the character U+20AC in a text"},
      {"duplicate number",
       "[[topic]]\nname = \"A\"\nnumber = 1\n[[topic]]\nname = \"B\"\nnumber = 1\n",
       "MUSER.toml:6:"},
      {"name of 51", "[[topic]]\nname = \"" + long51 + "\"\n", "MUSER.toml:2:"},
      {"keyword of 51", "[[topic]]\nname = \"A\"\nkeywords = [\"" + long51 + "\"]\n",
       "MUSER.toml:3:"},
      {"topic number 2048", "[[topic]]\nname = \"A\"\nnumber = 2048\n", "MUSER.toml:3:"},
      {"256 keywords", many_keywords, "MUSER.toml:259:"},
      {"16,001 references", many_references, "MUSER.toml:483:"},
      {"65,596 bytes of index", many_topics, "MUSER.toml:2115:"},
  };
  // One installation serves all the cases, which works because a refused build leaves the files
  // alone and each case replaces the source.
  ScratchDir dir;
  ASSERT_EQ(tools::WriteSampleInstallation(dir.path(), tools::kDefaultSampleSeed, false), "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir / "MUSER.toml", c.source);
    const Snapshot before = Files(dir);
    // By name, then without names, where the source is picked up because it changed. Both ways
    // must refuse it alike.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"MUSER"}, {}}) {
      const RunResult r = RunIn(dir, args);
      EXPECT_EQ(r.exit_code, 11) << Describe(r);
      // Searching backwards from position 0 can match only there, so this asks whether the output
      // begins with the place.
      EXPECT_EQ(r.err.rfind(c.where, 0), 0u) << r.err;
      EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
      EXPECT_EQ(Files(dir), before);
    }
  }
}

// Without names: the databases whose sources changed, and only those.
TEST(Kaldrix, WithoutNamesBuildsWhatChanged) {
  ScratchDir dir;
  ASSERT_EQ(tools::WriteSampleInstallation(dir.path(), tools::kDefaultSampleSeed, false), "");
  // The sample's build records match its sources, so a first run finds nothing to do. Without this
  // check, the rebuilds below could have other causes than the edits.
  RunResult r = RunIn(dir, {});
  ASSERT_EQ(r.exit_code, 0) << Describe(r);
  EXPECT_EQ(r.out.find("Building"), std::string::npos) << r.out;

  const Snapshot before = Files(dir);
  for (const char* base : {"CLERIC", "MM"}) {
    std::string source = before.at(std::string(base) + ".toml");
    const size_t at = source.find("keywords = [");
    // 12 is the length of the text searched for, so the new keyword lands just behind the bracket,
    // as the first of the first topic's list.
    source.insert(at + 12, "[\"BRAND NEW\", \"r\"], ");
    WriteFile(dir / (std::string(base) + ".toml"), source);
  }
  // A database without a source is no error in a run without names: it is passed over and its
  // other files stay as they were.
  fs::remove(dir / "MUSER.toml");
  r = RunIn(dir, {});
  ASSERT_EQ(r.exit_code, 0) << Describe(r);
  EXPECT_NE(r.out.find("Building CLERIC"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Building MM"), std::string::npos) << r.out;
  const Snapshot after = Files(dir);
  for (const auto& [name, bytes] : before) {
    const bool rebuilt = name.starts_with("CLERIC.") || name.starts_with("MM.");
    // Removed above, so looking it up in the new snapshot would throw.
    if (name == "MUSER.toml") continue;
    // The edits touch keywords and no text, so even a rebuilt database must keep its PAK.
    if (!rebuilt || name.ends_with(".PAK")) {
      EXPECT_EQ(after.at(name), bytes) << name;
    }
  }
  EXPECT_NE(after.at("CLERIC.KDX"), before.at("CLERIC.KDX"));
  EXPECT_NE(after.at("CLERIC.KDX").find("BRAND NEW"), std::string::npos);
  EXPECT_EQ(Check(dir, "MM", 1), std::vector<glommert::Finding>{});
  // The build has recorded the new sources, so the same run again finds no change.
  EXPECT_EQ(RunIn(dir, {}).out.find("Building"), std::string::npos);
}

// A plain index that begins with the compressed form's mark (a first name of
// 6 characters) is compressed by QUOMBA without its question, since the
// first record's bytes 51..54 are 0.
TEST(Kaldrix, QuombaCompressesABuiltIndexWhoseFirstNameHasSixCharacters) {
  ScratchDir dir;
  WriteFile(dir / "ZARN.INI", "[TOPICS]\r\nOwn Topics|OWN|OWN.IDX\r\n\r\n");
  WriteFile(dir / "OWN.toml",
            "[[topic]]\nname = \"Sixish\"\nkeywords = [\"SIX\"]\ntext = \"a text\"\n"
            "[[topic]]\nname = \"Second\"\ntext = \"another\"\n");
  RunResult r = RunIn(dir, {"OWN"});
  ASSERT_EQ(r.exit_code, 0) << Describe(r);
  const std::string plain = ReadFile(dir / "OWN.IDX");
  // The length byte of "Sixish" is the same 6 that begins a compressed file. Without this the test
  // would not reach the doubtful case.
  ASSERT_EQ(plain[0], 6);
  r = RunIn(dir, {"OWN"}, "quomba");
  EXPECT_EQ(r.exit_code, 0) << Describe(r);
  const std::string compressed = ReadFile(dir / "OWN.IDX");
  // This holds when the file was changed at all. The plain index has 2 * 62 bytes, so another size
  // already proves it; a compressed file that happens to be a multiple of 62 long is told by its
  // bytes.
  EXPECT_EQ(compressed.size() % 62 != 0 || compressed != plain, true);
  ASSERT_EQ(RunIn(dir, {"OWN"}, "dequomba").exit_code, 0);
  EXPECT_EQ(ReadFile(dir / "OWN.IDX"), plain);
  // Built again while compressed, it stays compressed.
  ASSERT_EQ(RunIn(dir, {"OWN"}, "quomba").exit_code, 0);
  WriteFile(dir / "OWN.toml", ReadFile(dir / "OWN.toml") + "[[topic]]\nname = \"Third\"\n");
  r = RunIn(dir, {});
  ASSERT_EQ(r.exit_code, 0) << Describe(r);
  EXPECT_NE(r.out.find("compressed"), std::string::npos) << r.out;
  // The first byte alone proves nothing here, as the plain index begins with 6 too. The size, no
  // multiple of 62, tells the two forms apart.
  EXPECT_EQ(ReadFile(dir / "OWN.IDX")[0], 6);
  EXPECT_NE(ReadFile(dir / "OWN.IDX").size() % 62, 0u);
}

// An export never overwrites a source with changes that were never built;
// once they are built, the export writes the source of what was built.
TEST(Kaldrix, ExportKeepsASourceWithChangesNeverBuilt) {
  ScratchDir dir;
  ASSERT_EQ(tools::WriteSampleInstallation(dir.path(), tools::kDefaultSampleSeed, false), "");
  // A topic added at the end makes the source differ from the one last built, and the database
  // knows nothing of it.
  const std::string edited = ReadFile(dir / "MM.toml") + "\n[[topic]]\nname = \"Grue\"\n";
  WriteFile(dir / "MM.toml", edited);
  RunResult r = RunIn(dir, {"--export", "MM"});
  EXPECT_EQ(r.exit_code, 11) << Describe(r);
  EXPECT_EQ(ReadFile(dir / "MM.toml"), edited);
  // The build takes the new topic into the database, so the next export can replace the source
  // without losing it.
  ASSERT_EQ(RunIn(dir, {"MM"}).exit_code, 0);
  r = RunIn(dir, {"--export", "MM"});
  ASSERT_EQ(r.exit_code, 0) << Describe(r);
  EXPECT_NE(ReadFile(dir / "MM.toml").find("name = \"Grue\""), std::string::npos);
  // An export has to renew the build record along with the source; otherwise the exported text
  // would count as a change and be built again.
  EXPECT_EQ(RunIn(dir, {}).out.find("Building"), std::string::npos) << "the export is recorded";
}

// An export reads the whole pair or refuses: a pair with a half missing or
// unreadable would give a source without keywords. A database without any
// pair exports without them.
TEST(Kaldrix, AnExportOfAPairThatCannotBeReadWritesNothing) {
  // spoil damages a fresh installation before the export runs, and said must appear in the error
  // output. An empty said, as in the case that succeeds, is found in any output.
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> spoil;
    int exit_code;
    const char* said;
  };
  // The twin differs from the KDX only in the case of its name, so there are two candidates for
  // one file. An empty KDT is refused too, since the KDX beside it still lists keywords.
  const Case cases[] = {
      {"no KDX", [](const fs::path& d) { fs::remove(d / "MUSER.KDX"); }, 12,
       "MUSER.KDX: file not found"},
      {"no KDT", [](const fs::path& d) { fs::remove(d / "MUSER.KDT"); }, 12,
       "MUSER.KDT: file not found"},
      {"KDX a FIFO",
       [](const fs::path& d) {
         fs::remove(d / "MUSER.KDX");
         // A FIFO without a writer blocks a plain open for reading, so the export has to refuse it
         // instead of waiting for data.
         ASSERT_EQ(::mkfifo((d / "MUSER.KDX").c_str(), 0644), 0);
       },
       12, "cannot be read"},
      {"a twin of the KDX",
       [](const fs::path& d) { fs::copy_file(d / "MUSER.KDX", d / "muser.kdx"); }, 12,
       "cannot be read"},
      {"an empty KDT", [](const fs::path& d) { WriteFile(d / "MUSER.KDT", ""); }, 12,
       "MUSER.KDT: empty beside MUSER.KDX"},
      {"no pair at all",
       [](const fs::path& d) {
         fs::remove(d / "MUSER.KDX");
         fs::remove(d / "MUSER.KDT");
       },
       0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    ASSERT_EQ(tools::WriteSampleInstallation(dir.path(), tools::kDefaultSampleSeed, false), "");
    c.spoil(dir.path());
    // Read after the damage, which touches neither the source nor the build record; both must
    // survive a refused export.
    const std::string source = ReadFile(dir / "MUSER.toml");
    const std::string record = ReadFile(dir / "MUSER.BLT");
    const RunResult r = RunIn(dir, {"--export", "MUSER"});
    EXPECT_EQ(r.exit_code, c.exit_code) << Describe(r);
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    if (c.exit_code != 0) {
      EXPECT_TRUE(ReadFile(dir / "MUSER.toml") == source) << "the source was overwritten";
      EXPECT_EQ(ReadFile(dir / "MUSER.BLT"), record);
    } else {
      // With both halves gone there is nothing to lose, so the export succeeds and its source has
      // no keyword list in any topic.
      EXPECT_EQ(ReadFile(dir / "MUSER.toml").find("keywords"), std::string::npos);
    }
  }
}

// The frequency browser's work: every reference of ACID in MUSER rated very
// rare, as the browser writes a pair.
void RateAcidVeryRare(const ScratchDir& dir) {
  auto entries =
      keywords::PairEntries(Bytes(ReadFile(dir / "MUSER.KDX")), Bytes(ReadFile(dir / "MUSER.KDT")));
  for (keywords::KeywordEntry& e : entries) {
    if (e.keyword != "ACID") continue;
    for (keywords::KeywordReference& r : e.refs) {
      // The info value holds the topic's tag together with the rating. The tag is taken out and
      // put back, so that the rating is the only thing that changes.
      r.ReferenceInfo = keywords::MakeReferenceInfo(0, keywords::InfoTopicTag(r.ReferenceInfo),
                                                    keywords::FrequencyCode::kVeryRare);
    }
  }
  const keywords::PairImages pair = keywords::BuildPair(entries);
  // The build record is left as it was. The pair therefore no longer matches the last build, which
  // is how a rating made outside the builder looks to it.
  WriteFile(dir / "MUSER.KDX", std::string(pair.kdx.begin(), pair.kdx.end()));
  WriteFile(dir / "MUSER.KDT", std::string(pair.kdt.begin(), pair.kdt.end()));
}

// The ratings of ACID in the pair, in run order.
std::string AcidRatings(const ScratchDir& dir) {
  std::string letters;
  for (const auto& e : keywords::PairEntries(Bytes(ReadFile(dir / "MUSER.KDX")),
                                             Bytes(ReadFile(dir / "MUSER.KDT")))) {
    if (e.keyword != "ACID") continue;
    // The frequency code is the index into the letters: 0 gives c, 1 u, 2 r and 3 v. Two
    // references rated 1 and 0 give "uc".
    for (const auto& r : e.refs)
      letters += "curv"[static_cast<int>(keywords::InfoFrequency(r.ReferenceInfo))];
  }
  return letters;
}

// A rebuild never silently undoes ratings made since the last build: where
// the source rates otherwise, it is refused until the user says which side
// wins; an export takes the pair's ratings into the source.
TEST(Kaldrix, ARebuildAfterTheBrowserRatedAsksWhichRatingsWin) {
  ScratchDir sample;
  ASSERT_EQ(tools::WriteSampleInstallation(sample.path(), tools::kDefaultSampleSeed, false), "");
  // As built, and with the source's ratings winning: a reference the source
  // leaves unrated keeps the pair's rating either way.
  const std::string built_acid = AcidRatings(sample);
  std::string source_wins = built_acid;
  // A c here stands for a reference the source leaves unrated, which takes the v from the pair. A
  // built "uc" becomes "uv" if the source wins and "vv" if the pair does.
  std::replace(source_wins.begin(), source_wins.end(), 'c', 'v');
  // At least one rating must differ from v, or both outcomes would be the same string and the
  // cases could not tell who won.
  ASSERT_NE(source_wins.find_first_not_of('v'), std::string::npos);
  struct Case {
    const char* name;
    bool edit_source;
    std::vector<std::string> args;
    int exit_code;
    bool pair_wins;
  };
  // Exit code 13 is the refusal that asks for a choice. It comes with an edited source as well as
  // with an unchanged one, since the changed pair alone is enough. For these cases pair_wins is
  // not looked at.
  const Case cases[] = {
      {"a rebuild without names", true, {}, 13, true},
      {"a rebuild by name, the source unchanged", false, {"MUSER"}, 13, true},
      {"the source's ratings chosen", true, {"--source-ratings", "MUSER"}, 0, false},
      {"the pair's ratings chosen", true, {"--pair-ratings", "MUSER"}, 0, true},
      {"an export", false, {"--export", "MUSER"}, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    // Each case gets its own copy of the sample, so the ratings and sources one case writes cannot
    // reach the next.
    for (const auto& [name, bytes] : Files(sample)) WriteFile(dir / name, bytes);
    RateAcidVeryRare(dir);
    std::string source = ReadFile(dir / "MUSER.toml");
    if (c.edit_source) {
      // 11 is the length of "Arcane Gate". The new name has nothing to do with ACID: it makes the
      // source count as changed while its ratings stay in conflict with the pair.
      source.replace(source.find("Arcane Gate"), 11, "Arcane Portal");
      WriteFile(dir / "MUSER.toml", source);
    }
    const Snapshot before = Files(dir);
    const RunResult r = RunIn(dir, c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << Describe(r);
    if (c.exit_code == 13) {
      EXPECT_TRUE(Files(dir) == before) << "nothing is written";
      EXPECT_NE(r.err.find("MUSER.toml:8: Acid Sphere: ACID is u in the source, v in the pair"),
                std::string::npos)
          << r.err;
      EXPECT_NE(r.err.find("kaldrix --export MUSER"), std::string::npos) << r.err;
      // After a refusal the two sides still disagree, so the checks below do not apply.
      continue;
    }
    EXPECT_EQ(AcidRatings(dir), c.pair_wins ? std::string(built_acid.size(), 'v') : source_wins);
    // Whatever won, the source and the database agree now: they stay so.
    const RunResult again = RunIn(dir, {"MUSER"});
    EXPECT_EQ(again.exit_code, 0) << Describe(again);
    EXPECT_EQ(AcidRatings(dir), c.pair_wins ? std::string(built_acid.size(), 'v') : source_wins);
    EXPECT_NE(RunIn(dir, {}).out.find("nothing to build"), std::string::npos);
    if (c.edit_source) {
      // Bringing the ratings into line must not cost the user's other edit of the source.
      EXPECT_NE(ReadFile(dir / "MUSER.toml").find("Arcane Portal"), std::string::npos);
    }
  }
}

// A database another program holds is left alone, the others are built.
TEST(Kaldrix, ADatabaseInUseIsNamedAndLeftAsItIs) {
  ScratchDir dir;
  ASSERT_EQ(tools::WriteSampleInstallation(dir.path(), tools::kDefaultSampleSeed, false), "");
  // Both sources are changed, so both databases are due. ITEMS then shows that the run goes on
  // past the one it cannot have.
  for (const char* base : {"MM", "ITEMS"}) {
    WriteFile(dir / (std::string(base) + ".toml"),
              ReadFile(dir / (std::string(base) + ".toml")) + "\n[[topic]]\nname = \"New\"\n");
  }
  platform::DatabaseLock lock;
  // A shared lock is enough to keep the builder out, as it needs the database for itself. The lock
  // is held until the end of the test, so it covers the whole run.
  ASSERT_EQ(lock.Take((dir / "MM").string(), platform::LockMode::kShared), 0);
  const Snapshot before = Files(dir);
  const RunResult r = RunIn(dir, {});
  // The run reports the database in use by its exit code even though the other one was built.
  EXPECT_EQ(r.exit_code, 75) << Describe(r);
  EXPECT_NE(r.err.find("The database MM is in use"), std::string::npos) << r.err;
  const Snapshot after = Files(dir);
  EXPECT_EQ(after.at("MM.IDX"), before.at("MM.IDX"));
  EXPECT_EQ(after.at("MM.BLT"), before.at("MM.BLT"));
  EXPECT_NE(after.at("ITEMS.IDX"), before.at("ITEMS.IDX"));
}

TEST(Kaldrix, RefusesWrongArgumentsAndUnknownDatabases) {
  ScratchDir dir;
  WriteFile(dir / "ZARN.INI", kForeignIni);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--export"},
                                               {"--export", "A", "B"},
                                               {"../DEEP"},
                                               {"NOSUCH"},
                                               {"--bogus"},
                                               {"DEEP", "-x"}}) {
    const RunResult r = RunIn(dir, args);
    EXPECT_EQ(r.exit_code, 10) << Describe(r);
    // Tells which cases must print the usage line. With more than one argument the second decides,
    // so "DEEP", "-x" counts and "--export", "A", "B" does not. A single one counts if it begins
    // with two dashes, except a bare "--export". The others are held to the exit code alone.
    const bool option =
        args.size() > 1 ? args[1][0] == '-' : args[0][1] == '-' && args[0] != "--export";
    if (option) {
      EXPECT_EQ(r.err.rfind("usage: kaldrix", 0), 0u) << r.err;
    }
  }
  // DEEP is listed in ZARN.INI but has no source, so the arguments are in order and the code is
  // 12, for a file that is not there, instead of 10.
  const RunResult r = RunIn(dir, {"DEEP"});
  EXPECT_EQ(r.exit_code, 12) << Describe(r);
  EXPECT_NE(r.err.find("DEEP.toml"), std::string::npos) << r.err;
}

}  // namespace
