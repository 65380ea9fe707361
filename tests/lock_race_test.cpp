// Two programs on one database at once: whatever the timing, every program
// either does its work or says that the database is in use, and no file is
// lost, written twice or left half replaced.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/database_lock.h"
#include "tests/clean_support.h"
#include "tests/indexpack_support.h"
#include "tests/support.h"

namespace clean_testing {
namespace {

namespace fs = std::filesystem;
namespace ix = testing_support::index_files;
using testing_support::Describe;
using testing_support::RunResult;
using FC = FrequencyCode;

constexpr int kInUse = 75;
const std::string kSpellsIni = "[SPELLS]\n1|Mage Spells|MAGE|muser|MUSER.IDX\n";
const std::string kInUseLine = "The database MUSER is in use by ";

uint16_t Key(uint16_t topic) { return keywords::MakeTopicKey(1, topic); }

// A database of a few topics whose keywords several topics share, so that
// every write-back moves references of other topics' runs too.
std::vector<Topic> Topics() {
  std::vector<Topic> topics;
  for (uint16_t t = 1; t <= 6; ++t) topics.push_back({"Topic " + std::to_string(t), t});
  return topics;
}
Model Database() {
  Model m;
  for (const char* word : {"ACID", "BOLT", "COLD", "DART", "EARTH", "FIRE"}) {
    Entry e{word, {}};
    for (uint16_t t = 1; t <= 6; ++t) {
      if ((t + word[0]) % 3 != 0) e.refs.push_back(Ref(1, t, FC::kRare));
    }
    m.push_back(e);
  }
  return m;
}

// What one writer run (F10 at every topic) does to the pair.
Model AfterWriterRun(Model m) {
  for (const Topic& t : Topics()) m = AfterTopic(std::move(m), Key(t.number));
  return m;
}

struct Reader {
  const char* name;
  std::string program;
  std::vector<std::string> args;
  std::string keys;
  int loops = 3;  // readers at once
};

// A writer rewriting the database's pair at every topic in a loop, and
// readers opening the same database in loops beside it, until the readers
// have overlapped a writer run often enough. Returns the first problem.
std::string RaceWriterAndReader(const Reader& reader, int wanted_overlaps, int* overlaps_seen,
                                int* writer_runs) {
  Installation inst(kSpellsIni);
  for (const char* program : {"vespador", "talmirko"}) {
    fs::create_symlink(testing_support::BuiltProgram(program), inst / program);
  }
  inst.Index("MUSER", Topics());
  inst.Put("MUSER", Database());
  const std::string writer_keys = StdinBytes(std::vector<KeyTok>(Topics().size(), kF10));

  std::atomic<bool> writing{false};
  std::atomic<int> finished_writes{0};
  std::atomic<int> overlaps{0};
  std::atomic<bool> stop{false};
  std::string reader_problem;
  const auto read_loop = [&] {
    while (!stop) {
      const bool during = writing;
      const int before = finished_writes;
      const RunResult r = inst.Run(reader.program, reader.args, reader.keys);
      if (during || writing || finished_writes != before) ++overlaps;
      // The merger may find the merged pair in use by another merger, too.
      // Its line goes where its messages go: standard error for the dumper,
      // whose standard output holds only the listing.
      const bool refused =
          r.exit_code == kInUse && (r.out + r.err).find(" is in use by ") != std::string::npos;
      if (r.exit_code != 0 && !refused) {
        reader_problem = std::string(reader.name) + ": " + Describe(r);
        stop = true;
      }
    }
  };
  std::vector<std::thread> readers;
  for (int i = 0; i < reader.loops; ++i) readers.emplace_back(read_loop);

  Model expected = Database();
  std::string problem;
  // Generous for slow builds (sanitizers) on a busy machine.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
  while (!stop && overlaps < wanted_overlaps && std::chrono::steady_clock::now() < deadline) {
    writing = true;
    const RunResult w = inst.Run("clean-spells", {"MUSER"}, writer_keys);
    writing = false;
    ++finished_writes;
    if (!fs::exists(inst / "MUSER.KDX") || !fs::exists(inst / "MUSER.KDT")) {
      problem = "the pair lost a file after writer run " + std::to_string(finished_writes);
      break;
    }
    expected = AfterWriterRun(std::move(expected));
    if (w.exit_code != 0 || inst.Get("MUSER") != Serialize(expected)) {
      problem =
          "writer run " + std::to_string(finished_writes) + " lost its topics\n" + Describe(w);
      break;
    }
    // A moment between two runs, as a user leaves: the readers waiting for
    // the lock get it then.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  stop = true;
  for (std::thread& t : readers) t.join();
  *overlaps_seen = overlaps;
  *writer_runs = finished_writes;
  if (!problem.empty()) return problem;
  if (!reader_problem.empty()) return reader_problem;
  if (inst.Files() != std::vector<std::string>{"MERGED.KDT", "MERGED.KDX", "MUSER.IDX", "MUSER.KDT",
                                               "MUSER.KDX", "ZARN.INI"} &&
      inst.Files() != std::vector<std::string>{"MUSER.IDX", "MUSER.KDT", "MUSER.KDX", "ZARN.INI"}) {
    return "files left over";
  }
  return {};
}

// Runs the race until the reader's runs have overlapped a writer run 300
// times.
void ExpectNoLossBesideAWriter(const Reader& reader) {
  int overlaps = 0;
  int writes = 0;
  const std::string problem = RaceWriterAndReader(reader, 300, &overlaps, &writes);
  std::printf("%s beside a writing browser: %d overlaps in %d writer runs\n", reader.name, overlaps,
              writes);
  EXPECT_EQ(problem, "");
  EXPECT_GE(overlaps, 300) << "the loops did not overlap often enough to tell";
}

TEST(TwoProgramsAtOnce, TheDumperBesideAWritingBrowserLosesNothing) {
  ExpectNoLossBesideAWriter({"vespador", "vespador", {"MUSER"}, ""});
}

TEST(TwoProgramsAtOnce, TheMergerBesideAWritingBrowserLosesNothing) {
  // One merger at a time: two would keep each other off the merged pair.
  ExpectNoLossBesideAWriter({"talmirko", "talmirko", {"S"}, "", 1});
}

TEST(TwoProgramsAtOnce, ASecondBrowserBesideAWritingOneLosesNothing) {
  ExpectNoLossBesideAWriter(
      {"a second browser that only looks", "clean-spells", {"MUSER"}, StdinBytes({kF9})});
}

// A program started with a pipe as standard input that the test keeps open,
// so that the program waits at its first key (holding its lock).
class WaitingProgram {
 public:
  WaitingProgram(const fs::path& dir, const std::vector<std::string>& argv) {
    int keys[2];
    EXPECT_EQ(::pipe2(keys, O_CLOEXEC), 0);
    out_path_ = logs_ / "out";
    const int out = ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    testing_support::SpawnRequest request;
    request.argv = argv;
    request.env = testing_support::ChildEnvironment("xterm-256color", {});
    request.cwd = dir;
    request.stdin_fd = keys[0];
    request.stdout_fd = out;
    request.stderr_fd = out;
    std::string error;
    pid_ = testing_support::Spawn(request, &error);
    ::close(keys[0]);
    ::close(out);
    keys_ = keys[1];
    EXPECT_GT(pid_, 0) << error;
  }
  ~WaitingProgram() {
    if (keys_ >= 0) ::close(keys_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  // Waits until its output holds text.
  bool WaitForOutput(const std::string& text) {
    for (int i = 0; i < 1000; ++i) {
      if (Output().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::string Output() const {
    return fs::exists(out_path_) ? testing_support::ReadFile(out_path_) : "";
  }
  // Sends the keys, ends standard input and waits for the exit code.
  int Finish(const std::string& keys) {
    EXPECT_EQ(::write(keys_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    ::close(std::exchange(keys_, -1));
    int status = 0;
    ::waitpid(std::exchange(pid_, -1), &status, 0);
    return testing_support::DecodeWaitStatus(status);
  }

 private:
  testing_support::ScratchDir logs_;
  fs::path out_path_;
  pid_t pid_ = -1;
  int keys_ = -1;
};

// Waits until another process holds the lock of the database at base.
bool WaitForHolder(const fs::path& base) {
  for (int i = 0; i < 1000; ++i) {
    platform::DatabaseLock probe;
    if (probe.Take(base.string(), platform::LockMode::kShared, std::chrono::milliseconds{0}) ==
        platform::dos::kLockViolation) {
      return true;
    }
    probe.Release();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(TwoProgramsAtOnce, ASecondBrowserOnTheDatabaseSaysWhichProcessHasIt) {
  Installation inst(kSpellsIni);
  inst.Index("MUSER", Topics());
  inst.Put("MUSER", Database());
  const Pair before = inst.Get("MUSER");
  WaitingProgram first(inst.dir(), inst.Argv("clean-spells", {"MUSER"}));
  // Without a terminal the browser shows nothing before its first key: its
  // lock tells when it is there.
  ASSERT_TRUE(WaitForHolder(inst / "MUSER")) << first.Output();

  const RunResult second = inst.Run("clean-spells", {"MUSER"}, StdinBytes({'v', kF10, kF9}));
  EXPECT_EQ(second.exit_code, kInUse) << Describe(second);
  EXPECT_NE(second.out.find(kInUseLine + "process " + std::to_string(first.pid()) + "."),
            std::string::npos)
      << Describe(second);
  EXPECT_EQ(inst.Get("MUSER"), before);
  // The first goes on as if alone.
  EXPECT_EQ(first.Finish(StdinBytes({'v', kF10, kF9})), 0) << first.Output();
  EXPECT_EQ(inst.Get("MUSER"), Serialize(AfterTopicAll(Database(), Key(1), FC::kVeryRare)));
}

// A lone new .KDT beside a whole pair belongs to no replacement: the first
// program that opens the pair removes it, says so, and works on the pair.
TEST(StrayTemporaries, ALoneNewKdtIsRemovedWithAWordAndThePairOpens) {
  struct Case {
    const char* name;
    std::string program;
    std::string keys;
    std::string said;
  };
  const Case cases[] = {
      {"the dumper", "vespador", "", "Removed the stray temporary file MUSER.$DT.\n"},
      // The browser's box, answered by the space; F9 then ends it.
      {"the browser", "clean-spells", StdinBytes({' ', kF9}),
       "The Key file :\nMUSER.$DT\nwas a stray temporary file; removed.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installation inst(kSpellsIni);
    fs::create_symlink(testing_support::BuiltProgram("vespador"), inst / "vespador");
    inst.Index("MUSER", Topics());
    inst.Put("MUSER", Database());
    const Pair before = inst.Get("MUSER");
    testing_support::WriteFile(inst / "MUSER.$DT", Serialize(AfterWriterRun(Database())).kdt);
    const RunResult r = inst.Run(c.program, {"MUSER"}, c.keys);
    EXPECT_EQ(r.exit_code, 0) << Describe(r);
    // The dumper says it where its screen text goes: standard error, beside
    // the listing.
    EXPECT_NE((r.out + r.err).find(c.said), std::string::npos) << Describe(r);
    EXPECT_EQ(inst.Get("MUSER"), before);
    EXPECT_EQ(inst.Files(),
              (std::vector<std::string>{"MUSER.IDX", "MUSER.KDT", "MUSER.KDX", "ZARN.INI"}));
  }
}

// ---- The compressor ---------------------------------------------------------

TEST(TwoProgramsAtOnce, TwoCompressorsOnOneIndexCompressItOnce) {
  const ix::Bytes plain = ix::MakeIndex(60, 3);
  const ix::Bytes compressed = ix::Compressed(ix::Cleaned(plain));
  const std::string quomba = testing_support::BuiltProgram("quomba");
  int rounds = 0;
  std::string problem;
  for (; rounds < 200 && problem.empty(); ++rounds) {
    testing_support::ScratchDir dir;
    ix::WriteBytes(dir / "DB.IDX", plain);
    RunResult runs[2];
    // The one that comes second finds a compressed file and is told no.
    std::thread other([&] { runs[1] = ix::RunInDir(dir.path(), {quomba, "DB"}, "n"); });
    runs[0] = ix::RunInDir(dir.path(), {quomba, "DB"}, "n");
    other.join();
    const std::map<std::string, ix::Bytes> after = ix::Snapshot(dir.path());
    if (after != std::map<std::string, ix::Bytes>{{"DB.IDX", compressed}}) {
      problem = "round " + std::to_string(rounds) + ": not compressed once; " +
                std::to_string(after.size()) + " files";
    }
    for (const RunResult& r : runs) {
      const bool refused =
          r.exit_code == kInUse && r.out.find("The database DB is in use") != std::string::npos;
      if (r.exit_code != 0 && !refused) problem = "round " + std::to_string(rounds) + Describe(r);
    }
  }
  std::printf("two quomba runs on one index: %d rounds\n", rounds);
  EXPECT_EQ(problem, "");
}

TEST(TwoProgramsAtOnce, ACompressorWaitingForItsAnswerKeepsTheOtherOut) {
  testing_support::ScratchDir dir;
  // A file that looks compressed: the first run asks, and waits.
  ix::Bytes looks_compressed = ix::MakeIndex(10, 5);
  looks_compressed[0] = 6;
  looks_compressed[51] = 1;
  ix::WriteBytes(dir / "DB.IDX", looks_compressed);
  const std::string quomba = testing_support::BuiltProgram("quomba");
  WaitingProgram first(dir.path(), {quomba, "DB"});
  ASSERT_TRUE(first.WaitForOutput("(Y/N)")) << first.Output();
  const RunResult second = ix::RunInDir(dir.path(), {quomba, "DB"}, "y");
  EXPECT_EQ(second.exit_code, kInUse) << Describe(second);
  EXPECT_NE(
      second.out.find("The database DB is in use by process " + std::to_string(first.pid()) + "."),
      std::string::npos)
      << Describe(second);
  EXPECT_EQ(first.Finish("n"), 0) << first.Output();
  EXPECT_EQ(ix::Snapshot(dir.path()),
            (std::map<std::string, ix::Bytes>{{"DB.IDX", looks_compressed}}));
}

}  // namespace
}  // namespace clean_testing
