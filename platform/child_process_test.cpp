// Starting children as the menu does: DOS-style argument splitting, the
// program found in the current directory only, never through a shell or
// PATH, and the DOS error codes of a start that fails.
#include "platform/child_process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/menu_support.h"
#include "tests/support.h"

namespace {

namespace fs = std::filesystem;
using menu_testing::InstallChild;
using menu_testing::ReadChildLog;
using testing_support::ScratchDir;
using testing_support::WriteFile;

// The scratch directory as the current directory, and the child's log.
class ChildStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    fs::current_path(dir_.path());
    log_ = dir_.path() / "child.log";
    setenv("MENU_CHILD_LOG", log_.c_str(), 1);
  }
  void TearDown() override {
    platform::SetProgramFolders({});
    fs::current_path(previous_);
    unsetenv("MENU_CHILD_LOG");
    unsetenv("MENU_CHILD_EXIT");
  }

  ScratchDir dir_;
  fs::path previous_;
  fs::path log_;
};

TEST(SplitCommandTail, SplitsAtBlanksAndKeepsEverythingElseAsData) {
  const struct {
    const char* tail;
    std::vector<std::string> args;
  } kCases[] = {
      {"", {}},
      {"MUSER", {"MUSER"}},
      {"/P MUSER", {"/P", "MUSER"}},
      {"  I  ", {"I"}},
      {"a\tb\x01"
       "c",
       {"a", "b", "c"}},
      {"\"two words\"", {"\"two", "words\""}},
      {"$(touch${IFS}PWNED);rm|x`y`&", {"$(touch${IFS}PWNED);rm|x`y`&"}},
      {"\xB3\xCD", {"\xB3\xCD"}},
  };
  for (const auto& c : kCases) EXPECT_EQ(platform::SplitCommandTail(c.tail), c.args) << c.tail;
}

TEST_F(ChildStartTest, FindsTheProgramInTheCurrentDirectoryOnly) {
  InstallChild(dir_.path(), "quomba");
  InstallChild(dir_.path(), "VespaDor.EXE");
  InstallChild(dir_.path(), "MUSER.EXE");
  InstallChild(dir_.path(), "muser.exe");
  WriteFile(dir_.path() / "plain.exe", "not a program");
  fs::create_directory(dir_.path() / "talmirko");
  fs::create_symlink(dir_.path() / "nowhere", dir_.path() / "dequomba");
  const struct {
    const char* name;
    uint16_t error;
    const char* found;
  } kCases[] = {
      {"quomba.exe", 0, "quomba"},
      {"QUOMBA.EXE", 0, "quomba"},
      {"quomba", 0, "quomba"},
      {"vespador.exe", 0, "VespaDor.EXE"},
      {"VespaDor", 2, ""},      // without .EXE only the name as given is tried
      {"muser.exe", 5, ""},     // two files answer to the name
      {"plain.exe", 5, ""},     // cannot be executed
      {"talmirko.exe", 2, ""},  // a directory is no program
      {"dequomba.exe", 2, ""},  // a dangling link
      {"KALDRIX.EXE", 2, ""},
      {"./quomba", 2, ""},
      {"../quomba", 2, ""},
      {"C:quomba", 2, ""},
      {"", 2, ""},
  };
  for (const auto& c : kCases) {
    std::string found;
    EXPECT_EQ(platform::FindProgram(c.name, &found), c.error) << c.name;
    if (c.error == 0) {
      EXPECT_EQ(found, c.found) << c.name;
    }
  }
}

TEST_F(ChildStartTest, ADosFileGivesWayToTheProgramAndTheProgramFoldersComeAfterTheCurrentOne) {
  ScratchDir install;
  const std::string mz = "MZ\x90\x00\x03\x00\x00\x00 a DOS program";
  // QUOMBA.EXE brought over from a PC, executable or not, beside the link.
  InstallChild(dir_.path(), "quomba");
  WriteFile(dir_.path() / "QUOMBA.EXE", mz);
  fs::permissions(dir_.path() / "QUOMBA.EXE", fs::perms::owner_all);
  InstallChild(dir_.path(), "dequomba");
  WriteFile(dir_.path() / "DEQUOMBA.EXE", mz);
  // Alone, a DOS file is what the search finds (its start says why not).
  WriteFile(dir_.path() / "GLOMMERT.EXE", mz);
  fs::permissions(dir_.path() / "GLOMMERT.EXE", fs::perms::owner_all);
  // In the installation folder: the tools, and one the current directory
  // holds as a program of its own.
  for (const char* tool : {"vespador", "talmirko", "quomba", "glommert"}) {
    InstallChild(install.path(), tool);
  }
  InstallChild(dir_.path(), "TalmIrko.exe");
  WriteFile(dir_.path() / "VESPADOR.EXE", mz);
  platform::SetProgramFolders({install.path().string()});
  const std::string in_install = install.path().string() + "/";
  const struct {
    const char* name;
    uint16_t error;
    std::string found;
  } kCases[] = {
      {"quomba.exe", 0, "quomba"},
      {"Dequomba.exe", 0, "dequomba"},
      {"GlomMert.exe", 0, in_install + "glommert"},
      {"VespaDor.exe", 0, in_install + "vespador"},
      {"TalmIrko.exe", 0, "TalmIrko.exe"},
      {"KALDRIX.EXE", 2, ""},
  };
  for (const auto& c : kCases) {
    std::string found;
    EXPECT_EQ(platform::FindProgram(c.name, &found), c.error) << c.name;
    EXPECT_EQ(found, c.found) << c.name;
  }
  platform::SetProgramFolders({});
  std::string found;
  EXPECT_EQ(platform::FindProgram("GlomMert.exe", &found), 0);
  EXPECT_EQ(found, "GLOMMERT.EXE");
  EXPECT_EQ(platform::ExecProgram("GlomMert.exe", ""), 11) << "a DOS program is no Linux one";
  EXPECT_EQ(platform::ExecProgram("quomba.exe", "MUSER"), 0);
  platform::SetProgramFolders({install.path().string()});
  EXPECT_EQ(platform::ExecProgram("VespaDor.exe", "/P MUSER"), 0);
  EXPECT_EQ(menu_testing::Summary(ReadChildLog(log_)), "quomba MUSER | vespador /P MUSER");
}

TEST_F(ChildStartTest, StartsTheChildWithDosArgumentsAndOnlyTheStandardDescriptors) {
  InstallChild(dir_.path(), "vespador");
  setenv("MENU_CHILD_EXIT", "3", 1);
  // A child's own exit code is no start failure. What this process ignores
  // (and SIGINT, ignored while the child runs) is not ignored in the child.
  signal(SIGTERM, SIG_IGN);
  EXPECT_EQ(platform::ExecProgram("VespaDor.exe", "/P  MUSER"), 0);
  signal(SIGTERM, SIG_DFL);
  EXPECT_EQ(platform::ExecProgram("VespaDor.exe", "$(touch${IFS}PWNED);x|y \"q"), 0);
  const auto runs = ReadChildLog(log_);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].name, "vespador");
  EXPECT_EQ(runs[0].args, (std::vector<std::string>{"/P", "MUSER"}));
  EXPECT_EQ(runs[1].args, (std::vector<std::string>{"$(touch${IFS}PWNED);x|y", "\"q"}));
  EXPECT_FALSE(fs::exists(dir_.path() / "PWNED"));
  EXPECT_EQ(runs[0].fds, "-");
  // No ordinary signal (1-31) is ignored in the child; the C library keeps
  // its own real-time ones as they are.
  EXPECT_EQ(std::stoull(runs[0].sigign, nullptr, 16) & 0x7FFFFFFFull, 0u) << runs[0].sigign;
}

TEST_F(ChildStartTest, DecoysOnPathAndAShellNeverRun) {
  ScratchDir decoys;
  const std::string script = "#!/bin/sh\ntouch '" + (dir_.path() / "DECOY-RAN").string() + "'\n";
  for (const char* name : {"quomba", "quomba.exe", "QUOMBA.EXE", "sh", "bash"}) {
    WriteFile(decoys / name, script);
    fs::permissions(decoys / name, fs::perms::owner_all);
  }
  const char* old_path = std::getenv("PATH");
  const std::string saved = old_path != nullptr ? old_path : "";
  setenv("PATH", (decoys.path().string() + ":" + saved).c_str(), 1);
  // Not in the current directory: not found, whatever PATH holds.
  EXPECT_EQ(platform::ExecProgram("quomba.exe", "MUSER"), 2);
  // In the current directory: that one runs, without a shell.
  InstallChild(dir_.path(), "quomba");
  EXPECT_EQ(platform::ExecProgram("quomba.exe", "MUSER; sh -c x"), 0);
  setenv("PATH", saved.c_str(), 1);
  EXPECT_FALSE(fs::exists(dir_.path() / "DECOY-RAN"));
  const auto runs = ReadChildLog(log_);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].args, (std::vector<std::string>{"MUSER;", "sh", "-c", "x"}));
}

TEST_F(ChildStartTest, AStartThatFailsGivesTheDosErrorCode) {
  WriteFile(dir_.path() / "garbage", std::string(64, '\x7f'));
  fs::permissions(dir_.path() / "garbage", fs::perms::owner_all);
  WriteFile(dir_.path() / "noexec", "#!/bin/sh\n");
  fs::permissions(dir_.path() / "noexec", fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(platform::ExecProgram("KALDRIX.EXE", ""), 2);
  EXPECT_EQ(platform::ExecProgram("garbage.exe", ""), 11);
  EXPECT_EQ(platform::ExecProgram("noexec.exe", ""), 5);
  EXPECT_TRUE(ReadChildLog(log_).empty());
}

}  // namespace
