// The calls that make a replacement last (fsync, close, link, rename, the
// directory's flush) failing one at a time: the program reports the failure
// and the old files stand, never the new ones with a report of success. And
// an index that changes between QUOMBA's two reads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "keywords/keyword_files.h"
#include "tests/clean_support.h"
#include "tests/fault_sweep.h"
#include "tests/indexpack_support.h"
#include "tests/support.h"

#ifdef QB_SANITIZED_PROGRAMS
constexpr bool kSanitizedPrograms = true;
#else
constexpr bool kSanitizedPrograms = false;
#endif

namespace clean_testing {
namespace {

namespace fs = std::filesystem;
namespace sweep = testing_support::sweep;
namespace ix = testing_support::index_files;
using testing_support::Describe;
using testing_support::RunResult;
using FC = FrequencyCode;

// The log of one traced run of argv in dir: one line per system call.
std::vector<std::string> TraceLog(const std::string& strace, const fs::path& dir,
                                  const std::vector<std::string>& argv,
                                  const std::string& stdin_bytes) {
  testing_support::ScratchDir logs;
  const std::string log = (logs / "calls.log").string();
  testing_support::RunOptions o;
  o.argv = {strace, "-f", "-qq", "-o", log, "--"};
  o.argv.insert(o.argv.end(), argv.begin(), argv.end());
  o.cwd = dir.string();
  o.stdin_kind = testing_support::StdinKind::kPipe;
  o.stdin_bytes = stdin_bytes;
  testing_support::RunWithoutTerminal(o);
  std::vector<std::string> lines;
  std::istringstream in(testing_support::ReadFile(log));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The call's name in a log line ("PID name(args) = result").
std::string CallOf(const std::string& line) {
  const size_t start = line.find_first_not_of(' ', line.find(' '));
  const size_t paren = line.find('(', start);
  if (start == std::string::npos || paren == std::string::npos) return {};
  return line.substr(start, paren - start);
}

int CountOf(const std::vector<std::string>& log, const std::string& call) {
  int n = 0;
  for (const std::string& line : log) n += CallOf(line) == call ? 1 : 0;
  return n;
}

// One fault of the table: the n-th call failing with EIO; with a file,
// the n-th of the calls on that file only.
struct DurabilityFault {
  std::string call;
  int n;
  std::string file;  // a name in the run's directory, or empty
};
std::string Describe(const DurabilityFault& f) {
  return "EIO at " + f.call + " " + std::to_string(f.n) + (f.file.empty() ? "" : " of " + f.file);
}

// Each durability call of one replacement in turn: the three flushes (the
// two new files, the directory), the two links, the two renames and the
// close of each new file.
std::vector<DurabilityFault> DurabilityFaults(const std::string& kdx, const std::string& kdt) {
  std::vector<DurabilityFault> faults;
  for (int n = 1; n <= 3; ++n) faults.push_back({"fsync", n, ""});
  for (int n = 1; n <= 2; ++n) faults.push_back({"link", n, ""});
  for (int n = 1; n <= 2; ++n) faults.push_back({"rename", n, ""});
  for (const std::string& name : {kdx, kdt}) faults.push_back({"close", 1, name});
  return faults;
}

RunResult RunWithFault(const std::string& strace, const fs::path& dir,
                       const std::vector<std::string>& argv, const DurabilityFault& fault,
                       const std::string& stdin_bytes) {
  testing_support::RunOptions o;
  o.argv = {strace, "-f", "-qq", "-o", "/dev/null"};
  if (!fault.file.empty()) o.argv.insert(o.argv.end(), {"-P", (dir / fault.file).string()});
  o.argv.insert(
      o.argv.end(),
      {"-e", "inject=" + fault.call + ":error=EIO:when=" + std::to_string(fault.n), "--"});
  o.argv.insert(o.argv.end(), argv.begin(), argv.end());
  o.cwd = dir.string();
  o.stdin_kind = testing_support::StdinKind::kPipe;
  o.stdin_bytes = stdin_bytes;
  o.deadline = std::chrono::seconds(60);
  return testing_support::RunWithoutTerminal(o);
}

const std::string kSpellsIni = "[SPELLS]\n1|Mage Spells|MAGE|muser|MUSER.IDX\n";
const std::vector<Topic> kTopics = {{"Acid Arrow", 5}, {"Fire Ball", 7}};
Model TwoTopics() {
  return {{"ACID", {Ref(1, 5, FC::kCommon), Ref(1, 7, FC::kRare)}},
          {"FIRE", {Ref(1, 7, FC::kUncommon)}}};
}

TEST(DurabilityErrors, AFailedCallOfTheBrowsersWriteBackLeavesTheOldPairAndABox) {
  const auto strace = sweep::Strace();
  if (!strace) GTEST_SKIP() << "strace is not installed";
  if (kSanitizedPrograms) GTEST_SKIP() << "the sanitizers' own calls take the faults";
  // The first topic rated and written; a box (when one comes) answered; F9.
  const std::string keys = StdinBytes({'v', kF10, ' ', kF9});
  const auto fresh = [] {
    auto inst = std::make_unique<Installation>(kSpellsIni);
    inst->Index("MUSER", kTopics);
    inst->Put("MUSER", TwoTopics());
    return inst;
  };
  std::vector<std::string> log;
  {
    const auto inst = fresh();
    log = TraceLog(*strace, inst->dir(), inst->Argv("clean-spells", {"MUSER"}), keys);
    ASSERT_EQ(inst->Get("MUSER"), Serialize(AfterTopicAll(TwoTopics(), 2048 + 5, FC::kVeryRare)));
  }
  ASSERT_EQ(CountOf(log, "fsync"), 3) << "the new .KDX, the new .KDT, the directory";
  {
    std::ofstream dbg("/tmp/durability_dbg.log");
    for (auto& l : log) dbg << l << "\n";
  }
  ASSERT_EQ(CountOf(log, "link"), 2);
  ASSERT_EQ(CountOf(log, "rename"), 2);
  for (const DurabilityFault& fault : DurabilityFaults("MUSER.$DX", "MUSER.$DT")) {
    SCOPED_TRACE(Describe(fault));
    const auto inst = fresh();
    const Pair before = inst->Get("MUSER");
    const RunResult r =
        RunWithFault(*strace, inst->dir(), inst->Argv("clean-spells", {"MUSER"}), fault, keys);
    // 43: a topic was not written, after its box.
    EXPECT_EQ(r.exit_code, 43) << Describe(r);
    EXPECT_NE(r.out.find("The Key file :\nMUSER.KD"), std::string::npos) << Describe(r);
    EXPECT_EQ(inst->Get("MUSER"), before);
    EXPECT_EQ(inst->Files(),
              (std::vector<std::string>{"MUSER.IDX", "MUSER.KDT", "MUSER.KDX", "ZARN.INI"}));
  }
}

TEST(DurabilityErrors, AFailedCallOfTheMergersWriteLeavesTheOldMergedPair) {
  const auto strace = sweep::Strace();
  if (!strace) GTEST_SKIP() << "strace is not installed";
  if (kSanitizedPrograms) GTEST_SKIP() << "the sanitizers' own calls take the faults";
  const auto ref = [](uint8_t db, uint16_t topic) {
    return keywords::KeywordReference{keywords::MakeTopicKey(db, topic),
                                      keywords::MakeReferenceInfo(0, 1, FC::kCommon)};
  };
  const auto fresh = [&] {
    auto dir = std::make_unique<testing_support::ScratchDir>();
    fs::create_symlink(testing_support::BuiltProgram("talmirko"), *dir / "talmirko");
    testing_support::WriteFile(*dir / "ZARN.INI",
                               "[MITEMS]\n1|Fire Items|FIRE|FIRE.IDX\n2|Ice Items|ICE|ICE.IDX\n");
    const auto put = [&](const std::string& base, const Model& m) {
      const keywords::PairImages p = keywords::BuildPair(m);
      ix::WriteBytes(*dir / (base + ".KDX"), p.kdx);
      ix::WriteBytes(*dir / (base + ".KDT"), p.kdt);
    };
    put("FIRE", {{"ACID", {ref(1, 3)}}, {"FIRE", {ref(1, 4)}}});
    put("ICE", {{"COLD", {ref(2, 1)}}, {"FIRE", {ref(2, 2)}}});
    put("MITEMS", {{"OLD", {ref(1, 1)}}});
    return dir;
  };
  const auto data = [](const fs::path& dir) {
    auto files = ix::Snapshot(dir);
    files.erase("talmirko");
    return files;
  };
  std::vector<std::string> log;
  {
    const auto dir = fresh();
    log = TraceLog(*strace, dir->path(), {(*dir / "talmirko").string(), "I"}, "");
    ASSERT_NE(data(dir->path()), data(fresh()->path())) << "the traced run merges";
  }
  ASSERT_EQ(CountOf(log, "fsync"), 3);
  ASSERT_EQ(CountOf(log, "link"), 2);
  ASSERT_EQ(CountOf(log, "rename"), 2);
  for (const DurabilityFault& fault : DurabilityFaults("MITEMS.$DX", "MITEMS.$DT")) {
    SCOPED_TRACE(Describe(fault));
    const auto dir = fresh();
    const auto before = data(dir->path());
    const RunResult r =
        RunWithFault(*strace, dir->path(), {(*dir / "talmirko").string(), "I"}, fault, "");
    EXPECT_EQ(r.exit_code, 10) << Describe(r);
    EXPECT_NE(r.out.find("Unable to "), std::string::npos) << Describe(r);
    EXPECT_EQ(data(dir->path()), before);
  }
}

// ---- An index that changes under QUOMBA ------------------------------------

// The state letter of a process ('T' or 't' when stopped; '?' when it is
// gone, whose /proc file then fails to read).
char StateOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  const size_t paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size() ? '?' : stat[paren + 2];
}

// Whether process pid has a file open whose path ends in /name.
bool HasOpen(pid_t pid, const std::string& name) {
  std::error_code error;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const fs::path target = fs::read_symlink(fd.path(), error);
    if (!error && target.filename() == name) return true;
  }
  return false;
}

// The first child of process pid, 0 when it has none yet.
pid_t ChildOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  pid_t child = 0;
  in >> child;
  return child;
}

// Runs argv in dir under strace with the given injection of SIGSTOP; once
// the program is stopped with `held` open, calls change and lets it go on.
// Returns its exit code and output, or nullopt when it did not stop so.
std::optional<std::pair<int, std::string>> RunStoppedAndChanged(
    const std::string& strace, const fs::path& dir, const std::vector<std::string>& argv,
    const std::vector<std::string>& injection, const std::string& held,
    const std::function<void()>& change) {
  testing_support::SpawnRequest request;
  request.argv = {strace, "-f", "-qq", "-o", "/dev/null"};
  request.argv.insert(request.argv.end(), injection.begin(), injection.end());
  request.argv.push_back("--");
  request.argv.insert(request.argv.end(), argv.begin(), argv.end());
  request.env = testing_support::ChildEnvironment("", {});
  request.cwd = dir;
  testing_support::ScratchDir logs;
  const int out = ::open((logs / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int no_keys = ::open("/dev/null", O_RDONLY);
  request.stdin_fd = no_keys;
  request.stdout_fd = out;
  request.stderr_fd = out;
  std::string error;
  const pid_t tracer = testing_support::Spawn(request, &error);
  ::close(out);
  ::close(no_keys);
  if (tracer <= 0) return std::nullopt;
  // The tracer stops the program briefly at every system call too: only a
  // stop that lasts (20 looks, 5 ms apart) is the injected one. The stop at
  // the start of tracing has no file of the program open.
  pid_t program = 0;
  bool stopped = false;
  int still = 0;
  for (int i = 0; i < 2000 && !stopped; ++i) {
    program = ChildOf(tracer);
    const bool halted = program != 0 && (StateOf(program) == 't' || StateOf(program) == 'T') &&
                        HasOpen(program, held);
    still = halted ? still + 1 : 0;
    stopped = still >= 20;
    if (!stopped) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!stopped) {
    ::kill(tracer, SIGKILL);
    ::waitpid(tracer, nullptr, 0);
    return std::nullopt;
  }
  change();
  // The stop seen may still be the tracer's look at the signal, before the
  // stop itself: the program is woken until it ends.
  int status = 0;
  pid_t ended = 0;
  for (int i = 0; i < 2000 && ended == 0; ++i) {
    ::kill(program, SIGCONT);
    ended = ::waitpid(tracer, &status, WNOHANG);
    if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (ended == 0) {
    ::kill(tracer, SIGKILL);
    ::kill(program, SIGKILL);
    ::waitpid(tracer, &status, 0);
  }
  return std::make_pair(testing_support::DecodeWaitStatus(status),
                        testing_support::ReadFile(logs / "out"));
}

TEST(ChangedBetweenReads, AnIndexThatChangesBeforeQuombaReadsItAgainIsRefusedAndLeftWhole) {
  const auto strace = sweep::Strace();
  if (!strace) GTEST_SKIP() << "strace is not installed";
  if (kSanitizedPrograms) GTEST_SKIP() << "the sanitizers' own calls take the faults";
  const ix::Bytes plain = ix::MakeIndex(1000, 9);  // 62,000 bytes
  const ix::Bytes more = ix::MakeIndex(100, 10);
  struct Case {
    const char* name;
    ix::Bytes changed;
  };
  ix::Bytes grown_over = plain;  // 68,200 bytes: over the compressed form's limit
  grown_over.insert(grown_over.end(), more.begin(), more.end());
  ix::Bytes grown = plain;  // 62,620 bytes
  grown.insert(grown.end(), more.begin(), more.begin() + 10 * 62);
  const ix::Bytes shrunk(plain.begin(), plain.end() - 62 * 10);
  const Case cases[] = {{"grown past 65,535 bytes", grown_over},
                        {"grown by ten records", grown},
                        {"shrunk by ten records", shrunk}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::ScratchDir dir;
    ix::WriteBytes(dir / "DB.IDX", plain);
    const std::vector<std::string> quomba = {testing_support::BuiltProgram("quomba"), "DB"};
    // The program stops itself after its length check, at the probe's read
    // of bytes 51-54 (which read that is, a plain run tells), with the index
    // open; the index changes meanwhile.
    int reads = 0;
    int probe = 0;
    for (const std::string& line : TraceLog(*strace, dir.path(), quomba, "")) {
      if (CallOf(line) != "read") continue;
      ++reads;
      if (line.find(", 4)") != std::string::npos && line.ends_with("= 4")) {
        probe = reads;
        break;
      }
    }
    ASSERT_GT(probe, 0);
    ix::WriteBytes(dir / "DB.IDX", plain);
    const auto run =
        RunStoppedAndChanged(*strace, dir.path(), quomba,
                             {"-e", "inject=read:signal=SIGSTOP:when=" + std::to_string(probe)},
                             "DB.IDX", [&] { ix::WriteBytes(dir / "DB.IDX", c.changed); });
    ASSERT_TRUE(run.has_value()) << "the program did not stop at its probe";
    EXPECT_EQ(run->first, 8) << run->second;
    EXPECT_NE(run->second.find("The file changed while QUOMBA read it; it has been restored."),
              std::string::npos)
        << run->second;
    EXPECT_EQ(ix::Snapshot(dir.path()), (std::map<std::string, ix::Bytes>{{"DB.IDX", c.changed}}));
  }
}

// The browser checks the index's length, closes it and opens it again for
// its records: an index grown in between is a read error, never more topics.
TEST(ChangedBetweenReads, AnIndexThatGrowsBetweenTheBrowsersTwoOpensIsAReadError) {
  const auto strace = sweep::Strace();
  if (!strace) GTEST_SKIP() << "strace is not installed";
  if (kSanitizedPrograms) GTEST_SKIP() << "the sanitizers' own calls take the faults";
  Installation inst(kSpellsIni);
  inst.Index("MUSER", kTopics);
  inst.Put("MUSER", TwoTopics());
  const Pair before = inst.Get("MUSER");
  // Stopped after the first open's close, the database's lock held.
  const auto run = RunStoppedAndChanged(
      *strace, inst.dir(), inst.Argv("clean-spells", {"MUSER"}),
      {"-P", (inst / "MUSER.IDX").string(), "-e", "inject=close:signal=SIGSTOP:when=1"},
      ".MUSER.lock", [&] {
        inst.Index("MUSER", {{"Acid Arrow", 5}, {"Fire Ball", 7}, {"Ice Storm", 9}});
      });
  ASSERT_TRUE(run.has_value()) << "the program did not stop after its length check";
  EXPECT_EQ(run->first, 100) << run->second;
  EXPECT_NE(run->second.find("Runtime error 100"), std::string::npos) << run->second;
  EXPECT_EQ(inst.Get("MUSER"), before);
}

}  // namespace
}  // namespace clean_testing
