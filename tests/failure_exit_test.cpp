// A run that did not do its job ends with a code of its own, not 0, and a
// message box that reports the failure leaves its message as one line on
// standard error; what the box shows stays as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/clean_support.h"
#include "tests/pty_harness.h"
#include "tests/support.h"

namespace {

namespace fs = std::filesystem;
using namespace clean_testing;
using testing_support::Describe;
using testing_support::RunResult;

const std::string kSpellsIni = "[SPELLS]\n1|Mage Spells|MAGE|MUSER|MUSER.IDX\n";
const std::string kPrompt = "Press any key to continue\n";

Model TwoTopics(uint8_t db) {
  Model m;
  // Enough keywords that the new pair does not fit under a 512-byte file
  // size limit.
  for (int k = 0; k < 12; ++k) {
    m.push_back({"KEYWORD" + std::to_string(10 + k), {Ref(db, 1), Ref(db, 2)}});
  }
  return m;
}

// The installation every row starts from: ZARN.INI (unless the row removes
// it), MUSER's index and pair, and the programs linked in.
struct Fixture {
  Installation inst{kSpellsIni};
  Fixture() {
    for (const char* program : {"talmirko", "dequomba"}) {
      fs::create_symlink(testing_support::BuiltProgram(program), inst / program);
    }
    inst.Index("MUSER", {{"First", 1}, {"Second", 2}});
    inst.Put("MUSER", TwoTopics(1));
  }
};

struct Case {
  const char* name;
  std::function<void(const Fixture&)> prepare;
  std::vector<std::string> argv;  // argv[0]: the program in the installation
  std::string keys;
  int exit_code;
  std::string err;  // all of standard error
  std::string box;  // what the run shows of its box (or report), in order
  // A shell prefix that runs the program under a file size limit.
  bool small_files = false;
};

std::string BoxText(std::vector<std::string> lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text + kPrompt;
}

TEST(FailedRuns, EndWithTheirOwnCodeAndLeaveTheBoxsLineOnStandardError) {
  const std::string missing_ini =
      BoxText({"Could not locate 'ZARN.INI' file.", "Make sure the program has been",
               "installed correctly (see manual)."});
  const std::string corrupted_ini =
      BoxText({"File 'ZARN.INI'is corrupted.", "Reinstall this program then try again. ", ""});
  const auto remove_ini = [](const Fixture& f) { fs::remove(f.inst / "ZARN.INI"); };
  const auto corrupt_ini = [](const Fixture& f) {
    testing_support::WriteFile(f.inst / "ZARN.INI", "[SPELLS]\n1|Mage Spells|\n");
  };
  const auto list_as_monsters = [](const Fixture& f) {
    testing_support::WriteFile(f.inst / "ZARN.INI", "[MONSTERS]\n1|Mage Spells|MUSER|MUSER.IDX\n");
  };
  const auto third_missing = [](const Fixture& f) {
    testing_support::WriteFile(
        f.inst / "ZARN.INI", kSpellsIni + "2|Two|TWO_|TWO|TWO.IDX\n3|Three|THR_|THREE|THREE.IDX\n");
    f.inst.Put("TWO", TwoTopics(2));
  };
  const auto damage_kdt = [](const Fixture& f) {
    std::string kdt = testing_support::ReadFile(f.inst / "MUSER.KDT");
    kdt[2] = '\xc8';
    testing_support::WriteFile(f.inst / "MUSER.KDT", kdt);
  };
  const auto remove_kdx = [](const Fixture& f) { fs::remove(f.inst / "MUSER.KDX"); };
  const std::string damaged =
      "clean-spells: The Key file : MUSER.KDX is damaged and cannot be used.\n";
  const std::string not_located = "clean-spells: The Key file : MUSER.KDX cannot be located.\n";
  const std::string not_written = "clean-spells: The Key file : MUSER.KDX could not be written;";
  const Case cases[] = {
      {"dequomba, an index that is not there",
       nullptr,
       {"dequomba", "NOPE"},
       "x",
       45,
       "dequomba: Unable to locate file: NOPE.IDX Be sure program is properly installed.\n",
       BoxText({"Unable to locate file:", "NOPE.IDX", "Be sure program is properly installed."}) +
           "Done!\n"},
      {"clean, no ZARN.INI",
       remove_ini,
       {"clean-spells", "MUSER"},
       "x",
       40,
       "clean-spells: Could not locate 'ZARN.INI' file. Make sure the program has been installed "
       "correctly (see manual).\n",
       missing_ini},
      {"clean, a corrupted ZARN.INI",
       corrupt_ini,
       {"clean-monsters", "MUSER"},
       "x",
       41,
       "clean-monsters: File 'ZARN.INI'is corrupted. Reinstall this program then try again.\n",
       corrupted_ini},
      {"talmirko, no ZARN.INI",
       remove_ini,
       {"talmirko", "S"},
       "x",
       40,
       "talmirko: Could not locate 'ZARN.INI' file. Make sure the program has been installed "
       "correctly (see manual).\n",
       missing_ini},
      {"talmirko, a corrupted ZARN.INI",
       corrupt_ini,
       {"talmirko", "S"},
       "x",
       41,
       "talmirko: File 'ZARN.INI'is corrupted. Reinstall this program then try again.\n",
       corrupted_ini},
      {"clean, a database not listed in its class",
       list_as_monsters,
       {"clean-spells", "MUSER"},
       "x",
       42,
       "clean-spells: The database : MUSER. is not listed under [SPELLS] in ZARN.INI.\n",
       BoxText({"The database :", "MUSER.", "is not listed under [SPELLS] in ZARN.INI."})},
      // v and F10 in the first topic: its pair cannot be written; the box;
      // F9 in the second.
      {"clean, a topic that could not be written",
       nullptr,
       {"clean-spells", "MUSER"},
       StdinBytes({'v', kF10, ' ', kF9}),
       43,
       not_written + " it was not changed.\n",
       BoxText({"The Key file :", "MUSER.KDX", "could not be written; it was not changed."}),
       true},
      // A pair that cannot be used: its box at each step that needs it, an
      // empty topic, then F9; the run did not do its job.
      {"clean, a damaged keyword pair",
       damage_kdt,
       {"clean-spells", "MUSER"},
       StdinBytes({' ', ' ', kF9}),
       43,
       damaged + damaged + "clean-spells: to put the keyword pair right: glommert --repair MUSER\n",
       BoxText({"The Key file :", "MUSER.KDX", "is damaged and cannot be used."})},
      {"clean, a keyword index that is not there",
       remove_kdx,
       {"clean-spells", "MUSER"},
       StdinBytes({' ', ' ', kF9}),
       43,
       not_located + not_located,
       BoxText({"The Key file :", "MUSER.KDX", "cannot be located."})},
      // A report on the console, not a box: nothing on standard error.
      {"talmirko, the third database missing",
       third_missing,
       {"talmirko", "S"},
       "",
       44,
       "",
       "Keyword files for Three Could not be found.\n\nDone!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    if (c.prepare) c.prepare(f);
    const auto pair_files = [&] {
      std::string files;
      for (const char* name : {"MUSER.KDX", "MUSER.KDT"}) {
        files += fs::exists(f.inst / name) ? testing_support::ReadFile(f.inst / name) : "-";
        files += '|';
      }
      return files;
    };
    const std::string before = pair_files();
    testing_support::RunOptions o;
    if (c.small_files) o.argv = {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 1; exec \"$0\" \"$@\""};
    o.argv.push_back((f.inst / c.argv[0]).string());
    o.argv.insert(o.argv.end(), c.argv.begin() + 1, c.argv.end());
    o.cwd = f.inst.dir();
    o.stdin_kind = testing_support::StdinKind::kPipe;
    o.stdin_bytes = c.keys;
    const RunResult r = testing_support::RunWithoutTerminal(o);
    EXPECT_EQ(r.exit_code, c.exit_code) << Describe(r);
    EXPECT_EQ(r.err, c.err) << Describe(r);
    EXPECT_NE(r.out.find(c.box), std::string::npos) << Describe(r);
    EXPECT_TRUE(r.out.ends_with(c.box)) << Describe(r);
    EXPECT_EQ(pair_files(), before);
  }
}

TEST(FailedRuns, AQuestionLeavesNothingOnStandardError) {
  // QUOMBA's question about a file that looks compressed is answered no.
  Fixture f;
  std::string index(62, '\0');
  index[0] = 6;
  index[51] = 1;
  testing_support::WriteFile(f.inst / "PACKED.IDX", index);
  fs::create_symlink(testing_support::BuiltProgram("quomba"), f.inst / "quomba");
  testing_support::RunOptions o;
  o.argv = {(f.inst / "quomba").string(), "PACKED"};
  o.cwd = f.inst.dir();
  o.stdin_kind = testing_support::StdinKind::kPipe;
  o.stdin_bytes = "n";
  const RunResult r = testing_support::RunWithoutTerminal(o);
  EXPECT_NE(r.out.find("Should QUOMBA attempt to compress it anyway?"), std::string::npos)
      << Describe(r);
  EXPECT_EQ(r.err, "") << Describe(r);
}

// A full-screen program holds the terminal while it runs: the line comes
// when the terminal is the user's again, on its normal screen.
TEST(FailedRuns, AFullScreenProgramsLineComesAfterTheTerminalIsGivenBack) {
  Fixture f;
  testing_support::WriteFile(f.inst / "ZARN.INI", "[MONSTERS]\n1|Mage Spells|MUSER|MUSER.IDX\n");
  testing_support::PtyProgram p;
  f.inst.Start(p, "clean-spells", {"MUSER"});
  ASSERT_TRUE(WaitForBox(p, "is not listed under [SPELLS] in ZARN.INI.")) << p.Dump();
  EXPECT_TRUE(p.AltScreen());
  EXPECT_FALSE(p.ScreenContains("clean-spells:")) << p.Dump();
  SendKeys(p, {' '});
  ASSERT_EQ(p.WaitExit(), 42) << p.Dump();
  EXPECT_FALSE(p.AltScreen());
  EXPECT_TRUE(
      p.ScreenContains("clean-spells: The database : MUSER. is not listed under [SPELLS] in "))
      << p.Dump();
}

}  // namespace
