// The compressor and decompressor when things go wrong under them: a real
// full disk (a small tmpfs), an I/O error injected into each write or read
// in turn, and the process killed at each file system call in turn (strace
// does the injecting). Whatever happens, the index's data must be whole
// under the index name or the backup name, and a failed write must never
// end with exit code 0.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/fault_sweep.h"
#include "tests/indexpack_support.h"
#include "tests/support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::BuiltProgram;
using testing_support::Describe;
using testing_support::kSanitizedPrograms;
using testing_support::RunResult;
using testing_support::ScratchDir;
using testing_support::SmallDisk;
using Bytes = std::vector<uint8_t>;
using Files = std::map<std::string, Bytes>;
using testing_support::index_files::Cleaned;
using testing_support::index_files::Compressed;
using testing_support::index_files::DequombaBanner;
using testing_support::index_files::MakeIndex;
using testing_support::index_files::QuombaBanner;
using testing_support::index_files::ReadBytes;
using testing_support::index_files::RunInDir;
using testing_support::index_files::Snapshot;
using testing_support::index_files::WriteBytes;

constexpr int kKilled = 128 + 9;
// No run of these fixtures makes this many calls of one kind.
constexpr int kMaxCalls = 400;

struct Traced {
  RunResult run;
  std::string log;
  // The file descriptor of the call that got the injected error, or -1.
  int injected_fd = -1;
  std::string injected_line;
};

// Runs the program under strace with the given filter and injection options.
Traced RunTraced(const std::string& strace, const fs::path& dir,
                 const std::vector<std::string>& options, const std::vector<std::string>& program) {
  ScratchDir logs;
  const std::string log_path = (logs / "strace.log").string();
  std::vector<std::string> argv = {strace, "-f", "-qq", "-o", log_path};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back("--");
  argv.insert(argv.end(), program.begin(), program.end());
  Traced t;
  t.run = RunInDir(dir, argv);
  if (fs::exists(log_path)) t.log = testing_support::ReadFile(log_path);
  const size_t hit = t.log.find("(INJECTED)");
  if (hit != std::string::npos) {
    const size_t start = t.log.rfind('\n', hit) + 1;
    t.injected_line = t.log.substr(start, hit - start);
    const size_t paren = t.injected_line.find('(');
    if (paren != std::string::npos) t.injected_fd = std::atoi(t.injected_line.c_str() + paren + 1);
  }
  return t;
}

std::string Show(const Traced& t, const std::string& what) {
  return what + "\ninjected: " + t.injected_line + "\n" + Describe(t.run);
}

// One database's index and what the compressor makes of it.
struct QuombaCase {
  Bytes plain;
  Bytes cleaned;
  Bytes compressed;
  explicit QuombaCase(Bytes p)
      : plain(std::move(p)), cleaned(Cleaned(plain)), compressed(Compressed(cleaned)) {}
};

// The index's data is whole under one of the two names: the plain or
// cleaned file, or the finished compressed file.
::testing::AssertionResult QuombaRecoverable(const Files& files, const QuombaCase& c) {
  const auto idx = files.find("DB.IDX");
  const auto bak = files.find("DB.BAK");
  if (idx != files.end() &&
      (idx->second == c.plain || idx->second == c.cleaned || idx->second == c.compressed)) {
    return ::testing::AssertionSuccess();
  }
  if (bak != files.end() && (bak->second == c.plain || bak->second == c.cleaned)) {
    return ::testing::AssertionSuccess();
  }
  std::string names;
  for (const auto& [name, bytes] : files)
    names += " " + name + "(" + std::to_string(bytes.size()) + ")";
  return ::testing::AssertionFailure() << "data lost; files:" << names;
}

::testing::AssertionResult DequombaRecoverable(const Files& files, const Bytes& compressed,
                                               const Bytes& plain) {
  const auto idx = files.find("DB.IDX");
  const auto bak = files.find("DB.BAK");
  if (idx != files.end() && (idx->second == compressed || idx->second == plain)) {
    return ::testing::AssertionSuccess();
  }
  if (bak != files.end() && bak->second == compressed) return ::testing::AssertionSuccess();
  std::string names;
  for (const auto& [name, bytes] : files)
    names += " " + name + "(" + std::to_string(bytes.size()) + ")";
  return ::testing::AssertionFailure() << "data lost; files:" << names;
}

const char kCleaningFailed[] = "Error writing file: DB.IDX\n  The index file has been restored.\n";
const char kCompressingFailed[] =
    "Error writing compressed file: DB.IDX\n  The cleaned index file has been restored.\n";

TEST(IndexpackOnAFullDisk, EachWritingPassPutsTheDataItReadBackUnderTheIndexName) {
  ScratchDir scratch;
  SmallDisk disk(scratch / "disk");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (" << disk.error() << ")";
  const fs::path dir = scratch / "disk";
  const auto db_files = [&] {
    Files files = Snapshot(dir);
    files.erase("FILLER.DAT");
    return files;
  };

  {  // Cleaning: the backup and the new file do not both fit.
    const Bytes plain = MakeIndex(600, 1);
    WriteBytes(dir / "DB.IDX", plain);
    const auto r = RunInDir(dir, {BuiltProgram("quomba"), "DB"});
    EXPECT_EQ(r.exit_code, 8) << Describe(r);
    EXPECT_EQ(r.out, QuombaBanner() + "Cleaning indexfile: DB.IDX\n" + kCleaningFailed);
    EXPECT_EQ(db_files(), (Files{{"DB.IDX", plain}}));
    fs::remove(dir / "DB.IDX");
  }
  {  // Compressing: the cleaned file (one page) fits, its larger compressed
     // form (two pages) does not.
    const QuombaCase c(MakeIndex(66, 2, {.random_names = true}));
    ASSERT_LE(c.plain.size(), 4096u);
    ASSERT_GT(c.compressed.size(), 4096u);
    ASSERT_NE(c.cleaned, c.plain);
    WriteBytes(dir / "DB.IDX", c.plain);
    ASSERT_TRUE(disk.LeaveFree(1));
    const auto r = RunInDir(dir, {BuiltProgram("quomba"), "DB"});
    EXPECT_EQ(r.exit_code, 8) << Describe(r);
    EXPECT_EQ(r.out, QuombaBanner() +
                         "Cleaning indexfile: DB.IDX\nCompressing indexfile: DB.IDX\n" +
                         kCompressingFailed);
    EXPECT_EQ(db_files(), (Files{{"DB.IDX", c.cleaned}}));
    fs::remove(dir / "DB.IDX");
    fs::remove(dir / "FILLER.DAT");
  }
  {  // Decompressing: the plain file does not fit beside the backup.
    const Bytes plain = Cleaned(MakeIndex(300, 3));
    const Bytes compressed = Compressed(plain);
    ASSERT_GT(plain.size(), 4096u);
    WriteBytes(dir / "DB.IDX", compressed);
    ASSERT_TRUE(disk.LeaveFree(1));
    const auto r = RunInDir(dir, {BuiltProgram("dequomba"), "DB"});
    EXPECT_EQ(r.exit_code, 10) << Describe(r);
    EXPECT_EQ(r.out, DequombaBanner() + "Error writing index file.\n");
    EXPECT_EQ(db_files(), (Files{{"DB.IDX", compressed}}));
  }
}

// For each errno, the first, second, ... write fails until a run has no
// write left to fail. A failed write of a file restores the data that pass
// read and ends with code 8; a failed console line loses only that line.
TEST(IndexpackWithInjectedErrors, QuombaRestoresTheIndexAfterAnyFailedWrite) {
  const auto strace = testing_support::sweep::Strace();
  if (!strace) GTEST_SKIP() << "strace is not installed";
  if (kSanitizedPrograms) {
    GTEST_SKIP()
        << "the sanitizers' own writes take the injected errors; the normal build runs this";
  }
  const QuombaCase c(MakeIndex(100, 4));
  for (const char* error : {"ENOSPC", "EIO"}) {
    int cleaning_failures = 0;
    int compressing_failures = 0;
    for (int n = 1; n <= kMaxCalls; ++n) {
      ScratchDir dir;
      WriteBytes(dir / "DB.IDX", c.plain);
      const Traced t =
          RunTraced(*strace, dir.path(),
                    {"-e", "trace=write", "-e",
                     "inject=write:error=" + std::string(error) + ":when=" + std::to_string(n)},
                    {BuiltProgram("quomba"), "DB"});
      const std::string what = std::string(error) + " at write " + std::to_string(n);
      const Files files = Snapshot(dir.path());
      if (t.injected_fd < 0 || t.injected_fd == 1) {
        // The console lines are written when the work is done: a failure
        // there is the run-time's write error, never a success.
        EXPECT_EQ(t.run.exit_code, t.injected_fd < 0 ? 0 : 101) << Show(t, what);
        if (t.injected_fd == 1) {
          EXPECT_EQ(t.run.err, "Runtime error 101\n") << Show(t, what);
        }
        EXPECT_EQ(files, (Files{{"DB.IDX", c.compressed}})) << Show(t, what);
        if (t.injected_fd < 0) break;
        continue;
      }
      EXPECT_EQ(t.run.exit_code, 8) << Show(t, what);
      if (t.run.out.ends_with(kCleaningFailed)) {
        ++cleaning_failures;
        EXPECT_EQ(files, (Files{{"DB.IDX", c.plain}})) << Show(t, what);
      } else if (t.run.out.ends_with(kCompressingFailed)) {
        ++compressing_failures;
        EXPECT_EQ(files, (Files{{"DB.IDX", c.cleaned}})) << Show(t, what);
      } else {
        ADD_FAILURE() << "no restore message; " << Show(t, what);
      }
    }
    EXPECT_GE(cleaning_failures, 3) << error;
    EXPECT_GE(compressing_failures, 1) << error;
  }
}

TEST(IndexpackWithInjectedErrors, DequombaPutsTheCompressedFileBackAfterAFailedWrite) {
  const auto strace = testing_support::sweep::Strace();
  if (!strace) GTEST_SKIP() << "strace is not installed";
  if (kSanitizedPrograms) {
    GTEST_SKIP()
        << "the sanitizers' own writes take the injected errors; the normal build runs this";
  }
  const Bytes plain = Cleaned(MakeIndex(100, 5));
  const Bytes compressed = Compressed(plain);
  for (const char* error : {"ENOSPC", "EIO"}) {
    int file_failures = 0;
    for (int n = 1; n <= kMaxCalls; ++n) {
      ScratchDir dir;
      WriteBytes(dir / "DB.IDX", compressed);
      const Traced t =
          RunTraced(*strace, dir.path(),
                    {"-e", "trace=write", "-e",
                     "inject=write:error=" + std::string(error) + ":when=" + std::to_string(n)},
                    {BuiltProgram("dequomba"), "DB"});
      const std::string what = std::string(error) + " at write " + std::to_string(n);
      const Files files = Snapshot(dir.path());
      if (t.injected_fd < 0 || t.injected_fd == 1) {
        EXPECT_EQ(t.run.exit_code, t.injected_fd < 0 ? 0 : 101) << Show(t, what);
        if (t.injected_fd == 1) {
          EXPECT_EQ(t.run.err, "Runtime error 101\n") << Show(t, what);
        }
        EXPECT_EQ(files, (Files{{"DB.IDX", plain}})) << Show(t, what);
        if (t.injected_fd < 0) break;
        continue;
      }
      ++file_failures;
      EXPECT_EQ(t.run.exit_code, 10) << Show(t, what);
      EXPECT_TRUE(t.run.out.ends_with("Error writing index file.\n")) << Show(t, what);
      EXPECT_EQ(files, (Files{{"DB.IDX", compressed}})) << Show(t, what);
    }
    EXPECT_EQ(file_failures, 1) << error;
  }
}

// Read errors of the index and its backup only (strace -P follows the
// files' descriptors): each run fails with a non-zero code and keeps the data.
TEST(IndexpackWithInjectedErrors, AFailedReadOfTheIndexEndsWithTheDataKept) {
  const auto strace = testing_support::sweep::Strace();
  if (!strace) GTEST_SKIP() << "strace is not installed";
  if (kSanitizedPrograms) {
    GTEST_SKIP()
        << "the sanitizers' own writes take the injected errors; the normal build runs this";
  }
  const QuombaCase c(MakeIndex(100, 6));
  struct Program {
    const char* name;
    Bytes start;
  };
  for (const Program& p : {Program{"quomba", c.plain}, Program{"dequomba", c.compressed}}) {
    int failures = 0;
    for (int n = 1; n <= kMaxCalls; ++n) {
      ScratchDir dir;
      WriteBytes(dir / "DB.IDX", p.start);
      const fs::path real = fs::canonical(dir.path());
      const Traced t =
          RunTraced(*strace, dir.path(),
                    {"-P", (real / "DB.IDX").string(), "-P", (real / "DB.BAK").string(), "-e",
                     "trace=read", "-e", "inject=read:error=EIO:when=" + std::to_string(n)},
                    {BuiltProgram(p.name), "DB"});
      const std::string what = std::string(p.name) + ", EIO at read " + std::to_string(n);
      const Files files = Snapshot(dir.path());
      if (t.injected_fd < 0) {
        EXPECT_EQ(t.run.exit_code, 0) << Show(t, what);
        break;
      }
      ++failures;
      EXPECT_NE(t.run.exit_code, 0) << Show(t, what);
      if (std::string(p.name) == "quomba") {
        EXPECT_TRUE(QuombaRecoverable(files, c)) << Show(t, what);
      } else {
        EXPECT_EQ(t.run.out, DequombaBanner() + "Runtime error 100\n") << Show(t, what);
        EXPECT_EQ(files, (Files{{"DB.IDX", c.compressed}})) << Show(t, what);
      }
    }
    EXPECT_GE(failures, 1) << p.name;
  }
}

// The process is killed at the first, second, ... call of each kind that
// changes or opens files, until a run gets through.
TEST(IndexpackKilled, AtAnyStepTheDataSurvivesUnderTheIndexOrTheBackupName) {
  const auto strace = testing_support::sweep::Strace();
  if (!strace) GTEST_SKIP() << "strace is not installed";
  if (kSanitizedPrograms) {
    GTEST_SKIP()
        << "the sanitizers' own writes take the injected errors; the normal build runs this";
  }
  const QuombaCase c(MakeIndex(100, 7));
  for (const char* program : {"quomba", "dequomba"}) {
    const bool compressing = std::string(program) == "quomba";
    for (const char* call : {"write", "rename", "unlink", "openat", "close"}) {
      int kills = 0;
      for (int n = 1; n <= kMaxCalls; ++n) {
        ScratchDir dir;
        WriteBytes(dir / "DB.IDX", compressing ? c.plain : c.compressed);
        const Traced t =
            RunTraced(*strace, dir.path(),
                      {"-e", std::string("trace=") + call, "-e",
                       std::string("inject=") + call + ":signal=SIGKILL:when=" + std::to_string(n)},
                      {BuiltProgram(program), "DB"});
        const std::string what =
            std::string(program) + " killed at " + call + " " + std::to_string(n);
        const Files files = Snapshot(dir.path());
        if (t.run.exit_code != kKilled) {
          EXPECT_EQ(t.run.exit_code, 0) << Show(t, what);
          EXPECT_EQ(files, (Files{{"DB.IDX", compressing ? c.compressed : c.cleaned}}))
              << Show(t, what);
          break;
        }
        ++kills;
        if (compressing) {
          EXPECT_TRUE(QuombaRecoverable(files, c)) << Show(t, what);
        } else {
          EXPECT_TRUE(DequombaRecoverable(files, c.compressed, c.cleaned)) << Show(t, what);
        }
      }
      EXPECT_GE(kills, 1) << program << " " << call;
    }
  }
}

}  // namespace
