// The keyword dumper as a user runs it: without a terminal (listing on
// standard output, screen text on standard error) and in a real terminal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keywords/keyword_files.h"
#include "tests/program_image.h"
#include "tests/pty_harness.h"
#include "tests/support.h"

namespace {

using testing_support::BuiltProgram;
using testing_support::Key;
using testing_support::PtyOptions;
using testing_support::PtyProgram;
using testing_support::PtyStdin;
using testing_support::RunOptions;
using testing_support::RunWithoutTerminal;
using testing_support::ScratchDir;
using testing_support::StdinKind;

const char kBanner[] =
    "VESPADOR - Keyword dumper\n"
    "Database tools for the QUORBEL reference, free to use and share.\n";

const char kUsage[] =
    "\n\nSyntax:   VESPADOR [/P] <datbase name>\n\n"
    "          /P  -  This option causes the keys to be displayed\n"
    "                   1 screenful at a time.\n"
    "Example:  VESPADOR MUSER\n"
    "          VESPADOR /P MUSER\n";

std::string Keyword(int i) { return "KEYWORD " + std::to_string(i); }

// A .KDX of n keywords (their references do not matter to the dumper).
void WriteKdx(const std::filesystem::path& path, int n, size_t extra_bytes = 0) {
  // Keywords are numbered from 1 to n and written in that order, the order Listing expects back.
  // The numbers are stored in 16 bits, so n must stay below 65536; the largest used here is 2400.
  std::vector<keywords::KeywordRecord> records;
  for (int i = 1; i <= n; ++i) {
    keywords::KeywordRecord r;
    r.Keyword = Keyword(i);
    r.KeywordNumber = static_cast<uint16_t>(i);
    r.FirstReference = static_cast<uint16_t>(i);
    r.ReferenceCount = 1;
    records.push_back(r);
  }
  std::vector<uint8_t> bytes = keywords::SerializeKdx(records);
  // The filler follows the last whole record and acts as the beginning of one more; with
  // extra_bytes 0 the size does not change and the file ends at a record's end.
  bytes.resize(bytes.size() + extra_bytes, 'x');
  testing_support::WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

// Both ends are included: Listing(69, 70) is two lines. With to below from, as in Listing(1, 0),
// it is empty.
std::string Listing(int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) out += Keyword(i) + "\n";
  return out;
}

// The leading newline leaves a blank line after the last keyword, so on the screen keyword 22 is
// on row 22 and the prompt on row 24.
const std::string kPrompt = "\n                     Press a key for more\n";

// Runs in dir, so a bare database name is looked up there. Standard input is a pipe even when
// stdin_bytes is empty; a run that reads a key then meets the end of input instead of waiting.
testing_support::RunResult RunDumper(const ScratchDir& dir, std::vector<std::string> args,
                                     std::string stdin_bytes = {}) {
  RunOptions o;
  o.argv = {BuiltProgram("vespador")};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.cwd = dir.path();
  o.stdin_kind = StdinKind::kPipe;
  o.stdin_bytes = std::move(stdin_bytes);
  return RunWithoutTerminal(o);
}

TEST(VespadorWithoutTerminal, ListsOnStandardOutputAndPagesAfter22ThenEvery23) {
  // 70 keywords stop after 22, after 45 (22 + 23) and after 68 (45 + 23), which leaves 2 for the
  // end. The three prompts take the three bytes "abc".
  ScratchDir dir;
  WriteKdx(dir / "MUSER.KDX", 70);
  const auto plain = RunDumper(dir, {"MUSER"});
  EXPECT_EQ(plain.exit_code, 0) << testing_support::Describe(plain);
  EXPECT_EQ(plain.out, Listing(1, 70));
  EXPECT_EQ(plain.err, kBanner);

  for (const char* option : {"/P", "/p"}) {
    const auto paged = RunDumper(dir, {option, "MUSER"}, "abc");
    EXPECT_EQ(paged.exit_code, 0) << testing_support::Describe(paged);
    EXPECT_EQ(paged.out, Listing(1, 22) + kPrompt + Listing(23, 45) + kPrompt + Listing(46, 68) +
                             kPrompt + Listing(69, 70))
        << option;
    EXPECT_EQ(paged.err, kBanner);
  }
}

TEST(VespadorWithoutTerminal, PromptCountsAtTheEdges) {
  struct Case {
    int keywords;
    int prompts;
  };
  // The prompt comes as soon as a page is full, even with nothing left to list: 22 keywords give
  // one prompt and 45 give two, while 21 and 44 are each one short. An empty file is a good
  // listing of nothing.
  for (Case c : {Case{0, 0}, Case{21, 0}, Case{22, 1}, Case{44, 1}, Case{45, 2}}) {
    ScratchDir dir;
    WriteKdx(dir / "DB.KDX", c.keywords);
    const auto r = RunDumper(dir, {"/P", "DB"}, std::string(5, 'k'));
    EXPECT_EQ(r.exit_code, 0) << c.keywords << testing_support::Describe(r);
    size_t prompts = 0;
    for (size_t at = r.out.find("Press a key"); at != std::string::npos;
         at = r.out.find("Press a key", at + 1)) {
      ++prompts;
    }
    EXPECT_EQ(prompts, static_cast<size_t>(c.prompts)) << c.keywords;
  }
}

TEST(VespadorWithoutTerminal, WrongArgumentsShowTheUsageWithExitCode10) {
  ScratchDir dir;
  WriteKdx(dir / "MUSER.KDX", 3);
  // MUSER.KDX exists, so only the arguments can cause the failure: none at all, a dash for the
  // slash, an unknown letter, more after the P, and a third argument.
  const std::vector<std::vector<std::string>> cases = {
      {}, {"-P", "MUSER"}, {"/X", "MUSER"}, {"/PP", "MUSER"}, {"/P", "MUSER", "EXTRA"}};
  for (const auto& args : cases) {
    const auto r = RunDumper(dir, args);
    EXPECT_EQ(r.exit_code, 10) << testing_support::Describe(r);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string(kBanner) + kUsage);
  }
}

TEST(VespadorWithoutTerminal, AFailedRunLeavesStandardOutputEmpty) {
  ScratchDir dir;
  WriteKdx(dir / "MUSER.KDX", 3);
  // A lone /P is the database name.
  for (const std::string name : {"MUSR", "/P"}) {
    SCOPED_TRACE(name);
    // The extension is added to whatever was typed, so /P alone asks for /P.KDX; the usage follows
    // the message, as it does with wrong arguments.
    const auto r = RunDumper(dir, {name});
    EXPECT_EQ(r.exit_code, 10) << testing_support::Describe(r);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string(kBanner) + "Unable to open file: " + name + ".KDX\n\n\n" + kUsage);
  }
}

TEST(VespadorWithoutTerminal, FindsTheFileInAnyCaseAndRefusesAReadOnlyOne) {
  ScratchDir dir;
  // The name on disk is lower case and the argument upper case; on a case-sensitive file system
  // the run succeeds only if the program looks the name up without regard to case.
  WriteKdx(dir / "muser.kdx", 2);
  const auto r = RunDumper(dir, {"MUSER"});
  EXPECT_EQ(r.exit_code, 0) << testing_support::Describe(r);
  EXPECT_EQ(r.out, Listing(1, 2));
  std::filesystem::permissions(
      dir / "muser.kdx", std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  // The file listed a moment ago is now refused, because it no longer has write permission. The
  // message gives the name in the upper case of the argument, not as it is on disk.
  const auto ro = RunDumper(dir, {"MUSER"});
  EXPECT_EQ(ro.exit_code, 10);
  EXPECT_EQ(ro.out, "");
  EXPECT_NE(ro.err.find("Unable to open file: MUSER.KDX"), std::string::npos) << ro.err;
}

TEST(VespadorWithoutTerminal, AShortLastRecordIsARuntimeErrorAfterTheFullRecords) {
  // Small files and files read in more than one block, cut inside the
  // last record and exactly at a record's end.
  struct Case {
    int keywords;
    size_t extra_bytes;
  };
  // The extra bytes must stay fewer than one record, or the filler would be read as a whole record
  // and listed. 2400 keywords with 0 extra bytes checks that a large whole file brings no error.
  for (Case c : {Case{3, 20}, Case{3, 56}, Case{1, 1}, Case{2400, 20}, Case{2400, 0}}) {
    ScratchDir dir;
    WriteKdx(dir / "MUSER.KDX", c.keywords, c.extra_bytes);
    const auto r = RunDumper(dir, {"MUSER"});
    // Holds for the failing cases too: the whole records are listed before the error is reported.
    EXPECT_EQ(r.out, Listing(1, c.keywords)) << c.keywords << " " << c.extra_bytes;
    if (c.extra_bytes == 0) {
      EXPECT_EQ(r.exit_code, 0) << testing_support::Describe(r);
      EXPECT_EQ(r.err, kBanner);
    } else {
      EXPECT_EQ(r.exit_code, 100) << testing_support::Describe(r);
      EXPECT_EQ(r.err, std::string(kBanner) + "Runtime error 100\n");
    }
  }
}

TEST(VespadorWithoutTerminal, EndOfInputAtAPromptEndsTheProgram) {
  ScratchDir dir;
  WriteKdx(dir / "MUSER.KDX", 50);
  // 50 keywords would need two prompts, and the empty pipe ends the run at the first, after
  // keyword 22. The time-out check makes sure that the program ended by itself and did not go on
  // waiting for a key.
  const auto r = RunDumper(dir, {"/P", "MUSER"}, "");
  EXPECT_NE(r.exit_code, 0);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.out, Listing(1, 22) + kPrompt);
  EXPECT_NE(r.err.find("End of input"), std::string::npos) << r.err;
}

TEST(VespadorWithoutTerminal, AChangedCopyShowsTheWarningAndEndsWithItsCode) {
  ScratchDir dir;
  WriteKdx(dir / "MUSER.KDX", 2);
  std::string image = testing_support::ReadFile(BuiltProgram("vespador"));
  testing_support::ChangeALoadedByte(image);
  testing_support::WriteFile(dir / "vespador", image);
  std::filesystem::permissions(dir / "vespador", std::filesystem::perms::owner_all);
  RunOptions o;
  o.argv = {(dir / "vespador").string(), "MUSER"};
  o.cwd = dir.path();
  o.stdin_kind = StdinKind::kPipe;
  o.stdin_bytes = "x";
  const auto r = RunWithoutTerminal(o);
  // 46 is kAlteredProgramExitCode. The absent banner and the empty listing show that the check
  // comes before the program's own work.
  EXPECT_EQ(r.exit_code, 46) << testing_support::Describe(r);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("WARNING"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("VESPADOR - Keyword dumper"), std::string::npos) << r.err;
}

// Starts the dumper in a real terminal in dir; stdout_path, when given,
// redirects its standard output to that file.
void StartInTerminal(PtyProgram& p, const ScratchDir& dir, const std::vector<std::string>& args,
                     const std::string& stdout_path = {}) {
  // A failed ASSERT returns from this helper only; the calling test still goes on to its own
  // waits.
  PtyOptions o;
  o.argv = {BuiltProgram("vespador")};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.cwd = dir.path();
  o.stdout_path = stdout_path;
  ASSERT_TRUE(p.Start(o)) << p.Error();
}

// In a real terminal the listing shows on the screen; /P stops it a
// screenful at a time.
TEST(VespadorInTerminal, PagesOnTheScreenAndKeepsTheLastScreenAfterExit) {
  ScratchDir dir;
  WriteKdx(dir / "MUSER.KDX", 30);
  PtyProgram p;
  StartInTerminal(p, dir, {"/P", "MUSER"});
  ASSERT_TRUE(p.WaitFor([&] {
    return p.RowText(24) == "                     Press a key for more";
  })) << p.Dump();
  // Waiting for quiet gives a program that did not stop at the prompt time to write past it, so
  // that the check for KEYWORD 23 means something.
  ASSERT_TRUE(p.WaitQuiet());
  EXPECT_EQ(p.RowText(22), "KEYWORD 22") << p.Dump();
  EXPECT_EQ(p.RowText(24), "                     Press a key for more") << p.Dump();
  EXPECT_FALSE(p.ScreenContains("KEYWORD 23"));
  // One key is enough: 30 keywords stop at 22, and the 8 left do not fill the next page of 23.
  p.SendText(" ");
  auto code = p.WaitExit();
  ASSERT_TRUE(code.has_value()) << p.Dump();
  EXPECT_EQ(*code, 0);
  // The program's last screen stays readable in the user's terminal.
  EXPECT_TRUE(p.ScreenContains("KEYWORD 30")) << p.Dump();
  EXPECT_FALSE(p.ScreenContains("Press a key for more")) << p.Dump();
}

TEST(VespadorInTerminal, AnArrowKeyAtAPromptAlsoAnswersTheNextOne) {
  ScratchDir dir;
  // 60 keywords stop twice, after 22 and after 45; a third stop would come at 68. The single key
  // sent below has to answer both, or the program is still waiting and WaitExit gives no code.
  WriteKdx(dir / "MUSER.KDX", 60);
  PtyProgram p;
  StartInTerminal(p, dir, {"/P", "MUSER"});
  ASSERT_TRUE(p.WaitForText("Press a key for more")) << p.Dump();
  ASSERT_TRUE(p.WaitQuiet());
  p.SendKey(Key::kDown);  // 0, then its scan code: both prompts pass
  auto code = p.WaitExit();
  EXPECT_TRUE(p.ScreenContains("KEYWORD 60")) << p.Dump();
  ASSERT_TRUE(code.has_value()) << p.Dump();
  EXPECT_EQ(*code, 0);
}

TEST(VespadorInTerminal, RedirectedListingGoesToTheFileAndBannerAndPromptToTheTerminal) {
  ScratchDir dir;
  WriteKdx(dir / "MUSER.KDX", 25);
  PtyProgram p;
  StartInTerminal(p, dir, {"/P", "MUSER"}, (dir / "list.txt").string());
  ASSERT_TRUE(p.WaitForText("Press a key for more")) << p.Dump();
  EXPECT_TRUE(p.ScreenContains("VESPADOR - Keyword dumper")) << p.Dump();
  ASSERT_TRUE(p.WaitQuiet());
  p.SendText("x");
  auto code = p.WaitExit();
  ASSERT_TRUE(code.has_value()) << p.Dump();
  EXPECT_EQ(*code, 0);
  // The file holds the listing alone; the prompt was erased on the terminal.
  EXPECT_EQ(testing_support::ReadFile(dir / "list.txt"), Listing(1, 25));
  EXPECT_TRUE(p.ScreenContains("VESPADOR - Keyword dumper")) << p.Dump();
  EXPECT_FALSE(p.ScreenContains("Press a key for more")) << p.Dump();
  // The text also matches KEYWORD 10 to KEYWORD 19, so one check covers eleven lines of the
  // listing.
  EXPECT_FALSE(p.ScreenContains("KEYWORD 1")) << p.Dump();
}

TEST(VespadorInTerminal, AFailedRunSaysSoOnTheTerminalAndLeavesTheRedirectedFileEmpty) {
  ScratchDir dir;
  WriteKdx(dir / "MUSER.KDX", 3);
  PtyProgram p;
  StartInTerminal(p, dir, {"MUSR"}, (dir / "list.txt").string());
  auto code = p.WaitExit();
  ASSERT_TRUE(code.has_value()) << p.Dump();
  EXPECT_EQ(*code, 10);
  EXPECT_EQ(testing_support::ReadFile(dir / "list.txt"), "");
  EXPECT_TRUE(p.ScreenContains("Unable to open file: MUSR.KDX")) << p.Dump();
  EXPECT_TRUE(p.ScreenContains("Syntax:   VESPADOR [/P] <datbase name>")) << p.Dump();
}

TEST(VespadorInTerminal, ArgumentsAsTyped) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* shown;
  };
  const Case cases[] = {
      {{"/p", "MUSER"}, 0, "KEYWORD 5"},
      {{"-P", "MUSER"}, 10, "Syntax:   VESPADOR [/P] <datbase name>"},
      {{"/X", "MUSER"}, 10, "Syntax:   VESPADOR [/P] <datbase name>"},
      {{"/PP", "MUSER"}, 10, "Syntax:   VESPADOR [/P] <datbase name>"},
      {{"/P"}, 10, "Unable to open file: /P.KDX"},
  };
  ScratchDir dir;
  WriteKdx(dir / "MUSER.KDX", 5);
  for (const Case& c : cases) {
    PtyProgram p;
    StartInTerminal(p, dir, c.args);
    auto code = p.WaitExit();
    ASSERT_TRUE(code.has_value()) << p.Dump();
    EXPECT_EQ(*code, c.exit_code) << c.args[0];
    // What the program wrote stays on the screen after it ended.
    EXPECT_TRUE(p.ScreenContains(c.shown)) << c.args[0] << p.Dump();
    EXPECT_TRUE(p.ScreenContains("VESPADOR - Keyword dumper")) << p.Dump();
    // The last line of the usage, seen together with the banner, shows that nothing between them
    // has scrolled away.
    if (c.exit_code == 10) {
      EXPECT_TRUE(p.ScreenContains("          VESPADOR /P MUSER")) << p.Dump();
    }
  }
}

}  // namespace
