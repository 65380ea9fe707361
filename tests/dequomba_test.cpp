// The index decompressor as a user runs it, without a terminal: what it
// gives back for the compressor's files, and the files it refuses, which it
// must leave exactly as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "indexpack/codec.h"
#include "tests/support.h"
#include "tools/sample_install.h"

namespace {

namespace fs = std::filesystem;
using testing_support::BuiltProgram;
using testing_support::Describe;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::RunWithoutTerminal;
using testing_support::ScratchDir;
using testing_support::StdinKind;
using Bytes = std::vector<uint8_t>;

constexpr size_t kRecord = 62;

const std::string kBanner =
    "\nDEQUOMBA - Index file decompressor.\n"
    "Database tools for the QUORBEL reference, free to use and share.\n\n";
const std::string kUsage = "Syntax: DEQUOMBA <database name>\n\nExample:   DEQUOMBA   MUSER\n";

Bytes ReadBytes(const fs::path& path) {
  const std::string s = testing_support::ReadFile(path);
  return Bytes(s.begin(), s.end());
}

void WriteBytes(const fs::path& path, const Bytes& bytes) {
  testing_support::WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

// The compressor's cleaning, written out on its own: the bytes after each
// record's name, up to byte 50, become 0.
Bytes Cleaned(Bytes plain) {
  for (size_t at = 0; at + kRecord <= plain.size(); at += kRecord) {
    for (size_t i = plain[at] + 1u; i <= 50; ++i) plain[at + i] = 0;
  }
  return plain;
}

Bytes Header(size_t plain_size) {
  return {6, static_cast<uint8_t>(plain_size & 0xFF), static_cast<uint8_t>(plain_size >> 8)};
}

Bytes Compressed(const Bytes& plain) {
  Bytes file = Header(plain.size());
  const Bytes stream = indexpack::EncodeIndexStream(plain);
  file.insert(file.end(), stream.begin(), stream.end());
  return file;
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes MakeIndex(size_t count, uint32_t seed) {
  Bytes out;
  uint32_t x = seed * 2654435761u + 1;
  const auto next = [&] {
    x = x * 1103515245u + 12345u;
    return static_cast<uint8_t>(x >> 16);
  };
  for (size_t r = 0; r < count; ++r) {
    const uint8_t len = static_cast<uint8_t>(7 + next() % 40);
    out.push_back(len);
    for (size_t i = 1; i <= 50; ++i)
      out.push_back(i <= len ? static_cast<uint8_t>('A' + next() % 26) : 0);
    for (size_t i = 51; i < kRecord; ++i) out.push_back(next());
  }
  return out;
}

std::map<std::string, Bytes> Snapshot(const fs::path& dir) {
  std::map<std::string, Bytes> files;
  for (const auto& e : fs::directory_iterator(dir)) {
    files[e.path().filename().string()] = e.is_regular_file() ? ReadBytes(e.path()) : Bytes{'/'};
  }
  return files;
}

RunResult RunProgram(const ScratchDir& dir, const std::string& program,
                     std::vector<std::string> args, std::string stdin_bytes = {}) {
  RunOptions o;
  o.argv = {BuiltProgram(program)};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.cwd = dir.path();
  o.stdin_kind = StdinKind::kPipe;
  o.stdin_bytes = std::move(stdin_bytes);
  return RunWithoutTerminal(o);
}

std::string Decompressed(const std::string& argument) {
  return "File: " + argument + ".IDX is now a version 5 index file.\nDone!\n";
}

TEST(DequombaWithoutTerminal, GivesBackTheCleanedIndexOfEverySampleDatabase) {
  ScratchDir dir;
  ASSERT_EQ(tools::WriteSampleInstallation(dir.path(), tools::kDefaultSampleSeed, false), "");
  auto expected = Snapshot(dir.path());
  for (auto& [name, bytes] : expected) {
    if (name.ends_with(".IDX")) bytes = Cleaned(bytes);
  }
  const auto q = RunProgram(dir, "quomba", {});
  ASSERT_EQ(q.exit_code, 0) << Describe(q);

  for (const auto& db : tools::SampleDatabases()) {
    ASSERT_EQ(ReadBytes(dir / (db.base + ".IDX"))[0], 6) << db.base << " was not compressed";
    const auto r = RunProgram(dir, "dequomba", {db.base});
    EXPECT_EQ(r.exit_code, 0) << db.base << Describe(r);
    EXPECT_EQ(r.out, kBanner + Decompressed(db.base));
  }
  EXPECT_EQ(Snapshot(dir.path()), expected);
}

TEST(DequombaWithoutTerminal, TheLargestIndexComesBackWhole) {
  // 1,057 records: 65,534 bytes, the largest plain index that is a whole
  // number of records.
  const Bytes plain = MakeIndex(1057, 11);
  ASSERT_EQ(plain.size(), 65534u);
  ScratchDir dir;
  WriteBytes(dir / "HUGE.IDX", Compressed(plain));
  const auto r = RunProgram(dir, "dequomba", {"HUGE"});
  EXPECT_EQ(r.exit_code, 0) << Describe(r);
  EXPECT_EQ(Snapshot(dir.path()), (std::map<std::string, Bytes>{{"HUGE.IDX", plain}}));
}

TEST(DequombaWithoutTerminal, WrongArgumentCountsShowTheUsageWithCode10) {
  ScratchDir dir;
  WriteBytes(dir / "MUSER.IDX", Compressed(MakeIndex(3, 1)));
  const auto before = Snapshot(dir.path());
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"MUSER", "X"}}) {
    const auto r = RunProgram(dir, "dequomba", args);
    EXPECT_EQ(r.exit_code, 10) << Describe(r);
    EXPECT_EQ(r.out, kBanner + kUsage);
  }
  EXPECT_EQ(Snapshot(dir.path()), before);
}

TEST(DequombaWithoutTerminal, AMissingFileShowsTheBoxThenDoneWithCode0) {
  ScratchDir dir;
  const auto r = RunProgram(dir, "dequomba", {"NOPE"}, "x");
  EXPECT_EQ(r.exit_code, 0) << Describe(r);
  EXPECT_EQ(r.out, kBanner +
                       "Unable to locate file:\nNOPE.IDX\nBe sure program is properly installed.\n"
                       "Press any key to continue\nDone!\n");
  EXPECT_TRUE(Snapshot(dir.path()).empty());
}

TEST(DequombaWithoutTerminal, RefusesWhatItCannotDecompressAndLeavesItUnchanged) {
  const Bytes plain = MakeIndex(30, 3);
  const Bytes good = Compressed(plain);
  Bytes huge(65521, 0x41);
  huge[0] = 6;
  Bytes below(65520, 0x41);
  below[0] = 7;
  const std::string not_recognized =
      "The Index file format used by DB.IDX\n is not recognized by this version of DEQUOMBA.\n";
  const std::string damaged = "Unable to load file: DB.IDX\n  The compressed data is damaged.\n";
  struct Case {
    const char* what;
    Bytes file;
    std::string lines;
    int exit_code;
  };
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
      {"size no whole number of records", Concat(Header(5), {0x1F, 'a', 'b', 'c', 'd', 'e'}),
       damaged, 10},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteBytes(dir / "DB.IDX", c.file);
    const auto r = RunProgram(dir, "dequomba", {"DB"});
    EXPECT_EQ(r.exit_code, c.exit_code) << c.what << Describe(r);
    EXPECT_EQ(r.out, kBanner + c.lines) << c.what;
    EXPECT_EQ(Snapshot(dir.path()), (std::map<std::string, Bytes>{{"DB.IDX", c.file}})) << c.what;
  }
}

TEST(DequombaWithoutTerminal, APlainIndexThatBeginsWith6IsLeftAsItIs) {
  ScratchDir dir;
  ASSERT_EQ(tools::WriteSampleInstallation(dir.path(), tools::kDefaultSampleSeed, false), "");
  const Bytes topics = ReadBytes(dir / "TOPICS.IDX");
  ASSERT_EQ(topics[0], 6);
  // And one that is a valid compressed file of 52 bytes, which is no whole
  // number of records, while its own length is one record.
  Bytes letters;
  for (uint8_t c = 0x20; c < 0x20 + 52; ++c) letters.push_back(c);
  const Bytes crafted = Compressed(letters);
  ASSERT_EQ(crafted.size(), kRecord);
  WriteBytes(dir / "CRAFTED.IDX", crafted);
  for (const char* name : {"TOPICS", "CRAFTED"}) {
    const auto before = Snapshot(dir.path());
    const auto r = RunProgram(dir, "dequomba", {name});
    EXPECT_EQ(r.exit_code, 0) << Describe(r);
    EXPECT_EQ(r.out, kBanner + "File: " + name + ".IDX is already a version 5 index file.\n");
    EXPECT_EQ(Snapshot(dir.path()), before);
  }
}

TEST(DequombaWithoutTerminal, AnExistingBackupStopsItWithBothFilesUnchanged) {
  ScratchDir dir;
  const Bytes file = Compressed(MakeIndex(5, 2));
  WriteBytes(dir / "MUSER.IDX", file);
  WriteBytes(dir / "MUSER.BAK", Bytes(7, 'b'));
  const auto before = Snapshot(dir.path());
  const auto r = RunProgram(dir, "dequomba", {"MUSER"});
  EXPECT_EQ(r.exit_code, 10) << Describe(r);
  EXPECT_EQ(r.out, kBanner + "Error making backup file: MUSER.BAK\n");
  EXPECT_EQ(Snapshot(dir.path()), before);
}

TEST(DequombaWithoutTerminal, AnEmptyCompressedIndexBecomesAnEmptyPlainOne) {
  ScratchDir dir;
  WriteBytes(dir / "DB.IDX", Header(0));
  const auto r = RunProgram(dir, "dequomba", {"DB"});
  EXPECT_EQ(r.exit_code, 0) << Describe(r);
  EXPECT_EQ(r.out, kBanner + Decompressed("DB"));
  EXPECT_EQ(Snapshot(dir.path()), (std::map<std::string, Bytes>{{"DB.IDX", {}}}));
}

TEST(DequombaWithoutTerminal, KeepsTheFilesOwnLetterCase) {
  ScratchDir dir;
  const Bytes plain = MakeIndex(8, 5);
  WriteBytes(dir / "muser.idx", Compressed(plain));
  const auto r = RunProgram(dir, "dequomba", {"MUSER"});
  EXPECT_EQ(r.exit_code, 0) << Describe(r);
  EXPECT_EQ(r.out, kBanner + Decompressed("MUSER"));
  EXPECT_EQ(Snapshot(dir.path()), (std::map<std::string, Bytes>{{"muser.idx", plain}}));
}

}  // namespace
