// The index decompressor as a user runs it, without a terminal: what it
// gives back for the compressor's files, and the files it refuses, which it
// must leave exactly as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/indexpack_support.h"
#include "tests/support.h"
#include "tools/sample_install.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Describe;
using testing_support::RunResult;
using testing_support::ScratchDir;
using Bytes = std::vector<uint8_t>;
namespace index_files = testing_support::index_files;
using index_files::Cleaned;
using index_files::Compressed;
using index_files::CompressedHeader;
using index_files::ReadBytes;
using index_files::Snapshot;
using index_files::WriteBytes;
// One index record takes 62 bytes: 1,057 of them make the 65,534 bytes of the largest index below.
constexpr size_t kRecord = index_files::kRecordSize;

// Compared byte for byte after the banner, so the blank line and the runs of spaces count.
const std::string kUsage = "Syntax: DEQUOMBA <database name>\n\nExample:   DEQUOMBA   MUSER\n";

// The first vector is taken by value, so a caller's own copy, such as the good file in the refusal
// table, stays as it was.
Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Names of 7 to 46 capital letters, zeros after them.
Bytes MakeIndex(size_t count, uint32_t seed) {
  return index_files::MakeIndex(count, seed, {.first_letter = 'A', .after_name = 0});
}

RunResult RunProgram(const ScratchDir& dir, const std::string& program,
                     const std::vector<std::string>& args, std::string stdin_bytes = {}) {
  return index_files::RunBuiltProgram(dir.path(), program, args, std::move(stdin_bytes));
}

// The name is the argument as typed, not the file's name on disk: for MUSER the line says
// MUSER.IDX even when the file is muser.idx.
std::string Decompressed(const std::string& argument) {
  return "File: " + argument + ".IDX is now a version 5 index file.\nDone!\n";
}

TEST(DequombaWithoutTerminal, GivesBackTheCleanedIndexOfEverySampleDatabase) {
  ScratchDir dir;
  ASSERT_EQ(tools::WriteSampleInstallation(dir.path(), tools::kDefaultSampleSeed, false), "");
  auto expected = Snapshot(dir.path());
  // Only the .IDX entries are replaced by their cleaned form. All other entries keep their first
  // bytes, so the final comparison also catches a changed neighbour or a file left behind.
  for (auto& [name, bytes] : expected) {
    if (name.ends_with(".IDX")) bytes = Cleaned(bytes);
  }
  const auto q = RunProgram(dir, "quomba", {});
  ASSERT_EQ(q.exit_code, 0) << Describe(q);

  for (const auto& db : tools::SampleDatabases()) {
    // Stops the test if quomba left this index alone, since there would then be nothing to
    // decompress.
    ASSERT_EQ(ReadBytes(dir / (db.base + ".IDX"))[0], 6) << db.base << " was not compressed";
    const auto r = RunProgram(dir, "dequomba", {db.base});
    EXPECT_EQ(r.exit_code, 0) << db.base << Describe(r);
    // A first byte of 6 can also open a plain index; this message, unlike the "already" one, shows
    // that a decompression took place.
    EXPECT_EQ(r.out, index_files::DequombaBanner() + Decompressed(db.base));
  }
  EXPECT_EQ(Snapshot(dir.path()), expected);
}

TEST(DequombaWithoutTerminal, TheLargestIndexComesBackWhole) {
  // 1,057 records: 65,534 bytes, the largest plain index that is a whole
  // number of records.
  const Bytes plain = MakeIndex(1057, 11);
  // 1,057 × 62 = 65,534. One more record would make 65,596 bytes, past the 65,535 that the
  // compressed form can hold.
  ASSERT_EQ(plain.size(), 65534u);
  ScratchDir dir;
  WriteBytes(dir / "HUGE.IDX", Compressed(plain));
  const auto r = RunProgram(dir, "dequomba", {"HUGE"});
  EXPECT_EQ(r.exit_code, 0) << Describe(r);
  // The map has a single entry, so a backup or temporary file left beside the index fails here
  // too.
  EXPECT_EQ(Snapshot(dir.path()), (std::map<std::string, Bytes>{{"HUGE.IDX", plain}}));
}

TEST(DequombaWithoutTerminal, WrongArgumentCountsShowTheUsageWithCode10) {
  ScratchDir dir;
  WriteBytes(dir / "MUSER.IDX", Compressed(MakeIndex(3, 1)));
  const auto before = Snapshot(dir.path());
  // No argument, then one too many. The first of the two names an index that exists and could be
  // decompressed, so a program that ignored the extra one would change it and fail the last check.
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"MUSER", "X"}}) {
    const auto r = RunProgram(dir, "dequomba", args);
    EXPECT_EQ(r.exit_code, 10) << Describe(r);
    EXPECT_EQ(r.out, index_files::DequombaBanner() + kUsage);
  }
  EXPECT_EQ(Snapshot(dir.path()), before);
}

TEST(DequombaWithoutTerminal, AMissingFileShowsTheBoxThenDoneWithItsCode) {
  ScratchDir dir;
  // The "x" is the key that answers the box's "Press any key to continue".
  const auto r = RunProgram(dir, "dequomba", {"NOPE"}, "x");
  EXPECT_EQ(r.exit_code, 45) << Describe(r);
  EXPECT_EQ(r.out, index_files::DequombaBanner() +
                       "Unable to locate file:\nNOPE.IDX\nBe sure program is properly installed.\n"
                       "Press any key to continue\nDone!\n");
  EXPECT_TRUE(Snapshot(dir.path()).empty());
}

TEST(DequombaWithoutTerminal, RefusesWhatItCannotDecompressAndLeavesItUnchanged) {
  const Bytes plain = MakeIndex(30, 3);
  const Bytes good = Compressed(plain);
  // These two files stand on either side of the size limit. The one of 65,521 bytes begins with 6,
  // so only its size can refuse it; the one of 65,520 passes the size check and is refused for its
  // first byte, 7.
  Bytes huge(65521, 0x41);
  huge[0] = 6;
  Bytes below(65520, 0x41);
  below[0] = 7;
  const std::string not_recognized =
      "The Index file format used by DB.IDX\n is not recognized by this version of DEQUOMBA.\n";
  const std::string damaged = "Unable to load file: DB.IDX\n  The compressed data is damaged.\n";
  // The file is both the input and what must still be there afterwards; the lines are what follows
  // the banner.
  struct Case {
    const char* what;
    Bytes file;
    std::string lines;
    int exit_code;
  };
  // Two bytes are enough to refuse a file that begins with 7, but one that begins with 6 needs the
  // rest of its header and ends in runtime error 100. The last case announces 5 bytes and supplies
  // them, yet 5 is no multiple of 62, so it counts as damaged.
  const std::vector<Case> cases = {
      {"plain index", plain, not_recognized, 10},
      {"65,520 bytes, first byte 7", below, not_recognized, 10},
      {"65,521 bytes", huge, "The Index file DB.IDX is too large for this version of DEQUOMBA.\n",
       10},
      {"two bytes, first 7", {7, 0}, not_recognized, 10},
      {"empty file", {}, "Runtime error 100\n", 100},
      {"header cut", {6, 0}, "Runtime error 100\n", 100},
      {"stream cut short", Bytes(good.begin(), good.end() - 5), damaged, 10},
      {"stream with bytes left over", Concat(good, {0xFF, 'a', 'b', 'c'}), damaged, 10},
      {"size no whole number of records",
       Concat(CompressedHeader(5), {0x1F, 'a', 'b', 'c', 'd', 'e'}), damaged, 10},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteBytes(dir / "DB.IDX", c.file);
    const auto r = RunProgram(dir, "dequomba", {"DB"});
    EXPECT_EQ(r.exit_code, c.exit_code) << c.what << Describe(r);
    EXPECT_EQ(r.out, index_files::DequombaBanner() + c.lines) << c.what;
    EXPECT_EQ(Snapshot(dir.path()), (std::map<std::string, Bytes>{{"DB.IDX", c.file}})) << c.what;
  }
}

TEST(DequombaWithoutTerminal, APlainIndexThatBeginsWith6IsLeftAsItIs) {
  ScratchDir dir;
  ASSERT_EQ(tools::WriteSampleInstallation(dir.path(), tools::kDefaultSampleSeed, false), "");
  const Bytes topics = ReadBytes(dir / "TOPICS.IDX");
  // Without this first byte the file would not test the ambiguity between a plain and a compressed
  // index.
  ASSERT_EQ(topics[0], 6);
  // And one that is a valid compressed file of 52 bytes, which is no whole
  // number of records, while its own length is one record.
  Bytes letters;
  // The bytes 0x20 to 0x53 are all different, so the compressor finds no repeats to shorten.
  for (uint8_t c = 0x20; c < 0x20 + 52; ++c) letters.push_back(c);
  const Bytes crafted = Compressed(letters);
  // The length of exactly 62 is what lets the file pass for a plain index of one record.
  ASSERT_EQ(crafted.size(), kRecord);
  WriteBytes(dir / "CRAFTED.IDX", crafted);
  for (const char* name : {"TOPICS", "CRAFTED"}) {
    const auto before = Snapshot(dir.path());
    const auto r = RunProgram(dir, "dequomba", {name});
    EXPECT_EQ(r.exit_code, 0) << Describe(r);
    EXPECT_EQ(r.out, index_files::DequombaBanner() + "File: " + name +
                         ".IDX is already a version 5 index file.\n");
    EXPECT_EQ(Snapshot(dir.path()), before);
  }
}

TEST(DequombaWithoutTerminal, AnExistingBackupStopsItWithBothFilesUnchanged) {
  ScratchDir dir;
  const Bytes file = Compressed(MakeIndex(5, 2));
  WriteBytes(dir / "MUSER.IDX", file);
  // The compressed index itself is good, so the existing backup is the only reason to stop.
  WriteBytes(dir / "MUSER.BAK", Bytes(7, 'b'));
  const auto before = Snapshot(dir.path());
  const auto r = RunProgram(dir, "dequomba", {"MUSER"});
  EXPECT_EQ(r.exit_code, 10) << Describe(r);
  EXPECT_EQ(r.out, index_files::DequombaBanner() + "Error making backup file: MUSER.BAK\n");
  EXPECT_EQ(Snapshot(dir.path()), before);
}

TEST(DequombaWithoutTerminal, AnEmptyCompressedIndexBecomesAnEmptyPlainOne) {
  ScratchDir dir;
  // A header that announces zero bytes, with no data after it, is a valid file, whereas a file
  // without even a header ends in runtime error 100.
  WriteBytes(dir / "DB.IDX", CompressedHeader(0));
  const auto r = RunProgram(dir, "dequomba", {"DB"});
  EXPECT_EQ(r.exit_code, 0) << Describe(r);
  EXPECT_EQ(r.out, index_files::DequombaBanner() + Decompressed("DB"));
  EXPECT_EQ(Snapshot(dir.path()), (std::map<std::string, Bytes>{{"DB.IDX", {}}}));
}

TEST(DequombaWithoutTerminal, KeepsTheFilesOwnLetterCase) {
  ScratchDir dir;
  const Bytes plain = MakeIndex(8, 5);
  // The name on disk is in small letters and the argument in capitals, so the program has to match
  // them regardless of case.
  WriteBytes(dir / "muser.idx", Compressed(plain));
  const auto r = RunProgram(dir, "dequomba", {"MUSER"});
  EXPECT_EQ(r.exit_code, 0) << Describe(r);
  EXPECT_EQ(r.out, index_files::DequombaBanner() + Decompressed("MUSER"));
  // Writing the result to a new MUSER.IDX would show up here as a different name or a second
  // entry.
  EXPECT_EQ(Snapshot(dir.path()), (std::map<std::string, Bytes>{{"muser.idx", plain}}));
}

}  // namespace
