// GLOMMERT as a user runs it: on the sample installation, on damaged
// databases, repairing a pair (which the browser then rates), under a kill
// at every step of a repair, beside a program that holds the database, and
// from the menu's Statistics action.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "keywords/keyword_files.h"
#include "platform/database_lock.h"
#include "tests/clean_support.h"
#include "tests/fault_sweep.h"
#include "tests/pty_harness.h"
#include "tests/support.h"
#include "tools/sample_install.h"

namespace {

namespace fs = std::filesystem;
using clean_testing::Installation;
using clean_testing::Model;
using clean_testing::Pair;
using clean_testing::Ref;
using testing_support::BuiltProgram;
using testing_support::Describe;
using testing_support::kSanitizedPrograms;
using testing_support::ReadFile;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::RunWithoutTerminal;
using testing_support::ScratchDir;
using testing_support::WriteFile;
using FC = keywords::FrequencyCode;

RunResult Glommert(const fs::path& dir, const std::vector<std::string>& args) {
  RunOptions o;
  o.argv = {BuiltProgram("glommert")};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.cwd = dir.string();
  o.deadline = std::chrono::seconds(60);
  return RunWithoutTerminal(o);
}

bool Has(const RunResult& r, std::string_view text) {
  return r.out.find(text) != std::string::npos;
}

TEST(GlommertOnTheSample, EveryDatabaseIsSoundAndShowsItsStatistics) {
  ScratchDir dir;
  ASSERT_EQ(tools::WriteSampleInstallation(dir.path(), tools::kDefaultSampleSeed, true), "");
  for (const tools::SampleDatabase& db : tools::SampleDatabases()) {
    SCOPED_TRACE(db.base);
    const RunResult r = Glommert(dir.path(), {db.base});
    EXPECT_EQ(r.exit_code, 0) << Describe(r);
    EXPECT_TRUE(Has(r, "Check: sound.")) << r.out;
    EXPECT_TRUE(Has(r, db.title)) << r.out;
    EXPECT_TRUE(Has(r, "Index: plain, QUOMBA would make it ")) << r.out;
    EXPECT_TRUE(Has(r, " topics, topic numbers 0 to ")) << r.out;
    EXPECT_TRUE(Has(r, "Keywords: " + std::to_string(db.keywords) + " of 255")) << r.out;
    EXPECT_TRUE(Has(r, "  c common ")) << r.out;
    EXPECT_TRUE(Has(r, "  references to topics the index does not have: 0\n")) << r.out;
    EXPECT_TRUE(Has(r, "\n  " + db.base + ".BLT ")) << r.out;
    EXPECT_TRUE(Has(r, "\n  " + db.base + ".toml ")) << r.out;
  }
}

TEST(GlommertOnTheSample, AllFindsTheMergedPairsStaleUntilTheMergerRuns) {
  ScratchDir dir;
  ASSERT_EQ(tools::WriteSampleInstallation(dir.path(), tools::kDefaultSampleSeed, true), "");
  RunResult r = Glommert(dir.path(), {"--all"});
  EXPECT_EQ(r.exit_code, 26) << Describe(r);
  EXPECT_TRUE(Has(r, "stale: not merged yet")) << r.out;
  // The merger reads ZARN.INI from the folder of the program as started.
  fs::create_symlink(BuiltProgram("talmirko"), dir / "talmirko");
  for (const char* cls : {"S", "M", "I"}) {
    RunOptions o;
    o.argv = {(dir / "talmirko").string(), cls};
    o.cwd = dir.path().string();
    o.stdin_kind = testing_support::StdinKind::kPipe;
    o.stdin_bytes = std::string(10, ' ');
    ASSERT_EQ(RunWithoutTerminal(o).exit_code, 0);
  }
  r = Glommert(dir.path(), {"--all"});
  EXPECT_EQ(r.exit_code, 0) << Describe(r);
  EXPECT_TRUE(Has(r, "All sound.")) << r.out;
  // A rating changed in a database after the merge: its merged pair is stale.
  std::string kdt = ReadFile(dir / "MUSER.KDT");
  kdt[3] = static_cast<char>(kdt[3] ^ 0x10);
  WriteFile(dir / "MUSER.KDT", kdt);
  r = Glommert(dir.path(), {"--all"});
  EXPECT_EQ(r.exit_code, 26) << Describe(r);
  EXPECT_TRUE(Has(r, "Merged pair MERGED.KDX / MERGED.KDT of [SPELLS]\n  Check: sound.\n  stale:"))
      << r.out;
}

const std::string kSpellsIni = "[SPELLS]\n3|Mage Spells|MAGE|muser|MUSER.IDX\n";
const std::vector<clean_testing::Topic> kTopics = {{"Acid Arrow", 5}, {"Fire Ball", 7}};

Model TwoTopics() {
  return {
      {"ACID", {Ref(3, 5, FC::kCommon, 2), Ref(3, 7, FC::kRare, 4)}},
      {"ARROW", {Ref(3, 5, FC::kUncommon, 2)}},
      {"FIRE", {Ref(3, 7, FC::kVeryRare, 4)}},
  };
}

// The pair of TwoTopics with its runs stored in reverse: FIRE's reference,
// then ARROW's, then ACID's two, each record pointing at its run.
Pair RunsOutOfOrder() {
  const Pair sound = clean_testing::Serialize(TwoTopics());
  const auto at = [&](size_t r) { return sound.kdt.substr((r - 1) * 4, 4); };
  Pair damaged = sound;
  damaged.kdt = at(4) + at(3) + at(1) + at(2);
  auto set_first = [&](size_t k, uint16_t first) {
    damaged.kdx[(k - 1) * 57 + 53] = static_cast<char>(first);
    damaged.kdx[(k - 1) * 57 + 54] = 0;
  };
  set_first(1, 3);
  set_first(2, 2);
  set_first(3, 1);
  return damaged;
}

Installation TwoTopicInstallation(const Pair& pair) {
  Installation inst(kSpellsIni);
  inst.Index("MUSER", kTopics);
  inst.PutPair("MUSER", pair);
  return inst;
}

// One damaged file per kind: the problem named with its record, the code.
TEST(GlommertOnDamage, NamesTheProblemWithItsRecordAndEndsWith21) {
  const struct {
    const char* name;
    std::function<void(const Installation&)> damage;
    int code;
    const char* line;
    const char* absent = nullptr;  // a line that must not be given
  } kCases[] = {
      {"runs out of order", [](const Installation& i) { i.PutPair("MUSER", RunsOutOfOrder()); }, 21,
       "  MUSER.KDX: keyword 1 \"ACID\" starts its run at reference 3, expected 1"},
      {"a topic name too long",
       [](const Installation& i) {
         std::string idx = ReadFile(i / "MUSER.IDX");
         idx[62] = 60;
         WriteFile(i / "MUSER.IDX", idx);
       },
       21, "  MUSER.IDX: record 2 has a TopicName length of 60, more than 50"},
      {"a compressed index cut short",
       [](const Installation& i) {
         RunOptions o;
         o.argv = {BuiltProgram("quomba"), "MUSER"};
         o.cwd = i.dir().string();
         RunWithoutTerminal(o);
         std::string idx = ReadFile(i / "MUSER.IDX");
         WriteFile(i / "MUSER.IDX", idx.substr(0, idx.size() - 4));
       },
       21, "  MUSER.IDX: the compressed stream decodes to "},
      {"a missing .KDT", [](const Installation& i) { fs::remove(i / "MUSER.KDT"); }, 22,
       "  MUSER.KDT: missing"},
      {"a wrong KeywordNumber, said once",
       [](const Installation& i) {
         std::string kdx = ReadFile(i / "MUSER.KDX");
         kdx[57 + 51] = 9;
         WriteFile(i / "MUSER.KDX", kdx);
       },
       21, "Check: 1 problem:\n  MUSER.KDX: keyword 2 \"ARROW\" has KeywordNumber 9, expected 2\n",
       "lies in the run"},
      // What the pair routine's recovery will not touch keeps every program
      // from the database: a link under the name of the new .KDT.
      {"a link named as the new .KDT beside a whole pair",
       [](const Installation& i) { fs::create_symlink("MUSER.KDT", i / "MUSER.$DT"); }, 22,
       "Check: 1 problem:\n  MUSER.$DT is a symbolic link where the pair routine writes the new "
       "MUSER.KDT: the recovery every program runs before it opens MUSER leaves it alone",
       "cannot be put right"},
      {"a case twin of the index",
       [](const Installation& i) { fs::copy_file(i / "MUSER.IDX", i / "muser.idx"); }, 22,
       "  MUSER.IDX: one DOS name held by 2 files (MUSER.IDX, muser.idx): every program refuses "
       "it",
       "the index file is missing"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Installation inst = TwoTopicInstallation(clean_testing::Serialize(TwoTopics()));
    c.damage(inst);
    const RunResult r = Glommert(inst.dir(), {"muser"});
    EXPECT_EQ(r.exit_code, c.code) << Describe(r);
    EXPECT_TRUE(Has(r, c.line)) << r.out;
    EXPECT_FALSE(c.absent != nullptr && Has(r, c.absent)) << r.out;
    EXPECT_TRUE(Has(r, "[SPELLS] number 3: \"Mage Spells\"")) << r.out;
  }
}

// A temporary left by a program that was stopped: listed, no harm to the
// database, and removed by the repair, which holds the database alone.
TEST(GlommertOnDamage, AStrayTemporaryIsListedAndTheRepairRemovesIt) {
  const Installation inst = TwoTopicInstallation(clean_testing::Serialize(TwoTopics()));
  WriteFile(inst / "MUSER.#DX", "half an index");
  RunResult r = Glommert(inst.dir(), {"MUSER"});
  EXPECT_EQ(r.exit_code, 0) << Describe(r);
  EXPECT_TRUE(Has(r,
                  "note: MUSER.#DX: a temporary file of a program that was stopped while it "
                  "wrote MUSER.IDX"))
      << r.out;
  EXPECT_TRUE(fs::exists(inst / "MUSER.#DX"));
  r = Glommert(inst.dir(), {"--repair", "MUSER"});
  EXPECT_EQ(r.exit_code, 0) << Describe(r);
  EXPECT_TRUE(Has(r, "Removed the stray temporary file MUSER.#DX.\n")) << r.out;
  EXPECT_FALSE(fs::exists(inst / "MUSER.#DX"));
  // A link in the new .KDT's place: the repair changes nothing either.
  fs::create_symlink("MUSER.KDT", inst / "MUSER.$DT");
  r = Glommert(inst.dir(), {"--repair", "MUSER"});
  EXPECT_EQ(r.exit_code, 22) << Describe(r);
  EXPECT_TRUE(Has(r, "until that is put right. Nothing was changed.")) << r.out;
  EXPECT_TRUE(fs::is_symlink(inst / "MUSER.$DT"));
}

TEST(GlommertUsage, WrongArgumentsShowTheSyntaxWith20) {
  ScratchDir dir;
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{}, {"A", "B"}, {"--repair"}, {"-x"}}) {
    const RunResult r = Glommert(dir.path(), args);
    EXPECT_EQ(r.exit_code, 20) << Describe(r);
    EXPECT_TRUE(Has(r, "Syntax:   GLOMMERT <database name>")) << r.out;
  }
}

TEST(GlommertRepair, PutsRunsOutOfOrderRightAndTheBrowserThenRatesThePair) {
  const Installation inst = TwoTopicInstallation(RunsOutOfOrder());
  // The browser refuses the damaged pair and points to the repair.
  RunResult browse = inst.Run("clean-spells", {"MUSER"}, std::string(20, ' '));
  EXPECT_NE(browse.out.find("is damaged and cannot be used."), std::string::npos)
      << Describe(browse);
  EXPECT_NE(browse.err.find("glommert --repair MUSER"), std::string::npos) << Describe(browse);

  const RunResult r = Glommert(inst.dir(), {"--repair", "MUSER"});
  EXPECT_EQ(r.exit_code, 0) << Describe(r);
  EXPECT_TRUE(Has(r, "keyword 1 \"ACID\": run 3+2 (KeywordNumber 1) rebuilt as 1+2")) << r.out;
  EXPECT_EQ(inst.Get("MUSER"), clean_testing::Serialize(TwoTopics()));
  EXPECT_EQ(ReadFile(inst / "MUSER.KDX.BAK"), RunsOutOfOrder().kdx);
  EXPECT_EQ(ReadFile(inst / "MUSER.KDT.BAK"), RunsOutOfOrder().kdt);
  EXPECT_EQ(Glommert(inst.dir(), {"MUSER"}).exit_code, 0);
  EXPECT_EQ(Glommert(inst.dir(), {"--repair", "MUSER"}).exit_code, 0);

  // The browser now rates the first topic very rare and stops in the second.
  const std::vector<clean_testing::Step> steps = {{"Acid Arrow", {'v', clean_testing::kF10}},
                                                  {"Fire Ball", {clean_testing::kF9}}};
  browse = inst.Run("clean-spells", {"MUSER"}, clean_testing::AllKeys(steps));
  EXPECT_EQ(browse.exit_code, 0) << Describe(browse);
  EXPECT_EQ(inst.Get("MUSER"), clean_testing::Serialize(clean_testing::AfterTopicAll(
                                   TwoTopics(), keywords::MakeTopicKey(3, 5), FC::kVeryRare)));
}

TEST(GlommertRepair, ChangesNothingWhereAGuessWouldBeNeeded) {
  Pair damaged = RunsOutOfOrder();
  damaged.kdt[2] = 2;  // FIRE's reference, in FIRE's run, now names ARROW
  const Installation inst = TwoTopicInstallation(damaged);
  const RunResult r = Glommert(inst.dir(), {"--repair", "MUSER"});
  EXPECT_EQ(r.exit_code, 24) << Describe(r);
  EXPECT_TRUE(Has(r, "reference 1 names keyword 2 but lies in the run of keyword 3")) << r.out;
  EXPECT_TRUE(Has(r, "Nothing was changed.")) << r.out;
  EXPECT_EQ(inst.Get("MUSER"), damaged);
  EXPECT_FALSE(fs::exists(inst / "MUSER.KDX.BAK"));
}

TEST(GlommertLocks, ADatabaseHeldByAnotherProgramIsInUse) {
  const Installation inst = TwoTopicInstallation(RunsOutOfOrder());
  const Pair before = inst.Get("MUSER");
  platform::DatabaseLock shared;
  ASSERT_EQ(shared.Take((inst / "MUSER").string(), platform::LockMode::kShared), 0);
  // Readers share the lock; the repair needs it alone.
  EXPECT_EQ(Glommert(inst.dir(), {"MUSER"}).exit_code, 21);
  RunResult r = Glommert(inst.dir(), {"--repair", "MUSER"});
  EXPECT_EQ(r.exit_code, 75) << Describe(r);
  EXPECT_TRUE(Has(r, "The database MUSER is in use by process ")) << r.out;
  EXPECT_EQ(inst.Get("MUSER"), before);
  platform::DatabaseLock exclusive;
  shared.Release();
  ASSERT_EQ(exclusive.Take((inst / "MUSER").string(), platform::LockMode::kExclusive), 0);
  r = Glommert(inst.dir(), {"MUSER"});
  EXPECT_EQ(r.exit_code, 75) << Describe(r);
}

// Each file call of a repair failing, or the process killed there: the old
// pair or the repaired one, never another, and the repair can be run again.
TEST(GlommertRepair, EveryFileCallFailingOrKilledLeavesTheOldPairOrTheRepairedOne) {
  namespace sweep = testing_support::sweep;
  const auto strace = sweep::Strace();
  if (!strace) GTEST_SKIP() << "strace is not installed";
  if (kSanitizedPrograms) {
    GTEST_SKIP() << "the sanitizers' own calls take the faults; the normal build runs this";
  }
  const std::set<std::string> kFileCalls = {"openat", "read", "write",  "close",
                                            "fsync",  "link", "rename", "unlink"};
  const Pair old_pair = RunsOutOfOrder();
  const Pair repaired = clean_testing::Serialize(TwoTopics());
  const std::vector<std::string> argv = {BuiltProgram("glommert"), "--repair", "MUSER"};
  // The calls of the start (the program's check of its own file), which a
  // usage run makes too, are left out.
  std::map<std::string, int> start, calls;
  {
    const Installation inst = TwoTopicInstallation(old_pair);
    start = sweep::CountCalls(*strace, inst.dir(), {BuiltProgram("glommert")});
    calls = sweep::CountCalls(*strace, inst.dir(), argv);
    ASSERT_EQ(inst.Get("MUSER"), repaired);
  }
  std::erase_if(calls, [&](const auto& c) { return kFileCalls.count(c.first) == 0; });
  ASSERT_GE(calls["rename"], 3);
  std::vector<sweep::Fault> faults = sweep::AllFaults(calls);
  std::erase_if(faults, [&](const sweep::Fault& f) { return f.n <= start[f.call]; });
  const std::vector<std::string> failures =
      sweep::RunAll(faults, [&](const sweep::Fault& fault) -> std::string {
        const Installation inst = TwoTopicInstallation(old_pair);
        const RunResult faulted = sweep::RunTraced(*strace, inst.dir(), argv, &fault);
        // The next program that opens the pair finishes or undoes the
        // replacement first: the check does.
        const RunResult look = Glommert(inst.dir(), {"MUSER"});
        const Pair found = inst.Get("MUSER");
        if (found != old_pair && found != repaired) return "another pair: " + Describe(look);
        if (faulted.exit_code == 0 && fault.kind != "SIGKILL" && found != repaired) {
          return "exit code 0 but the old pair";
        }
        const RunResult again = Glommert(inst.dir(), {"--repair", "MUSER"});
        if (again.exit_code != 0 || inst.Get("MUSER") != repaired) {
          return "the repair after: " + Describe(again);
        }
        return "";
      });
  EXPECT_EQ(failures, std::vector<std::string>{}) << faults.size() << " faults";
}

// The menu's Statistics on two selected databases of the sample: their
// indexes uncompressed, each database's statistics with the key pause after
// it, the indexes compressed again.
TEST(MenuStatistics, ShowsEachSelectedDatabaseWithAPauseAndCompressesAfter) {
  ScratchDir dir;
  ASSERT_EQ(tools::WriteSampleInstallation(dir.path(), tools::kDefaultSampleSeed, true), "");
  for (const char* t : {"toolmenu", "quomba", "dequomba", "glommert"}) {
    fs::create_symlink(BuiltProgram(t), dir / t);
  }
  // MUSER starts compressed: the menu uncompresses it for GLOMMERT.
  RunOptions o;
  o.argv = {(dir / "quomba").string(), "MUSER"};
  o.cwd = dir.path().string();
  ASSERT_EQ(RunWithoutTerminal(o).exit_code, 0);
  ASSERT_EQ(ReadFile(dir / "MUSER.IDX")[0], 6);
  testing_support::PtyProgram p;
  testing_support::PtyOptions po;
  po.argv = {(dir / "toolmenu").string()};
  po.cwd = dir.path().string();
  ASSERT_TRUE(p.Start(po)) << p.Error();
  auto main_screen = [&] {
    return p.WaitFor([&] { return p.AltScreen() && p.ScreenContains("Enter - Execute:"); }) &&
           p.WaitQuiet();
  };
  ASSERT_TRUE(main_screen()) << p.Dump();
  p.SendText(" ");  // MUSER, the first line
  p.SendKey(testing_support::Key::kDown);
  p.SendText(" o6");  // CLERIC, then Statistics
  p.SendKey(testing_support::Key::kEnter);
  const std::string kPause = "Press Any Key To Continue ...";
  auto pauses = [&] {
    size_t n = 0;
    const std::string& out = p.RawOutput();
    for (size_t at = out.find(kPause); at != std::string::npos; at = out.find(kPause, at + 1)) ++n;
    return n;
  };
  for (const char* name : {"MUSER", "CLERIC"}) {
    const size_t before = pauses();
    ASSERT_TRUE(p.WaitFor([&] { return pauses() > before; })) << p.Dump();
    ASSERT_TRUE(p.WaitQuiet());
    EXPECT_TRUE(p.ScreenContains("Check: sound.")) << name << "\n" << p.Dump();
    const auto lines = p.AllLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), std::string("Database ") + name), lines.end())
        << p.Dump();
    p.SendText(" ");
  }
  ASSERT_TRUE(main_screen()) << p.Dump();
  EXPECT_EQ(pauses(), 2u);
  EXPECT_EQ(ReadFile(dir / "MUSER.IDX")[0], 6) << "compressed again";
  EXPECT_EQ(ReadFile(dir / "CLERIC.IDX")[0], 6) << "compressed after";
  p.SendKey(testing_support::Key::kEscape);
  EXPECT_EQ(p.WaitExit(), 0);
}

}  // namespace
