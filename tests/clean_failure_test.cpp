// The frequency browser's write-back when it cannot complete: the .KDT
// cannot be opened, the disk is full, a file call fails or the program is
// killed there; and the ordinary hostile user. The pair on disk is always
// one that whole write-backs left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/clean_support.h"
#include "tests/fault_sweep.h"
#include "tests/pty_harness.h"
#include "tests/support.h"

namespace clean_testing {
namespace {

namespace fs = std::filesystem;
using testing_support::Describe;
using testing_support::kSanitizedPrograms;
using testing_support::PtyProgram;
using testing_support::RunResult;
using testing_support::SmallDisk;
using FC = FrequencyCode;

const std::string kSpellsIni = "[SPELLS]\n1|Mage Spells|MAGE|muser|MUSER.IDX\n";

uint16_t Key(uint16_t topic) { return keywords::MakeTopicKey(1, topic); }

const std::vector<Topic> kTopics = {{"Acid Arrow", 5}, {"Fire Ball", 7}, {"Ice Storm", 9}};
Model ThreeTopics() {
  return {
      {"ACID", {Ref(1, 5, FC::kCommon, 3), Ref(1, 7, FC::kVeryRare, 5)}},
      {"ARROW", {Ref(1, 5, FC::kRare, 3)}},
      {"COLD", {Ref(1, 9, FC::kRare)}},
      {"FIRE", {Ref(1, 7, FC::kUncommon, 5), Ref(1, 9, FC::kCommon)}},
  };
}

TEST(CleanWriteBack, AKdtThatCannotBeOpenedShowsTheBoxAndTheNextTopicFollows) {
  Installation inst(kSpellsIni);
  inst.Index("MUSER", kTopics);
  inst.Put("MUSER", ThreeTopics());
  const Pair before = inst.Get("MUSER");
  PtyProgram p;
  inst.Start(p, "clean-spells", {"MUSER"});
  ASSERT_TRUE(p.WaitForText("Acid Arrow")) << p.Dump();
  // Read-only from here: an open for reading and writing fails.
  fs::permissions(inst / "MUSER.KDT", fs::perms::owner_read);
  SendKeys(p, {'v', kF10});
  ASSERT_TRUE(WaitForBox(p, "cannot be located.")) << p.Dump();
  EXPECT_TRUE(p.ScreenContains("The Key file :")) << p.Dump();
  EXPECT_TRUE(p.ScreenContains("MUSER.KDT")) << p.Dump();
  fs::permissions(inst / "MUSER.KDT", fs::perms::owner_read | fs::perms::owner_write);
  SendKeys(p, {' '});
  ASSERT_TRUE(p.WaitForText("Fire Ball")) << p.Dump();
  // The next topic reads the pair as it was.
  ASSERT_TRUE(p.WaitFor([&] { return p.RowText(2).find("acid v") != std::string::npos; }))
      << p.Dump();
  SendKeys(p, {kF9});
  const auto code = p.WaitExit();
  ASSERT_TRUE(code.has_value()) << p.Dump();
  EXPECT_EQ(*code, 43);
  EXPECT_EQ(inst.Get("MUSER"), before);
  EXPECT_EQ(inst.Files(),
            (std::vector<std::string>{"MUSER.IDX", "MUSER.KDT", "MUSER.KDX", "ZARN.INI"}));
}

// A pair whose .KDT takes six pages: 6,000 references of one keyword.
Model BigTopics() {
  Model m = ThreeTopics();
  for (int i = 0; i < 6000; ++i) m[2].refs.push_back(Ref(1, static_cast<uint16_t>(100 + i % 900)));
  return m;
}

TEST(CleanWriteBack, AFullDiskLeavesTheOldPairWholeAndTheProgramGoesOn) {
  // The installation itself is the small disk: the write-back's files go
  // beside the pair.
  Installation inst(kSpellsIni);
  const Model m = BigTopics();
  SmallDisk disk(inst.dir());
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (" << disk.error() << ")";
  // The mount hides what the installation wrote: again on the small disk.
  for (const char* program : {"clean-spells", "clean-monsters"}) {
    fs::create_symlink(testing_support::BuiltProgram(program), inst / program);
  }
  testing_support::WriteFile(inst / "ZARN.INI", kSpellsIni);
  inst.Index("MUSER", kTopics);
  inst.Put("MUSER", m);
  const Pair before = inst.Get("MUSER");
  ASSERT_GT(before.kdt.size(), 5u * 4096);
  ASSERT_TRUE(disk.LeaveFree(2));

  // v and F10 in the first topic; the box; F10 in the second, the box; F9.
  const RunResult r =
      inst.Run("clean-spells", {"MUSER"}, StdinBytes({'v', kF10, ' ', kF10, ' ', kF9}));
  EXPECT_EQ(r.exit_code, 43) << Describe(r);
  // One box per topic, naming the file that did not fit.
  const std::string box = "The Key file :\nMUSER.KDT\n";
  const size_t first = r.out.find(box);
  EXPECT_NE(first, std::string::npos) << Describe(r);
  EXPECT_NE(r.out.find(box, first + 1), std::string::npos) << Describe(r);
  EXPECT_EQ(inst.Get("MUSER"), before);
  std::vector<std::string> files = inst.Files();
  std::erase(files, "FILLER.DAT");
  EXPECT_EQ(files, (std::vector<std::string>{"MUSER.IDX", "MUSER.KDT", "MUSER.KDX", "ZARN.INI"}));

  // With room again the same keys write the first topic.
  fs::remove(inst / "FILLER.DAT");
  const RunResult again = inst.Run("clean-spells", {"MUSER"}, StdinBytes({'v', kF10, kF9}));
  EXPECT_EQ(again.exit_code, 0) << Describe(again);
  EXPECT_EQ(inst.Get("MUSER"), Serialize(AfterTopicAll(m, Key(5), FC::kVeryRare)));
}

// The keys of a run that rates and writes all three topics, and the pairs a
// run leaves after each topic's write-back.
const std::vector<KeyTok> kAllThree = {'v', kF10, 'u', kF10, 'r', kF10};
Model RateAllThree(Model m) {
  m = AfterTopicAll(std::move(m), Key(5), FC::kVeryRare);
  m = AfterTopicAll(std::move(m), Key(7), FC::kUncommon);
  return AfterTopicAll(std::move(m), Key(9), FC::kRare);
}
std::vector<Pair> WrittenStates() {
  Model m = ThreeTopics();
  std::vector<Pair> states = {Serialize(m)};
  m = AfterTopicAll(std::move(m), Key(5), FC::kVeryRare);
  states.push_back(Serialize(m));
  m = AfterTopicAll(std::move(m), Key(7), FC::kUncommon);
  states.push_back(Serialize(m));
  m = AfterTopicAll(std::move(m), Key(9), FC::kRare);
  states.push_back(Serialize(m));
  return states;
}

void PutThreeTopics(const Installation& inst) {
  inst.Index("MUSER", kTopics);
  inst.Put("MUSER", ThreeTopics());
}

// The calls that open, read, write, flush, link, rename, remove and close
// the program's files (the name lookups before them are the file layer's
// own sweep's).
const std::set<std::string> kFileCalls = {"openat", "read", "write",  "close",
                                          "fsync",  "link", "rename", "unlink"};

// Every such call of the program, in a run that rates and
// writes all three topics, fails in turn (EIO, ENOSPC where a full disk can
// answer) or kills the program there. Whatever happened, the next run finds
// a sound pair (it recovers an interrupted replacement before it opens the
// pair), after a kill one that a write-back left whole, no file of the
// replacement left over; and a run after that rates all three topics from
// there.
void SweepWriteBacks(const testing_support::sweep::StandingFaults& standing) {
  namespace sweep = testing_support::sweep;
  const auto strace = sweep::Strace();
  if (!strace) GTEST_SKIP() << "strace is not installed";
  if (kSanitizedPrograms) {
    GTEST_SKIP() << "the sanitizers' own calls take the faults; the normal build runs this";
  }
  const std::string keys = StdinBytes(kAllThree);
  // The calls of the start and the first topic's list, which a run that
  // stops there makes too, are left out.
  std::map<std::string, int> start, calls;
  {
    Installation inst(kSpellsIni);
    PutThreeTopics(inst);
    const std::vector<std::string> argv = inst.Argv("clean-spells", {"MUSER"});
    start = sweep::CountCalls(*strace, inst.dir(), argv, StdinBytes({kF9}), standing);
    calls = sweep::CountCalls(*strace, inst.dir(), argv, keys, standing);
    // Also where hard links are refused, the counting run writes every topic.
    ASSERT_EQ(inst.Get("MUSER"), WrittenStates().back()) << "the counting run rates all three";
  }
  std::erase_if(calls, [&](const auto& c) {
    // A call that fails throughout takes no other fault.
    return kFileCalls.count(c.first) == 0 || (!standing.empty() && c.first == "link");
  });
  ASSERT_GE(calls["rename"], 6) << "two renames for each topic's write-back";
  std::vector<sweep::Fault> faults = sweep::AllFaults(calls);
  std::erase_if(faults, [&](const sweep::Fault& f) { return f.n <= start[f.call]; });
  const std::vector<Pair> states = WrittenStates();

  const std::vector<std::string> failures =
      sweep::RunAll(faults, [&](const sweep::Fault& fault) -> std::string {
        Installation inst(kSpellsIni);
        PutThreeTopics(inst);
        const RunResult faulted = sweep::RunTraced(
            *strace, inst.dir(), inst.Argv("clean-spells", {"MUSER"}), &fault, keys, standing);
        if (faulted.exit_code == 0 && fault.kind == "SIGKILL") {
          return inst.Get("MUSER") == states.back() ? "" : "a full run left another pair";
        }
        const RunResult look = inst.Run("clean-spells", {"MUSER"}, StdinBytes({kF9}));
        if (look.exit_code != 0) return "the next run: " + Describe(look);
        const Pair found = inst.Get("MUSER");
        const std::vector<std::string> problems = Problems(found);
        if (!problems.empty()) return "unsound pair: " + problems.front();
        if (fault.kind == "SIGKILL" &&
            std::find(states.begin(), states.end(), found) == states.end()) {
          return "the pair is none that a write-back left";
        }
        if (inst.Files() !=
            std::vector<std::string>{"MUSER.IDX", "MUSER.KDT", "MUSER.KDX", "ZARN.INI"}) {
          return "files left over";
        }
        const RunResult again = inst.Run("clean-spells", {"MUSER"}, keys);
        if (again.exit_code != 0) return "the run after: " + Describe(again);
        if (inst.Get("MUSER") != Serialize(RateAllThree(Parse(found)))) {
          return "the run after did not rate the pair it found";
        }
        return "";
      });
  EXPECT_EQ(failures, std::vector<std::string>{}) << faults.size() << " faults";
}

TEST(CleanWriteBack, EveryFileCallFailingOrKilledLeavesAWholePairAndTheNextRunGoesOn) {
  SweepWriteBacks({});
}

// On a file system without hard links (link refused throughout) every
// write-back keeps the old pair by renames, with the same guarantee.
TEST(CleanWriteBack, WithoutHardLinksEveryFaultStillLeavesAWholePair) {
  SweepWriteBacks(testing_support::sweep::kNoHardLinks);
}

// The ordinary hostile user.
TEST(CleanHostileUser, ASignalDuringTheListLeavesThePairAndGivesTheTerminalBack) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    Installation inst(kSpellsIni);
    inst.Index("MUSER", kTopics);
    inst.Put("MUSER", ThreeTopics());
    PtyProgram p;
    inst.Start(p, "clean-spells", {"MUSER"});
    // The first topic written, the second's list up and rated.
    ASSERT_TRUE(RunSteps(p, {{"Acid Arrow", {'v', kF10}}, {"Fire Ball", {'u'}}}));
    ASSERT_TRUE(WaitForList(p, "Fire Ball")) << p.Dump();
    ASSERT_TRUE(p.WaitFor([&] { return p.RowText(2).find("acid u") != std::string::npos; }))
        << p.Dump();
    p.Signal(sig);
    const auto code = p.WaitExit();
    ASSERT_TRUE(code.has_value()) << p.Dump();
    EXPECT_EQ(*code, 128 + sig);
    EXPECT_FALSE(p.AltScreen());
    EXPECT_TRUE(p.CursorVisible());
    EXPECT_EQ(inst.Get("MUSER"), Serialize(AfterTopicAll(ThreeTopics(), Key(5), FC::kVeryRare)));
    EXPECT_EQ(inst.Files(),
              (std::vector<std::string>{"MUSER.IDX", "MUSER.KDT", "MUSER.KDX", "ZARN.INI"}));
  }
}

TEST(CleanHostileUser, APairFileInTwoLetterCasesIsNeitherReadNorWritten) {
  Installation inst(kSpellsIni);
  inst.Index("MUSER", {{"Acid Arrow", 5}});
  inst.Put("MUSER", ThreeTopics());
  const Pair before = inst.Get("MUSER");
  testing_support::WriteFile(inst / "muser.kdx", before.kdx);
  // Spaces answer the boxes (an empty list takes them without effect).
  const RunResult r = inst.Run("clean-spells", {"MUSER"},
                               StdinBytes({' ', ' ', ' ', ' ', 'v', kF10, ' ', ' ', ' '}));
  EXPECT_EQ(r.exit_code, 43) << Describe(r);
  EXPECT_NE(r.out.find("The Key file :\n"), std::string::npos) << Describe(r);
  EXPECT_EQ(inst.Get("MUSER"), before);
  EXPECT_EQ(testing_support::ReadFile(inst / "muser.kdx"), before.kdx);
  EXPECT_EQ(inst.Files(), (std::vector<std::string>{"MUSER.IDX", "MUSER.KDT", "MUSER.KDX",
                                                    "ZARN.INI", "muser.kdx"}));
}

TEST(CleanHostileUser, ALinkInPlaceOfTheKdtIsReplacedAndWhatItPointsAtIsLeft) {
  Installation inst(kSpellsIni);
  inst.Index("MUSER", {{"Acid Arrow", 5}});
  inst.Put("MUSER", ThreeTopics());
  testing_support::ScratchDir elsewhere;
  fs::rename(inst / "MUSER.KDT", elsewhere / "target.kdt");
  fs::create_symlink(elsewhere / "target.kdt", inst / "MUSER.KDT");
  const std::string target_before = testing_support::ReadFile(elsewhere / "target.kdt");
  const RunResult r = inst.Run("clean-spells", {"MUSER"}, StdinBytes({'r', kF10}));
  EXPECT_EQ(r.exit_code, 0) << Describe(r);
  EXPECT_EQ(testing_support::ReadFile(elsewhere / "target.kdt"), target_before);
  EXPECT_FALSE(fs::is_symlink(inst / "MUSER.KDT"));
  EXPECT_EQ(inst.Get("MUSER"), Serialize(AfterTopicAll(ThreeTopics(), Key(5), FC::kRare)));
}

// The spell browser on MUSER in an 80 x 24 terminal.
bool StartInEightyByTwentyFour(Installation& inst, PtyProgram& p) {
  testing_support::PtyOptions o;
  o.argv = inst.Argv("clean-spells", {"MUSER"});
  o.cwd = inst.dir();
  o.rows = 24;
  return p.Start(o);
}

TEST(CleanHostileUser, TheTooSmallMessageSaysHowToQuitAndCtrlCQuits) {
  Installation inst(kSpellsIni);
  PutThreeTopics(inst);
  const auto before = inst.Get("MUSER");
  PtyProgram p;
  ASSERT_TRUE(StartInEightyByTwentyFour(inst, p)) << p.Error();
  ASSERT_TRUE(p.WaitForText("Ctrl-C quits the program.")) << p.Dump();
  EXPECT_EQ(p.RowText(1), "This program needs a terminal of at least 80 x 25.") << p.Dump();
  EXPECT_EQ(p.RowText(2), "This one has 80 x 24: please enlarge it.") << p.Dump();
  ASSERT_TRUE(p.WaitQuiet());
  p.SendText("\x03");
  EXPECT_EQ(p.WaitExit(), 128 + SIGINT) << p.Dump();
  EXPECT_FALSE(p.AltScreen());
  EXPECT_TRUE(p.CursorVisible());
  EXPECT_TRUE(testing_support::SameModes(*p.Modes(), p.StartModes()));
  EXPECT_EQ(inst.Get("MUSER"), before);
}

TEST(CleanHostileUser, An80By24TerminalGetsAMessageUntilItIsEnlarged) {
  Installation inst(kSpellsIni);
  PutThreeTopics(inst);
  PtyProgram p;
  ASSERT_TRUE(StartInEightyByTwentyFour(inst, p)) << p.Error();
  ASSERT_TRUE(p.WaitForText("80 x 25")) << p.Dump();
  EXPECT_FALSE(p.ScreenContains("Acid Arrow"));
  p.Resize(80, 25);
  ASSERT_TRUE(WaitForList(p, "Acid Arrow")) << p.Dump();
  SendKeys(p, {'v', kF10, kF9});
  const auto code = p.WaitExit();
  ASSERT_TRUE(code.has_value()) << p.Dump();
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(inst.Get("MUSER"), Serialize(AfterTopicAll(ThreeTopics(), Key(5), FC::kVeryRare)));
}

TEST(CleanHostileUser, StandardOutputOnAFullDeviceIsRuntimeError101) {
  // Without a terminal the usage text and a box's lines go to standard
  // output; on a full device the write fails and the program says so.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool pair_missing;
  };
  for (const Case& c : {Case{"usage", {}, false}, Case{"a box", {"MUSER"}, true}}) {
    SCOPED_TRACE(c.name);
    Installation inst(kSpellsIni);
    PutThreeTopics(inst);
    if (c.pair_missing) fs::remove(inst / "MUSER.KDX");
    const int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    int keys[2];
    ASSERT_EQ(::pipe(keys), 0);
    ASSERT_EQ(::write(keys[1], "    ", 4), 4);
    ::close(keys[1]);
    testing_support::ScratchDir logs;
    const int err = ::open((logs / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    testing_support::SpawnRequest request;
    request.argv = inst.Argv("clean-spells", c.args);
    request.env = testing_support::ChildEnvironment("xterm-256color", {});
    request.cwd = inst.dir();
    request.stdin_fd = keys[0];
    request.stdout_fd = full;
    request.stderr_fd = err;
    std::string error;
    const pid_t pid = testing_support::Spawn(request, &error);
    ::close(keys[0]);
    ::close(full);
    ::close(err);
    ASSERT_GT(pid, 0) << error;
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_EQ(testing_support::DecodeWaitStatus(status), 101);
    EXPECT_NE(testing_support::ReadFile(logs / "err").find("Runtime error 101"), std::string::npos)
        << testing_support::ReadFile(logs / "err");
    EXPECT_EQ(testing_support::ReadFile(inst / "MUSER.KDT"), Serialize(ThreeTopics()).kdt);
    EXPECT_EQ(fs::exists(inst / "MUSER.KDX"), !c.pair_missing);
  }
}

}  // namespace
}  // namespace clean_testing
