// The integrity check of the built programs as a packager meets it: copies
// stripped in the usual ways still run; a copy with one changed loaded byte
// shows the warning and ends with 0.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/program_image.h"
#include "tests/support.h"
#include "tools/sample_install.h"

namespace {

namespace fs = std::filesystem;
using testing_support::BuiltProgram;
using testing_support::Describe;
using testing_support::RunOptions;
using testing_support::RunWithoutTerminal;
using testing_support::ScratchDir;
using testing_support::StdinKind;

constexpr const char* kWarning = "WARNING: this program file has been altered";

// The programs that check themselves before they read their arguments' files.
const std::vector<std::string>& CheckedPrograms() {
  static const std::vector<std::string> programs = [] {
    std::vector<std::string> found;
    for (const char* name : {"vespador", "quomba", "dequomba", "talmirko", "clean-spells",
                             "clean-monsters", "glommert", "kaldrix", "zedrina"}) {
      if (fs::exists(BuiltProgram(name))) found.push_back(name);
    }
    return found;
  }();
  return programs;
}

// Runs a copy in an installation, on a database that does not exist (the
// merger: on a class, as it checks itself only then), with keys on standard
// input.
testing_support::RunResult RunCopy(const ScratchDir& dir, const std::string& program,
                                   const std::string& keys = {}) {
  RunOptions o;
  o.argv = {(dir / program).string(), program == "talmirko" ? "M" : "NOSUCH"};
  o.cwd = dir.path();
  o.stdin_kind = StdinKind::kPipe;
  o.stdin_bytes = keys;
  return RunWithoutTerminal(o);
}

void CopyProgram(const std::string& program, const fs::path& to) {
  fs::copy_file(BuiltProgram(program), to, fs::copy_options::overwrite_existing);
}

TEST(IntegrityCheck, StrippedCopiesRunAndAChangedCopyWarns) {
  ScratchDir dir;
  ASSERT_EQ(tools::WriteSampleInstallation(dir.path(), tools::kDefaultSampleSeed, false), "");
  const std::vector<std::string> strippers = {"", "strip", "strip --strip-debug",
                                              "strip --strip-unneeded", "objcopy --strip-all"};
  ASSERT_FALSE(CheckedPrograms().empty());
  for (const std::string& program : CheckedPrograms()) {
    for (const std::string& strip : strippers) {
      SCOPED_TRACE(program + " after '" + strip + "'");
      CopyProgram(program, dir / program);
      if (!strip.empty()) {
        ASSERT_EQ(std::system((strip + " " + (dir / program).string()).c_str()), 0);
      }
      const auto r = RunCopy(dir, program);
      EXPECT_TRUE(r.started) << r.error;
      EXPECT_EQ((r.out + r.err).find(kWarning), std::string::npos) << Describe(r);
    }
    SCOPED_TRACE(program + " with a changed byte");
    std::string image = testing_support::ReadFile(BuiltProgram(program));
    testing_support::ChangeALoadedByte(image);
    testing_support::WriteFile(dir / program, image);
    fs::permissions(dir / program, fs::perms::owner_all);
    const auto r = RunCopy(dir, program, "x");
    EXPECT_EQ(r.exit_code, 46) << Describe(r);
    EXPECT_NE((r.out + r.err).find(kWarning), std::string::npos) << Describe(r);
  }
}

}  // namespace
