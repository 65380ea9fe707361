/*
 * Pins down how a program's own path becomes the directories of its program and its data.
 * LocateData chooses them from the path, the equipment word and the floppy check, or refuses;
 * ProbeDataFiles takes such a location and corrects it in place, and ConfigFolders turns it into
 * an ordered search list. The drive-letter tests use literal DOS paths, while those that need real
 * files share a fixture with a fresh temporary directory per test.
 */
#include "config/data_location.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace config {
namespace {

std::string Describe(const std::optional<DataLocation>& l) {
  if (!l) return "refused";
  return "{" + l->ProgramDir + ", " + l->DataDir + ", " +
         (l->DataOnOtherFloppy ? "other" : "same") + "}";
}

constexpr uint16_t kOneFloppy = 0x0021;    // bits 6-7 = 0
// The field holds the number of drives less one: 0x0061 >> 6 is 1, hence two drives.
constexpr uint16_t kTwoFloppies = 0x0061;  // bits 6-7 = 1

TEST(LocateData, FindsTheProgramAndDataDirectories) {
  struct Case {
    std::string path;
    uint16_t equipment;
    bool check_floppies;
    std::optional<DataLocation> expected;
  };
  const std::string long_dir = "/" + std::string(80, 'd') + "/inst/";
  const Case cases[] = {
      {"D:\\BASE\\CLEAN.EXE", kOneFloppy, true, DataLocation{"D:\\BASE\\", "D:\\BASE\\", false}},
      {"A:\\CLEAN.EXE", kTwoFloppies, true, DataLocation{"A:\\", "B:\\", false}},
      {"B:\\TOOLS\\CLEAN.EXE", kTwoFloppies, true,
       DataLocation{"B:\\TOOLS\\", "A:\\TOOLS\\", false}},
      {"B:\\CLEAN.EXE", kOneFloppy, true, std::nullopt},
      {"A:\\CLEAN.EXE", kOneFloppy, true, std::nullopt},
      // The merger goes on without counting the drives.
      {"B:\\TALMIRKO.EXE", kOneFloppy, false, DataLocation{"B:\\", "A:\\", false}},
      {"C:TALMIRKO.EXE", kOneFloppy, true, DataLocation{"C:", "C:", false}},
      {"/opt/refdb/talmirko", kOneFloppy, true, DataLocation{"/opt/refdb/", "/opt/refdb/", false}},
      {"/Apps/clean", kOneFloppy, true, DataLocation{"/Apps/", "/Apps/", false}},
      {long_dir + "clean", kTwoFloppies, true, DataLocation{long_dir, long_dir, false}},
  };
  for (const Case& c : cases) {
    const std::optional<DataLocation> got = LocateData(c.path, c.equipment, c.check_floppies);
    EXPECT_EQ(got, c.expected) << c.path << ": " << Describe(got);
  }
}

class ProbeDataFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp puts the chosen name in place of the X's.
    char pattern[] = "/tmp/probe_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Dir() const { return dir_.string() + "/"; }
  // The temporary stream closes at the end of the statement, so the file is complete before a
  // probe.
  void Touch(const std::string& name) { std::ofstream(dir_ / name) << "data"; }

  std::filesystem::path dir_;
};

TEST_F(ProbeDataFilesTest, APresentDataFileChangesNothing) {
  Touch("muser.pak");  // found in any letter case
  DataLocation location{Dir(), Dir(), false};
  ProbeDataFiles("MUSER.", location);
  EXPECT_EQ(location, (DataLocation{Dir(), Dir(), false}));
}

TEST_F(ProbeDataFilesTest, AMissingOrReadOnlyDataFileOnlySetsTheFlag) {
  Touch("MUSER.PAK");
  chmod((dir_ / "MUSER.PAK").c_str(), 0444);
  // MM. was never created and MUSER. lacks write permission; the directories stay because the path
  // has no drive letter to change.
  for (const char* base : {"MM.", "MUSER."}) {
    DataLocation location{Dir(), Dir(), false};
    ProbeDataFiles(base, location);
    EXPECT_EQ(location, (DataLocation{Dir(), Dir(), true})) << base << Describe(location);
  }
}

TEST(ProbeDataFiles, ADriveLetterTurnsToTheFloppy) {
  struct Case {
    DataLocation before, after;
  };
  // The new letter depends on the old one: D gives way to A, but A gives way to B.
  const Case cases[] = {
      // D:\BASE\MUSER.PAK is not there: the data is looked for on A.
      {{"D:\\BASE\\", "D:\\BASE\\", false}, {"D:\\BASE\\", "A:\\BASE\\", true}},
      {{"A:\\", "A:\\", false}, {"A:\\", "B:\\", true}},
      // Started from a floppy: no probe.
      {{"A:\\", "B:\\", false}, {"A:\\", "B:\\", false}},
  };
  for (const Case& c : cases) {
    DataLocation location = c.before;
    ProbeDataFiles("MUSER.", location);
    EXPECT_EQ(location, c.after) << Describe(location);
  }
}

TEST_F(ProbeDataFilesTest, ZarnIniIsLookedForInTheCurrentFolderOnlyWhenItIsAnother) {
  const std::string cwd = std::filesystem::current_path().string() + "/";
  std::filesystem::create_directory(dir_ / "sub");
  // A second name for the current folder: comparing the paths as text would list that folder
  // twice.
  std::filesystem::create_directory_symlink(std::filesystem::current_path(), dir_ / "here");
  struct Case {
    std::string program_dir;
    std::vector<std::string> expected;
  };
  // The program's folder comes first, and an empty string stands for the current one.
  const Case cases[] = {
      {cwd, {cwd}},
      {"", {""}},
      // Another name of the current folder is the current folder.
      {Dir() + "here/", {Dir() + "here/"}},
      {Dir() + "sub/", {Dir() + "sub/", ""}},
      {Dir() + "gone/", {Dir() + "gone/", ""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConfigFolders({c.program_dir, c.program_dir, false}), c.expected) << c.program_dir;
  }
}

TEST(DirectoryOf, KeepsTheTrailingSeparator) {
  EXPECT_EQ(DirectoryOf("D:\\REFDB\\CLEAN.EXE"), "D:\\REFDB\\");
  EXPECT_EQ(DirectoryOf("/a/b/talmirko"), "/a/b/");
  EXPECT_EQ(DirectoryOf("/talmirko"), "/");
  EXPECT_EQ(DirectoryOf("talmirko"), "");
}

}  // namespace
}  // namespace config
