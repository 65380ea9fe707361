// The menu shell as a user runs it, in both builds: in a real
// pseudo-terminal (the screen read back cell by cell) and without a
// terminal (keys on standard input, its lines on standard output). The
// tools are the stand-in child, which logs how it was started.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "menu/swap_image.h"
#include "tests/menu_support.h"
#include "tests/pty_harness.h"
#include "tests/support.h"

namespace {

namespace fs = std::filesystem;
using menu_testing::ChildRun;
using menu_testing::InstallChild;
using menu_testing::ReadChildLog;
using menu_testing::Summary;
using testing_support::BuiltProgram;
using testing_support::Describe;
using testing_support::EnvVars;
using testing_support::Key;
using testing_support::PtyOptions;
using testing_support::PtyProgram;
using testing_support::RunOptions;
using testing_support::RunWithoutTerminal;
using testing_support::ScratchDir;
using testing_support::StdinKind;
using testing_support::WriteFile;

// Tests that loop over these names hold for both builds. The first moves its own image out of
// memory while a child runs and the second does not: a logged child sees a swap size under
// "toolmenu" and "-" under "toolmenu-plain". Tests about swapping name "toolmenu" directly.
const char* const kBuilds[] = {"toolmenu", "toolmenu-plain"};

// The lines have three to five fields on purpose. What reaches a tool is the last field without
// .IDX, so the three entries appear in the child log as MUSER, TOPICS and MM, whatever the fields
// before it say. The line starting with a semicolon must add no entry.
const std::string kThreeDatabases =
    "; installation\r\n[SPELLS]\r\n1|Mage Spells|MAGE|muser|MUSER.IDX\r\n"
    "[TOPICS]\r\nGeneral Topics|topics|TOPICS.IDX\r\n"
    "[MONSTERS]\r\n4|Common Monsters|mm|MM.IDX\r\n";

// Every tool under the names an installation gives them (no extension, or
// another letter case), all the stand-in child.
const char* const kAllTools[] = {"KALDRIX.EXE",  "quomba",   "dequomba", "talmirko",
                                 "GlomMert.exe", "vespador", "zedrina"};

// Builds a list of any length for the scrolling tests. Databases(2) gives the section line, then
// "Database 1|D1.IDX" and "Database 2|D2.IDX"; with 0 the section stays without entries. The
// two-field lines are the shortest form used here that still counts as a database.
std::string Databases(int n) {
  std::string text = "[SPELLS]\r\n";
  for (int i = 1; i <= n; ++i)
    text += "Database " + std::to_string(i) + "|D" + std::to_string(i) + ".IDX\r\n";
  return text;
}

// Waits for a condition that output alone does not signal (a file the
// child wrote): the terminal is read in short rounds until it holds.
bool Eventually(PtyProgram& p, const std::function<bool()>& cond,
                std::chrono::milliseconds deadline = testing_support::kDefaultDeadline) {
  // The end time is fixed once, so rounds that deliver output do not extend the wait.
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    // The condition is tested before the clock, so it runs at least once and a result that arrives
    // in the last round still counts as success.
    if (cond()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    // Reading while waiting matters: a program whose terminal output nobody takes can block on a
    // full buffer, and then the awaited file would never be written.
    p.Pump(std::chrono::milliseconds(10));
  }
}

// Where a text stands once it is on the screen (waited for); {0, 0} when it
// never comes.
testing_support::ScreenPos Where(PtyProgram& p, std::string_view text) {
  // The result of the wait is dropped because the lookup below settles it. Screen positions count
  // from 1, so the {0, 0} of a missing text fails a column or row comparison instead of stopping
  // the test.
  p.WaitForText(text);
  return p.Find(text).value_or(testing_support::ScreenPos{0, 0});
}

// An installation directory with ZARN.INI and the tools asked for.
class Installation {
 public:
  // The arguments decide what the menu can find: pass a short tool list to make programs missing,
  // or an empty one for none at all. The file and the tools must stand before a menu starts, which
  // is why the constructor does the work.
  explicit Installation(const std::string& zarn = kThreeDatabases,
                        std::vector<std::string> tools = {std::begin(kAllTools),
                                                          std::end(kAllTools)}) {
    WriteFile(dir_ / "ZARN.INI", zarn);
    // Tools keep the exact spelling given here, and the child log repeats it. The same tool is
    // therefore logged as "GlomMert.exe" from the default list and as "GLOMMERT.EXE" where a test
    // installs it under that name.
    for (const std::string& t : tools) InstallChild(dir_.path(), t);
  }
  const fs::path& path() const { return dir_.path(); }
  fs::path Log() const { return dir_ / "child.log"; }
  // The log is read afresh on each call, so a waiting loop sees runs as they are added. Keep a
  // copy when several checks must look at the same state.
  std::vector<ChildRun> Runs() const { return ReadChildLog(Log()); }
  // A menu started without this variable has children that do not report to the file Runs() reads.
  // Every way of starting the menu that expects children therefore passes its environment through
  // here.
  EnvVars Env(EnvVars extra = {}) const {
    extra.emplace_back("MENU_CHILD_LOG", Log().string());
    return extra;
  }

 private:
  ScratchDir dir_;
};

// The menu in a pseudo-terminal, waited for until its main screen stands.
class Menu {
 public:
  // A failed start is stored rather than asserted, since the fatal GoogleTest macros return from
  // the function and cannot be used in a constructor. The constructor does not wait for the screen
  // either, so call WaitMain() before sending keys or reading cells.
  Menu(const Installation& inst, const std::string& build, EnvVars env = {}, int rows = 25) {
    PtyOptions o;
    // 25 rows match the length of kMainScreen. With fewer, ScreenDiff would ask for rows the
    // terminal does not have.
    o.rows = rows;
    o.argv = {menu_testing::MenuAlone(build)};
    o.cwd = inst.path().string();
    o.env = inst.Env(std::move(env));
    started_ = p_.Start(o);
  }
  PtyProgram& p() { return p_; }
  bool started() const { return started_; }

  bool WaitMain() {
    // Both conditions are needed. The menu leaves the alternate screen while a child has the
    // terminal, so the text together with the alternate screen means the menu itself is showing.
    // The quiet wait then lets the drawing finish before cells are compared.
    return p_.WaitFor([&] { return p_.ScreenContains("Enter - Execute:") && p_.AltScreen(); }) &&
           p_.WaitQuiet();
  }
  // After a run of children: back on the main screen, and idle.
  bool WaitBack(const Installation& inst, size_t runs) {
    // The log comes first because the main screen is still up just after Enter: WaitMain() alone
    // could succeed before the first child has started. More runs than asked for also pass here,
    // so tests compare the exact list afterwards.
    return Eventually(p_, [&] { return inst.Runs().size() >= runs; }) && WaitMain();
  }
  std::string Row(int row) const { return p_.RowText(row); }
  std::string Dump() const { return p_.Dump(); }

 private:
  PtyProgram p_;
  bool started_ = false;
};

// The main screen of kThreeDatabases, first entry highlighted.
const std::vector<std::string> kMainScreen = {
    "                  ╔══[ Now you can use that darn KALDRIX ]══╗",
    "                  ║╔═══════════════════════════════════════╗║",
    "                  ║║     Mage Spells                       ║║",
    "                  ║║     General Topics                    ║║",
    "                  ║║     Common Monsters                   ║║",
    "                  ║║                                       ║║",
    "                  ║║                                       ║║",
    "                  ║║                                       ║║",
    "                  ║║                                       ║║",
    "                  ║║                                       ║║",
    "                  ║║                                       ║║",
    "                  ║║                                       ║║",
    "                  ║║                                       ║║",
    "                  ║║                                       ║║",
    "                  ║║                                       ║║",
    "                  ║║                                       ║║",
    "                  ║╠═══════════════════════════════════════╣║",
    "                  ║║ ↑↓ Up/Down <PgUp> <PgDn> <Home> <End> ║║",
    "                  ║╚═══════════════════════════════════════╝║",
    "                  ║    F3 - Select All │ F4 - UnSelect All  ║",
    "                  ║ Space - (Un)Select │ F5 - Edit Zarn.Ini ║",
    "                  ║   Esc - Exit │ O - Options │ I - Info   ║",
    "                  ║     Enter - Execute:  KALDRIX.EXE       ║",
    "                  ╚════════Database tools for QUORBEL═══════╝",
    "",
};

// Collects all differing rows in one text, so a failure shows the whole damage rather than the
// first bad row. An empty result means equal. The expected list needs at least 25 entries, as the
// loop indexes it without a check.
std::string ScreenDiff(const Menu& m, const std::vector<std::string>& expected) {
  std::string out;
  for (int row = 1; row <= 25; ++row) {
    // Screen rows count from 1 and the vector from 0, so row 3, the first list line, is entry 2.
    if (m.Row(row) != expected[static_cast<size_t>(row - 1)]) {
      out += "row " + std::to_string(row) + ": got \"" + m.Row(row) + "\"\n        want \"" +
             expected[static_cast<size_t>(row - 1)] + "\"\n";
    }
  }
  return out;
}

// Text and colours are checked apart, because a row can read correctly and still be drawn in the
// wrong attribute. Each build gets its own installation and terminal, so nothing carries over from
// the first round.
TEST(MenuScreen, TheMainScreenCellForCellInBothBuilds) {
  for (const char* build : kBuilds) {
    SCOPED_TRACE(build);
    Installation inst;
    Menu m(inst, build);
    ASSERT_TRUE(m.started());
    ASSERT_TRUE(m.WaitMain()) << m.Dump();
    EXPECT_EQ(ScreenDiff(m, kMainScreen), "");
    PtyProgram& p = m.p();
    // Colours: the outer frame, title and credit yellow on blue; the list
    // and hint boxes white on black; the hint light blue; the key help cyan;
    // the highlight black on light grey across the band.
    EXPECT_EQ(p.AttrAt(19, 1), 0x1E);
    // Attributes are the PC text mode byte, background in the high digit and foreground in the low
    // one: 0x1E is yellow (14) on blue (1), and 0x70 is black on light grey (7). The arguments are
    // column, then row.
    EXPECT_EQ(p.AttrAt(30, 1), 0x1E);
    EXPECT_EQ(p.AttrAt(61, 12), 0x1E);
    EXPECT_EQ(p.AttrAt(30, 24), 0x1E);
    EXPECT_EQ(p.AttrAt(20, 2), 0x0F);
    EXPECT_EQ(p.AttrAt(20, 17), 0x0F);
    EXPECT_EQ(p.AttrAt(60, 19), 0x0F);
    EXPECT_EQ(p.AttrAt(22, 18), 0x09);
    EXPECT_EQ(p.AttrAt(24, 20), 0x03);
    EXPECT_EQ(p.AttrAt(43, 23), 0x03);
    // Columns 19 and 20 hold the two left borders and 60 and 61 the two right ones, so the band
    // between them is 21 to 59. The entry's name starts at column 26, which later tests sample to
    // find the highlight.
    for (int col = 21; col <= 59; ++col) EXPECT_EQ(p.AttrAt(col, 3), 0x70) << col;
    // The next entry must have the plain list colour, which shows that the band covers one line.
    EXPECT_EQ(p.AttrAt(26, 4), 0x0F);
    EXPECT_FALSE(p.CursorVisible());
  }
}

TEST(MenuScreen, AnEightyByTwentyFourTerminalIsEnoughForTheMainScreenAndARun) {
  for (const char* build : kBuilds) {
    SCOPED_TRACE(build);
    Installation inst;
    Menu m(inst, build, {}, 24);
    ASSERT_TRUE(m.WaitMain()) << m.Dump();
    // The last line of kMainScreen is blank, so the 24 rows above it are the complete picture. A
    // menu that needed the 25th row would scroll or lose its bottom border here.
    for (int row = 1; row <= 24; ++row) {
      EXPECT_EQ(m.Row(row), kMainScreen[static_cast<size_t>(row - 1)]) << m.Dump();
    }
    PtyProgram& p = m.p();
    // The letter opens the option menu and the digit picks Keywords. That option suits this test
    // because it pauses after its child, so the run, the pause and the redraw are all seen on the
    // short terminal.
    p.SendText("o2");
    p.SendKey(Key::kEnter);
    ASSERT_TRUE(Eventually(p, [&] { return inst.Runs().size() == 1; })) << m.Dump();
    // The pause after a child has a space before the dots, while the information screen writes
    // "Continue..." without one. The two texts cannot be mistaken for each other in a wait.
    ASSERT_TRUE(p.WaitForText("Press Any Key To Continue ...")) << m.Dump();
    p.SendText("k");
    ASSERT_TRUE(m.WaitBack(inst, 1)) << m.Dump();
    // Nothing was marked before Enter, so the menu marked and used the highlighted first entry,
    // MUSER.
    EXPECT_EQ(Summary(inst.Runs()), "vespador /P MUSER");
    EXPECT_NE(m.Row(23).find("Enter - Execute:  VESPADOR.EXE"), std::string::npos) << m.Dump();
    // The bottom border must still be on row 24. A line feed too many during the return from the
    // child would have pushed the screen up.
    EXPECT_EQ(m.Row(24), kMainScreen[23]) << m.Dump();
    p.SendKey(Key::kEscape);
    EXPECT_EQ(p.WaitExit(), 0) << m.Dump();
  }
}

TEST(MenuScreen, TheOptionMenuSetsTheOptionAndItsEscKeepsIt) {
  Installation inst;
  Menu m(inst, "toolmenu");
  ASSERT_TRUE(m.WaitMain());
  PtyProgram& p = m.p();
  p.SendText("o");
  ASSERT_TRUE(p.WaitForText("Select an option")) << m.Dump();
  // The four rows are drawn one after the other, and the awaited text is on the first of them.
  // Without the pause for quiet the rows below could still be the old key help.
  ASSERT_TRUE(p.WaitQuiet());
  EXPECT_EQ(m.Row(20), "                  ║ Select an option [1-6] [Esc - Exit]:    ║");
  EXPECT_EQ(m.Row(21), "                  ║ [1] - Use Kaldrix  │   [2] - Keywords   ║");
  EXPECT_EQ(m.Row(22), "                  ║ [3] - Compress     │   [4] - Uncompress ║");
  EXPECT_EQ(m.Row(23), "                  ║ [5] - Merge Keys   │   [6] - Statistics ║");
  // Keys other than 1-6 and Esc do nothing; Esc leaves the option.
  p.SendText("x9");
  p.SendKey(Key::kEscape);
  // KALDRIX.EXE was the choice before the option menu opened. Seeing it again shows that "x" and
  // "9" chose nothing and that Esc closed the option menu rather than the program.
  ASSERT_TRUE(p.WaitForText("Enter - Execute:  KALDRIX.EXE")) << m.Dump();
  const struct {
    const char* key;
    const char* tool;
  } kOptions[] = {{"1", "KALDRIX.EXE"},  {"2", "VESPADOR.EXE"}, {"3", "QUOMBA.EXE"},
                  {"4", "DEQUOMBA.EXE"}, {"5", "TALMIRKO.EXE"}, {"6", "GLOMMERT.EXE"}};
  for (const auto& o : kOptions) {
    // The capital letter must work like the small one used above. Waiting for the prompt before
    // sending the digit makes sure it is answered by the option menu.
    p.SendText("O");
    ASSERT_TRUE(p.WaitForText("Select an option"));
    p.SendText(o.key);
    ASSERT_TRUE(p.WaitForText(std::string("Enter - Execute:  ") + o.tool)) << o.key << m.Dump();
  }
  // The next Esc on the main screen ends the menu.
  p.SendKey(Key::kEscape);
  EXPECT_EQ(p.WaitExit(), 0);
}

TEST(MenuScreen, ListKeysScrollTheBoxAndMoveTheMarks) {
  // The expected numbers depend on each other: the box shows 14 entries on rows 3 to 16, so row =
  // highlight - top + 3. For entry 29 with 27 on top that is 29 - 27 + 3 = 5. Keep this in step
  // when adding a case.
  struct Case {
    const char* name;
    int count;
    std::vector<Key> keys;
    int top;        // entry on row 3
    int highlight;  // entry highlighted
    int row;        // its screen row
    // The up mark is expected when top is above 1, the down mark when top + 13 is below the count.
    // With 40 entries, top 13 ends at 26 and has both marks, while top 27 ends at 40 and has the
    // up mark alone.
    bool up_mark, down_mark;
  };
  // The page cases pin the clamping. Two pages down from entry 1 reach 29, but the top stops at 40
  // - 14 + 1 = 27 so that the box stays full. Page up then moves both by 14, to highlight 15 and
  // top 13, and the screen row stays 5.
  const std::vector<Case> kCases = {
      {"count 1: nothing moves, no marks",
       1,
       {Key::kDown, Key::kEnd, Key::kPageDown},
       1,
       1,
       3,
       false,
       false},
      {"count 14: no marks", 14, {Key::kEnd}, 1, 14, 16, false, false},
      {"count 15: Down on the last visible line scrolls by one", 15,
       std::vector<Key>(14, Key::kDown), 2, 15, 16, true, false},
      {"count 40: PgDn twice gives the last page",
       40,
       {Key::kPageDown, Key::kPageDown},
       27,
       29,
       5,
       true,
       false},
      {"count 40: then PgUp",
       40,
       {Key::kPageDown, Key::kPageDown, Key::kPageUp},
       13,
       15,
       5,
       true,
       true},
      {"count 40: End", 40, {Key::kEnd}, 27, 40, 16, true, false},
      {"count 5: Home from entry 4",
       5,
       {Key::kDown, Key::kDown, Key::kDown, Key::kHome},
       1,
       1,
       3,
       false,
       false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Installation inst(Databases(c.count));
    Menu m(inst, "toolmenu-plain");
    ASSERT_TRUE(m.WaitMain()) << m.Dump();
    PtyProgram& p = m.p();
    // The keys go out in one burst, as with a held key, and the menu must take them in order
    // without losing one. Only the final state is then waited for.
    for (Key k : c.keys) p.SendKey(k);
    const std::string want = "Database " + std::to_string(c.highlight);
    // Name and colour are tested on the same row, because the right name may be visible before the
    // highlight has reached it.
    ASSERT_TRUE(p.WaitFor([&] {
      return p.RowText(c.row).find(want) != std::string::npos && p.AttrAt(26, c.row) == 0x70;
    })) << m.Dump();
    ASSERT_TRUE(p.WaitQuiet());
    // The space after the number keeps "Database 1" from matching "Database 13", which would hide
    // a list that had scrolled.
    EXPECT_NE(m.Row(3).find("Database " + std::to_string(c.top) + " "), std::string::npos)
        << m.Dump();
    // The marks replace one cell of the border above and below the list, so without a mark the
    // plain border character must be back in that cell.
    EXPECT_EQ(p.CharAt(58, 2), c.up_mark ? U'↑' : U'═');
    EXPECT_EQ(p.CharAt(58, 17), c.down_mark ? U'↓' : U'═');
  }
}

TEST(MenuScreen, SelectionMarksSurviveTheInformationScreen) {
  // Six entries leave room for a mixed pattern of marks, and the files written next have different
  // sizes so that a file counted in the wrong group changes a total by a recognisable amount.
  Installation inst(Databases(6));
  WriteFile(inst.path() / "MUSER.IDX", std::string(620, 'x'));
  WriteFile(inst.path() / "MUSER.BAK", std::string(7, 'x'));
  WriteFile(inst.path() / "README", std::string(3, 'x'));
  // With 1000 bytes this file would show up clearly in "Other" and in the total if hidden files
  // were counted.
  WriteFile(inst.path() / ".hidden", std::string(1000, 'x'));
  fs::create_directory(inst.path() / "SUB");
  Menu m(inst, "toolmenu");
  ASSERT_TRUE(m.WaitMain());
  PtyProgram& p = m.p();
  // F3 then Space on the second entry; Insert on the last toggles it only.
  p.SendKey(Key::kF3);
  p.SendKey(Key::kDown);
  p.SendText(" ");
  p.SendKey(Key::kEnd);
  p.SendKey(Key::kInsert);
  // Column 23 is the mark's cell. The condition takes in the first entry, marked by F3, and the
  // last, unmarked by Insert and highlighted, so it cannot hold until the last key has been
  // handled.
  ASSERT_TRUE(p.WaitFor([&] {
    return p.CharAt(23, 3) == U'*' && p.CharAt(23, 8) == U' ' && p.AttrAt(26, 8) == 0x70;
  })) << m.Dump();
  ASSERT_TRUE(p.WaitQuiet());
  // F3 marks all six, Space takes the mark from the second and Insert from the sixth. The same
  // list is used again after the information screen, so both checks stand for one state.
  const std::vector<std::string> marks = {"*", " ", "*", "*", "*", " "};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(p.CharAt(23, 3 + i), marks[i][0] == '*' ? U'*' : U' ') << i;

  p.SendText("i");
  ASSERT_TRUE(p.WaitForText("Press Any Key To Continue...")) << m.Dump();
  ASSERT_TRUE(p.WaitQuiet());
  // The totals as the directory holds them: two tools with ".EXE", five
  // without an extension (links to the stand-in child), ZARN.INI, the index,
  // a backup and a file without extension; the hidden file and the
  // directory count nowhere.
  const uint64_t child = fs::file_size(menu_testing::TestChildPath());
  const uint64_t ini = fs::file_size(inst.path() / "ZARN.INI");
  // "KALDRIX.EXE" and "GlomMert.exe" make the two, so the group ignores letter case. The 7 and 3
  // bytes are MUSER.BAK and README, which belong to no named group.
  const uint64_t exe = 2 * child, other = 5 * child + 7 + 3;
  EXPECT_EQ(m.Row(3), "                  ║║     KALDRIX Relevant Information      ║║");
  EXPECT_EQ(m.Row(4), "                  ║║     ═════════════════════════════     ║║");
  EXPECT_EQ(m.Row(5), "                  ║║     Files            Size (Bytes)     ║║");
  const struct {
    std::string text;
    int row;
  } kTotals[] = {
      {"*.EXE              " + std::to_string(exe), 6},
      {"*.INI              " + std::to_string(ini), 7},
      {"*.PAK              0", 8},
      {"*.IDX              620", 9},
      {"*.KDT              0", 10},
      {"*.KDX              0", 11},
      {"Other              " + std::to_string(other), 12},
      {"Total              " + std::to_string(exe + ini + 620 + other), 14},
  };
  // The texts include the padding between label and number, so finding one at column 26 also fixes
  // the column where the number starts.
  for (const auto& t : kTotals) {
    const auto at = p.Find(t.text);
    ASSERT_TRUE(at.has_value()) << t.text << "\n" << m.Dump();
    EXPECT_EQ(*at, (testing_support::ScreenPos{26, t.row})) << t.text;
  }
  EXPECT_EQ(Where(p, "Press Any Key To Continue...").col, 27);
  p.SendText("k");
  // Row 3 carries the heading of the information screen until the list is drawn again, so the
  // entry's name there is proof of the return.
  ASSERT_TRUE(p.WaitFor([&] { return p.RowText(3).find("Database 1") != std::string::npos; }));
  ASSERT_TRUE(p.WaitQuiet());
  for (int i = 0; i < 6; ++i) EXPECT_EQ(p.CharAt(23, 3 + i), marks[i][0] == '*' ? U'*' : U' ') << i;
  EXPECT_EQ(p.AttrAt(26, 8), 0x70) << "the highlight stays on the last entry";
}

// ---- launching ---------------------------------------------------------------

struct LaunchCase {
  const char* name;
  std::string keys;  // typed before Enter (after selecting)
  // One text per child in the order of starting, written as Summary() gives it: the installed
  // name, then the arguments.
  std::vector<std::string> expected;
};

TEST(MenuLaunch, EnterRunsTheRightChildrenInOrderWithTheirCommandLines) {
  // The second and third databases selected; the highlight on the third.
  const std::vector<LaunchCase> kCases = {
      {"Use Kaldrix",
       "o1",
       {"dequomba TOPICS", "dequomba MM", "KALDRIX.EXE", "quomba TOPICS", "quomba MM"}},
      {"Compress", "o3", {"quomba TOPICS", "quomba MM"}},
      {"Uncompress", "o4", {"dequomba TOPICS", "dequomba MM"}},
      {"Merge Keys", "o5", {"talmirko I", "talmirko S", "talmirko M"}},
      {"Keywords", "o2", {"vespador /P TOPICS", "vespador /P MM"}},
  };
  // The expected lists show the sequence: "Use Kaldrix" uncompresses every selected database,
  // starts KALDRIX.EXE once without arguments, then compresses them again. The other options run
  // one tool per database, and Merge Keys runs three fixed steps that ignore the selection.
  for (const char* build : kBuilds) {
    for (const LaunchCase& c : kCases) {
      SCOPED_TRACE(std::string(build) + ": " + c.name);
      Installation inst;
      Menu m(inst, build);
      ASSERT_TRUE(m.WaitMain());
      PtyProgram& p = m.p();
      p.SendKey(Key::kDown);
      p.SendText(" ");
      p.SendKey(Key::kDown);
      // The third entry is highlighted but not marked by the test. For the tools that work on
      // databases it is Enter that adds it, which is why MM is in their expected lists.
      p.SendText(c.keys);
      p.SendKey(Key::kEnter);
      if (std::string(c.name) == "Keywords") {
        // A key pause after each run: the next starts only after the key.
        for (size_t i = 0; i < c.expected.size(); ++i) {
          // The count must be exact here: a second run before the key was sent would mean that the
          // pause did not hold.
          ASSERT_TRUE(Eventually(p, [&] { return inst.Runs().size() == i + 1; })) << m.Dump();
          // A child started too early would have time to log itself during this quiet wait, so the
          // check after it can catch it.
          ASSERT_TRUE(p.WaitQuiet());
          EXPECT_EQ(inst.Runs().size(), i + 1);
          p.SendText("k");
        }
      }
      ASSERT_TRUE(m.WaitBack(inst, c.expected.size())) << m.Dump();
      std::vector<std::string> got;
      // Each run is turned into its own text instead of one joined line, so a failed comparison
      // shows which step of the sequence differs.
      for (const ChildRun& r : inst.Runs()) got.push_back(Summary({r}));
      EXPECT_EQ(got, c.expected);
      // Merge Keys selects nothing; every other option marks the highlighted entry.
      EXPECT_EQ(p.CharAt(23, 5), std::string(c.name) == "Merge Keys" ? U' ' : U'*');
      // The first entry was never touched, and the mark set on the second must still be there
      // after the run: the menu keeps its selection across children.
      EXPECT_EQ(p.CharAt(23, 3), U' ');
      EXPECT_EQ(p.CharAt(23, 4), U'*');
      EXPECT_EQ(p.AttrAt(26, 5), 0x70) << "the list position survives the run";
    }
  }
}

TEST(MenuLaunch, MergeKeysSelectsNothingAndStatisticsRunsThreeOfEachWithAPause) {
  Installation inst;
  Menu m(inst, "toolmenu");
  ASSERT_TRUE(m.WaitMain());
  PtyProgram& p = m.p();
  p.SendText("o5");
  p.SendKey(Key::kEnter);
  // Merge Keys has no pause, so its three children run through without a key from the test.
  ASSERT_TRUE(m.WaitBack(inst, 3)) << m.Dump();
  EXPECT_EQ(Summary(inst.Runs()), "talmirko I | talmirko S | talmirko M");
  EXPECT_EQ(p.CharAt(23, 3), U' ') << "Merge Keys marks nothing";

  // With all three marked, Statistics makes nine runs in three rounds: uncompress all, count all,
  // compress all. Added to the three of Merge Keys that gives twelve.
  p.SendKey(Key::kF3);
  p.SendText("o6");
  p.SendKey(Key::kEnter);
  // The three earlier runs and the three of DEQUOMBA make 6 before the first pause. The first
  // GlomMert child is number 7 (6 + 0 + 1), the last one number 9.
  for (int i = 0; i < 3; ++i) {
    // The log is checked before the prompt because the prompt of the previous pause may still be
    // on the screen and would satisfy the text wait at once.
    ASSERT_TRUE(Eventually(p, [&] {
      return inst.Runs().size() == 6u + static_cast<size_t>(i) + 1;
    })) << m.Dump();
    ASSERT_TRUE(p.WaitForText("Press Any Key To Continue ...")) << m.Dump();
    ASSERT_TRUE(p.WaitQuiet());
    EXPECT_EQ(inst.Runs().size(), 6u + static_cast<size_t>(i) + 1) << "the next waits for the key";
    p.SendText(" ");
  }
  ASSERT_TRUE(m.WaitBack(inst, 12)) << m.Dump();
  const auto runs = inst.Runs();
  // The range leaves out the three Merge Keys runs checked above.
  EXPECT_EQ(Summary({runs.begin() + 3, runs.end()}),
            "dequomba MUSER | dequomba TOPICS | dequomba MM | GlomMert.exe MUSER | "
            "GlomMert.exe TOPICS | GlomMert.exe MM | quomba MUSER | quomba TOPICS | quomba MM");
}

// Two rules are at work. A missing main program of the option stops the action with a plain
// notice, while a missing helper is offered as a yes or no question and its steps are left out
// when the user goes on.
TEST(MenuLaunch, MissingToolsAreNamedWithTheirYesNoRules) {
  for (const char* build : kBuilds) {
    SCOPED_TRACE(build);
    // No KALDRIX: the option's own program missing.
    {
      // Both helpers are present, so the one thing that can stop the action is the missing main
      // program.
      Installation inst(kThreeDatabases, {"quomba", "dequomba"});
      Menu m(inst, build);
      ASSERT_TRUE(m.WaitMain());
      PtyProgram& p = m.p();
      p.SendKey(Key::kEnter);
      ASSERT_TRUE(p.WaitForText(" KALDRIX.EXE NOT FOUND! ")) << m.Dump();
      EXPECT_EQ(Where(p, " KALDRIX.EXE NOT FOUND! ").col, 29);
      EXPECT_EQ(Where(p, " KALDRIX.EXE NOT FOUND! ").row, 21);
      EXPECT_EQ(Where(p, " Press any key to exit. ").col, 29);
      EXPECT_EQ(p.AttrAt(30, 21), 0x0E);
      p.SendText("q");
      // Despite its wording, the notice returns to the main screen after a key and does not leave
      // the menu.
      ASSERT_TRUE(p.WaitForText("Enter - Execute:  KALDRIX.EXE")) << m.Dump();
      ASSERT_TRUE(p.WaitQuiet());
      EXPECT_EQ(p.CharAt(23, 3), U'*') << "Enter selects even when the program is missing";
      // DEQUOMBA was installed and comes first in the sequence. An empty log shows that the check
      // is made before any step starts, so no database is left uncompressed by an action that
      // cannot finish.
      EXPECT_TRUE(inst.Runs().empty());
      p.SendKey(Key::kEscape);
      EXPECT_EQ(p.WaitExit(), 0);
    }
    // QUOMBA and DEQUOMBA missing: only QUOMBA is named; other keys are
    // ignored, "n" drops the action, "y" runs it without the missing steps.
    {
      Installation inst(kThreeDatabases, {"KALDRIX.EXE", "GLOMMERT.EXE"});
      Menu m(inst, build);
      ASSERT_TRUE(m.WaitMain());
      PtyProgram& p = m.p();
      p.SendKey(Key::kEnter);
      ASSERT_TRUE(p.WaitForText(" Continue with KALDRIX.EXE [Y/N]? ")) << m.Dump();
      EXPECT_EQ(Where(p, " QUOMBA.EXE NOT FOUND! ").col, 29);
      EXPECT_EQ(Where(p, " Continue with KALDRIX.EXE [Y/N]? ").col, 24);
      // Two keys in one go: "x" must leave the question open and "n" must answer it. If "x"
      // counted as an answer, "n" would arrive at the main screen.
      p.SendText("xn");
      ASSERT_TRUE(p.WaitForText("Enter - Execute:  KALDRIX.EXE"));
      ASSERT_TRUE(p.WaitQuiet());
      EXPECT_TRUE(inst.Runs().empty());
      p.SendKey(Key::kEnter);
      ASSERT_TRUE(p.WaitForText(" Continue with KALDRIX.EXE [Y/N]? "));
      p.SendText("ay");
      // One run is the complete action here, since the steps before and after KALDRIX.EXE have no
      // program.
      ASSERT_TRUE(m.WaitBack(inst, 1)) << m.Dump();
      EXPECT_EQ(Summary(inst.Runs()), "KALDRIX.EXE");
    }
    // Only DEQUOMBA missing, for Statistics: it is named, with GLOMMERT.
    {
      Installation inst(kThreeDatabases, {"quomba", "GLOMMERT.EXE"});
      Menu m(inst, build);
      ASSERT_TRUE(m.WaitMain());
      PtyProgram& p = m.p();
      p.SendText("o6");
      p.SendKey(Key::kEnter);
      ASSERT_TRUE(p.WaitForText(" DEQUOMBA.EXE NOT FOUND! ")) << m.Dump();
      ASSERT_TRUE(p.WaitForText(" Continue with GLOMMERT.EXE [Y/N]? ")) << m.Dump();
      // A capital answer must count as well; the block above used the small letter.
      p.SendText("Y");
      ASSERT_TRUE(p.WaitForText("Press Any Key To Continue ...")) << m.Dump();
      p.SendText(" ");
      ASSERT_TRUE(m.WaitBack(inst, 2)) << m.Dump();
      // Uncompressing is left out but compressing still runs, so a missing helper removes its own
      // steps and not those of the other helper. Statistics had no marked entry, hence the single
      // MUSER.
      EXPECT_EQ(Summary(inst.Runs()), "GLOMMERT.EXE MUSER | quomba MUSER");
    }
  }
}

TEST(MenuLaunch, F5EditsTheConfigurationWithZedrinaOrNamesItMissing) {
  for (const char* build : kBuilds) {
    SCOPED_TRACE(build);
    {
      Installation inst(kThreeDatabases, {"quomba"});
      Menu m(inst, build);
      ASSERT_TRUE(m.WaitMain());
      PtyProgram& p = m.p();
      // An option other than the default is chosen first, so that the return from the notice shows
      // whether the option was kept.
      p.SendText("o3");
      p.SendKey(Key::kF5);
      ASSERT_TRUE(p.WaitForText(" ZEDRINA.EXE NOT FOUND! ")) << m.Dump();
      EXPECT_EQ(Where(p, " Press any key to exit. ").col, 29);
      p.SendText("z");
      ASSERT_TRUE(p.WaitForText("Enter - Execute:  QUOMBA.EXE")) << m.Dump();
    }
    {
      Installation inst;
      WriteFile(inst.path() / "NEW.INI", "[SPELLS]\r\nNew One|NEW1.IDX\r\nNew Two|NEW2.IDX\r\n");
      // The child playing the editor puts this file's content in place of ZARN.INI, which stands
      // for a user who changes the list and saves it.
      Menu m(inst, build, {{"MENU_CHILD_ZARN", (inst.path() / "NEW.INI").string()}});
      ASSERT_TRUE(m.WaitMain());
      PtyProgram& p = m.p();
      // Everything is marked and the highlight moved before the edit, so that a cleared selection
      // and a list back at its start differ visibly from the state before.
      p.SendKey(Key::kF3);
      p.SendKey(Key::kDown);
      p.SendText("o4");
      p.SendKey(Key::kF5);
      ASSERT_TRUE(m.WaitBack(inst, 1)) << m.Dump();
      // The old screen is built like the new one apart from the names. Waiting for a name from the
      // new file makes sure the list has been read again before its cells are checked.
      ASSERT_TRUE(p.WaitForText("New Two")) << m.Dump();
      ASSERT_TRUE(p.WaitQuiet());
      EXPECT_EQ(Summary(inst.Runs()), "zedrina");
      EXPECT_EQ(p.CharAt(23, 3), U' ') << "selections are cleared";
      EXPECT_EQ(p.CharAt(23, 4), U' ');
      EXPECT_EQ(p.AttrAt(26, 3), 0x70) << "the list starts at its first line";
      // The old list had a third entry on this row and the new one has two, so a leftover name
      // would show here.
      EXPECT_EQ(m.Row(5), "                  ║║                                       ║║");
      EXPECT_NE(m.Row(23).find("DEQUOMBA.EXE"), std::string::npos) << "the option stays";
      // A ZARN.INI emptied by the editor ends the menu as at start-up.
      WriteFile(inst.path() / "NEW.INI", "[SPELLS]\r\n");
      // The child reads the same path again, so rewriting NEW.INI is enough to change what the
      // second edit leaves behind.
      p.SendKey(Key::kF5);
      // The list is read again after the editor, and without an entry the menu ends with code 1
      // instead of showing an empty box.
      EXPECT_EQ(p.WaitExit(), 1);
      EXPECT_TRUE(p.ScreenContains("Zarn.Ini contains no databases - Program Halted")) << m.Dump();
      EXPECT_FALSE(p.AltScreen());
      EXPECT_TRUE(p.CursorVisible()) << m.Dump();
      EXPECT_TRUE(testing_support::SameModes(*p.Modes(), p.StartModes()));
    }
  }
}

TEST(MenuLaunch, F5LeavingNoDatabasesEndsWithTheMessageAloneOnItsLine) {
  struct Case {
    const char* name;
    bool remove;
    const char* message;
  };
  // Removal and emptying have different messages, as at start-up, so both ways of losing the list
  // are tried.
  const Case kCases[] = {
      {"ZARN.INI removed", true, "Zarn.Ini not found - Program Halted"},
      {"ZARN.INI emptied", false, "Zarn.Ini contains no databases - Program Halted"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Installation inst;
    WriteFile(inst.path() / "EMPTY.INI", "");
    const std::string zarn = c.remove ? "-" : (inst.path() / "EMPTY.INI").string();
    Menu m(inst, "toolmenu", {{"MENU_CHILD_ZARN", zarn}});
    ASSERT_TRUE(m.WaitMain()) << m.Dump();
    PtyProgram& p = m.p();
    p.SendKey(Key::kF5);
    EXPECT_EQ(p.WaitExit(), 1) << m.Dump();
    const std::vector<std::string> lines = p.AllLines();
    // The comparison is with whole lines, so the message fails if anything of the menu's frame is
    // left in front of or behind it.
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.message), lines.end()) << m.Dump();
    for (const std::string& line : lines) {
      // The name in the credit line and the double vertical border are on the main screen but not
      // in the message, so finding either means that part of the frame was left on the normal
      // screen.
      EXPECT_EQ(line.find("QUORBEL"), std::string::npos) << "the frame stayed: " << line;
      EXPECT_EQ(line.find("\u2551"), std::string::npos) << "the frame stayed: " << line;
    }
    EXPECT_FALSE(p.AltScreen());
    EXPECT_TRUE(testing_support::SameModes(*p.Modes(), p.StartModes()));
  }
}

TEST(MenuLaunch, AMissingZarnIniInATerminalEndsWithItsLine) {
  Installation inst;
  fs::remove(inst.path() / "ZARN.INI");
  Menu m(inst, "toolmenu");
  PtyProgram& p = m.p();
  // The main screen never comes without ZARN.INI, so the test goes straight to the exit instead of
  // calling WaitMain().
  EXPECT_EQ(p.WaitExit(), 1);
  EXPECT_NE(
      std::find(p.AllLines().begin(), p.AllLines().end(), "Zarn.Ini not found - Program Halted"),
      p.AllLines().end())
      << m.Dump();
  EXPECT_FALSE(p.AltScreen());
  EXPECT_TRUE(p.CursorVisible());
  EXPECT_TRUE(testing_support::SameModes(*p.Modes(), p.StartModes()));
}

TEST(MenuLaunch, AChildThatCannotStartEndsTheMenuWithItsDosError) {
  const struct {
    const char* build;
    const char* keys;
    std::vector<std::string> lines;
  } kCases[] = {
      {"toolmenu", "o3", {"Error Executing QUOMBA.EXE", "Dos error #5"}},
      {"toolmenu-plain", "o3", {"Dos error #5"}},
      {"toolmenu", "o5", {"Error executing Talmirko.exe", "Dos error #5"}},
      {"toolmenu-plain", "o5", {"Error executing Talmirko.exe", "Dos error #5"}},
  };
  // The builds differ for QUOMBA: the swapping one names the program before the error number, the
  // plain one prints the number alone. For Talmirko both print two lines, with another spelling of
  // "executing". The table keeps these differences apart.
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.build) + " " + c.keys);
    // The empty braces replace the default list with no tools at all. The two files written next
    // are then the only candidates under those names.
    Installation inst(kThreeDatabases, {});
    // Present (a file of that name) but not a program that can be run.
    WriteFile(inst.path() / "quomba", "not a program");
    WriteFile(inst.path() / "talmirko", "not a program");
    Menu m(inst, c.build);
    ASSERT_TRUE(m.WaitMain());
    PtyProgram& p = m.p();
    p.SendText(c.keys);
    p.SendKey(Key::kEnter);
    EXPECT_EQ(p.WaitExit(), 1) << m.Dump();
    const auto lines = p.AllLines();
    // The position carries over from one expected line to the next, so the lines must appear in
    // the given order. Other lines may stand between them.
    size_t at = 0;
    for (const std::string& want : c.lines) {
      while (at < lines.size() && lines[at] != want) ++at;
      EXPECT_LT(at, lines.size()) << want << "\n" << m.Dump();
    }
    // Checks the message that does not belong to the case: for the plain build with "o3" neither
    // of the two texts may appear, while for the others the expected one is skipped by the
    // continue.
    for (const char* absent : {"Error Executing QUOMBA.EXE", "Error executing Talmirko.exe"}) {
      if (std::find(c.lines.begin(), c.lines.end(), absent) != c.lines.end()) continue;
      EXPECT_EQ(std::find(lines.begin(), lines.end(), absent), lines.end()) << absent;
    }
    EXPECT_FALSE(p.AltScreen());
    EXPECT_TRUE(p.CursorVisible());
  }
}

TEST(MenuLaunch, EscLeavesWithTwoLinesAndTheTerminalAsItWas) {
  for (const char* build : kBuilds) {
    SCOPED_TRACE(build);
    Installation inst;
    Menu m(inst, build);
    ASSERT_TRUE(m.WaitMain());
    PtyProgram& p = m.p();
    // A run of children in between: the terminal comes back each time.
    p.SendText("o3");
    p.SendKey(Key::kEnter);
    ASSERT_TRUE(m.WaitBack(inst, 1));
    p.SendKey(Key::kEscape);
    ASSERT_EQ(p.WaitExit(), 0) << m.Dump();
    const auto lines = p.AllLines();
    // The position of the first line is kept so that the two lines after it can be checked
    // relative to it, whatever the shell or the child left above.
    const auto first =
        std::find(lines.begin(), lines.end(),
                  "Be sure to check all the databases you worked on - make sure they're OK.");
    ASSERT_NE(first, lines.end()) << m.Dump();
    // Guards the two reads below, which would otherwise run past the end if the output stopped
    // after the first line.
    ASSERT_LT(first + 2, lines.end());
    EXPECT_EQ(*(first + 1), "");
    EXPECT_EQ(*(first + 2), "Keep a backup of every database you work on - just in case.");
    EXPECT_FALSE(p.AltScreen());
    EXPECT_TRUE(p.CursorVisible());
    // Both are modes in which the cursor and keypad keys send other codes. Left on, they would
    // disturb the program that uses the terminal next.
    EXPECT_FALSE(p.CursorKeysApplication());
    EXPECT_FALSE(p.KeypadApplication());
    // The modes can be missing, so their presence is asserted before they are used. They are
    // compared with the ones recorded at the start, not with a fixed set.
    const auto modes = p.Modes();
    ASSERT_TRUE(modes.has_value());
    EXPECT_TRUE(testing_support::SameModes(*modes, p.StartModes()))
        << testing_support::DescribeModes(*modes) << "\nvs\n"
        << testing_support::DescribeModes(p.StartModes());
  }
}

TEST(MenuLaunch, AChildThatBreaksTheTerminalOrIsInterruptedLeavesTheMenuWhole) {
  // "raw" has the child leave the terminal in raw mode, "alt" leave it on the alternate screen. In
  // both cases the menu has to set up its own state again and must not rely on what it finds.
  for (const char* tty : {"raw", "alt"}) {
    SCOPED_TRACE(tty);
    Installation inst;
    Menu m(inst, "toolmenu", {{"MENU_CHILD_TTY", tty}});
    ASSERT_TRUE(m.WaitMain());
    PtyProgram& p = m.p();
    p.SendText("o3");
    p.SendKey(Key::kEnter);
    ASSERT_TRUE(m.WaitBack(inst, 1)) << m.Dump();
    // The expected picture is the usual main screen with two rows changed: index 2 is row 3, now
    // with the mark set by Enter, and index 22 is row 23 with the new tool name. All other rows
    // must come back unchanged.
    EXPECT_EQ(ScreenDiff(m,
                         [] {
                           auto s = kMainScreen;
                           s[2] = "                  ║║  *  Mage Spells                       ║║";
                           s[22] = "                  ║     Enter - Execute:  QUOMBA.EXE        ║";
                           return s;
                         }()),
              "");
    // Keys still work as before.
    p.SendKey(Key::kDown);
    // A highlight that moves shows that the arrow key's sequence still arrives whole, which it
    // would not if the child's terminal modes had stayed.
    ASSERT_TRUE(p.WaitFor([&] { return p.AttrAt(26, 4) == 0x70; })) << m.Dump();
    p.SendKey(Key::kEscape);
    EXPECT_EQ(p.WaitExit(), 0);
    EXPECT_TRUE(testing_support::SameModes(*p.Modes(), p.StartModes()));
  }
  // Ctrl-C while a child runs ends the child, not the menu.
  Installation inst;
  // This variable ends in the tool's name, so the wait applies to QUOMBA; the child stays until a
  // signal reaches it.
  Menu m(inst, "toolmenu", {{"MENU_CHILD_WAIT_QUOMBA", "signal"}});
  ASSERT_TRUE(m.WaitMain());
  PtyProgram& p = m.p();
  p.SendText("o3");
  p.SendKey(Key::kEnter);
  // The log shows that the child runs and the left alternate screen that the terminal is in its
  // hands. Ctrl-C sent earlier could reach the menu while it still reads keys.
  ASSERT_TRUE(Eventually(p, [&] { return inst.Runs().size() == 1 && !p.AltScreen(); })) << m.Dump();
  p.SendChar(U'c', testing_support::kCtrl);
  // The menu is back on its own screen without a further key, because the child ended and Compress
  // has no pause.
  ASSERT_TRUE(m.WaitMain()) << m.Dump();
  EXPECT_FALSE(p.Exited());
  p.SendKey(Key::kEscape);
  EXPECT_EQ(p.WaitExit(), 0);
}

TEST(MenuLaunch, ShellSyntaxInADatabaseNameIsDataAndDecoysOnPathNeverRun) {
  ScratchDir decoys;
  // A decoy leaves this file behind when it runs, so one check at the end covers all of them, even
  // one whose output was lost.
  const std::string marker = (decoys / "DECOY-RAN").string();
  // The shells are among the names because a menu that started its tools through "sh" or "bash"
  // would pick up the decoy, the folder being first on PATH.
  for (const char* name : {"quomba", "QUOMBA.EXE", "dequomba", "sh", "bash", "KALDRIX.EXE"}) {
    WriteFile(decoys / name, "#!/bin/sh\ntouch '" + marker + "'\n");
    // Without the execute permission a path search would pass over the files, and the test would
    // succeed without having tried anything.
    fs::permissions(decoys / name, fs::perms::owner_all);
  }
  // PATH may be unset, and a null pointer must not be joined to a string, so a usual default takes
  // its place.
  const char* path = std::getenv("PATH");
  // The first name is full of shell characters but has no space, quote or semicolon and is
  // accepted. The other three each contain one of those and are dropped, so one entry is left of
  // four lines.
  Installation inst(
      "[SPELLS]\r\nOdd one|$(id)`x`.IDX\r\nBlank|A B.IDX\r\nQuote|A\"B.IDX\r\nSemi|A;B.IDX\r\n",
      {"quomba"});
  Menu m(inst, "toolmenu",
         {{"PATH", decoys.path().string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")}});
  ASSERT_TRUE(m.WaitMain()) << m.Dump();
  PtyProgram& p = m.p();
  // Names that could not be one plain word are no database lines.
  EXPECT_EQ(m.Row(4), "                  ║║                                       ║║");
  p.SendText("o3");
  p.SendKey(Key::kEnter);
  ASSERT_TRUE(m.WaitBack(inst, 1)) << m.Dump();
  const auto runs = inst.Runs();
  ASSERT_EQ(runs.size(), 1u);
  // The name arrives as a single argument, character for character. A shell in between would have
  // replaced $(id) and the backquotes by the output of commands.
  EXPECT_EQ(runs[0].args, (std::vector<std::string>{"$(id)`x`"}));
  // Uncompress: DEQUOMBA is only on PATH, so it is missing.
  p.SendText("o4");
  p.SendKey(Key::kEnter);
  // A decoy called dequomba lies on PATH, yet the tool is reported missing: the menu does not take
  // its tools from the folders of PATH.
  ASSERT_TRUE(p.WaitForText(" DEQUOMBA.EXE NOT FOUND! ")) << m.Dump();
  p.SendText("k");
  p.SendKey(Key::kEscape);
  EXPECT_EQ(p.WaitExit(), 0);
  EXPECT_FALSE(fs::exists(marker));
}

TEST(MenuIdle, WaitingForAKeyMakesNoSystemCall) {
  Installation inst;
  Menu m(inst, "toolmenu");
  ASSERT_TRUE(m.WaitMain());
  PtyProgram& p = m.p();
  // Linux counts a voluntary switch whenever a process gives up the processor to wait. A menu that
  // polled with a timer would wake and sleep again and raise the number, while one blocked in a
  // single read leaves it unchanged.
  auto switches = [&] {
    std::ifstream status("/proc/" + std::to_string(p.Pid()) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      // The test for position 0 rejects the "nonvoluntary_ctxt_switches:" line, which contains the
      // same words. The label is 24 characters long, so the number starts after it, and std::stol
      // skips the blank in front.
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
    }
    return -1L;
  };
  // Read after the main screen has become quiet, so that the switches made while drawing are
  // already included.
  const long before = switches();
  ASSERT_TRUE(p.WaitQuiet(std::chrono::milliseconds(400)));
  EXPECT_EQ(switches(), before) << "the menu woke up while it waited for a key";
  // A key is answered at once.
  p.SendKey(Key::kDown);
  // The shorter limit replaces the default wait, so an answer that comes late fails the test.
  ASSERT_TRUE(p.WaitFor([&] { return p.AttrAt(26, 4) == 0x70; }, std::chrono::milliseconds(2000)));
}

// ---- without a terminal ----------------------------------------------------------

testing_support::RunResult RunPiped(const Installation& inst, const std::string& build,
                                    const std::string& keys, EnvVars env = {}) {
  // Keys go in as a block of bytes and the output is collected until the menu ends. There is no
  // screen to wait for, so a test must supply all keys beforehand, including those for pauses, and
  // end with "\x1b" where it expects the normal farewell.
  RunOptions o;
  o.argv = {menu_testing::MenuAlone(build)};
  o.cwd = inst.path().string();
  o.stdin_kind = StdinKind::kPipe;
  o.stdin_bytes = keys;
  o.env = inst.Env(std::move(env));
  return RunWithoutTerminal(o);
}

// The complete output of a session in which no child printed anything and nothing went wrong.
// Tests compare with the whole text, so an extra line anywhere fails them.
const std::string kLeaving =
    "Be sure to check all the databases you worked on - make sure they're OK.\n\n"
    "Keep a backup of every database you work on - just in case.\n";

TEST(MenuWithoutTerminal, ZarnIniMissingOrEmptyEndsWithCode1) {
  for (const char* build : kBuilds) {
    SCOPED_TRACE(build);
    Installation none(kThreeDatabases);
    fs::remove(none.path() / "ZARN.INI");
    // The Esc is supplied but must not matter, since the menu ends before it takes a key. If it
    // did start, the exit code would be 0.
    auto r = RunPiped(none, build, "\x1b");
    EXPECT_EQ(r.exit_code, 1) << Describe(r);
    EXPECT_EQ(r.out, "Zarn.Ini not found - Program Halted\n");
    // A section with a line that has no separator gives no entry. The file exists, so the message
    // must be the one about missing databases and not the one about a missing file.
    Installation empty("[SPELLS]\r\nno database here\r\n");
    r = RunPiped(empty, build, "\x1b");
    EXPECT_EQ(r.exit_code, 1) << Describe(r);
    EXPECT_EQ(r.out, "Zarn.Ini contains no databases - Program Halted\n");
    // The counterpart with a valid file: the same single key ends the menu with code 0, which
    // shows that the failures above come from ZARN.INI.
    Installation ok;
    r = RunPiped(ok, build, "\x1b");
    EXPECT_EQ(r.exit_code, 0) << Describe(r);
    EXPECT_EQ(r.out, kLeaving);
  }
}

TEST(MenuWithoutTerminal, HelpAndVersionAnswerBeforeAnyFileIsRead) {
  for (const char* build : kBuilds) {
    SCOPED_TRACE(build);
    Installation inst;
    // Without the file a normal start prints the halt message, so a help text on its own shows
    // that the arguments are handled first.
    fs::remove(inst.path() / "ZARN.INI");
    RunOptions o;
    o.argv = {BuiltProgram(build), "--help"};
    o.cwd = inst.path().string();
    auto r = RunWithoutTerminal(o);
    EXPECT_EQ(r.exit_code, 0) << Describe(r);
    // Searching backwards from position 0 can match only at the start of the text, so this tests a
    // prefix and leaves the rest of the help free to change.
    EXPECT_EQ(r.out.rfind(std::string("usage: ") + build + "\n", 0), 0u) << r.out;
    o.argv = {BuiltProgram(build), "--version"};
    r = RunWithoutTerminal(o);
    EXPECT_EQ(r.exit_code, 0) << Describe(r);
    EXPECT_EQ(r.out.rfind(std::string(build) + " ", 0), 0u) << r.out;
    // Any other argument is ignored.
    o.argv = {BuiltProgram(build), "--other", "x"};
    r = RunWithoutTerminal(o);
    // The halt message is the sign that the menu went on to a normal start in spite of the two
    // arguments.
    EXPECT_EQ(r.out, "Zarn.Ini not found - Program Halted\n");
  }
}

TEST(MenuWithoutTerminal, ShowsItsLinesBetweenTheChildren) {
  Installation inst;
  // GLOMMERT runs with a key pause after each; the pause's lines follow the
  // child's output.
  const auto r = RunPiped(inst, "toolmenu-plain", std::string("\x00\x3d", 2) + "o6\r" + "abc\x1b",
                          {{"MENU_CHILD_PRINT_GLOMMERT_EXE", "glommert output"}});
  EXPECT_EQ(r.exit_code, 0) << Describe(r);
  EXPECT_EQ(Summary(inst.Runs()),
            "dequomba MUSER | dequomba TOPICS | dequomba MM | GlomMert.exe MUSER | "
            "GlomMert.exe TOPICS | GlomMert.exe MM | quomba MUSER | quomba TOPICS | quomba MM");
  const std::string pause = "glommert output\n\nPress Any Key To Continue ...\n";
  // DEQUOMBA and QUOMBA print nothing, so the three blocks follow each other directly. Child and
  // menu write to the same output, so this also checks that the menu's own lines are not held back
  // past the next child's.
  EXPECT_EQ(r.out, pause + pause + pause + kLeaving);
}

// ---- the swap build on emulated machines ---------------------------------------------

constexpr uint32_t kSwap = menu::swap_image::kSwapSize;
// Whole kilobytes plus one, so the rest of the division always fits. For a swap size of 40000
// bytes this is 39 + 1 = 40. An exact multiple also gets one more: 40960 bytes ask for 41, and 40
// would be refused.
constexpr uint32_t kNeedKb = kSwap / 1024 + 1;
// Rounds up to EMS pages of 16 KB: 40000 bytes give (40000 + 16383) / 16384 = 3 pages.
constexpr uint32_t kPages = (kSwap + 16383) / 16384;

// The cases sit on either side of each limit, with the other two media switched off so that
// nothing can step in. Memory has to reach the need, whereas free disk space must be greater than
// the swap size; being equal is refused.
TEST(MenuSwap, EachMachineGivesTheMediumOfTheExactTestsOrNoSwapSpace) {
  const struct {
    const char* name;
    std::string machine;
    bool runs;
    // A dash stands for no file, as with the memory media. The empty text belongs to cases in
    // which no child runs, so it is never compared.
    std::string swap_file;  // size of SWAP.$$$ while the child ran
  } kCases[] = {
      {"XMS with exactly the need", "xms=" + std::to_string(kNeedKb) + ",ems=0,diskfree=0", true,
       "-"},
      {"XMS one KB short", "xms=" + std::to_string(kNeedKb - 1) + ",ems=0,diskfree=0", false, ""},
      {"EMS with exactly the pages", "xms=0,ems=" + std::to_string(kPages) + ",diskfree=0", true,
       "-"},
      {"EMS one page short", "xms=0,ems=" + std::to_string(kPages - 1) + ",diskfree=0", false, ""},
      {"EMS without a page frame", "xms=0,ems=64,emsframe=0,diskfree=0", false, ""},
      {"disk free equal to the swap size", "xms=0,ems=0,diskfree=" + std::to_string(kSwap), false,
       ""},
      {"disk free one byte more", "xms=0,ems=0,diskfree=" + std::to_string(kSwap + 1), true,
       std::to_string(kSwap)},
      {"the file system's own free space", "xms=0,ems=0", true, std::to_string(kSwap)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Installation inst;
    // The children end with code 3: no start failure, the sequence goes on.
    const auto r = RunPiped(inst, "toolmenu", "o5\r\x1b",
                            {{"QUORBEL_MACHINE", c.machine}, {"MENU_CHILD_EXIT", "3"}});
    EXPECT_EQ(r.exit_code, 0) << Describe(r);
    const auto runs = inst.Runs();
    if (c.runs) {
      EXPECT_EQ(Summary(runs), "talmirko I | talmirko S | talmirko M");
      // Checked for all three children, because the image is moved out and back around each one
      // and the medium must not change on the way.
      for (const ChildRun& run : runs) EXPECT_EQ(run.swap, c.swap_file);
      EXPECT_EQ(r.out, kLeaving);
    } else {
      EXPECT_TRUE(runs.empty()) << Summary(runs);
      // One line per child that was left out. Lack of swap space does not stop the sequence or the
      // menu, so the farewell still follows and the exit code stays 0.
      EXPECT_EQ(r.out,
                "Unable to allocate swap space.\nUnable to allocate swap space.\n"
                "Unable to allocate swap space.\n" +
                    kLeaving);
    }
    // Holds for every case: the file was never made, or it was removed once the image was back.
    EXPECT_FALSE(fs::exists(inst.path() / "SWAP.$$$"));
  }
}

TEST(MenuSwap, NoSwapSpaceInTheTerminalLeavesEveryChildOutAndComesBack) {
  Installation inst;
  Menu m(inst, "toolmenu", {{"QUORBEL_MACHINE", "xms=0,ems=0,diskfree=0"}});
  ASSERT_TRUE(m.WaitMain());
  PtyProgram& p = m.p();
  p.SendKey(Key::kF3);
  p.SendText("o3");
  p.SendKey(Key::kEnter);
  // WaitBack() is no help here because no run will ever be logged. The later count of messages
  // shows that all three starts were tried.
  ASSERT_TRUE(m.WaitMain()) << m.Dump();
  EXPECT_TRUE(inst.Runs().empty());
  p.SendKey(Key::kEscape);
  ASSERT_EQ(p.WaitExit(), 0);
  const auto lines = p.AllLines();
  // Three databases were marked with F3, hence three lines. They are counted after the exit, when
  // the normal screen with the messages is visible again.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Unable to allocate swap space."), 3)
      << m.Dump();
}

TEST(MenuSwap, AnImageThatCannotComeHomeEndsTheMenuWith252To255) {
  // The number after "@" says which call of that kind fails; without it the first one does. Two
  // resizes take place, shrinking before the child and growing after it, so "resize@2" hits the
  // way back. The first disk read already belongs to the way back and needs no number.
  const struct {
    const char* machine;
    int code;
  } kCases[] = {
      {"fault=resize@2", 255},
      {"xms=0,ems=0,fault=disk-read", 254},
      {"xms=0,ems=0,fault=disk-seek@2", 254},
      {"xms=0,ems=0,fault=disk-short@2", 254},
      {"xms=0,fault=ems-map@4", 253},
      {"fault=xms-move@2", 252},
  };
  // The table above relies on these sizes. If the image needed four pages, the fourth mapping
  // would still belong to the way out, and the case would end as a start failure instead of with
  // code 253.
  static_assert(kPages == 3, "the EMS case maps pages 1-3 out, then the 4th call brings one home");
  static_assert(kSwap > 32768, "the disk case copies two pieces each way");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.machine);
    Installation inst;
    const auto r = RunPiped(inst, "toolmenu", "o3\r\x1b", {{"QUORBEL_MACHINE", c.machine}});
    EXPECT_EQ(r.exit_code, c.code) << Describe(r);
    // The log proves that the child had run, so the fault struck on the way back and not before
    // the start.
    EXPECT_EQ(Summary(inst.Runs()), "quomba MUSER");
    EXPECT_EQ(r.out, "") << "the process ends at once, without a message";
  }
  // A failure while copying out or shrinking is a start failure: "Dos error #1".
  for (const char* machine :
       {"fault=xms-move", "fault=resize", "xms=0,fault=ems-map@2", "xms=0,ems=0,fault=disk-seek"}) {
    SCOPED_TRACE(machine);
    Installation inst;
    // The same kinds of fault, but early enough that the menu is still in memory. It can therefore
    // report the error and end with code 1, where the cases above end without a word.
    const auto r = RunPiped(inst, "toolmenu", "o3\r\x1b", {{"QUORBEL_MACHINE", machine}});
    EXPECT_EQ(r.exit_code, 1) << Describe(r);
    // The start is given up before the child exists, so an action that fails here has not touched
    // a database.
    EXPECT_TRUE(inst.Runs().empty());
    EXPECT_EQ(r.out, "Error Executing QUOMBA.EXE\nDos error #1\n");
    EXPECT_FALSE(fs::exists(inst.path() / "SWAP.$$$"));
  }
}

// ---- signals and the terminal around the children ---------------------------------

bool ProcessGone(const std::string& pid) { return !pid.empty() && !fs::exists("/proc/" + pid); }

TEST(MenuSignals, TermOrHupDuringAChildEndsTheChildAndTheMenuAndGivesAllBack) {
  // Both signals are tried on both builds because the swapping build has more to undo: besides the
  // child and the terminal there is the file with its image.
  for (const char* build : kBuilds) {
    for (const int sig : {SIGTERM, SIGHUP}) {
      SCOPED_TRACE(std::string(build) + (sig == SIGTERM ? " SIGTERM" : " SIGHUP"));
      Installation inst;
      // The image goes to SWAP.$$$; the child leaves raw mode and waits.
      Menu m(inst, build,
             {{"QUORBEL_MACHINE", "xms=0,ems=0"},
              {"MENU_CHILD_TTY_QUOMBA", "raw"},
              {"MENU_CHILD_WAIT_QUOMBA", "signal"}});
      ASSERT_TRUE(m.WaitMain());
      PtyProgram& p = m.p();
      p.SendText("o3");
      p.SendKey(Key::kEnter);
      // The signal must arrive while the child is running and has the terminal; sent earlier it
      // would test the menu at its own screen instead.
      ASSERT_TRUE(Eventually(p, [&] { return inst.Runs().size() == 1 && !p.AltScreen(); }))
          << m.Dump();
      // A copy is kept because the values are needed after the menu has gone.
      const ChildRun run = inst.Runs()[0];
      // Confirms the starting point: the swapping build has its image on disk at this moment, so
      // the missing file further down is a real removal. The plain build never made one.
      EXPECT_EQ(run.swap, std::string(build) == "toolmenu" ? std::to_string(kSwap) : "-");
      p.Signal(sig);
      // The shell's convention for an end by signal: 128 + 15 = 143 for SIGTERM and 128 + 1 = 129
      // for SIGHUP.
      EXPECT_EQ(p.WaitExit(), 128 + sig) << m.Dump();
      EXPECT_TRUE(ProcessGone(run.pid)) << "the child " << run.pid << " still runs";
      EXPECT_FALSE(fs::exists(inst.path() / "SWAP.$$$"));
      const auto modes = p.Modes();
      ASSERT_TRUE(modes.has_value());
      // The child had switched to raw mode and was ended before it could undo that, so the menu
      // has to restore the terminal for it.
      EXPECT_TRUE(testing_support::SameModes(*modes, p.StartModes()))
          << testing_support::DescribeModes(*modes);
      EXPECT_FALSE(p.AltScreen());
      EXPECT_TRUE(p.CursorVisible());
    }
  }
}

TEST(MenuSignals, SignalsIgnoredByTheShellStayIgnoredInTheMenuAndItsChildren) {
  Installation inst;
  PtyProgram p;
  PtyOptions o;
  // The shell ignores HUP and then replaces itself by the menu. An ignored signal stays ignored
  // across exec, which gives the menu the same start as under nohup. "$0" is the argument after
  // the script, here the menu's path.
  o.argv = {"/bin/sh", "-c", "trap '' HUP; exec \"$0\"", menu_testing::MenuAlone("toolmenu")};
  o.cwd = inst.path().string();
  o.env = inst.Env();
  ASSERT_TRUE(p.Start(o)) << p.Error();
  ASSERT_TRUE(p.WaitFor([&] { return p.ScreenContains("Enter - Execute:"); })) << p.Dump();
  p.SendText("o3");
  p.SendKey(Key::kEnter);
  ASSERT_TRUE(Eventually(p, [&] { return inst.Runs().size() == 1; }));
  ASSERT_TRUE(p.WaitFor([&] { return p.ScreenContains("Enter - Execute:  QUOMBA.EXE"); }));
  // The child logs its set of ignored signals as a hexadecimal mask in which signal n is bit n -
  // 1. SIGHUP (1) is bit 0; SIGINT (2) and SIGTERM (15) are bits 1 and 14, together 0x4002.
  const uint64_t ignored = std::stoull(inst.Runs()[0].sigign, nullptr, 16);
  EXPECT_NE(ignored & (1ull << (SIGHUP - 1)), 0u) << "HUP ignored in the child";
  // A signal ignored by the menu would be passed on to the child in the same way. The menu must
  // therefore undo its own setting before the start, or Ctrl-C could not end a child.
  EXPECT_EQ(ignored & ((1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1))), 0u)
      << "INT (ignored by the menu while the child ran) and TERM are not";
  // The menu itself lives on after a hang-up signal.
  p.Signal(SIGHUP);
  // The short wait gives a wrong reaction time to happen; checking at once could find the menu
  // alive just before it ends.
  ASSERT_TRUE(p.WaitQuiet(std::chrono::milliseconds(100)));
  EXPECT_FALSE(p.Exited());
  p.SendKey(Key::kEscape);
  EXPECT_EQ(p.WaitExit(), 0);
}

TEST(MenuSignals, CtrlCAtThePauseBetweenTwoChildrenLeavesNoDatabaseUncompressed) {
  for (const char* build : kBuilds) {
    SCOPED_TRACE(build);
    Installation inst;
    Menu m(inst, build);
    ASSERT_TRUE(m.WaitMain());
    PtyProgram& p = m.p();
    // Statistics uncompresses, counts, pauses and compresses again. The pause is the critical
    // point: if the menu ended there, the compressing step would be lost.
    p.SendText("o6");
    p.SendKey(Key::kEnter);
    ASSERT_TRUE(p.WaitForText("Press Any Key To Continue ...")) << m.Dump();
    ASSERT_TRUE(p.WaitQuiet());
    p.SendChar(U'c', testing_support::kCtrl);
    // Time for the menu to end or go on by mistake, before the two checks that it did neither.
    ASSERT_TRUE(p.WaitQuiet(std::chrono::milliseconds(100)));
    EXPECT_FALSE(p.Exited()) << m.Dump();
    EXPECT_EQ(Summary(inst.Runs()), "dequomba MUSER | GlomMert.exe MUSER")
        << "the pause still waits for its key";
    // An ordinary key still works after the Ctrl-C, and the third run completes the action.
    p.SendText(" ");
    ASSERT_TRUE(m.WaitBack(inst, 3)) << m.Dump();
    EXPECT_EQ(Summary(inst.Runs()), "dequomba MUSER | GlomMert.exe MUSER | quomba MUSER");
    p.SendKey(Key::kEscape);
    EXPECT_EQ(p.WaitExit(), 0);
  }
}

TEST(MenuSignals, TerminalModesAChildLeftOnAreOffAfterIt) {
  for (const char* build : kBuilds) {
    SCOPED_TRACE(build);
    Installation inst;
    // In this setting the child ends with terminal modes such as mouse tracking switched on and
    // does not take them back.
    Menu m(inst, build, {{"MENU_CHILD_TTY", "modes"}});
    ASSERT_TRUE(m.WaitMain());
    PtyProgram& p = m.p();
    p.SendText("o3");
    p.SendKey(Key::kEnter);
    ASSERT_TRUE(m.WaitBack(inst, 1)) << m.Dump();
    EXPECT_FALSE(p.MouseTracking()) << "taken back, the menu gets no mouse reports";
    p.SendKey(Key::kEscape);
    ASSERT_EQ(p.WaitExit(), 0);
    // Asked a second time after the exit, since leaving the menu changes the terminal again and
    // must not bring a mode back.
    EXPECT_FALSE(p.MouseTracking());
    EXPECT_FALSE(p.CursorKeysApplication());
    EXPECT_FALSE(p.KeypadApplication());
    EXPECT_TRUE(p.CursorVisible());
    EXPECT_TRUE(testing_support::SameModes(*p.Modes(), p.StartModes()));
  }
}

// ---- two menus in one folder ---------------------------------------------------------

TEST(MenuSwap, TwoMenusSwappingToDiskInOneFolderEachComeHomeWithTheirOwnImage) {
  Installation inst;
  // The child of the first menu waits until this file exists, which lets the test hold it in place
  // for as long as the second menu works.
  const fs::path flag = inst.path() / "go-on";
  // Both menus get the same settings, with disk as the only medium. The wait is tied to QUOMBA, so
  // the second menu can run DEQUOMBA without being held.
  const EnvVars disk = {{"QUORBEL_MACHINE", "xms=0,ems=0"},
                        {"MENU_CHILD_WAIT_QUOMBA", "file:" + flag.string()}};
  Menu first(inst, "toolmenu", disk);
  Menu second(inst, "toolmenu", disk);
  ASSERT_TRUE(first.WaitMain());
  ASSERT_TRUE(second.WaitMain());
  // The first compresses Mage Spells; its child waits with the image out.
  first.p().SendText("o3");
  first.p().SendKey(Key::kEnter);
  // Once the child is logged, the first menu's image is on disk and has to stay intact until the
  // flag is set.
  ASSERT_TRUE(Eventually(first.p(), [&] { return inst.Runs().size() == 1; }));
  // Meanwhile the second uncompresses Common Monsters and comes back.
  PtyProgram& p2 = second.p();
  p2.SendKey(Key::kDown);
  p2.SendKey(Key::kDown);
  p2.SendText("o4");
  p2.SendKey(Key::kEnter);
  // The two menus share one log, so the count of 2 is the waiting child of the first plus the one
  // child of the second.
  ASSERT_TRUE(second.WaitBack(inst, 2)) << second.Dump();
  // The second menu has swapped out and back in the meantime. If it had used or removed this file,
  // the first menu would have lost its image.
  EXPECT_TRUE(fs::exists(inst.path() / "SWAP.$$$")) << "the first menu's file stays";
  WriteFile(flag, "");
  // The first menu was off the alternate screen while its child waited, so this cannot succeed
  // before it has returned.
  ASSERT_TRUE(first.WaitMain()) << first.Dump();
  // Each shows its own option and selection.
  const auto mark = [](Menu& m, int row) { return m.p().CharAt(23, row); };
  // The option and the marks are part of the image that was swapped. A menu that had loaded the
  // other's image would show DEQUOMBA and a mark on the third entry here.
  EXPECT_EQ(first.Row(23), "                  ║     Enter - Execute:  QUOMBA.EXE        ║");
  EXPECT_EQ(mark(first, 3), U'*') << first.Dump();
  EXPECT_EQ(mark(first, 5), U' ');
  EXPECT_EQ(second.Row(23), "                  ║     Enter - Execute:  DEQUOMBA.EXE      ║");
  EXPECT_EQ(mark(second, 3), U' ');
  EXPECT_EQ(mark(second, 5), U'*') << second.Dump();
  EXPECT_EQ(Summary(inst.Runs()), "quomba MUSER | dequomba MM");
  // Both menus have come home, so neither may leave the file behind.
  EXPECT_FALSE(fs::exists(inst.path() / "SWAP.$$$"));
  for (Menu* m : {&first, &second}) {
    m->p().SendKey(Key::kEscape);
    EXPECT_EQ(m->p().WaitExit(), 0);
  }
}

// ---- where the tools are found ---------------------------------------------------------

TEST(MenuTools, FromPathTheToolsBesideTheMenuRunAndADosFileGivesWayToTheLink) {
  // An installation folder: the menu and its tools. A link to the menu in
  // another folder on PATH finds them through the link.
  ScratchDir bin, links;
  // A real copy, so that the program's own location is this folder with the tools and not the
  // folder it was built in.
  fs::copy_file(testing_support::BuiltProgram("toolmenu"), bin / "toolmenu");
  for (const char* tool : {"quomba", "dequomba", "vespador"}) InstallChild(bin.path(), tool);
  // The folder of the link holds no tools. The menu must follow the link to its target to find
  // them.
  fs::create_symlink(bin / "toolmenu", links / "toolmenu");
  const char* path = std::getenv("PATH");
  const std::string system_path = path != nullptr ? path : "/usr/bin:/bin";
  // In the first two cases the database folder has no usable tools and those beside the menu must
  // serve. In the third the menu stands alone and the links in the database folder are the ones to
  // find.
  const struct {
    const char* name;
    std::string menu;
    std::string path_dirs;
    std::vector<std::string> tools_in_folder;
  } kCases[] = {
      {"the installation folder on PATH", "toolmenu", bin.path().string() + ":" + system_path, {}},
      {"a link to the menu on PATH", "toolmenu", links.path().string() + ":" + system_path, {}},
      {"the tools linked into the database folder",
       menu_testing::MenuAlone("toolmenu"),
       system_path,
       {"quomba", "vespador"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A database folder with a DOS program of QUOMBA's name.
    Installation data(kThreeDatabases, c.tools_in_folder);
    WriteFile(data.path() / "QUOMBA.EXE", "MZ\x90\x00\x03\x00\x00\x00 a DOS program");
    // Made executable on purpose: the permission alone would then let the menu choose this file,
    // so it has to be passed over for another reason.
    fs::permissions(data.path() / "QUOMBA.EXE", fs::perms::owner_all);
    PtyProgram p;
    PtyOptions o;
    // The name without a slash is looked up on PATH, as when a user types it. The menu therefore
    // cannot rely on the name it was called by to learn its folder.
    o.argv = {c.menu};
    o.cwd = data.path().string();
    o.env = data.Env({{"PATH", c.path_dirs}});
    ASSERT_TRUE(p.Start(o)) << p.Error();
    ASSERT_TRUE(p.WaitFor([&] { return p.ScreenContains("Enter - Execute:"); })) << p.Dump();
    p.SendText("o3");
    p.SendKey(Key::kEnter);
    ASSERT_TRUE(Eventually(p, [&] { return data.Runs().size() == 1; })) << p.Dump();
    // Keywords comes second to check a tool for which no DOS file stands in the way, in the same
    // session.
    p.SendText("o2");
    p.SendKey(Key::kEnter);
    ASSERT_TRUE(Eventually(p, [&] { return data.Runs().size() == 2; })) << p.Dump();
    p.SendText("k");
    ASSERT_TRUE(p.WaitFor([&] { return p.ScreenContains("Enter - Execute:  VESPADOR.EXE"); }))
        << p.Dump();
    p.SendKey(Key::kEscape);
    EXPECT_EQ(p.WaitExit(), 0) << p.Dump();
    // The logged name is "quomba", the link, so the choice fell on it and not on the file
    // QUOMBA.EXE.
    EXPECT_EQ(Summary(data.Runs()), "quomba MUSER | vespador /P MUSER");
    const auto lines = p.AllLines();
    // An attempt to start the DOS file first would have left an error line, even if the right tool
    // had run afterwards.
    EXPECT_EQ(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& l) { return l.rfind("Dos error", 0) == 0; }),
              lines.end());
  }
}

}  // namespace
