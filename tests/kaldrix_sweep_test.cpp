// Every system call of a database build fails in turn (EIO, ENOSPC) or kills
// the builder (SIGKILL), each in a fresh installation, and a reader of the
// database follows: the database's files must then be its old set or its
// new set, never a mix, and a build that ended with 0 must have written the
// new set.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/fault_sweep.h"
#include "tests/support.h"

namespace {

namespace fs = std::filesystem;
namespace sweep = testing_support::sweep;
using testing_support::BuiltProgram;
using testing_support::kSanitizedPrograms;
using testing_support::ReadFile;
using testing_support::RunResult;
using testing_support::ScratchDir;
using testing_support::WriteFile;
using Files = std::map<std::string, std::string>;

constexpr const char* kIni = "[MONSTERS]\r\n3|Own Monsters|OWN|OWN.IDX\r\n\r\n";

std::string SourceOf(int topics, const char* extra) {
  std::string out;
  for (int t = 0; t < topics; ++t) {
    out += "[[topic]]\nname = \"Beast " + std::to_string(t) +
           "\"\ntag = " + std::to_string(t % 16) + "\nkeywords = [\"CLAW\", [\"FANG " +
           std::to_string(t % 5) + "\", \"u\"], \"" + extra +
           "\"]\ntext = \"\"\"\nThe beast's text " + std::to_string(t) + ".\n\"\"\"\n";
  }
  return out;
}

RunResult Run(const fs::path& dir, std::vector<std::string> argv) {
  testing_support::RunOptions o;
  o.argv = std::move(argv);
  o.cwd = dir.string();
  return testing_support::RunWithoutTerminal(o);
}

// The database's files (its set), every other name of the folder but the
// source, the lock file and the programs' links included.
Files DatabaseFiles(const fs::path& dir) {
  Files files;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name == "OWN.toml" || name == "ZARN.INI" || name[0] == '.' || e.is_symlink()) continue;
    files[name] = ReadFile(e.path());
  }
  return files;
}

// A database built from its old source (none with first_build: no file of
// it yet) and its new source, waiting to be built.
struct BuildFixture {
  std::string old_source = SourceOf(30, "OLD");
  std::string new_source = SourceOf(36, "NEW");
  Files old_set, new_set;

  // compressed: the old index compressed by QUOMBA, the new one built so.
  explicit BuildFixture(bool first_build = false, bool compressed = false) {
    ScratchDir dir;
    WriteFile(dir / "ZARN.INI", kIni);
    if (!first_build) {
      WriteFile(dir / "OWN.toml", old_source);
      EXPECT_EQ(Run(dir.path(), {BuiltProgram("kaldrix"), "OWN"}).exit_code, 0);
      if (compressed) {
        EXPECT_EQ(Run(dir.path(), {BuiltProgram("quomba"), "OWN"}).exit_code, 0);
      }
      old_set = DatabaseFiles(dir.path());
    }
    WriteFile(dir / "OWN.toml", new_source);
    EXPECT_EQ(Run(dir.path(), {BuiltProgram("kaldrix"), "OWN"}).exit_code, 0);
    new_set = DatabaseFiles(dir.path());
  }
  void Prepare(const fs::path& dir) const {
    WriteFile(dir / "ZARN.INI", kIni);
    for (const auto& [name, bytes] : old_set) WriteFile(dir / name, bytes);
    WriteFile(dir / "OWN.toml", new_source);
    for (const char* program : {"kaldrix", "vespador", "quomba", "dequomba"}) {
      fs::create_symlink(BuiltProgram(program), dir / program);
    }
  }
};

std::string Names(const Files& files) {
  std::string names;
  for (const auto& [name, bytes] : files) names += " " + name;
  return names;
}

// The program that opens the database after the build: a reader, or the
// index programs, whose work on the index must stand once a reader
// followed them.
// (The index program's work is undone by the other one before the sets are
// compared.)
enum class Next { kReader, kQuomba, kDequomba };

// Runs the programs that follow the build; a failure's description, or "".
std::string RunNext(const fs::path& dir, Next next) {
  if (next == Next::kReader) return {};
  const bool quomba = next == Next::kQuomba;
  const auto run = [&](const char* program) {
    const RunResult r = Run(dir, {(dir / program).string(), "OWN"});
    return r.exit_code == 0 ? std::string()
                            : std::string(program) + " failed\n" + testing_support::Describe(r);
  };
  for (const char* program : {quomba ? "quomba" : "dequomba", "vespador"}) {
    if (std::string failed = run(program); !failed.empty()) return failed;
  }
  const std::string index = ReadFile(dir / "OWN.IDX");
  if ((!index.empty() && index[0] == 6 && index.size() % 62 != 0) != quomba) {
    return std::string("the index ") + (quomba ? "QUOMBA compressed" : "DEQUOMBA decompressed") +
           " was replaced";
  }
  return run(quomba ? "dequomba" : "quomba");
}

std::string CheckBuild(const BuildFixture& f, const sweep::Fault& fault, const std::string& strace,
                       Next next = Next::kReader) {
  ScratchDir dir;
  f.Prepare(dir.path());
  const RunResult first =
      sweep::RunTraced(strace, dir.path(), {(dir / "kaldrix").string(), "OWN"}, &fault);
  if (std::string failed = RunNext(dir.path(), next); !failed.empty()) {
    return failed + "\nafter the build:\n" + testing_support::Describe(first);
  }
  // The next program that opens the database recovers an interrupted build.
  const RunResult reader = Run(dir.path(), {(dir / "vespador").string(), "OWN"});
  const Files after = DatabaseFiles(dir.path());
  // (With no file of the database there is nothing to open.)
  if (reader.exit_code != 0 && !(after.empty() && f.old_set.empty())) {
    return "the database does not open afterwards\n" + testing_support::Describe(reader);
  }
  if (first.exit_code == 0 && after != f.new_set) {
    return "the build ended with 0 without the new set:" + Names(after) + "\n" +
           testing_support::Describe(first);
  }
  if (after != f.old_set && after != f.new_set) {
    return "neither the old set nor the new one:" + Names(after) + "\n" +
           testing_support::Describe(first);
  }
  return {};
}

TEST(FaultSweep, ABuildLeavesTheOldSetOrTheNewSet) {
  const auto strace = sweep::Strace();
  if (!strace) GTEST_SKIP() << "strace is not installed";
  if (kSanitizedPrograms) GTEST_SKIP() << "the sanitizers' own calls take the faults";
  const BuildFixture f;
  ASSERT_NE(f.old_set, f.new_set);
  ASSERT_EQ(f.new_set.count("OWN.PAK"), 1u);
  const auto start = std::chrono::steady_clock::now();
  ScratchDir count_dir;
  f.Prepare(count_dir.path());
  const auto calls =
      sweep::CountCalls(*strace, count_dir.path(), {(count_dir / "kaldrix").string(), "OWN"});
  for (const char* call : {"rename", "fsync", "unlink", "openat", "write"}) {
    EXPECT_GT(calls.count(call), 0u) << call << " is not made; the sweep would miss it";
  }
  const std::vector<sweep::Fault> faults = sweep::AllFaults(calls);
  const auto failures = sweep::RunAll(
      faults, [&](const sweep::Fault& fault) { return CheckBuild(f, fault, *strace); });
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("kaldrix: %zu fault runs, %zu losses, %.1f s\n", faults.size(), failures.size(),
              seconds);
  for (size_t i = 0; i < failures.size() && i < 20; ++i) ADD_FAILURE() << failures[i];
}

// QUOMBA, and DEQUOMBA after it, on a database whose build was killed: each
// recovers the set before it touches the index, so the index it writes is
// kept and the set is still the old one or the new one.
TEST(FaultSweep, TheIndexProgramsAfterAKilledBuildWorkOnAWholeSet) {
  const auto strace = sweep::Strace();
  if (!strace) GTEST_SKIP() << "strace is not installed";
  if (kSanitizedPrograms) GTEST_SKIP() << "the sanitizers' own calls take the faults";
  for (const Next next : {Next::kQuomba, Next::kDequomba}) {
    const char* program = next == Next::kQuomba ? "quomba" : "dequomba";
    SCOPED_TRACE(program);
    const BuildFixture f(false, next == Next::kDequomba);
    ScratchDir count_dir;
    f.Prepare(count_dir.path());
    const auto calls =
        sweep::CountCalls(*strace, count_dir.path(), {(count_dir / "kaldrix").string(), "OWN"});
    std::vector<sweep::Fault> kills;
    for (const char* call : {"rename", "link", "unlink", "fsync"}) {
      const auto it = calls.find(call);
      for (int n = 1; it != calls.end() && n <= it->second; ++n) {
        kills.push_back({call, n, "SIGKILL"});
      }
    }
    ASSERT_FALSE(kills.empty());
    const auto failures = sweep::RunAll(
        kills, [&](const sweep::Fault& fault) { return CheckBuild(f, fault, *strace, next); });
    std::printf("%s after a killed build: %zu runs, %zu losses\n", program, kills.size(),
                failures.size());
    for (size_t i = 0; i < failures.size() && i < 20; ++i) ADD_FAILURE() << failures[i];
  }
}

// A first build: afterwards no file of the database, or all of them.
TEST(FaultSweep, AFirstBuildLeavesNoSetOrTheWholeSet) {
  const auto strace = sweep::Strace();
  if (!strace) GTEST_SKIP() << "strace is not installed";
  if (kSanitizedPrograms) GTEST_SKIP() << "the sanitizers' own calls take the faults";
  const BuildFixture f(true);
  ASSERT_TRUE(f.old_set.empty());
  ScratchDir count_dir;
  f.Prepare(count_dir.path());
  auto calls =
      sweep::CountCalls(*strace, count_dir.path(), {(count_dir / "kaldrix").string(), "OWN"});
  std::erase_if(calls, [](const auto& call) {
    return call.first != "rename" && call.first != "fsync" && call.first != "unlink" &&
           call.first != "openat" && call.first != "write";
  });
  const std::vector<sweep::Fault> faults = sweep::AllFaults(calls);
  const auto failures = sweep::RunAll(
      faults, [&](const sweep::Fault& fault) { return CheckBuild(f, fault, *strace); });
  std::printf("kaldrix, first build: %zu fault runs, %zu losses\n", faults.size(), failures.size());
  for (size_t i = 0; i < failures.size() && i < 20; ++i) ADD_FAILURE() << failures[i];
}

}  // namespace
