// ZEDRINA as a user runs it: from the menu's F5 in a real terminal with a
// small scripted editor, by hand in a terminal, and without one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/pty_harness.h"
#include "tests/support.h"
#include "tools/sample_install.h"

namespace {

namespace fs = std::filesystem;
using testing_support::BuiltProgram;
using testing_support::Describe;
using testing_support::Key;
using testing_support::PtyOptions;
using testing_support::PtyProgram;
using testing_support::ReadFile;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::RunWithoutTerminal;
using testing_support::ScratchDir;
using testing_support::WriteFile;

// An editor script in dir: body runs with the file to edit as $1; it logs
// how many arguments it was given.
std::string Editor(const fs::path& dir, const std::string& name, const std::string& body) {
  // The log line comes before body, so it is written even when body ends the script early, and
  // each run appends one line. dir should not be the folder ZEDRINA works on, since tests check
  // what is left there.
  const fs::path path = dir / name;
  WriteFile(path,
            "#!/bin/sh\necho \"$#\" >> \"" + (dir / "editor.log").string() + "\"\n" + body + "\n");
  fs::permissions(path, fs::perms::owner_all);
  return path.string();
}

const char* const kGoodEdit = "sed -i 's/Mage Spells/Wizard Spells/' \"$1\"";
// Replaces the whole file with one line that names no database, which leads ZEDRINA to list the
// problem and ask "Your choice?".
const char* const kNoDatabase = "printf '; nothing left\\n' > \"$1\"";

// The files of dir whose names begin with ZARN.
std::vector<std::string> ZarnFiles(const fs::path& dir) {
  // Tests compare the whole list, so a working copy left behind under a ZARN name would show.
  // Sorted, because a directory is read in no fixed order.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("ZARN")) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The menu on the sample installation, with the editor set.
class MenuF5 : public ::testing::Test {
 protected:
  // Must be the first call in a test: it creates editors_, fills original_ and returns once the
  // menu is up and quiet.
  void Start(const std::string& body) {
    ASSERT_EQ(tools::WriteSampleInstallation(dir_.path(), tools::kDefaultSampleSeed, true), "");
    for (const char* t : {"toolmenu", "zedrina"}) {
      fs::create_symlink(BuiltProgram(t), dir_ / t);
    }
    editors_ = std::make_unique<ScratchDir>();
    original_ = ReadFile(dir_ / "ZARN.INI");
    PtyOptions o;
    o.argv = {(dir_ / "toolmenu").string()};
    o.cwd = dir_.path().string();
    // VISUAL is set empty so that a value in the tester's own environment cannot name another
    // editor; an empty VISUAL lets EDITOR count.
    o.env = {{"EDITOR", Editor(editors_->path(), "edit.sh", body)}, {"VISUAL", ""}};
    ASSERT_TRUE(p_.Start(o)) << p_.Error();
    ASSERT_TRUE(WaitMain()) << p_.Dump();
  }
  // Asks for the alternate screen as well as the text, and then for quiet, so that later checks
  // see a finished drawing. False when either wait fails.
  bool WaitMain() {
    return p_.WaitFor([&] { return p_.AltScreen() && p_.ScreenContains("Enter - Execute:"); }) &&
           p_.WaitQuiet();
  }

  ScratchDir dir_;
  std::unique_ptr<ScratchDir> editors_;
  std::string original_;
  // Declared last and so destroyed first, before the folders that the program runs in.
  PtyProgram p_;
};

TEST_F(MenuF5, AGoodEditReplacesZarnIniAndTheMenuShowsTheNewList) {
  Start(kGoodEdit);
  ASSERT_TRUE(p_.ScreenContains("Mage Spells")) << p_.Dump();
  p_.SendKey(Key::kF5);
  // The new name can only come from the edited file, so its appearance shows that the menu has
  // read ZARN.INI again.
  ASSERT_TRUE(p_.WaitForText("Wizard Spells")) << p_.Dump();
  ASSERT_TRUE(WaitMain()) << p_.Dump();
  EXPECT_FALSE(p_.ScreenContains("Mage Spells")) << p_.Dump();
  EXPECT_NE(ReadFile(dir_ / "ZARN.INI").find("1|Wizard Spells|"), std::string::npos);
  EXPECT_EQ(ReadFile(dir_ / "ZARN.BAK"), original_);
  EXPECT_EQ(ZarnFiles(dir_.path()), (std::vector<std::string>{"ZARN.BAK", "ZARN.INI"}));
  EXPECT_EQ(ReadFile(editors_->path() / "editor.log"), "1\n") << "one argument: the copy";
  p_.SendKey(Key::kEscape);
  EXPECT_EQ(p_.WaitExit(), 0);
}

TEST_F(MenuF5, AnEditLeavingNoDatabaseIsListedAndKeepingTheOldLeavesItByteIdentical) {
  Start(kNoDatabase);
  p_.SendKey(Key::kF5);
  ASSERT_TRUE(p_.WaitForText("Your choice?")) << p_.Dump();
  EXPECT_TRUE(p_.ScreenContains("no line ends in \"IDX\"")) << p_.Dump();
  p_.SendText("k");
  ASSERT_TRUE(WaitMain()) << p_.Dump();
  EXPECT_TRUE(p_.ScreenContains("Mage Spells")) << p_.Dump();
  EXPECT_EQ(ReadFile(dir_ / "ZARN.INI"), original_);
  // No ZARN.BAK either: the backup appears only when the file is replaced.
  EXPECT_EQ(ZarnFiles(dir_.path()), std::vector<std::string>{"ZARN.INI"});
}

TEST_F(MenuF5, AnEditorKilledBySignalChangesNothing) {
  // $$ is the script's own shell, so the editor ends by a signal and not with an exit code.
  Start("kill -9 $$");
  p_.SendKey(Key::kF5);
  ASSERT_TRUE(p_.WaitFor([&] {
    // Looks in the raw output and not on the screen, because the menu draws itself again and may
    // cover the message before it is seen.
    return p_.RawOutput().find("ZARN.INI is unchanged.") != std::string::npos;
  })) << p_.Dump();
  ASSERT_TRUE(WaitMain()) << p_.Dump();
  // The log proves that the editor really ran, so the unchanged file is not the result of an
  // editor that did not start.
  EXPECT_TRUE(fs::exists(editors_->path() / "editor.log"));
  EXPECT_TRUE(p_.ScreenContains("Mage Spells")) << p_.Dump();
  EXPECT_EQ(ReadFile(dir_ / "ZARN.INI"), original_);
  EXPECT_EQ(ZarnFiles(dir_.path()), std::vector<std::string>{"ZARN.INI"});
}

// zedrina started by hand in a terminal.
struct ByHand {
  ScratchDir dir;
  ScratchDir editors;
  PtyProgram p;
  bool Start(const std::string& body) {
    PtyOptions o;
    o.argv = {BuiltProgram("zedrina")};
    o.cwd = dir.path().string();
    // The reverse of MenuF5: VISUAL holds the script and EDITOR the command false, which exits
    // with 1. A run that preferred EDITOR would end with 34 and not reach the choices.
    o.env = {{"VISUAL", Editor(editors.path(), "edit.sh", body)}, {"EDITOR", "false"}};
    return p.Start(o);
  }
};

TEST(ZedrinaByHand, AFailingEditorAndEachChoiceEndWithTheirCodes) {
  // One key of keys is sent for each wait for the choice. In "xs" the x is no choice and is passed
  // over, then s saves. In the last case the first run writes a bad file and leaves a marker
  // beside the copy; after e the second run finds the marker, writes a good file and removes the
  // marker. That needs the copy to keep its path between the two runs.
  const struct {
    const char* name;
    std::string body;
    std::string keys;
    int code;
    bool replaced;
  } kCases[] = {
      {"editor exit code 1", "exit 1", "", 34, false},
      {"editor killed", "kill -TERM $$", "", 34, false},
      {"problems, keep", kNoDatabase, "k", 35, false},
      {"problems, Esc keeps", kNoDatabase, "\x1b", 35, false},
      {"problems, save anyway", kNoDatabase, "xs", 0, true},
      {"problems, edit again, then good",
       "if [ -f \"$1.once\" ]; then printf '[MONSTERS]\\n1|Again|MM|MM.IDX\\n' > \"$1\"; "
       "rm \"$1.once\"; else printf '; nothing\\n' > \"$1\"; touch \"$1.once\"; fi",
       "e", 0, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ByHand run;
    const std::string ini = "[MONSTERS]\n1|Common Monsters|MM|MM.IDX\n";
    WriteFile(run.dir / "ZARN.INI", ini);
    // An empty file will do: the index only has to exist for the entry to be good.
    WriteFile(run.dir / "MM.IDX", "");
    ASSERT_TRUE(run.Start(c.body)) << run.p.Error();
    for (char key : c.keys) {
      ASSERT_TRUE(run.p.WaitForText("Your choice?")) << run.p.Dump();
      run.p.SendText(std::string(1, key));
    }
    EXPECT_EQ(run.p.WaitExit(), c.code) << run.p.Dump();
    // Replacement must agree with the exit code: 0 goes with a new ZARN.INI and a ZARN.BAK, 34 and
    // 35 with neither.
    EXPECT_EQ(ReadFile(run.dir / "ZARN.INI") != ini, c.replaced) << run.p.Dump();
    EXPECT_EQ(fs::exists(run.dir / "ZARN.BAK"), c.replaced);
  }
}

// Ctrl-C or a kill while the choice is asked: the terminal as it was, the
// copy gone, ZARN.INI unchanged.
TEST(ZedrinaByHand, ASignalAtTheChoiceLeavesNoCopyAndTheTerminalAsItWas) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    ByHand run;
    const std::string ini = "[MONSTERS]\n1|Common Monsters|MM|MM.IDX\n";
    WriteFile(run.dir / "ZARN.INI", ini);
    WriteFile(run.dir / "MM.IDX", "");
    ASSERT_TRUE(run.Start(kNoDatabase)) << run.p.Error();
    ASSERT_TRUE(run.p.WaitForText("Your choice?")) << run.p.Dump();
    ASSERT_TRUE(run.p.WaitQuiet());
    if (sig == SIGINT) {
      run.p.SendChar(U'c', testing_support::kCtrl);
    } else {
      run.p.Signal(sig);
    }
    // 128 plus the signal's number, as a shell reports it: 130 for SIGINT, 143 for SIGTERM, 129
    // for SIGHUP.
    EXPECT_EQ(run.p.WaitExit(), 128 + sig) << run.p.Dump();
    EXPECT_EQ(ReadFile(run.dir / "ZARN.INI"), ini);
    EXPECT_EQ(ZarnFiles(run.dir.path()), std::vector<std::string>{"ZARN.INI"});
    ASSERT_TRUE(run.p.Modes().has_value());
    EXPECT_TRUE(testing_support::SameModes(*run.p.Modes(), run.p.StartModes()))
        << testing_support::DescribeModes(*run.p.Modes());
  }
}

// A request to end ZEDRINA while the editor runs waits for the editor, then
// ends it with the copy removed and nothing replaced.
TEST(ZedrinaByHand, TermDuringTheEditorEndsAfterItWithNothingReplaced) {
  ByHand run;
  const std::string ini = "[MONSTERS]\n1|Common Monsters|MM|MM.IDX\n";
  WriteFile(run.dir / "ZARN.INI", ini);
  WriteFile(run.dir / "MM.IDX", "");
  // The editor waits for the test's go, given once the signal is sent.
  const fs::path started = run.editors / "started", go = run.editors / "go";
  // Once let go, the script makes a good edit, one that would be saved in a normal run, so only
  // the signal can be the reason that ZARN.INI stays as it was.
  ASSERT_TRUE(run.Start("touch '" + started.string() + "'; while [ ! -f '" + go.string() +
                        "' ]; do sleep 0.01; done; " + kGoodEdit));
  // The signal must not be sent before the editor runs, and go must not exist before the signal,
  // or the test would cover another moment.
  ASSERT_TRUE(run.p.WaitFor([&] { return fs::exists(started); })) << run.p.Dump();
  run.p.Signal(SIGTERM);
  WriteFile(go, "");
  EXPECT_EQ(run.p.WaitExit(), 128 + SIGTERM) << run.p.Dump();
  EXPECT_EQ(ReadFile(run.dir / "ZARN.INI"), ini);
  EXPECT_EQ(ZarnFiles(run.dir.path()), std::vector<std::string>{"ZARN.INI"});
}

TEST(ZedrinaByHand, WithoutZarnIniItOffersTheTemplate) {
  ByHand run;
  WriteFile(run.dir / "TOPICS.IDX", "");
  // Adds an entry after the template's [TOPICS] line, which matches only when nothing else is on
  // that line. TOPICS.IDX was created above so that the entry passes the check.
  ASSERT_TRUE(
      run.Start("sed -i 's/^\\[TOPICS\\]$/[TOPICS]\\nGeneral Topics|TOPICS|TOPICS.IDX/' "
                "\"$1\""));
  ASSERT_TRUE(run.p.WaitForText("Start from a template")) << run.p.Dump();
  run.p.SendText("y");
  EXPECT_EQ(run.p.WaitExit(), 0) << run.p.Dump();
  const std::string written = ReadFile(run.dir / "ZARN.INI");
  EXPECT_NE(written.find("[PRINTERPORT]\nLPT1\n"), std::string::npos) << written;
  EXPECT_NE(written.find("[TOPICS]\nGeneral Topics|TOPICS|TOPICS.IDX\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(run.dir / "ZARN.BAK"));
  // A template left without a database, then K: the words say there was no
  // ZARN.INI to keep, and none is written.
  ByHand kept;
  // An editor that exits with 0 and changes nothing leaves the template without a database, which
  // brings up the choice.
  ASSERT_TRUE(kept.Start("exit 0"));
  ASSERT_TRUE(kept.p.WaitForText("Start from a template")) << kept.p.Dump();
  kept.p.SendText("y");
  ASSERT_TRUE(kept.p.WaitForText("Your choice?")) << kept.p.Dump();
  EXPECT_TRUE(kept.p.ScreenContains("K = write no ZARN.INI")) << kept.p.Dump();
  kept.p.SendText("k");
  EXPECT_EQ(kept.p.WaitExit(), 35) << kept.p.Dump();
  EXPECT_NE(kept.p.RawOutput().find("No ZARN.INI was written."), std::string::npos)
      << kept.p.Dump();
  EXPECT_EQ(kept.p.RawOutput().find("unchanged"), std::string::npos) << kept.p.Dump();
  // Even the working copy is gone. The editor's log does not count here, being in the editors
  // folder.
  EXPECT_TRUE(fs::is_empty(kept.dir.path()));
  // N leaves the folder as it was.
  ByHand refused;
  ASSERT_TRUE(refused.Start("exit 0"));
  ASSERT_TRUE(refused.p.WaitForText("Start from a template")) << refused.p.Dump();
  refused.p.SendText("n");
  EXPECT_EQ(refused.p.WaitExit(), 32);
  EXPECT_TRUE(fs::is_empty(refused.dir.path()));
}

RunResult Zedrina(const fs::path& dir, const std::vector<std::string>& args) {
  RunOptions o;
  o.argv = {BuiltProgram("zedrina")};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.cwd = dir.string();
  o.env = {{"EDITOR", "touch"}};
  return RunWithoutTerminal(o);
}

TEST(ZedrinaWithoutTerminal, SaysThereIsNoTerminalAndChecksForScripts) {
  ScratchDir dir;
  WriteFile(dir / "ZARN.INI", "[MONSTERS]\n1|Common Monsters|MM|MM.IDX\n");
  WriteFile(dir / "MM.IDX", "");
  RunResult r = Zedrina(dir.path(), {});
  EXPECT_EQ(r.exit_code, 33) << Describe(r);
  EXPECT_NE(r.err.find("there is no terminal to edit ZARN.INI on"), std::string::npos)
      << Describe(r);
  EXPECT_EQ(ZarnFiles(dir.path()), std::vector<std::string>{"ZARN.INI"});

  r = Zedrina(dir.path(), {"--check"});
  EXPECT_EQ(r.exit_code, 0) << Describe(r);
  EXPECT_EQ(r.out, "ZARN.INI is good.\n");

  WriteFile(dir / "ZARN.INI", "[MONSTERS]\n1|Common Monsters|MM|MM.IDX\n1|Twice|TW|TW.IDX\n");
  r = Zedrina(dir.path(), {"--check"});
  EXPECT_EQ(r.exit_code, 31) << Describe(r);
  EXPECT_EQ(r.out,
            "ZARN.INI has 2 problems:\n"
            "  line 3: the index file TW.IDX of \"Twice\" is not in this folder\n"
            "  line 3: database number 1 of [MONSTERS] is given on line 2 too\n");

  fs::remove(dir / "ZARN.INI");
  EXPECT_EQ(Zedrina(dir.path(), {"--check"}).exit_code, 32);
  // A FIFO (or a directory) under the name is no file to read: said so.
  ASSERT_EQ(mkfifo((dir / "ZARN.INI").c_str(), 0644), 0);
  // The kind of file has to be found out before a normal open: opening a FIFO to read blocks until
  // something opens it to write.
  r = Zedrina(dir.path(), {"--check"});
  EXPECT_EQ(r.exit_code, 32) << Describe(r);
  EXPECT_EQ(r.out, "ZARN.INI is not a regular file (a FIFO).\n");
  fs::remove(dir / "ZARN.INI");
  fs::create_directory(dir / "ZARN.INI");
  EXPECT_EQ(Zedrina(dir.path(), {"--check"}).out,
            "ZARN.INI is not a regular file (a directory).\n");
  EXPECT_EQ(Zedrina(dir.path(), {"--chek"}).exit_code, 30);
}

}  // namespace
