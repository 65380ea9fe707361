// --help and --version as the only argument, for every program that answers
// them: the usage text or the version on standard output, exit code 0, and no
// file opened beyond what the dynamic loader maps. Any other use of those
// words is an ordinary argument.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::BuiltProgram;
using testing_support::Describe;
using testing_support::RunOptions;
using testing_support::RunWithoutTerminal;
using testing_support::ScratchDir;

// Every program of the suite answers --help and --version.
std::vector<std::string> Programs() {
  std::vector<std::string> names;
  for (const testing_support::SuiteProgram& p : testing_support::SuitePrograms()) {
    names.push_back(p.name);
  }
  return names;
}

testing_support::RunResult RunIn(const ScratchDir& dir, std::vector<std::string> argv) {
  RunOptions o;
  o.argv = std::move(argv);
  o.cwd = dir.path();
  o.stdin_kind = testing_support::StdinKind::kPipe;
  return RunWithoutTerminal(o);
}

TEST(HelpAndVersion, PrintTheUsageOrTheVersionAndEndWith0) {
  ScratchDir dir;
  for (const std::string& name : Programs()) {
    SCOPED_TRACE(name);
    const auto help = RunIn(dir, {BuiltProgram(name), "--help"});
    EXPECT_EQ(help.exit_code, 0) << Describe(help);
    // "usage: NAME ARGUMENTS" or, for a program without any, "usage: NAME".
    EXPECT_TRUE(std::regex_search(help.out, std::regex("^usage: " + name + "[ \n]"))) << help.out;
    EXPECT_NE(help.out.find("Exit codes:"), std::string::npos) << help.out;
    EXPECT_EQ(help.err, "");
    const auto version = RunIn(dir, {BuiltProgram(name), "--version"});
    EXPECT_EQ(version.exit_code, 0) << Describe(version);
    EXPECT_TRUE(std::regex_match(
        version.out, std::regex(name + " " + QB_VERSION + "( \\(commit [0-9a-f]{12}\\))?\n")))
        << version.out;
    EXPECT_EQ(version.err, "");
    EXPECT_TRUE(fs::is_empty(dir.path()));
  }
}

TEST(HelpAndVersion, OpenNoFile) {
  const char* strace = "/usr/bin/strace";
  if (!fs::exists(strace)) GTEST_SKIP() << "needs strace";
  ScratchDir dir;
  ScratchDir logs;
  for (const std::string& name : Programs()) {
    for (const char* arg : {"--help", "--version"}) {
      SCOPED_TRACE(name + " " + arg);
      const std::string log = (logs / "trace.log").string();
      const auto r = RunIn(
          dir, {strace, "-f", "-qq", "-e", "trace=%file", "-o", log, BuiltProgram(name), arg});
      ASSERT_EQ(r.exit_code, 0) << Describe(r);
      // What the loader does before main: the preload list, its cache, the
      // shared libraries, and a status query on each of them.
      const std::regex loader(
          R"re(\d+ +(execve\(.*|access\("/etc/ld\.so\.preload".*|openat\(AT_FDCWD, "(/etc/ld\.so\.cache|[^"]*\.so(\.[0-9]+)*)".*|newfstatat\(\d+, "", .*))re");
#ifdef QB_SANITIZED_PROGRAMS
      // The sanitizers' run-time reads its own process's files before main.
      const std::regex runtime(
          R"re(\d+ +(open\("/proc/self/[a-z]+"|readlink\("/proc/self/exe").*)re");
#endif
      std::istringstream lines(testing_support::ReadFile(log));
      for (std::string line; std::getline(lines, line);) {
#ifdef QB_SANITIZED_PROGRAMS
        if (std::regex_match(line, runtime)) continue;
#endif
        EXPECT_TRUE(std::regex_match(line, loader)) << line;
      }
    }
  }
}

TEST(HelpAndVersion, AreOrdinaryArgumentsBesideAnotherOne) {
  // vespador takes the second of two arguments as the database name: the
  // words are refused as an option, with its usage text and code 10.
  ScratchDir dir;
  const auto r = RunIn(dir, {BuiltProgram("vespador"), "--help", "MUSER"});
  EXPECT_EQ(r.exit_code, 10) << Describe(r);
  EXPECT_NE(r.err.find("Syntax:   VESPADOR [/P] <datbase name>"), std::string::npos) << r.err;
}

// The exit codes of the two checking programs, told in three places: each
// code of the README's table for the program (or for all programs, among
// 46, 99 and 128 + N) has its row in the manual page, and the help text
// names every code of the manual page.
std::string SourceFile(const std::string& relative) {
  std::ifstream in(std::string(QB_SOURCE_DIR) + "/" + relative);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The codes of a manual page's EXIT STATUS: the tag line after each .TP.
std::set<std::string> ManPageCodes(const std::string& page) {
  std::set<std::string> codes;
  std::istringstream in(page.substr(page.find(".SH EXIT STATUS")));
  std::string line;
  std::getline(in, line);
  for (bool tag = false; std::getline(in, line) && !line.starts_with(".SH");) {
    if (tag) {
      line = std::regex_replace(line, std::regex(R"(^\.[A-Z]+ |\\)"), "");
      codes.insert(std::regex_replace(line, std::regex(" "), ""));
    }
    tag = line == ".TP";
  }
  return codes;
}

TEST(ExitCodes, TheReadmeTheManualPageAndTheHelpAgree) {
  std::string readme = SourceFile("README.md");
  readme = readme.substr(readme.find("\n## Exit codes"));
  readme = readme.substr(0, readme.find("\n## ", 1));
  ScratchDir dir;
  for (const std::string name : {"glommert", "zedrina"}) {
    SCOPED_TRACE(name);
    const std::set<std::string> man = ManPageCodes(SourceFile("man/" + name + ".1"));
    const std::regex row(R"(\n\| ([^|]*) \| ([^|]*) \|)");
    for (auto it = std::sregex_iterator(readme.begin(), readme.end(), row);
         it != std::sregex_iterator(); ++it) {
      const std::string programs = (*it)[1],
                        code = std::regex_replace((*it)[2].str(), std::regex(" "), "");
      const bool ours = programs.find("`" + name + "`") != std::string::npos;
      const bool all = programs == "all" && (code == "46" || code == "99" || code == "128+N");
      if (ours || all) {
        EXPECT_TRUE(man.contains(code)) << "no row for " << code;
      }
    }
    const std::string help = RunIn(dir, {BuiltProgram(name), "--help"}).out;
    const std::string codes_text = help.substr(help.find("Exit codes:"));
    for (const std::string& code : man) {
      EXPECT_TRUE(std::regex_search(
          codes_text,
          std::regex("[ ;:\n]" + std::regex_replace(code, std::regex(R"(\+)"), R"(\+)") + " ")))
          << code << " missing from:\n"
          << codes_text;
    }
  }
}

}  // namespace
