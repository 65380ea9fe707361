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

// The programs that have a check run: each verifies its program file before
// it reads its arguments' files.
const std::vector<testing_support::SuiteProgram>& CheckedPrograms() {
  static const std::vector<testing_support::SuiteProgram> programs = [] {
    std::vector<testing_support::SuiteProgram> found;
    for (const testing_support::SuiteProgram& p : testing_support::SuitePrograms()) {
      if (p.has_check_run && fs::exists(BuiltProgram(p.name))) found.push_back(p);
    }
    return found;
  }();
  return programs;
}

// Runs a copy in an installation as the program's check run does, with keys
// on standard input.
testing_support::RunResult RunCopy(const ScratchDir& dir,
                                   const testing_support::SuiteProgram& program,
                                   const std::string& keys = {}) {
  RunOptions o;
  o.argv = {(dir / program.name).string()};
  o.argv.insert(o.argv.end(), program.check_args.begin(), program.check_args.end());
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
  for (const testing_support::SuiteProgram& program : CheckedPrograms()) {
    const std::string& name = program.name;
    for (const std::string& strip : strippers) {
      SCOPED_TRACE(name + " after '" + strip + "'");
      CopyProgram(name, dir / name);
      if (!strip.empty()) {
        ASSERT_EQ(std::system((strip + " " + (dir / name).string()).c_str()), 0);
      }
      const auto r = RunCopy(dir, program);
      EXPECT_TRUE(r.started) << r.error;
      EXPECT_EQ((r.out + r.err).find(kWarning), std::string::npos) << Describe(r);
    }
    SCOPED_TRACE(name + " with a changed byte");
    std::string image = testing_support::ReadFile(BuiltProgram(name));
    testing_support::ChangeALoadedByte(image);
    testing_support::WriteFile(dir / name, image);
    fs::permissions(dir / name, fs::perms::owner_all);
    const auto r = RunCopy(dir, program, "x");
    EXPECT_EQ(r.exit_code, 46) << Describe(r);
    EXPECT_NE((r.out + r.err).find(kWarning), std::string::npos) << Describe(r);
  }
}

}  // namespace
