// The menu's "Use Kaldrix" in a real pseudo-terminal on a sample
// installation: the selected databases whose sources were edited are built
// again between the menu's uncompress and compress steps, another edited one
// keeps its compressed index, the others are left alone, and the frequency browser shows the new keywords with the
// ratings the source or the old pair gave.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "keywords/keyword_files.h"
#include "tests/pty_harness.h"
#include "tests/support.h"
#include "tools/sample_install.h"

namespace {

namespace fs = std::filesystem;
using testing_support::BuiltProgram;
using testing_support::Key;
using testing_support::PtyOptions;
using testing_support::PtyProgram;
using testing_support::ReadFile;
using testing_support::ScratchDir;
using testing_support::WriteFile;

const char* const kTools[] = {"quomba", "dequomba", "kaldrix", "clean-spells"};

std::map<std::string, std::string> Files(const ScratchDir& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    const std::string name = e.path().filename().string();
    if (!e.is_symlink() && name[0] != '.') files[name] = ReadFile(e.path());
  }
  return files;
}

// The first topic's keywords of a source: ACID loses its rating in the
// source (the old pair's stays), a rated and an unrated keyword are added.
std::string Edited(std::string source, const std::string& first_keywords) {
  const size_t at = source.find("keywords = [");
  const size_t end = source.find("]\n", at);
  return source.replace(at, end + 1 - at, "keywords = [" + first_keywords + "]");
}

bool IsCompressed(const std::string& index) {
  return !index.empty() && index[0] == 6 && index.size() % 62 != 0;
}

TEST(KaldrixFromTheMenu, BuildsTheEditedSelectedDatabasesAndCompressesThemAgain) {
  ScratchDir dir;
  ASSERT_EQ(tools::WriteSampleInstallation(dir.path(), tools::kDefaultSampleSeed, false), "");
  for (const char* t : kTools) fs::create_symlink(BuiltProgram(t), dir / t);
  // MUSER's first topic is Acid Sphere, with ACID rated u; CLERIC's gets a
  // keyword too. DRUID's source is edited as well but not selected.
  const std::string muser = ReadFile(dir / "MUSER.toml");
  ASSERT_NE(muser.find("keywords = [[\"ACID\", \"u\"], "), std::string::npos)
      << muser.substr(0, 300);
  WriteFile(dir / "MUSER.toml",
            Edited(muser,
                   "\"ACID\", [\"HAND\", \"u\"], [\"LANCE\", \"u\"], \"PRISON\", \"SPHERE\", "
                   "[\"BRAND NEW\", \"r\"], \"FRESH\""));
  std::string cleric = ReadFile(dir / "CLERIC.toml");
  cleric.insert(cleric.find("keywords = [") + 12, "[\"HOLY WATER\", \"v\"], ");
  WriteFile(dir / "CLERIC.toml", cleric);
  // DRUID, compressed and not selected, has its source edited too: without
  // names the builder builds every changed source, and its index stays
  // compressed.
  testing_support::RunOptions compress;
  compress.argv = {(dir / "quomba").string(), "DRUID"};
  compress.cwd = dir.path().string();
  ASSERT_EQ(testing_support::RunWithoutTerminal(compress).exit_code, 0);
  std::string druid = ReadFile(dir / "DRUID.toml");
  druid.insert(druid.find("keywords = [") + 12, "\"NOT SELECTED\", ");
  WriteFile(dir / "DRUID.toml", druid);
  const auto before = Files(dir);

  PtyProgram menu;
  PtyOptions o;
  o.argv = {BuiltProgram("toolmenu")};
  o.cwd = dir.path().string();
  ASSERT_TRUE(menu.Start(o)) << menu.Error();
  const auto main_screen = [&] {
    return menu.WaitFor([&] {
      return menu.AltScreen() && menu.ScreenContains("Enter - Execute:");
    }) && menu.WaitQuiet();
  };
  ASSERT_TRUE(main_screen()) << menu.Dump();
  EXPECT_TRUE(menu.ScreenContains("KALDRIX.EXE")) << menu.Dump();
  // Mage Spells selected with Space, Cleric Spells highlighted: Enter runs
  // the default action on both.
  const int leaves = menu.AltScreenLeaves();
  menu.SendText(" ");
  menu.SendKey(Key::kDown);
  menu.SendKey(Key::kEnter);
  ASSERT_TRUE(menu.WaitFor([&] { return menu.AltScreenLeaves() > leaves; })) << menu.Dump();
  ASSERT_TRUE(main_screen()) << menu.Dump();
  menu.SendKey(Key::kEscape);
  EXPECT_EQ(menu.WaitExit(), 0);

  const auto after = Files(dir);
  for (const auto& [name, bytes] : before) {
    const bool built =
        name.starts_with("MUSER.") || name.starts_with("CLERIC.") || name.starts_with("DRUID.");
    if (!built) {
      EXPECT_EQ(after.at(name), bytes) << name << " changed";
    }
  }
  for (const char* base : {"MUSER", "CLERIC", "DRUID"}) {
    SCOPED_TRACE(base);
    const std::string b = base;
    EXPECT_TRUE(IsCompressed(after.at(b + ".IDX"))) << "compressed again, or kept so";
    EXPECT_NE(after.at(b + ".KDX"), before.at(b + ".KDX"));
    EXPECT_EQ(after.at(b + ".PAK"), before.at(b + ".PAK"));
    EXPECT_NE(after.at(b + ".BLT"), before.at(b + ".BLT"));
    EXPECT_EQ(after.count(b + ".BAK"), 0u);
  }
  const auto lines = menu.AllLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Building MUSER from MUSER.toml"), lines.end())
      << menu.Dump();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Building CLERIC from CLERIC.toml"), lines.end());

  // The browser on MUSER's first topic (its index uncompressed first, as
  // the browser reads only the plain form): the new keywords with their
  // ratings and ACID with the old pair's.
  testing_support::RunOptions plain;
  plain.argv = {(dir / "dequomba").string(), "MUSER"};
  plain.cwd = dir.path().string();
  const auto r = testing_support::RunWithoutTerminal(plain);
  ASSERT_EQ(r.exit_code, 0) << testing_support::Describe(r);
  PtyProgram browser;
  o.argv = {(dir / "clean-spells").string(), "MUSER"};
  ASSERT_TRUE(browser.Start(o)) << browser.Error();
  ASSERT_TRUE(browser.WaitFor([&] { return browser.ScreenContains("brand new r"); }))
      << browser.Dump();
  ASSERT_TRUE(browser.WaitQuiet());
  EXPECT_TRUE(browser.ScreenContains("acid u")) << browser.Dump();
  EXPECT_TRUE(browser.ScreenContains("fresh c")) << browser.Dump();
  EXPECT_TRUE(browser.ScreenContains("hand u")) << browser.Dump();
}

}  // namespace
