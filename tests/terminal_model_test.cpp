// The line programs in real terminals as a Unix user meets them: lines in
// the scrollback, windows as visits, pipes through a shell, small and dumb
// terminals, signals, encodings, and a wait for a key that makes no system
// call.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "keywords/keyword_files.h"
#include "platform/console.h"
#include "tests/indexpack_support.h"
#include "tests/program_image.h"
#include "tests/pty_harness.h"
#include "tests/support.h"

namespace {

using testing_support::BuiltProgram;
using testing_support::DescribeModes;
using testing_support::PtyOptions;
using testing_support::PtyProgram;
using testing_support::RunOptions;
using testing_support::RunWithoutTerminal;
using testing_support::SameModes;
using testing_support::ScratchDir;
namespace index_files = testing_support::index_files;

// Several tests compare complete output lines against this text, so it has to match what the
// programs print character for character.
constexpr const char* kNotice = "Database tools for the QUORBEL reference, free to use and share.";

// Numbers start at 1, so Keyword(47) is "KEYWORD 47". Tests use the same function for the data
// file and for the expected screen, which keeps the two in step.
std::string Keyword(int i) { return "KEYWORD " + std::to_string(i); }

// Builds a small keyword file from plain names. Each record gets the next number from 1 and
// exactly one reference carrying that same number, so no two records share a reference. The
// counter is 16 bits wide, which limits a list to 65535 names before numbers repeat.
void WriteKdx(const std::filesystem::path& path, const std::vector<std::string>& keywords) {
  std::vector<keywords::KeywordRecord> records;
  uint16_t n = 0;
  for (const std::string& k : keywords) {
    keywords::KeywordRecord r;
    r.Keyword = k;
    // The increment comes before the assignment, so the first keyword is number 1 and not 0.
    // FirstReference then reads the already increased value.
    r.KeywordNumber = ++n;
    r.FirstReference = n;
    r.ReferenceCount = 1;
    records.push_back(r);
  }
  const std::vector<uint8_t> bytes = keywords::SerializeKdx(records);
  testing_support::WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

std::vector<std::string> Keywords(int n) {
  std::vector<std::string> k;
  for (int i = 1; i <= n; ++i) k.push_back(Keyword(i));
  return k;
}

// The lines the terminal shows and holds, without the empty ones at the end.
std::vector<std::string> Lines(const PtyProgram& p) {
  // Only the empty lines at the end go. Blank lines within the output stay, because banners
  // contain them and their place is checked. A terminal with nothing on it gives an empty vector,
  // which the redirection test relies on.
  std::vector<std::string> lines = p.AllLines();
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// Used in failure messages. The numbers start at 1, while the positions FindRun returns start at
// 0.
std::string Show(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += std::to_string(i + 1) + "|" + lines[i] + "\n";
  return out;
}

// Where `want` appears in `lines` as a run of consecutive lines.
std::optional<size_t> FindRun(const std::vector<std::string>& lines,
                              const std::vector<std::string>& want) {
  // An empty `want` counts as not found, because std::equal on an empty range would succeed at
  // once and let a check pass without comparing anything.
  if (want.empty() || want.size() > lines.size()) return std::nullopt;
  for (size_t i = 0; i + want.size() <= lines.size(); ++i) {
    if (std::equal(want.begin(), want.end(), lines.begin() + static_cast<long>(i))) return i;
  }
  return std::nullopt;
}

// The terminal exactly as the program found it: settings, normal screen,
// cursor, keypad and cursor-key modes, colours.
void ExpectTerminalAsFound(PtyProgram& p, const std::string& what) {
  // The label goes into each failure reported below, since this helper is called from many tests
  // and loops and a bare line number would not say which stop it was.
  SCOPED_TRACE(what);
  EXPECT_FALSE(p.AltScreen()) << p.Dump();
  EXPECT_TRUE(p.CursorVisible());
  EXPECT_FALSE(p.KeypadApplication());
  EXPECT_FALSE(p.CursorKeysApplication());
  EXPECT_TRUE(p.PenIsDefault());
  const auto modes = p.Modes();
  // The modes may be absent, so this has to come before they are dereferenced. An ASSERT in a
  // helper leaves only the helper: the calling test runs on after a failure here.
  ASSERT_TRUE(modes.has_value());
  EXPECT_TRUE(SameModes(*modes, p.StartModes()))
      << DescribeModes(*modes) << " against " << DescribeModes(p.StartModes());
}

// Starts a built program directly on the terminal, with no shell between, so WaitExit gives the
// program's own code. The scratch directory is the working directory, so names such as MUSER
// resolve to the files the test wrote.
PtyOptions Program(const ScratchDir& dir, const std::string& name,
                   const std::vector<std::string>& args) {
  PtyOptions o;
  o.argv = {BuiltProgram(name)};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.cwd = dir.path();
  return o;
}

// The scripts need bash itself, for PIPESTATUS and for job control with `set -m`. WaitExit then
// gives the shell's status, which is that of the script's last command and not necessarily that of
// the program under test.
PtyOptions Shell(const ScratchDir& dir, const std::string& script) {
  PtyOptions o;
  o.argv = {"/bin/bash", "-c", script};
  o.cwd = dir.path();
  return o;
}

// The first entry is an empty line, which is why the title is expected on row 2 whenever a test
// looks at this program's screen.
const std::vector<std::string> kDequombaBanner = {"", "DEQUOMBA - Index file decompressor.",
                                                  kNotice, ""};
// DEQUOMBA NOPE: its box, the box's line on standard error, its exit code.
constexpr const char* kDequombaFailureLine =
    "dequomba: Unable to locate file: NOPE.IDX Be sure program is properly installed.";
// The stop-and-continue test expects the same code in the shell's words, as "end 45".
constexpr int kDequombaNotFound = 45;

// --- Lines are lines -------------------------------------------------------

TEST(LinesAreLines, EveryKeywordStaysInTheScrollbackInOrder) {
  ScratchDir dir;
  // 72 keywords and 2 heading lines make 74 lines, far more than the 25 rows of the default
  // terminal, so most of them can only be found in the scrollback.
  WriteKdx(dir / "MUSER.KDX", Keywords(72));
  PtyProgram p;
  ASSERT_TRUE(p.Start(Program(dir, "vespador", {"MUSER"}))) << p.Error();
  ASSERT_EQ(p.WaitExit(), 0) << p.Dump();
  std::vector<std::string> want = {"VESPADOR - Keyword dumper", kNotice};
  for (const std::string& k : Keywords(72)) want.push_back(k);
  // Comparing the whole list, and not looking for a run, also catches a line that appears twice or
  // a stray line between two keywords.
  EXPECT_EQ(Lines(p), want) << Show(Lines(p));
  ExpectTerminalAsFound(p, "after the listing");
}

TEST(LinesAreLines, ALongLineWrapsAtColumn80InAWiderTerminal) {
  ScratchDir dir;
  const std::string name(70, 'N');
  PtyOptions o = Program(dir, "vespador", {name});
  // At 100 columns the 95-character message would fit on one row, so a break after 80 can only
  // come from the program and not from the terminal's edge.
  o.cols = 100;
  PtyProgram p;
  ASSERT_TRUE(p.Start(o)) << p.Error();
  ASSERT_EQ(p.WaitExit(), 10) << p.Dump();
  const std::string message = "Unable to open file: " + name + ".KDX";
  // 21 characters of text, 70 of name and 4 of extension make 95. That splits into a full row of
  // 80 and a rest of 15, and this check keeps the two substr calls below meaningful if the wording
  // changes.
  ASSERT_EQ(message.size(), 95u);
  const auto at = p.Find(message.substr(0, 80));
  ASSERT_TRUE(at.has_value()) << p.Dump();
  EXPECT_EQ(at->col, 1);
  EXPECT_EQ(p.RowText(at->row), message.substr(0, 80)) << p.Dump();
  EXPECT_EQ(p.RowText(at->row + 1), message.substr(80)) << p.Dump();
}

TEST(LinesAreLines, QuombaOnThirtyFilesKeepsItsBannerAndEveryLine) {
  ScratchDir dir;
  for (int i = 0; i < 30; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "DB%02d.IDX", i);
    // The seed is i + 1, so the thirty files use the seeds 1 to 30 and none is built from 0.
    index_files::WriteBytes(dir / name, index_files::MakeIndex(3, static_cast<uint32_t>(i + 1)));
  }
  PtyProgram p;
  ASSERT_TRUE(p.Start(Program(dir, "quomba", {}))) << p.Error();
  ASSERT_EQ(p.WaitExit(), 0) << p.Dump();
  const std::vector<std::string> lines = Lines(p);
  const std::vector<std::string> banner = {"",
                                           "QUOMBA - Index file compressor.",
                                           kNotice,
                                           "",
                                           "Syntax :    QUOMBA  [Database file]",
                                           "",
                                           "Example:    QUOMBA",
                                           "Example:    QUOMBA  MUSER"};
  ASSERT_TRUE(FindRun(lines, banner).has_value()) << Show(lines);
  int cleaned = 0, compressed = 0;
  for (const std::string& l : lines) {
    // rfind with position 0 can match only at the start of the line, so it is a prefix test. Its
    // bool result adds 1 or 0 to the counter.
    cleaned += l.rfind("Cleaning indexfile: DB", 0) == 0;
    compressed += l.rfind("Compressing indexfile: DB", 0) == 0;
  }
  EXPECT_EQ(cleaned, 30) << Show(lines);
  EXPECT_EQ(compressed, 30) << Show(lines);
  // The last line still has to be a compression message: nothing may be printed after the
  // thirtieth file.
  EXPECT_EQ(lines.back().rfind("Compressing indexfile: DB", 0), 0u) << Show(lines);
}

// A compressed index of a whole number of records, with bytes 51-54 not 0:
// QUOMBA asks before it compresses it again.
index_files::Bytes CompressedLookingIndex() {
  // Whether a compressed file happens to have the wanted shape depends on its content, so seeds
  // are tried in turn. The first argument, 2 + seed % 40, varies from 2 to 41 to change the size
  // as well.
  for (uint32_t seed = 1; seed < 5000; ++seed) {
    const auto file =
        index_files::Compressed(index_files::Cleaned(index_files::MakeIndex(2 + seed % 40, seed)));
    // Both conditions are needed: a length that is a whole multiple of the record size, and at
    // least one of the four bytes not 0, which the OR of them tells in one test.
    if (file.size() % index_files::kRecordSize == 0 &&
        (file[51] | file[52] | file[53] | file[54])) {
      return file;
    }
  }
  // An empty result means that no seed fitted. Callers have to check for it before they write the
  // file, or the question they wait for would never come.
  return {};
}

// The confirmation box is a visit: drawn over the program's screen at its
// cells on the alternate screen; afterwards every earlier line is still
// there and the later lines follow them.
TEST(AWindowIsAVisit, TheConfirmationBoxComesAndGoesAndTheLinesStay) {
  const index_files::Bytes looks = CompressedLookingIndex();
  ASSERT_FALSE(looks.empty());
  ScratchDir dir;
  index_files::WriteBytes(dir / "DB.IDX", looks);
  PtyProgram p;
  // The 40 numbers overflow a 25-row screen, so the test covers lines already in the scrollback as
  // well as visible ones. "after" comes from the shell and shows that later output continues below
  // the program's lines.
  ASSERT_TRUE(p.Start(Shell(dir, "seq 1 40; " + BuiltProgram("quomba") + " DB; echo after")))
      << p.Error();
  ASSERT_TRUE(p.WaitForText("(Y/N)")) << p.Dump();
  // The text can arrive before the rest of the box is drawn. Waiting until the output falls silent
  // makes the cell checks below see the finished picture.
  ASSERT_TRUE(p.WaitQuiet());
  EXPECT_TRUE(p.AltScreen());
  // The alternate screen has to show the program's own screen under the box. Row 1 is the banner's
  // empty line, so the title is on row 2.
  EXPECT_EQ(p.RowText(2), "QUOMBA - Index file compressor.") << p.Dump();
  // 201 is the upper left double-line corner in code page 437 and 188 the lower right one.
  // Together they fix the box at columns 10 to 69 and rows 6 to 14.
  EXPECT_EQ(p.Cp437At(10, 6), 201) << p.Dump();
  EXPECT_EQ(p.Cp437At(69, 14), 188) << p.Dump();
  // 0x1F is a PC text attribute: background 1, blue, in the high half and foreground 15, bright
  // white, in the low half.
  EXPECT_EQ(p.AttrAt(10, 6), 0x1F) << p.AttrDump();
  EXPECT_EQ(p.Find("(Y/N)"), (testing_support::ScreenPos{38, 12})) << p.Dump();
  ASSERT_TRUE(p.WaitQuiet());
  p.SendText("y");
  ASSERT_EQ(p.WaitExit(), 0) << p.Dump();
  const std::vector<std::string> lines = Lines(p);
  std::vector<std::string> want;
  for (int i = 1; i <= 40; ++i) want.push_back(std::to_string(i));
  const auto seq = FindRun(lines, want);
  ASSERT_TRUE(seq.has_value()) << Show(lines);
  const auto banner = FindRun(lines, {"QUOMBA - Index file compressor.", kNotice});
  const auto after =
      FindRun(lines, {"Cleaning indexfile: DB.IDX", "Compressing indexfile: DB.IDX", "after"});
  ASSERT_TRUE(banner.has_value() && after.has_value()) << Show(lines);
  // The positions are indexes into the same list, so these two comparisons prove the order: the
  // shell's numbers, then the banner, then the work lines with the shell's "after".
  EXPECT_LT(*seq, *banner);
  EXPECT_LT(*banner, *after);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "(Y/N)"), 0) << Show(lines);
  ExpectTerminalAsFound(p, "after the box");
}

// --- Standard output is the program's output -------------------------------

// With its lines going to a file, the program touches the terminal only for
// its box and its key.
TEST(StandardOutput, RedirectedLinesLeaveTheTerminalToTheBoxAndTheKey) {
  const index_files::Bytes looks = CompressedLookingIndex();
  ASSERT_FALSE(looks.empty());
  ScratchDir dir;
  index_files::WriteBytes(dir / "DB.IDX", looks);
  PtyProgram p;
  PtyOptions o = Program(dir, "quomba", {"DB"});
  // Only standard output goes to the file. The box and its key still need the terminal, so the
  // prompt has to appear there although the lines do not.
  o.stdout_path = (dir / "out.txt").string();
  ASSERT_TRUE(p.Start(o)) << p.Error();
  ASSERT_TRUE(p.WaitForText("(Y/N)")) << p.Dump();
  EXPECT_TRUE(p.AltScreen());
  ASSERT_TRUE(p.WaitQuiet());
  p.SendText("y");
  ASSERT_EQ(p.WaitExit(), 0) << p.Dump();
  // The box was on the alternate screen, so once it is gone the normal screen and the scrollback
  // must hold nothing at all.
  EXPECT_TRUE(Lines(p).empty()) << Show(Lines(p));
  const std::string out = testing_support::ReadFile(dir / "out.txt");
  EXPECT_TRUE(out.starts_with(index_files::QuombaBanner())) << out;
  EXPECT_TRUE(out.ends_with("Cleaning indexfile: DB.IDX\nCompressing indexfile: DB.IDX\n")) << out;
  ExpectTerminalAsFound(p, "after the box");
}

// Every test in this group gets its own directory with a fresh 72-keyword file. The repeated runs
// within a test share that file.
class PipesThroughAShell : public ::testing::Test {
 protected:
  void SetUp() override { WriteKdx(dir_ / "MUSER.KDX", Keywords(72)); }
  std::string Vespador() const { return BuiltProgram("vespador") + " MUSER"; }
  ScratchDir dir_;
};

TEST_F(PipesThroughAShell, CatShowsEveryLine) {
  // Two processes write to one terminal and end at their own pace, so the order of events can
  // differ between runs. A single pass could miss a program that disturbs the terminal only at
  // times.
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    PtyProgram p;
    // PIPESTATUS holds the code of each part of the pipe, first vespador's and then cat's, so
    // "status 0 0" shows that both succeeded. The shell's own exit code would tell only about the
    // echo.
    ASSERT_TRUE(p.Start(Shell(dir_, Vespador() + " | cat; echo status ${PIPESTATUS[*]}")))
        << p.Error();
    ASSERT_EQ(p.WaitExit(), 0) << p.Dump();
    std::vector<std::string> lines = Lines(p);
    ASSERT_EQ(lines.back(), "status 0 0") << Show(lines);
    lines.pop_back();
    ASSERT_TRUE(FindRun(lines, Keywords(72)).has_value()) << Show(lines);
    // The heading is searched for apart from the keywords because it goes to standard error and
    // bypasses cat. Its position relative to the piped lines is therefore not fixed.
    EXPECT_TRUE(FindRun(lines, {"VESPADOR - Keyword dumper", kNotice}).has_value()) << Show(lines);
    ExpectTerminalAsFound(p, "after | cat");
  }
}

TEST_F(PipesThroughAShell, GrepFindsItsLine) {
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    PtyProgram p;
    // Standard error is dropped so that the heading does not reach the terminal beside grep's
    // result. -x matches whole lines only, and the exit code is grep's, which is 0 when it found
    // the line.
    ASSERT_TRUE(p.Start(Shell(dir_, Vespador() + " 2>/dev/null | grep -x 'KEYWORD 47'")))
        << p.Error();
    ASSERT_EQ(p.WaitExit(), 0) << p.Dump();
    EXPECT_EQ(Lines(p), std::vector<std::string>{Keyword(47)}) << Show(Lines(p));
  }
}

TEST_F(PipesThroughAShell, HeadTakesThreeLinesAndTheTerminalIsAsBefore) {
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    PtyProgram p;
    // head ends after three lines, so vespador may find its pipe closed while it still has
    // keywords to write. The echo makes the shell's status 0 whatever vespador returns, so the
    // screen is what is judged here.
    ASSERT_TRUE(p.Start(Shell(dir_, Vespador() + " | head -3; echo done"))) << p.Error();
    ASSERT_EQ(p.WaitExit(), 0) << p.Dump();
    const std::vector<std::string> lines = Lines(p);
    // The run has to be unbroken: a message or a leftover control text from vespador between the
    // third keyword and "done" would fail it.
    ASSERT_TRUE(FindRun(lines, {Keyword(1), Keyword(2), Keyword(3), "done"}).has_value())
        << Show(lines);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), Keyword(4)), 0) << Show(lines);
    ExpectTerminalAsFound(p, "after | head -3");
  }
}

TEST_F(PipesThroughAShell, LessShowsItsPageUndisturbed) {
  if (access("/usr/bin/less", X_OK) != 0) GTEST_SKIP() << "less is not installed";
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    PtyProgram p;
    PtyOptions o = Shell(dir_, Vespador() + " | less");
    // Keeps the user's settings out of the test: no default options, no input preprocessor and no
    // history file, each of which could change what less shows or leave a file behind.
    o.env = {{"LESS", ""}, {"LESSOPEN", ""}, {"LESSHISTFILE", "-"}};
    ASSERT_TRUE(p.Start(o)) << p.Error();
    // On 25 rows less shows 24 lines of text and keeps the last row for its ":" prompt. Seeing
    // both means that the page is complete.
    ASSERT_TRUE(p.WaitFor([&] { return p.RowText(24) == Keyword(24) && p.RowText(25) == ":"; }))
        << p.Dump();
    // Gives vespador time to do damage: anything it still sends to the terminal after less has
    // drawn its page would show in the rows checked next.
    ASSERT_TRUE(p.WaitQuiet(std::chrono::milliseconds(50)));
    for (int row = 1; row <= 24; ++row) EXPECT_EQ(p.RowText(row), Keyword(row)) << p.Dump();
    EXPECT_EQ(p.RowText(25), ":") << p.Dump();
    p.SendText("q");
    ASSERT_EQ(p.WaitExit(), 0) << p.Dump();
  }
}

// --- Terminal size -----------------------------------------------------------

class SmallTerminals : public ::testing::TestWithParam<int> {};

// Walks through a paged listing stop by stop, then checks that the finished scrollback looks as if
// there had been no paging.
TEST_P(SmallTerminals, VespadorPagesAndPrompts) {
  ScratchDir dir;
  WriteKdx(dir / "MUSER.KDX", Keywords(50));
  PtyProgram p;
  PtyOptions o = Program(dir, "vespador", {"/P", "MUSER"});
  o.rows = GetParam();
  ASSERT_TRUE(p.Start(o)) << p.Error();
  const std::string prompt = "                     Press a key for more";
  // Each page is what fits above the blank line, the prompt and the
  // cursor's row: every keyword is on the screen at some stop.
  const int page_size = GetParam() - 3;
  // With 24 rows a page is 21 keywords and there are 2 stops, after 21 and 42; the last 8 come
  // without a prompt. With 15 rows a page is 12 and there are 4 stops, the last after 48. 50 is a
  // multiple of neither, so the final page is always a short one.
  for (int page = 0; page < 50 / page_size; ++page) {
    ASSERT_TRUE(p.WaitFor([&] { return p.RowText(GetParam() - 1) == prompt; })) << p.Dump();
    ASSERT_TRUE(p.WaitQuiet());
    EXPECT_EQ(p.RowText(GetParam() - 2), "") << p.Dump();
    for (int row = 1; row <= page_size; ++row) {
      // The keyword on row 1 of the second page is 1 * 21 + 1 = 22 on a 24-row terminal. Page 0
      // starts with keyword 1 on row 1, so the two heading lines have already scrolled off at the
      // first stop.
      EXPECT_EQ(p.RowText(row), Keyword(page * page_size + row)) << p.Dump();
    }
    ASSERT_TRUE(p.WaitQuiet());
    p.SendText(" ");
  }
  ASSERT_EQ(p.WaitExit(), 0) << p.Dump();
  // The prompts and their blank lines were overwritten: the listing is whole.
  std::vector<std::string> want = {"VESPADOR - Keyword dumper", kNotice};
  for (const std::string& k : Keywords(50)) want.push_back(k);
  EXPECT_EQ(Lines(p), want) << Show(Lines(p));
}

// The box has to keep its place whatever the height: its bottom edge is on row 14, so it still
// fits on the smaller terminal of 15 rows.
TEST_P(SmallTerminals, DequombaShowsItsBoxAndTakesTheAnswer) {
  ScratchDir dir;
  PtyProgram p;
  PtyOptions o = Program(dir, "dequomba", {"NOPE"});
  o.rows = GetParam();
  ASSERT_TRUE(p.Start(o)) << p.Error();
  // Waits for the lower right corner, which can be there only when the box is being drawn, and
  // then for silence, before any cell is compared.
  ASSERT_TRUE(p.WaitFor([&] { return p.Cp437At(69, 14) == 188; })) << p.Dump();
  ASSERT_TRUE(p.WaitQuiet());
  EXPECT_EQ(p.Cp437At(10, 6), 201) << p.Dump();
  // The text is 22 characters long and takes columns 29 to 50, which centres it between the box's
  // edges at 10 and 69.
  EXPECT_EQ(p.Find("Unable to locate file:"), (testing_support::ScreenPos{29, 8})) << p.Dump();
  EXPECT_EQ(p.RowText(2), "DEQUOMBA - Index file decompressor.") << p.Dump();
  ASSERT_TRUE(p.WaitQuiet());
  p.SendText("x");
  ASSERT_EQ(p.WaitExit(), kDequombaNotFound) << p.Dump();
  // The box leaves no trace of its own in the scrollback. What remains is the banner, the box's
  // message joined into one line, and the closing "Done!".
  std::vector<std::string> want = kDequombaBanner;
  want.push_back(kDequombaFailureLine);
  want.push_back("Done!");
  EXPECT_EQ(Lines(p), want) << Show(Lines(p));
  ExpectTerminalAsFound(p, "after the box");
}

// 15 is the smallest height the programs accept, as the message in the next test says.
INSTANTIATE_TEST_SUITE_P(Rows, SmallTerminals, ::testing::Values(24, 15));

TEST(TerminalSize, SeventyNineColumnsGetTheMessageUntilTheWindowFits) {
  ScratchDir dir;
  PtyProgram p;
  PtyOptions o = Program(dir, "dequomba", {"NOPE"});
  // One column short of the 80 that the program asks for. The height of 25 is enough, so only the
  // width is at fault.
  o.cols = 79;
  ASSERT_TRUE(p.Start(o)) << p.Error();
  ASSERT_TRUE(p.WaitForText("This one has 79 x 25: please enlarge it.")) << p.Dump();
  EXPECT_EQ(p.RowText(1), "This program needs a terminal of at least 80 x 15.") << p.Dump();
  // The same running program has to notice the new size and draw its box. No key is sent before
  // the box appears.
  p.Resize(80, 25);
  ASSERT_TRUE(p.WaitFor([&] { return p.Cp437At(69, 14) == 188; })) << p.Dump();
  ASSERT_TRUE(p.WaitQuiet());
  p.SendText("x");
  ASSERT_EQ(p.WaitExit(), kDequombaNotFound) << p.Dump();
  EXPECT_TRUE(p.ScreenContains("Done!")) << p.Dump();
}

// --- Terminals that cannot address the cursor --------------------------------

TEST(DumbTerminal, TheBoxIsWrittenAsLinesAndTheKeyReadFromTheTerminal) {
  ScratchDir dir;
  PtyProgram p;
  PtyOptions o = Program(dir, "dequomba", {"NOPE"});
  o.term = "dumb";
  ASSERT_TRUE(p.Start(o)) << p.Error();
  ASSERT_TRUE(p.WaitForText("Press any key to continue")) << p.Dump();
  ASSERT_TRUE(p.WaitQuiet());
  // The list is built up in step with the program: first what must be there while it waits, then
  // the lines added after the key. Comparing everything both times shows that the earlier lines
  // were not touched.
  std::vector<std::string> want = kDequombaBanner;
  for (const char* l : {"Unable to locate file:", "NOPE.IDX",
                        "Be sure program is properly installed.", "Press any key to continue"}) {
    want.push_back(l);
  }
  EXPECT_EQ(Lines(p), want) << Show(Lines(p));
  ASSERT_TRUE(p.WaitQuiet());
  p.SendText("k");
  ASSERT_EQ(p.WaitExit(), kDequombaNotFound) << p.Dump();
  want.push_back(kDequombaFailureLine);
  want.push_back("Done!");
  EXPECT_EQ(Lines(p), want) << Show(Lines(p));
  // The raw bytes are searched and not the screen, because the terminal model would absorb an
  // escape code without leaving a visible mark.
  EXPECT_EQ(p.RawOutput().find('\x1b'), std::string::npos)
      << "escape codes sent to a dumb terminal";
  ExpectTerminalAsFound(p, "dumb");
}

TEST(DumbTerminal, TheKeywordsAreOneALine) {
  ScratchDir dir;
  WriteKdx(dir / "MUSER.KDX", Keywords(5));
  PtyProgram p;
  PtyOptions o = Program(dir, "vespador", {"MUSER"});
  o.term = "dumb";
  ASSERT_TRUE(p.Start(o)) << p.Error();
  ASSERT_EQ(p.WaitExit(), 0) << p.Dump();
  std::vector<std::string> want = {"VESPADOR - Keyword dumper", kNotice};
  for (const std::string& k : Keywords(5)) want.push_back(k);
  EXPECT_EQ(Lines(p), want) << Show(Lines(p));
}

// A box that gets no memory for its saved cells shows its text as console
// lines, and its key is still read.
TEST(AWindowIsAVisit, WithoutMemoryForTheBoxItsTextComesAsLines) {
  ScratchDir dir;
  PtyProgram p;
  PtyOptions o = Program(dir, "dequomba", {"NOPE"});
  // TERM is left as it is, so the terminal could show a window. That makes the missing alternate
  // screen below the result of the heap setting alone.
  o.env = {{"QUORBEL_MACHINE", "heap=100"}};
  ASSERT_TRUE(p.Start(o)) << p.Error();
  ASSERT_TRUE(p.WaitForText("Press any key to continue")) << p.Dump();
  ASSERT_TRUE(p.WaitQuiet());
  EXPECT_FALSE(p.AltScreen());
  ASSERT_TRUE(p.WaitQuiet());
  p.SendText("x");
  ASSERT_EQ(p.WaitExit(), kDequombaNotFound) << p.Dump();
  std::vector<std::string> want = kDequombaBanner;
  // The box's text, its failure line and "Done!" are expected in the same order as on a dumb
  // terminal, with no frame characters around them.
  for (const char* l :
       {"Unable to locate file:", "NOPE.IDX", "Be sure program is properly installed.",
        "Press any key to continue", kDequombaFailureLine, "Done!"}) {
    want.push_back(l);
  }
  EXPECT_EQ(Lines(p), want) << Show(Lines(p));
}

// Keys typed blind into a program that rewrites files would do harm: with
// its keys from the terminal it says what it needs and ends, touching
// nothing.
TEST(DumbTerminal, AFullScreenProgramSaysWhatItNeedsAndEnds) {
  for (const char* program : {"clean-spells", "toolmenu"}) {
    SCOPED_TRACE(program);
    ScratchDir dir;
    PtyProgram p;
    PtyOptions o = Program(dir, program, {});
    o.term = "dumb";
    ASSERT_TRUE(p.Start(o)) << p.Error();
    ASSERT_EQ(p.WaitExit(), platform::kNoScreenExitCode) << p.Dump();
    // The message is 70 characters long and fits on one row of 80 columns. The empty second row
    // shows that nothing else was printed after it.
    EXPECT_EQ(p.RowText(1),
              "This program needs a terminal that can address the cursor (TERM=dumb).")
        << p.Dump();
    EXPECT_EQ(p.RowText(2), "") << p.Dump();
  }
}

TEST(UnusableTerminals, EachReasonGetsItsOwnMessage) {
  ScratchDir dir;
  // A file under the terminal library's name that the loader finds first.
  std::filesystem::create_directories(dir / "lib");
  // The loader searches LD_LIBRARY_PATH before the system's directories, so it takes this file
  // first. The 13 bytes are shorter than an ELF header, which gives the "file too short" in the
  // expected message.
  testing_support::WriteFile(dir / "lib" / "libncursesw.so.6", "not a library");
  struct Case {
    const char* name;
    const char* term;
    testing_support::EnvVars env;
    std::string message;
  };
  // Each case breaks one thing only. The third can report its reason because the program is
  // already running when it loads the library; a library needed at start would have made the
  // loader end it before it could print anything.
  const Case kCases[] = {
      {"no cursor addressing",
       "dumb",
       {},
       "This program needs a terminal that can address the cursor (TERM=dumb)."},
      {"no terminfo entry",
       "no-such-terminal",
       {},
       "This program does not know the terminal type TERM=no-such-terminal (there is no "
       "terminfo entry for it)."},
      {"no terminal library",
       "xterm-256color",
       {{"LD_LIBRARY_PATH", (dir / "lib").string()}},
       "This program cannot load the terminal library: " + (dir / "lib").string() +
           "/libncursesw.so.6: file too short."},
  };
  for (const char* program : {"clean-spells", "toolmenu"}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(program) + ": " + c.name);
      PtyProgram p;
      PtyOptions o = Program(dir, program, {});
      o.term = c.term;
      o.cols = 200;  // the message on one row
      o.env = c.env;
      ASSERT_TRUE(p.Start(o)) << p.Error();
      ASSERT_EQ(p.WaitExit(), platform::kNoScreenExitCode) << p.Dump();
      EXPECT_EQ(p.RowText(1), c.message) << p.Dump();
      EXPECT_EQ(p.RowText(2), "") << p.Dump();
    }
  }
}

// --- Every exit restores -------------------------------------------------------

struct SignalCase {
  const char* name;
  int sig;
  const char* typed;  // sent through the terminal instead of kill, when set
};

// SIGINT and SIGQUIT are typed as the control bytes 3 and 0x1C, the way a user causes them, and
// the others are sent to the process. Both routes have to lead to the same exit code and the same
// restored terminal.
const SignalCase kSignals[] = {
    {"SIGINT (Ctrl-C)", SIGINT, "\x03"}, {"SIGQUIT (Ctrl-\\)", SIGQUIT, "\x1c"},
    {"SIGTERM", SIGTERM, nullptr},       {"SIGHUP", SIGHUP, nullptr},
    {"SIGPIPE", SIGPIPE, nullptr},
};

void Deliver(PtyProgram& p, const SignalCase& c) {
  if (c.typed != nullptr) {
    p.SendText(c.typed);
  } else {
    p.Signal(c.sig);
  }
}

TEST(EveryExitRestores, ASignalInTheMiddleOfAWindow) {
  for (const SignalCase& c : kSignals) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    PtyProgram p;
    ASSERT_TRUE(p.Start(Program(dir, "dequomba", {"NOPE"}))) << p.Error();
    ASSERT_TRUE(p.WaitFor([&] { return p.Cp437At(69, 14) == 188; })) << p.Dump();
    ASSERT_TRUE(p.WaitQuiet());
    // The signal has to find the box on the alternate screen. Without that, the restored terminal
    // checked below would prove nothing.
    ASSERT_TRUE(p.AltScreen());
    Deliver(p, c);
    // The shell's convention for a death by signal: SIGINT is 2 and gives 130, SIGTERM is 15 and
    // gives 143.
    ASSERT_EQ(p.WaitExit(), 128 + c.sig) << p.Dump();
    ExpectTerminalAsFound(p, c.name);
    EXPECT_TRUE(p.ScreenContains("DEQUOMBA - Index file decompressor.")) << p.Dump();
  }
}

TEST(EveryExitRestores, ASignalInTheMiddleOfAListing) {
  for (const SignalCase& c : kSignals) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    // 40 keywords are more than one page of the default terminal, so the listing is sure to stop
    // at its prompt and to be unfinished when the signal comes.
    WriteKdx(dir / "MUSER.KDX", Keywords(40));
    PtyProgram p;
    ASSERT_TRUE(p.Start(Program(dir, "vespador", {"/P", "MUSER"}))) << p.Error();
    ASSERT_TRUE(p.WaitForText("Press a key for more")) << p.Dump();
    ASSERT_TRUE(p.WaitQuiet());
    Deliver(p, c);
    ASSERT_EQ(p.WaitExit(), 128 + c.sig) << p.Dump();
    ExpectTerminalAsFound(p, c.name);
    // 25 rows less the 3 for blank line, prompt and cursor leave 22 keywords on the first page.
    // They have to survive the signal without a gap.
    EXPECT_TRUE(FindRun(Lines(p), Keywords(22)).has_value()) << Show(Lines(p));
  }
}

// The run-time's own ways out: Halt after a fatal box (the integrity
// warning of a changed copy), and a runtime error in the middle of a listing.
TEST(EveryExitRestores, HaltAfterABoxAndARuntimeErrorAfterAListing) {
  ScratchDir dir;
  std::string image = testing_support::ReadFile(BuiltProgram("dequomba"));
  // The changed byte is one that gets loaded with the program, so the copy still starts and finds
  // the difference itself.
  testing_support::ChangeALoadedByte(image);
  testing_support::WriteFile(dir / "dequomba", image);
  std::filesystem::permissions(dir / "dequomba", std::filesystem::perms::owner_all);
  {
    PtyProgram p;
    PtyOptions o = Program(dir, "dequomba", {"NOPE"});
    // Replaces only the path of the program. The argument and the working directory set by Program
    // stay.
    o.argv[0] = (dir / "dequomba").string();
    ASSERT_TRUE(p.Start(o)) << p.Error();
    ASSERT_TRUE(p.WaitForText("WARNING")) << p.Dump();
    ASSERT_TRUE(p.WaitQuiet());
    EXPECT_TRUE(p.AltScreen());
    ASSERT_TRUE(p.WaitQuiet());
    p.SendText("x");
    // 46 and not 45: the program ended at its warning and never reported the file NOPE as missing.
    ASSERT_EQ(p.WaitExit(), 46) << p.Dump();
    ExpectTerminalAsFound(p, "Halt after the warning box");
  }
  {
    WriteKdx(dir / "MUSER.KDX", Keywords(30));
    // Five stray bytes after the thirtieth record make the next read fail. The 30 whole records
    // are still good, so all of them have to be listed before the error.
    testing_support::WriteFile(dir / "MUSER.KDX",
                               testing_support::ReadFile(dir / "MUSER.KDX") + "short");
    PtyProgram p;
    ASSERT_TRUE(p.Start(Program(dir, "vespador", {"/P", "MUSER"}))) << p.Error();
    ASSERT_TRUE(p.WaitForText("Press a key for more")) << p.Dump();
    ASSERT_TRUE(p.WaitQuiet());
    // The first page shows 22 keywords. This key brings the remaining 8, after which the listing
    // runs into the damaged end.
    p.SendText(" ");
    ASSERT_EQ(p.WaitExit(), 100) << p.Dump();
    std::vector<std::string> want = Keywords(30);
    want.push_back("Runtime error 100");
    EXPECT_TRUE(FindRun(Lines(p), want).has_value()) << Show(Lines(p));
    ExpectTerminalAsFound(p, "a runtime error");
  }
}

// A stop and a continue under a shell with job control, in the middle of a
// window and of a paged listing: while stopped the terminal is as found; on
// continue the program takes it again (the window whole) and takes its key.
TEST(EveryExitRestores, AStopAndAContinue) {
  struct Case {
    const char* name;
    std::string command;
    const char* shown;  // on the screen while the program waits
  };
  ScratchDir dir;
  WriteKdx(dir / "MUSER.KDX", Keywords(40));
  const Case cases[] = {
      {"a window", BuiltProgram("dequomba") + " NOPE", "Unable to locate file:"},
      {"a listing", BuiltProgram("vespador") + " /P MUSER", "Press a key for more"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtyProgram p;
    // `set -m` gives the program its own process group, so Ctrl-Z stops it and not the script. The
    // shell then prints the status, waits in `read` for a newline, and `fg` resumes the program.
    // The last echo prints the code with which it finally ended.
    ASSERT_TRUE(
        p.Start(Shell(dir, "set -m; " + c.command + "; echo stopped $?; read x; fg; echo end $?")))
        << p.Error();
    ASSERT_TRUE(p.WaitForText(c.shown)) << p.Dump();
    ASSERT_TRUE(p.WaitQuiet());
    p.SendText("\x1a");  // Ctrl-Z
    // 148 is 128 + 20, the number of the stop signal SIGTSTP on Linux.
    ASSERT_TRUE(p.WaitForText("stopped 148")) << p.Dump();
    ExpectTerminalAsFound(p, "while stopped");
    p.SendText("\n");  // the shell continues the program (and names it)
    const bool window = std::string(c.name) == "a window";
    // The two cases need different signs of the continue. The window is drawn again on the
    // alternate screen. The listing draws nothing new, so the test looks for the row on which `fg`
    // names the command; the old prompt text would already match and prove nothing.
    ASSERT_TRUE(p.WaitFor([&] {
      if (window) return p.AltScreen() && p.ScreenContains(c.shown);
      const auto rows = p.ScreenText();
      return std::find(rows.begin(), rows.end(), c.command) != rows.end();
    })) << "not continued\n"
        << p.Dump();
    ASSERT_TRUE(p.WaitQuiet());
    p.SendText("x");
    // The key releases the last 18 of the 40 keywords. Seeing the final one shows that the listing
    // went on from where it had stopped.
    if (!window) {
      ASSERT_TRUE(p.WaitForText("KEYWORD 40")) << p.Dump();
    }
    ASSERT_TRUE(p.WaitForText(window ? "end 45" : "end 0")) << p.Dump();
    ASSERT_EQ(p.WaitExit(), 0) << p.Dump();
    ExpectTerminalAsFound(p, "after the continue");
  }
}

// --- Encodings -----------------------------------------------------------------

const std::string kCafe = "CAF\x82";         // CAFé in code page 437
const std::string kFramed = "\xC9\xCD\xBB";  // ╔═╗

TEST(Encodings, APipeGetsTheLocalesCharacters) {
  ScratchDir dir;
  WriteKdx(dir / "MUSER.KDX", {kCafe, kFramed});
  struct Case {
    const char* name;
    testing_support::EnvVars env;
    std::string out;
  };
  // The same stored bytes come out in three ways: as UTF-8, as one question mark for each
  // character the C locale lacks, and unchanged when the raw code page is asked for. The heading
  // is missing from the expected text because it goes to standard error.
  const Case cases[] = {
      {"LANG=C.UTF-8", {{"LANG", "C.UTF-8"}}, "CAF\u00E9\n\u2554\u2550\u2557\n"},
      {"LANG=C", {{"LANG", "C"}}, "CAF?\n???\n"},
      {"QUORBEL_CHARSET=cp437", {{"QUORBEL_CHARSET", "cp437"}}, kCafe + "\n" + kFramed + "\n"},
  };
  for (const Case& c : cases) {
    RunOptions o;
    o.argv = {BuiltProgram("vespador"), "MUSER"};
    o.cwd = dir.path();
    o.env = c.env;
    const auto r = RunWithoutTerminal(o);
    EXPECT_EQ(r.exit_code, 0) << c.name << testing_support::Describe(r);
    EXPECT_EQ(r.out, c.out) << c.name;
  }
  // The data file itself keeps its bytes.
  EXPECT_NE(testing_support::ReadFile(dir / "MUSER.KDX").find(kCafe), std::string::npos);
}

TEST(Encodings, AnUnknownCharsetIsAnErrorThatNamesTheValues) {
  ScratchDir dir;
  WriteKdx(dir / "MUSER.KDX", {kCafe});
  struct Case {
    const char* value;
    int exit_code;
  };
  // Upper case is accepted but a different spelling is not: CP437 passes and CP-437 is refused.
  // "utf8" is refused too, since UTF-8 is chosen through the locale and not by this variable.
  const Case kCases[] = {{"utf8", platform::kUnknownCharsetExitCode},
                         {"CP-437", platform::kUnknownCharsetExitCode},
                         {"CP437", 0},
                         {"locale", 0},
                         {"", 0}};
  for (const char* program : {"vespador", "talmirko", "quomba"}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(program) + " QUORBEL_CHARSET=" + c.value);
      RunOptions o;
      o.argv = {BuiltProgram(program), "MUSER"};
      if (std::string(program) == "talmirko") o.argv.back() = "X";
      o.cwd = dir.path();
      o.env = {{"QUORBEL_CHARSET", c.value}};
      const auto r = RunWithoutTerminal(o);
      // For an accepted value only the absence of a complaint is checked. The exit code here
      // depends on what each program makes of its argument, which is not the subject of this test.
      if (c.exit_code == 0) {
        EXPECT_EQ(r.err.find("QUORBEL_CHARSET"), std::string::npos) << testing_support::Describe(r);
        continue;
      }
      EXPECT_EQ(r.exit_code, c.exit_code) << testing_support::Describe(r);
      // Empty output shows that the bad value is refused before the program has printed a line.
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "QUORBEL_CHARSET: unknown value \"" + std::string(c.value) +
                           "\" (it takes cp437, the raw code page 437 bytes, or locale)\n");
    }
  }
}

TEST(Encodings, TheTerminalGetsTheLocalesCharacters) {
  ScratchDir dir;
  WriteKdx(dir / "MUSER.KDX", {kCafe, kFramed});
  for (const char* lang : {"C.UTF-8", "C"}) {
    SCOPED_TRACE(lang);
    PtyProgram p;
    PtyOptions o = Program(dir, "vespador", {"MUSER"});
    o.env = {{"LANG", lang}};
    ASSERT_TRUE(p.Start(o)) << p.Error();
    ASSERT_EQ(p.WaitExit(), 0) << p.Dump();
    const bool utf8 = std::string(lang) == "C.UTF-8";
    // The two heading lines take rows 1 and 2, so the first keyword is on row 3.
    EXPECT_EQ(p.RowText(3), utf8 ? "CAF\u00E9" : "CAF?") << p.Dump();
    EXPECT_EQ(p.RowText(4), utf8 ? "\u2554\u2550\u2557" : "???") << p.Dump();
    if (!utf8) {
      const std::string& raw = p.RawOutput();
      // Bit 7 is set in every byte above 127. Testing the bit works whether char is signed or not,
      // where a comparison with 127 would not.
      EXPECT_TRUE(std::none_of(raw.begin(), raw.end(), [](char ch) { return ch & 0x80; }))
          << "bytes above 127 under LANG=C";
    }
  }
}

TEST(Encodings, UnderLangCAWindowIsFramedWithTheLineDrawingSet) {
  ScratchDir dir;
  PtyProgram p;
  PtyOptions o = Program(dir, "dequomba", {"NOPE"});
  o.env = {{"LANG", "C"}};
  ASSERT_TRUE(p.Start(o)) << p.Error();
  ASSERT_TRUE(p.WaitForText("Press any key to continue")) << p.Dump();
  ASSERT_TRUE(p.WaitQuiet());
  // Double lines become the terminal's single ones: ┌ ─ ┐ │ └ ┘.
  EXPECT_EQ(p.Cp437At(10, 6), 0xDA) << p.Dump();
  // These are the single-line characters of code page 437. The corners are at the same cells as
  // those of the double frame in the other tests, so only the characters change and not the
  // layout.
  EXPECT_EQ(p.Cp437At(11, 6), 0xC4) << p.Dump();
  EXPECT_EQ(p.Cp437At(69, 6), 0xBF) << p.Dump();
  EXPECT_EQ(p.Cp437At(10, 7), 0xB3) << p.Dump();
  EXPECT_EQ(p.Cp437At(10, 14), 0xC0) << p.Dump();
  EXPECT_EQ(p.Cp437At(69, 14), 0xD9) << p.Dump();
  const std::string& raw = p.RawOutput();
  // The frame has to reach the terminal as 7-bit codes that it shows as lines while its
  // line-drawing set is active.
  EXPECT_TRUE(std::none_of(raw.begin(), raw.end(), [](char ch) { return ch & 0x80; }));
  ASSERT_TRUE(p.WaitQuiet());
  p.SendText("x");
  ASSERT_EQ(p.WaitExit(), kDequombaNotFound) << p.Dump();
}

// --- Exit codes and failed writes ------------------------------------------------

TEST(ExitCodes, EndOfInputWhileAKeyIsWantedHasItsOwnCode) {
  ScratchDir dir;
  RunOptions o;
  o.argv = {BuiltProgram("dequomba"), "NOPE"};
  o.cwd = dir.path();
  // Standard input is a pipe with nothing in it for the program to read, so the wait for a key
  // meets the end of input. There is no terminal to ask instead.
  o.stdin_kind = testing_support::StdinKind::kPipe;
  const auto r = RunWithoutTerminal(o);
  EXPECT_EQ(r.exit_code, 99) << testing_support::Describe(r);
  // The comparison is exact, so this line has to be all that standard error gets.
  EXPECT_EQ(r.err, "End of input while waiting for a key.\n");
}

// A listing to a full device, or a console line that cannot be written,
// ends with the run-time's disk write error, never with 0.
TEST(FailedWrites, AreRuntimeError101) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  ScratchDir dir;
  WriteKdx(dir / "MUSER.KDX", Keywords(72));
  index_files::WriteBytes(dir / "DB.IDX", index_files::MakeIndex(3, 7));
  struct Case {
    const char* name;
    std::string command;
    std::string err;
  };
  // vespador's heading goes to standard error and so still comes through when standard output
  // cannot be written. It stands before the error message.
  const std::string banner = "VESPADOR - Keyword dumper\n" + std::string(kNotice) + "\n";
  // In the last case standard error is closed as well, so no message can be seen and the exit code
  // alone has to report the failure.
  const Case cases[] = {
      {"vespador", BuiltProgram("vespador") + " MUSER", banner + "Runtime error 101\n"},
      {"quomba's lines", BuiltProgram("quomba") + " DB", "Runtime error 101\n"},
      {"dequomba's lines", BuiltProgram("dequomba") + " DB", "Runtime error 101\n"},
      {"talmirko's lines", BuiltProgram("talmirko"), "Runtime error 101\n"},
      {"glommert's report", BuiltProgram("glommert") + " MUSER", "Runtime error 101\n"},
      {"zedrina --check's report", BuiltProgram("zedrina") + " --check", "Runtime error 101\n"},
      {"vespador, input and error closed", BuiltProgram("vespador") + " MUSER <&- 2>&-", ""},
  };
  // A full disk, and a standard output closed by the caller (its descriptor
  // then holds the null device, which must not swallow the output).
  for (const char* output : {" > /dev/full", " >&-"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + output);
      RunOptions o;
      // The redirection is appended to the command's text, so the shell applies it to the program.
      // The shell's exit code is that of the program, its only command.
      o.argv = {"/bin/sh", "-c", c.command + output};
      o.cwd = dir.path();
      const auto r = RunWithoutTerminal(o);
      EXPECT_EQ(r.exit_code, 101) << testing_support::Describe(r);
      EXPECT_EQ(r.err, c.err);
    }
  }
}

TEST(FailedWrites, AListingCutByAFullDiskKeepsWhatWasWritten) {
  const std::string strace = "/usr/bin/strace";
  if (access(strace.c_str(), X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  if (testing_support::kSanitizedPrograms) {
    GTEST_SKIP() << "the sanitizers' own calls take the faults; the normal build runs this";
  }
  ScratchDir dir;
  std::vector<std::string> many;
  // The 30 dots make each name 39 to 41 characters long. With newlines the listing comes to 10602
  // bytes, too much to leave in the single block that is written before the fault.
  for (int i = 1; i <= 255; ++i) many.push_back(Keyword(i) + std::string(30, '.'));
  WriteKdx(dir / "MUSER.KDX", many);
  RunOptions o;
  // Only the third write fails with "no space left"; later ones work again, so the error message
  // itself gets out. strace's own log goes to the null device to keep it out of the captured
  // output, and strace ends with the program's exit code.
  o.argv = {strace,
            "-f",
            "-o",
            "/dev/null",
            "-e",
            "trace=write",
            "-e",
            "inject=write:error=ENOSPC:when=3",
            BuiltProgram("vespador"),
            "MUSER"};
  o.cwd = dir.path();
  const auto r = RunWithoutTerminal(o);
  EXPECT_EQ(r.exit_code, 101) << testing_support::Describe(r);
  EXPECT_TRUE(r.err.ends_with("Runtime error 101\n")) << r.err;
  // The banner's write, one block of whole lines, then the failed write:
  // standard output holds the listing's start, in whole lines.
  ASSERT_FALSE(r.out.empty());
  EXPECT_TRUE(r.out.ends_with("\n"));
  // The number of lines written is taken from the output and not fixed in the test, so the size of
  // the block may change. The expected text is then rebuilt from that many keywords.
  const size_t lines = static_cast<size_t>(std::count(r.out.begin(), r.out.end(), '\n'));
  std::string start;
  for (size_t i = 0; i < lines; ++i) start += many[i] + "\n";
  EXPECT_EQ(r.out, start);
  // If every line had come through, the fault would not have struck the listing and the test would
  // have shown nothing.
  EXPECT_LT(lines, many.size());
}

// --- Waiting for a key ---------------------------------------------------------------

// A program waiting for a key sits in one system call: strace sees nothing
// complete while it waits.
TEST(WaitingForAKey, MakesNoSystemCallWhileItWaits) {
  const std::string strace = "/usr/bin/strace";
  if (access(strace.c_str(), X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  ScratchDir dir;
  const std::string log = (dir / "trace.log").string();
  PtyProgram p;
  PtyOptions o;
  o.argv = {strace, "-o", log, BuiltProgram("dequomba"), "NOPE"};
  o.cwd = dir.path();
  ASSERT_TRUE(p.Start(o)) << p.Error();
  ASSERT_TRUE(p.WaitForText("Press any key to continue")) << p.Dump();
  // The program may still be drawing or preparing its wait when the text appears. The longer
  // silence lets those calls finish before they are counted.
  ASSERT_TRUE(p.WaitQuiet(std::chrono::milliseconds(100)));
  // strace ends a call's line only when the call returns, so the pending wait is an unfinished
  // line without a newline and is not counted.
  const auto complete_lines = [&] {
    const std::string text = testing_support::ReadFile(log);
    return std::count(text.begin(), text.end(), '\n');
  };
  const auto before = complete_lines();
  const auto start = std::chrono::steady_clock::now();
  // Two seconds of watching: a wait that polled with a shorter timeout would return in that time
  // and add lines to the log. Pump keeps reading the terminal meanwhile, in steps of 100 ms.
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(2)) {
    p.Pump(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(complete_lines(), before) << "system calls while waiting:\n"
                                      << testing_support::ReadFile(log).substr(0, 4000);
  ASSERT_TRUE(p.WaitQuiet());
  // The key has to end the same long wait, which shows that the program was waiting for input and
  // not hanging. strace passes the exit code on.
  p.SendText("x");
  ASSERT_EQ(p.WaitExit(), kDequombaNotFound) << p.Dump();
}

}  // namespace
