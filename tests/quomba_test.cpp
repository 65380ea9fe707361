// The index compressor as a user runs it: without a terminal (console lines
// on standard output, keys from standard input) and in a real terminal for
// its confirmation box. Every check of a file is byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "indexpack/codec.h"
#include "tests/indexpack_support.h"
#include "tests/pty_harness.h"
#include "tests/support.h"
#include "tools/sample_install.h"

namespace {

namespace fs = std::filesystem;
using testing_support::BuiltProgram;
using testing_support::Describe;
using testing_support::PtyOptions;
using testing_support::PtyProgram;
using testing_support::RunResult;
using testing_support::ScratchDir;
using Bytes = std::vector<uint8_t>;
namespace index_files = testing_support::index_files;
using index_files::Cleaned;
using index_files::Compressed;
using index_files::ReadBytes;
using index_files::Snapshot;
using index_files::WriteBytes;
// One record is 62 bytes: a length byte at 0, the name field at 1 to 50 and carried bytes at 51 to
// 61. The size limits below follow from it: 1,057 records are 65,534 bytes, 1,058 are 65,596.
constexpr size_t kRecord = index_files::kRecordSize;

// Little-endian, so bytes 1, 2, 0, 0 give 513. The top byte is cast before its shift because it
// would otherwise be promoted to int and could reach the sign bit. The caller must make sure that
// at + 3 lies inside b.
uint32_t Word(const Bytes& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// Names of 3 to 47 letters, dots after them.
Bytes MakeIndex(size_t count, uint32_t seed) {
  // The spread is added to the minimum as 0 to 44, which makes 47 the longest name and leaves
  // unused bytes in the name field of every record.
  return index_files::MakeIndex(count, seed, {.min_name_length = 3, .name_length_spread = 45});
}

// A file as QUOMBA writes it that is a whole number of records long and has
// bytes 51..54 not 0: it passes the length test and looks compressed.
Bytes CompressedLookingFile() {
  // The length of a compressed file can't be chosen, so seeds are tried until one happens to fit.
  // The seed changes the contents and also the record count, from 2 to 41: seed 45 gives 2 + 5 = 7
  // records.
  for (uint32_t seed = 1; seed < 5000; ++seed) {
    const Bytes file = Compressed(Cleaned(MakeIndex(2 + seed % 40, seed)));
    // The length test comes first because a file of at least one whole record is long enough for
    // the read of bytes 51 to 54.
    if (file.size() % kRecord == 0 && Word(file, 51) != 0) return file;
  }
  // A fatal ASSERT can't be used in a function that returns a value, so the failure is recorded
  // and an empty vector goes back to the caller.
  ADD_FAILURE() << "no compressed file of a whole number of records found";
  return {};
}

// An empty string means the sample was written. A fatal failure here returns from this helper, not
// from the test that called it.
void WriteSample(const ScratchDir& dir) {
  ASSERT_EQ(tools::WriteSampleInstallation(dir.path(), tools::kDefaultSampleSeed, false), "");
}

// Without stdin_bytes the program gets no key, which suits runs that must not ask anything.
RunResult RunQuomba(const ScratchDir& dir, const std::vector<std::string>& args,
                    std::string stdin_bytes = {}) {
  return index_files::RunBuiltProgram(dir.path(), "quomba", args, std::move(stdin_bytes));
}

// The two progress lines of a file that gets as far as compression. The entry is the name as the
// program prints it, which can differ in case from the name on disk.
std::string Compressing(const std::string& entry) {
  return "Cleaning indexfile: " + entry + "\nCompressing indexfile: " + entry + "\n";
}

// Two names are not taken as two databases to compress: the run ends with code 0, and the
// snapshots show that both indexes keep their bytes.
TEST(QuombaWithoutTerminal, TwoArgumentsShowOnlyTheBannerAndUsageAndTouchNothing) {
  ScratchDir dir;
  WriteSample(dir);
  const auto before = Snapshot(dir.path());
  const auto r = RunQuomba(dir, {"MUSER", "CLERIC"});
  EXPECT_EQ(r.exit_code, 0) << Describe(r);
  EXPECT_EQ(r.out, index_files::QuombaBanner());
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Snapshot(dir.path()), before);
}

// The expected directory is the earlier snapshot with one entry replaced, so a single comparison
// proves the new contents, the removal of the backup and that the other files are untouched.
TEST(QuombaWithoutTerminal, CompressesOneDatabaseIntoTheStreamOfItsCleanedIndex) {
  ScratchDir dir;
  WriteSample(dir);
  auto expected = Snapshot(dir.path());
  const Bytes plain = expected["MUSER.IDX"];
  // If cleaning changed nothing in the sample, the test could not tell a program that cleans from
  // one that doesn't.
  ASSERT_NE(Cleaned(plain), plain) << "the sample should carry stale name bytes";
  expected["MUSER.IDX"] = Compressed(Cleaned(plain));

  const auto r = RunQuomba(dir, {"MUSER"});
  EXPECT_EQ(r.exit_code, 0) << Describe(r);
  EXPECT_EQ(r.out, index_files::QuombaBanner() + Compressing("MUSER.IDX"));
  // No backup remains and no other file changed.
  EXPECT_EQ(Snapshot(dir.path()), expected);

  const Bytes file = ReadBytes(dir / "MUSER.IDX");
  ASSERT_GE(file.size(), 3u);
  // The header is three bytes: 6, then the plain size with its low byte first, so 124 bytes would
  // be stored as 124, 0. The stream starts at byte 3.
  EXPECT_EQ(file[0], 6);
  EXPECT_EQ(file[1] | file[2] << 8, static_cast<int>(plain.size()));
  // The buffer has exactly the plain size. Decoding the file checks it independently of the
  // encoder that produced the expected bytes.
  Bytes decoded(plain.size());
  const auto result =
      indexpack::DecodeIndexStream(decoded, std::span<const uint8_t>(file).subspan(3));
  EXPECT_EQ(result.produced, plain.size());
  EXPECT_EQ(decoded, Cleaned(plain));
}

TEST(QuombaWithoutTerminal, AllFilesModeCompressesEveryIndexInNameOrderWithoutAQuestion) {
  ScratchDir dir;
  WriteSample(dir);
  auto expected = Snapshot(dir.path());
  // TOPICS.IDX begins with a 6-character name (byte 0 is 6) and bytes 51..54
  // of 0: it is compressed like the others.
  ASSERT_EQ(expected["TOPICS.IDX"][0], 6);
  // Byte 0 alone must not mark a file as compressed. These two preconditions make sure the sample
  // still contains that borderline case.
  ASSERT_EQ(Word(expected["TOPICS.IDX"], 51), 0u);

  std::vector<std::string> indexes;
  // The binding is a reference, so assigning to bytes rewrites the expected snapshot itself.
  for (auto& [name, bytes] : expected) {
    if (name.ends_with(".IDX")) {
      indexes.push_back(name);
      bytes = Compressed(Cleaned(bytes));
    }
  }
  std::sort(indexes.begin(), indexes.end());
  // Guards against a sample with missing indexes, with which the comparisons below would pass
  // while covering less.
  ASSERT_EQ(indexes.size(), tools::SampleDatabases().size());
  std::string lines = index_files::QuombaBanner();
  for (const auto& name : indexes) lines += Compressing(name);

  // Standard input is empty, so a question would find no key and end with a nonzero code. Code 0
  // therefore also shows that nothing was asked.
  const auto r = RunQuomba(dir, {}, "");
  EXPECT_EQ(r.exit_code, 0) << Describe(r);
  EXPECT_EQ(r.out, lines);
  EXPECT_EQ(Snapshot(dir.path()), expected);
}

TEST(QuombaWithoutTerminal, CleaningZeroesOnlyTheNameFieldAfterTheName) {
  struct Case {
    uint8_t length;
    size_t first_zero;  // first byte set to 0; 51: none
  };
  // The first zeroed byte is length + 1, capped at 51: a length of 10 keeps bytes 1 to 10 and
  // clears 11 to 50. Lengths 51 and 255 exceed the field and leave nothing to clear. The leading
  // length of 0 also keeps byte 0 of the file from being 6, so no question is asked.
  const Case cases[] = {{0, 1}, {1, 2}, {10, 11}, {49, 50}, {50, 51}, {51, 51}, {255, 51}};
  Bytes plain;
  for (const Case& c : cases) {
    // The filler is nonzero so that a cleared byte stands out from a kept one.
    Bytes rec(kRecord, 0xAA);
    rec[0] = c.length;
    // Carried bytes hold their own offset, which exposes a shifted byte as well as an overwritten
    // one.
    for (size_t i = 51; i < kRecord; ++i) rec[i] = static_cast<uint8_t>(i);
    plain.insert(plain.end(), rec.begin(), rec.end());
  }
  ScratchDir dir;
  WriteBytes(dir / "DB.IDX", plain);
  const auto r = RunQuomba(dir, {"DB"});
  // Fatal, because the decoding below needs a compressed file with its three header bytes.
  ASSERT_EQ(r.exit_code, 0) << Describe(r);

  const Bytes file = ReadBytes(dir / "DB.IDX");
  Bytes decoded(plain.size());
  indexpack::DecodeIndexStream(decoded, std::span<const uint8_t>(file).subspan(3));
  for (size_t k = 0; k < std::size(cases); ++k) {
    const uint8_t* rec = decoded.data() + k * kRecord;
    // The length byte must survive as it was, even where it is larger than the name field.
    EXPECT_EQ(rec[0], cases[k].length);
    for (size_t i = 1; i <= 50; ++i) {
      EXPECT_EQ(rec[i], i >= cases[k].first_zero ? 0 : 0xAA)
          << "name length " << int{cases[k].length} << ", byte " << i;
    }
    for (size_t i = 51; i < kRecord; ++i) EXPECT_EQ(rec[i], i) << "byte " << i;
  }
}

TEST(QuombaWithoutTerminal, AllFilesModeSkipsWhatIsNoPlainIndexAndGoesOn) {
  ScratchDir dir;
  // Two whole records pass the length test. With byte 0 set to 6 and byte 53 to 1, the word at 51
  // is 65,536, so the file looks compressed.
  Bytes looks_compressed(2 * kRecord, 0);
  looks_compressed[0] = 6;
  looks_compressed[53] = 1;
  // The counterpart of the file above: byte 0 is 6 as well, but bytes 51 to 54 are 0, so it has to
  // be compressed.
  Bytes six_letters = MakeIndex(3, 7);
  six_letters[0] = 6;
  for (size_t i = 51; i <= 54; ++i) six_letters[i] = 0;
  // The sizes 61 and 63 lie on either side of one record. Each entry must be left byte for byte as
  // written, and the run must still reach the files after it.
  const std::map<std::string, Bytes> skipped = {
      {"A.IDX", Bytes(61, 'a')},     {"B.IDX", Bytes(63, 'b')},
      {"C.IDX", looks_compressed},   {"D.IDX", {}},
      {"E.IDX", MakeIndex(1058, 3)},  // 65,596 bytes
  };
  for (const auto& [name, bytes] : skipped) WriteBytes(dir / name, bytes);
  const Bytes plain = MakeIndex(40, 5);
  WriteBytes(dir / "F.IDX", plain);
  WriteBytes(dir / "G.IDX", six_letters);
  // Has another extension, so it must not appear in the output.
  WriteBytes(dir / "H.TXT", Bytes(10, 'h'));

  const auto r = RunQuomba(dir, {});
  EXPECT_EQ(r.exit_code, 0) << Describe(r);
  EXPECT_EQ(r.out,
            index_files::QuombaBanner() +
                "Not Compressing A.IDX\n  File is incompatible, or already compressed.\n"
                "Not Compressing B.IDX\n  File is incompatible, or already compressed.\n"
                "QOUMBA thinks the file C.IDX is already compressed,\n"
                "but is not sure. It has not been compressed. To compress the\n"
                "file, specify it as the only command line parameter to QUOMBA.\n"
                "Not Compressing D.IDX\n  File is empty.\n"
                "Not Compressing E.IDX\n  File is too large to compress (over 65535 bytes).\n" +
                Compressing("F.IDX") + Compressing("G.IDX"));
  for (const auto& [name, bytes] : skipped) EXPECT_EQ(ReadBytes(dir / name), bytes) << name;
  EXPECT_EQ(ReadBytes(dir / "F.IDX"), Compressed(Cleaned(plain)));
  EXPECT_EQ(ReadBytes(dir / "G.IDX"), Compressed(Cleaned(six_letters)));
  // Five skipped files, two compressed ones and the text file make 8.
  EXPECT_EQ(Snapshot(dir.path()).size(), 8u) << "no backup may remain";
}

// A file that is too large or missing ends with code 8, while an empty or odd-sized one ends with
// 0. In the mode for all files, a file that is too large leaves the code at 0.
TEST(QuombaWithoutTerminal, OneFileModeRefusalsAndTheirExitCodes) {
  struct Case {
    std::string name;
    Bytes content;  // empty name: no file
    std::string lines;
    int exit_code;
  };
  const std::vector<Case> cases = {
      {"TOOBIG", MakeIndex(1058, 3),
       "Not Compressing TOOBIG.IDX\n  File is too large to compress (over 65535 bytes).\n", 8},
      {"EMPTY", {}, "Not Compressing EMPTY.IDX\n  File is empty.\n", 0},
      {"ODD", Bytes(63, 'x'),
       "Not Compressing ODD.IDX\n  File is incompatible, or already compressed.\n", 0},
      {"", {}, "Error opening input file NOPE.IDX\n", 8},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    if (!c.name.empty()) WriteBytes(dir / (c.name + ".IDX"), c.content);
    const auto before = Snapshot(dir.path());
    // The case with the empty name writes no file and asks for NOPE, which therefore doesn't
    // exist.
    const auto r = RunQuomba(dir, {c.name.empty() ? "NOPE" : c.name});
    EXPECT_EQ(r.exit_code, c.exit_code) << Describe(r);
    EXPECT_EQ(r.out, index_files::QuombaBanner() + c.lines);
    EXPECT_EQ(Snapshot(dir.path()), before) << c.name;
  }
}

TEST(QuombaWithoutTerminal, AReadOnlyIndexCannotBeOpened) {
  ScratchDir dir;
  const Bytes plain = MakeIndex(4, 1);
  WriteBytes(dir / "RO.IDX", plain);
  // With the write bits gone, the program reports the same error as for a missing file. It stops
  // before the cleaning line is printed.
  fs::permissions(dir / "RO.IDX", fs::perms::owner_read | fs::perms::group_read);
  const auto r = RunQuomba(dir, {"RO"});
  EXPECT_EQ(r.exit_code, 8) << Describe(r);
  EXPECT_EQ(r.out, index_files::QuombaBanner() + "Error opening input file RO.IDX\n");
  EXPECT_EQ(ReadBytes(dir / "RO.IDX"), plain);
}

TEST(QuombaWithoutTerminal, RefusesAnArgumentThatIsNoBareDatabaseName) {
  ScratchDir dir;
  WriteSample(dir);
  const auto before = Snapshot(dir.path());
  // MUSERTOOL has nine characters, one too many. The others carry a path, an extension, a wildcard
  // or a drive. The last is one empty argument, which must be refused and not be taken as a run
  // without arguments.
  for (const std::string arg :
       {"MUSERTOOL", "A/MUSER", "..\\MUSER", "MUSER.IDX", "*", "MU?ER", "C:MUSER", ""}) {
    const auto r = RunQuomba(dir, {arg});
    EXPECT_EQ(r.exit_code, 8) << arg << Describe(r);
    EXPECT_EQ(r.out, index_files::QuombaBanner() + "Invalid database name: " + arg +
                         "\n  Give the bare database name of up to 8 characters.\n");
  }
  EXPECT_EQ(Snapshot(dir.path()), before);
}

TEST(QuombaWithoutTerminal, AFileThatLooksCompressedIsCompressedOnlyAfterY) {
  const Bytes looks = CompressedLookingFile();
  ASSERT_FALSE(looks.empty());
  const std::string box =
      "WARNING: DB.IDX may already be compressed.\n"
      "Should QUOMBA attempt to compress it anyway?\n\n(Y/N)\n";
  // Enter, Escape and an unrelated letter count as a no, and a no still ends with code 0.
  for (const std::string key : {"y", "Y", "n", "N", "x", "\r", "\x1b"}) {
    ScratchDir dir;
    WriteBytes(dir / "DB.IDX", looks);
    const auto r = RunQuomba(dir, {"DB"}, key);
    EXPECT_EQ(r.exit_code, 0) << Describe(r);
    const bool yes = key == "y" || key == "Y";
    EXPECT_EQ(r.out, index_files::QuombaBanner() + box + (yes ? Compressing("DB.IDX") : ""));
    // After a yes the compressed bytes are treated as plain records, so cleaning may zero some of
    // them before they are compressed again. That is why the file must stay untouched on any other
    // key tried here.
    EXPECT_EQ(ReadBytes(dir / "DB.IDX"), yes ? Compressed(Cleaned(looks)) : looks);
    EXPECT_EQ(Snapshot(dir.path()).size(), 1u);
  }
}

// Missing input differs from a no: the file is kept in both cases, but here the exit code must not
// be 0.
TEST(QuombaWithoutTerminal, NoKeyAtTheQuestionEndsWithoutTouchingTheFile) {
  const Bytes looks = CompressedLookingFile();
  ScratchDir dir;
  WriteBytes(dir / "DB.IDX", looks);
  const auto r = RunQuomba(dir, {"DB"}, "");
  EXPECT_NE(r.exit_code, 0) << Describe(r);
  // A run killed at the deadline also has a nonzero code, 137, so the code alone would not reveal
  // a program that hangs at the question.
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(ReadBytes(dir / "DB.IDX"), looks);
  EXPECT_EQ(Snapshot(dir.path()).size(), 1u);
}

TEST(QuombaWithoutTerminal, AnOldBackupIsReplacedAndTheRunGoesOn) {
  ScratchDir dir;
  const Bytes plain = MakeIndex(20, 2);
  WriteBytes(dir / "DB.IDX", plain);
  WriteBytes(dir / "DB.BAK", Bytes(100, 'o'));
  const auto r = RunQuomba(dir, {"DB"});
  EXPECT_EQ(r.exit_code, 0) << Describe(r);
  EXPECT_EQ(r.out, index_files::QuombaBanner() + Compressing("DB.IDX"));
  // Comparing the whole directory also proves that the old DB.BAK is gone and no new one was left
  // behind.
  EXPECT_EQ(Snapshot(dir.path()),
            (std::map<std::string, Bytes>{{"DB.IDX", Compressed(Cleaned(plain))}}));
}

TEST(QuombaWithoutTerminal, ABackupNameThatCannotBeFreedEndsWithCode6) {
  ScratchDir dir;
  const Bytes plain = MakeIndex(20, 2);
  WriteBytes(dir / "DB.IDX", plain);
  // A directory holds the backup name, so the index can't be moved there.
  fs::create_directory(dir / "DB.BAK");
  const auto r = RunQuomba(dir, {"DB"});
  EXPECT_EQ(r.exit_code, 6) << Describe(r);
  EXPECT_EQ(r.out, index_files::QuombaBanner() +
                       "Cleaning indexfile: DB.IDX\nUnable to rename file DB.IDX to DB.BAK\n");
  // The cleaning line has been printed by now, yet the file must still hold its original bytes,
  // because the rename failed before anything was written in its place.
  EXPECT_EQ(ReadBytes(dir / "DB.IDX"), plain);
}

// The only file has another extension, so the search finds nothing. This is reported on the
// console but keeps exit code 0.
TEST(QuombaWithoutTerminal, ADirectoryWithoutIndexFilesReportsTheSearchError) {
  ScratchDir dir;
  WriteBytes(dir / "MUSER.BAK", Bytes(62, 'b'));
  const auto r = RunQuomba(dir, {});
  EXPECT_EQ(r.exit_code, 0) << Describe(r);
  EXPECT_EQ(r.out, index_files::QuombaBanner() + "A DOS Error #18 has occurred.\n");
}

TEST(QuombaWithoutTerminal, ALowerCaseArgumentKeepsTheFilesOwnName) {
  ScratchDir dir;
  const Bytes plain = MakeIndex(20, 9);
  WriteBytes(dir / "MUSER.IDX", plain);
  const auto r = RunQuomba(dir, {"muser"});
  EXPECT_EQ(r.exit_code, 0) << Describe(r);
  // The messages repeat the argument as typed, while the snapshot below shows the name on disk
  // still in upper case.
  EXPECT_EQ(r.out, index_files::QuombaBanner() + Compressing("muser.IDX"));
  EXPECT_EQ(Snapshot(dir.path()),
            (std::map<std::string, Bytes>{{"MUSER.IDX", Compressed(Cleaned(plain))}}));
}

TEST(QuombaWithoutTerminal, AnIndexThatCompressingWouldMakeTooLargeStaysCleaned) {
  // Records of 50 random characters and random carried bytes hardly
  // compress: 1,057 of them (65,534 bytes) would give a compressed file
  // that the decompressor refuses.
  Bytes plain;
  // A fixed start makes the data the same in every run. The unsigned product wraps by definition,
  // and the shift takes higher bits because the low bits of such a generator repeat quickly.
  uint32_t x = 99;
  for (int r = 0; r < 1057; ++r) {
    // A name of 50 fills its field, so cleaning has nothing to zero and can't make the data easier
    // to compress.
    plain.push_back(50);
    for (size_t i = 1; i < kRecord; ++i) {
      x = x * 1103515245u + 12345u;
      plain.push_back(static_cast<uint8_t>(x >> 16));
    }
  }
  // The limit in the message is 65,520 bytes, so 65,521 is the smallest size that must be refused.
  ASSERT_GE(Compressed(plain).size(), 65521u);
  const Bytes small = MakeIndex(10, 4);
  for (const bool one_file : {true, false}) {
    ScratchDir dir;
    WriteBytes(dir / "BIG.IDX", plain);
    WriteBytes(dir / "SMALL.IDX", small);
    const auto r =
        RunQuomba(dir, one_file ? std::vector<std::string>{"BIG"} : std::vector<std::string>{});
    // The same refusal is an error when the file was the one asked for, but doesn't fail a run
    // over all files, which goes on to SMALL.IDX.
    EXPECT_EQ(r.exit_code, one_file ? 8 : 0) << Describe(r);
    // The size is known only after compressing, so both progress lines come before the refusal.
    EXPECT_EQ(r.out, index_files::QuombaBanner() + Compressing("BIG.IDX") +
                         "Not Compressing BIG.IDX\n"
                         "  Compressed, the file would be too large (over 65520 bytes).\n" +
                         (one_file ? "" : Compressing("SMALL.IDX")));
    EXPECT_EQ(Snapshot(dir.path()),
              (std::map<std::string, Bytes>{
                  {"BIG.IDX", Cleaned(plain)},
                  {"SMALL.IDX", one_file ? small : Compressed(Cleaned(small))}}));
  }
}

// The confirmation box in a real terminal: its frame and text where the
// message box puts them, then the answer.
TEST(QuombaInTerminal, TheConfirmationBoxShowsItsTextAndTakesYOrN) {
  const Bytes looks = CompressedLookingFile();
  for (const bool yes : {false, true}) {
    ScratchDir dir;
    WriteBytes(dir / "DB.IDX", looks);
    PtyProgram p;
    PtyOptions o;
    o.argv = {BuiltProgram("quomba"), "DB"};
    o.cwd = dir.path();
    ASSERT_TRUE(p.Start(o)) << p.Error();
    ASSERT_TRUE(p.WaitForText("(Y/N)")) << p.Dump();
    // The text can arrive before the rest of the box, so the frame and colours are checked once
    // output has stopped.
    ASSERT_TRUE(p.WaitQuiet());

    const std::string lines[] = {"WARNING: DB.IDX may already be compressed.",
                                 "Should QUOMBA attempt to compress it anyway?"};
    for (int i = 0; i < 2; ++i) {
      // The box starts at column 10 and each line is centred on offset 30. The first has 42
      // characters and starts at 40 - 21 = 19, the second has 44 and starts at 18.
      const int col = 10 + 30 - static_cast<int>(lines[i].size()) / 2;
      EXPECT_EQ(p.Find(lines[i]), (testing_support::ScreenPos{col, 8 + i})) << p.Dump();
    }
    EXPECT_EQ(p.Find("(Y/N)"), (testing_support::ScreenPos{10 + 30 - 2, 12})) << p.Dump();
    // The third text line is empty, so row 10 may hold nothing but blanks and the double vertical
    // frame.
    EXPECT_EQ(p.RowText(10).find_first_not_of(" \u2551"), std::string::npos) << p.Dump();
    // Codes 201, 187, 200 and 188 are the double-line corners in code page 437. They put the box
    // at columns 10 to 69 and rows 6 to 14.
    EXPECT_EQ(p.Cp437At(10, 6), 201);
    EXPECT_EQ(p.Cp437At(69, 6), 187);
    EXPECT_EQ(p.Cp437At(10, 14), 200);
    EXPECT_EQ(p.Cp437At(69, 14), 188);
    // The frame is bright white on blue. Cell (40, 8) lies inside the first text line, which is
    // light grey on black.
    EXPECT_EQ(p.AttrAt(10, 6), 0x1F) << p.AttrDump();
    EXPECT_EQ(p.AttrAt(40, 8), 0x07) << p.AttrDump();
    EXPECT_TRUE(p.ScreenContains("QUOMBA - Index file compressor.")) << p.Dump();

    // One key is enough; no Enter follows it.
    p.SendText(yes ? "Y" : "N");
    const auto code = p.WaitExit();
    ASSERT_TRUE(code.has_value()) << p.Dump();
    EXPECT_EQ(*code, 0);
    // The box must be gone from the screen the program leaves behind, whichever answer was given.
    EXPECT_FALSE(p.ScreenContains("(Y/N)")) << p.Dump();
    EXPECT_EQ(p.ScreenContains("Compressing indexfile: DB.IDX"), yes) << p.Dump();
    EXPECT_EQ(ReadBytes(dir / "DB.IDX"), yes ? Compressed(Cleaned(looks)) : looks);
  }
}

}  // namespace
