// The suite's own programs started from the menu on a sample installation,
// in a real pseudo-terminal: what they leave in the files is what they
// leave when run by hand.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/pty_harness.h"
#include "tests/support.h"
#include "tools/sample_install.h"

namespace {

namespace fs = std::filesystem;
using testing_support::BuiltProgram;
using testing_support::Describe;
using testing_support::Key;
using testing_support::PtyOptions;
using testing_support::PtyProgram;
using testing_support::ReadFile;
using testing_support::RunOptions;
using testing_support::RunWithoutTerminal;
using testing_support::ScratchDir;

const char* const kTools[] = {"quomba", "dequomba", "vespador", "talmirko"};

// A sample installation with links to this build's tools.
void MakeInstallation(const fs::path& dir) {
  ASSERT_EQ(tools::WriteSampleInstallation(dir, tools::kDefaultSampleSeed, true), "");
  for (const char* t : kTools) fs::create_symlink(BuiltProgram(t), dir / t);
}

class RealTools : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeInstallation(dir_.path());
    PtyOptions o;
    o.argv = {BuiltProgram("toolmenu")};
    o.cwd = dir_.path().string();
    ASSERT_TRUE(p_.Start(o)) << p_.Error();
    ASSERT_TRUE(WaitMain()) << p_.Dump();
  }
  bool WaitMain() {
    return p_.WaitFor([&] { return p_.AltScreen() && p_.ScreenContains("Enter - Execute:"); }) &&
           p_.WaitQuiet();
  }
  // Chooses an option and runs it on the highlighted (first) database.
  void Run(const char* digit) {
    const int leaves = p_.AltScreenLeaves();
    p_.SendText(std::string("o") + digit);
    p_.SendKey(Key::kEnter);
    ASSERT_TRUE(p_.WaitFor([&] { return p_.AltScreenLeaves() > leaves; })) << p_.Dump();
  }

  ScratchDir dir_;
  PtyProgram p_;
};

TEST_F(RealTools, CompressThenUncompressGivesBackThePlainIndex) {
  const std::string plain = ReadFile(dir_ / "MUSER.IDX");
  Run("3");
  ASSERT_TRUE(WaitMain()) << p_.Dump();
  const std::string compressed = ReadFile(dir_ / "MUSER.IDX");
  EXPECT_NE(compressed, plain);
  EXPECT_LT(compressed.size(), plain.size());
  Run("4");
  ASSERT_TRUE(WaitMain()) << p_.Dump();
  // A plain index again: the records QUOMBA cleaned, as the two programs
  // give them back when run by hand.
  const std::string back = ReadFile(dir_ / "MUSER.IDX");
  EXPECT_EQ(back.size(), plain.size());
  ScratchDir by_hand;
  MakeInstallation(by_hand.path());
  for (const char* tool : {"quomba", "dequomba"}) {
    RunOptions o;
    o.argv = {(by_hand / tool).string(), "MUSER"};
    o.cwd = by_hand.path().string();
    const auto r = RunWithoutTerminal(o);
    ASSERT_EQ(r.exit_code, 0) << Describe(r);
  }
  EXPECT_TRUE(back == ReadFile(by_hand / "MUSER.IDX")) << "the index did not come back";
  EXPECT_FALSE(fs::exists(dir_ / "MUSER.BAK"));
  p_.SendKey(Key::kEscape);
  EXPECT_EQ(p_.WaitExit(), 0);
  // What the tools wrote stays on the normal screen, under each other.
  const auto lines = p_.AllLines();
  const auto compressing =
      std::find(lines.begin(), lines.end(), "Compressing indexfile: MUSER.IDX");
  ASSERT_NE(compressing, lines.end()) << p_.Dump();
  EXPECT_NE(std::find(compressing, lines.end(), "Done!"), lines.end()) << p_.Dump();
}

TEST_F(RealTools, KeywordsPagesThroughTheDatabasesKeywords) {
  Run("2");
  // VESPADOR /P stops after each screenful; a key goes on, then the menu's
  // own pause, then the menu again.
  auto prompts = [&] {
    size_t n = 0;
    const std::string& out = p_.RawOutput();
    for (size_t at = out.find("Press a key for more"); at != std::string::npos;
         at = out.find("Press a key for more", at + 1)) {
      ++n;
    }
    return n;
  };
  const std::string kPause = "Press Any Key To Continue ...";
  size_t pages = 0;
  for (;;) {
    ASSERT_TRUE(p_.WaitFor([&] {
      return prompts() > pages || p_.RawOutput().find(kPause) != std::string::npos;
    })) << p_.Dump();
    ASSERT_TRUE(p_.WaitQuiet());
    if (p_.RawOutput().find(kPause) != std::string::npos) break;
    pages = prompts();
    p_.SendText(" ");
  }
  EXPECT_GE(pages, 1u);
  p_.SendText(" ");
  ASSERT_TRUE(WaitMain()) << p_.Dump();
  p_.SendKey(Key::kEscape);
  EXPECT_EQ(p_.WaitExit(), 0);
  // Every keyword of MUSER.KDX was listed, in order, on the normal screen.
  RunOptions o;
  o.argv = {BuiltProgram("vespador"), "MUSER"};
  o.cwd = dir_.path().string();
  const auto listing = RunWithoutTerminal(o);
  ASSERT_EQ(listing.exit_code, 0) << Describe(listing);
  std::vector<std::string> keywords;
  for (size_t at = 0, end; (end = listing.out.find('\n', at)) != std::string::npos; at = end + 1) {
    keywords.push_back(listing.out.substr(at, end - at));
  }
  ASSERT_GT(keywords.size(), 23u);
  const auto lines = p_.AllLines();
  auto at = lines.begin();
  for (const std::string& k : keywords) {
    at = std::find(at, lines.end(), k);
    ASSERT_NE(at, lines.end()) << k;
  }
}

TEST_F(RealTools, MergeKeysWritesTheThreeMergedPairs) {
  Run("5");
  ASSERT_TRUE(WaitMain()) << p_.Dump();
  p_.SendKey(Key::kEscape);
  EXPECT_EQ(p_.WaitExit(), 0);
  // The same merges run by hand in a second installation.
  ScratchDir by_hand;
  MakeInstallation(by_hand.path());
  for (const char* cls : {"I", "S", "M"}) {
    RunOptions o;
    o.argv = {(by_hand / "talmirko").string(), cls};
    o.cwd = by_hand.path().string();
    const auto r = RunWithoutTerminal(o);
    ASSERT_EQ(r.exit_code, 0) << Describe(r);
  }
  for (const char* base : {"MERGED", "MONSTERS", "MITEMS"}) {
    for (const char* ext : {".KDX", ".KDT"}) {
      const std::string name = std::string(base) + ext;
      ASSERT_TRUE(fs::exists(dir_ / name)) << name;
      EXPECT_TRUE(ReadFile(dir_ / name) == ReadFile(by_hand / name)) << name;
    }
  }
}

}  // namespace
