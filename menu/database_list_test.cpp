/*
 * Tests the menu's database list: parsing single lines, reading ZARN.INI from a scratch directory,
 * then moving, marking and drawing. The file tests let ReadDatabaseList fill the list, while the
 * key and drawing tests build one with ListOf and start at FirstPage. HandleListKey changes the
 * list and position and redraws the page itself, so those tests set up a headless console first.
 * Entries, columns and rows are counted from 1.
 */
#include "menu/database_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "menu/menu_test_support.h"
#include "platform/console.h"
#include "toolkit/frame.h"

namespace menu {
namespace {

TEST(ParseDatabaseLine, TakesNameFromLastFieldAndDescriptionFromFirstOrSecond) {
  const struct {
    const char* name;
    const char* line;
    bool database;
    const char* description;
    const char* db_name;
  } kCases[] = {
      {"numbered line: second field", "1|Wizard spells|WIZ |muser|MUSER.IDX", true, "Wizard spells",
       "MUSER"},
      {"plain line: first field", "Wizard spells|muser|MUSER.IDX", true, "Wizard spells", "MUSER"},
      {"ten letters cut to eight", "Big|ABCDEFGHIJ.IDX", true, "Big", "ABCDEFGH"},
      {"extension is not checked beyond IDX", "Odd|ODDNAME$IDX", true, "Odd", "ODDNAME"},
      {"lower-case idx is no database", "Wizard|muser.idx", false, "", ""},
      {"section header", "[SPELLS]", false, "", ""},
      {"shorter than five", "|IDX", false, "", ""},
      {"no bar before the extension", "MUSER.IDX", false, "", ""},
      {"digit without second bar", "1|MUSER.IDX", false, "", ""},
      {"empty name", "Title|.IDX", false, "", ""},
      {"description cut to sixty",
       "2|"
       "0123456789012345678901234567890123456789012345678901234567890123|X|X.IDX",
       true, "012345678901234567890123456789012345678901234567890123456789", "X"},
      {"name with a blank is refused", "Bad|MY DB.IDX", false, "", ""},
      {"name with a quote is refused", "Bad|MU\"ER.IDX", false, "", ""},
      {"name with a semicolon is refused", "Bad|A;B.IDX", false, "", ""},
      {"name with a dot is refused", "Bad|A.B.IDX", false, "", ""},
      {"a name a program takes for an option is refused", "Bad|--help.IDX", false, "", ""},
      {"a dash inside a name is data", "Odd|MU-SER.IDX", true, "Odd", "MU-SER"},
      {"shell syntax stays data", "Odd|$(ls).IDX", true, "Odd", "$(ls)"},
      {"empty description", "|MUSER.IDX", true, "", "MUSER"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    DatabaseEntry e;
    // Set beforehand to show that parsing leaves the mark alone; clearing marks is left to
    // ReadDatabaseList.
    e.selected = 1;
    ASSERT_EQ(ParseDatabaseLine(c.line, &e), c.database);
    // For a refused line only the return value counts, so the empty strings in those cases are not
    // compared.
    if (!c.database) continue;
    EXPECT_EQ(e.description.view(), c.description);
    EXPECT_EQ(e.name.view(), c.db_name);
    EXPECT_EQ(e.selected, 1);
  }
}

TEST(ReadDatabaseList, ReadsEveryDatabaseLineInFileOrderAndClearsSelections) {
  InScratchDir dir;
  // CR LF, LF and CR alone must each end a line, and 0x1A ends the text: HIDDEN.IDX after it is
  // not counted, which leaves three entries.
  dir.Write("ZARN.INI",
            "[SPELLS]\r\n1|Wizard spells|WIZ |muser|MUSER.IDX\r\n"
            "[TOPICS]\nTopics|topics|TOPICS.IDX\r"
            "[MONSTERS]\r\n4|Monsters|bestiary|BESTIARY.IDX\x1A"
            "Hidden|HIDDEN.IDX\r\n");
  DatabaseList list;
  // Old marks, one on an entry that is filled again and one far past the new count; both must be
  // gone after the read.
  list[1].selected = 1;
  list[50].selected = 1;
  ASSERT_EQ(ReadDatabaseList(&list), ListReadOutcome::kRead);
  ASSERT_EQ(list.count, 3);
  EXPECT_EQ(list[1].name.view(), "MUSER");
  EXPECT_EQ(list[2].description.view(), "Topics");
  EXPECT_EQ(list[3].name.view(), "BESTIARY");
  EXPECT_EQ(list[1].selected, 0);
  EXPECT_EQ(list[50].selected, 0);
}

TEST(ReadDatabaseList, StopsAtOneHundredAndCutsLongLines) {
  InScratchDir dir;
  std::string text;
  // A line of 300 characters: only its first 255 count, so it ends in
  // neither IDX (the rest is skipped) nor breaks the next line.
  text += std::string(296, 'x') + ".IDX\r\n";
  for (int i = 1; i <= 120; ++i)
    text += "Db " + std::to_string(i) + "|D" + std::to_string(i) + ".IDX\r\n";
  // The file is found under its lower-case name too. Of its 120 databases the first 100 are kept,
  // and the outcome is still kRead.
  dir.Write("zarn.ini", text);
  DatabaseList list;
  ASSERT_EQ(ReadDatabaseList(&list), ListReadOutcome::kRead);
  EXPECT_EQ(list.count, 100);
  EXPECT_EQ(list[1].name.view(), "D1");
  EXPECT_EQ(list[100].name.view(), "D100");
}

TEST(ReadDatabaseList, ReportsAMissingFileAndAFileWithoutDatabases) {
  {
    InScratchDir dir;
    DatabaseList list;
    EXPECT_EQ(ReadDatabaseList(&list), ListReadOutcome::kNotFound);
  }
  {
    InScratchDir dir;
    // The file exists, but its only candidate ends in lower-case idx, so the outcome differs from
    // that of a missing file.
    dir.Write("ZARN.INI", "[SPELLS]\r\nsomething|muser.idx\r\n");
    DatabaseList list;
    EXPECT_EQ(ReadDatabaseList(&list), ListReadOutcome::kNoDatabases);
    EXPECT_EQ(list.count, 0);
  }
}

DatabaseList ListOf(int count) {
  DatabaseList list;
  list.count = static_cast<uint8_t>(count);
  for (int i = 1; i <= count; ++i) {
    list[i].description = "Database " + std::to_string(i);
    list[i].name = "DB" + std::to_string(i);
  }
  return list;
}

// Turns a position into text so that a failed comparison prints all four numbers.
std::string Describe(const ListPosition& p) {
  return "top " + std::to_string(p.top) + " bottom " + std::to_string(p.bottom) + " cursor " +
         std::to_string(p.cursor) + " row " + std::to_string(p.row);
}

// A page has 14 lines. In the expected positions row is cursor - top + 1, and bottom is top + 13
// or the count if that is smaller. With 40 entries PgDn twice takes the cursor from 1 to 15 to 29;
// a page from 29 would end at 42, so top is held at 27 and the cursor stands on row 3.
TEST(ListKeys, MoveThePositionAsTheBoxScrolls) {
  using namespace toolkit::key;
  const struct {
    const char* name;
    int count;
    std::vector<uint8_t> keys;
    ListPosition expected;  // top, bottom, cursor, row
  } kCases[] = {
      {"count 1: nothing moves", 1, {kDown, kUp, kPgDn, kPgUp, kEnd, kHome}, {1, 1, 1, 1}},
      {"count 14: Down to the last line", 14, {kEnd, kDown}, {1, 14, 14, 14}},
      {"count 15: Down on the last visible line scrolls",
       15,
       {kDown, kDown, kDown, kDown, kDown, kDown, kDown, kDown, kDown, kDown, kDown, kDown, kDown,
        kDown},
       {2, 15, 15, 14}},
      {"count 40: PgDn", 40, {kPgDn}, {15, 28, 15, 1}},
      {"count 40: PgDn twice gives the last page", 40, {kPgDn, kPgDn}, {27, 40, 29, 3}},
      {"count 40: PgDn twice then PgUp", 40, {kPgDn, kPgDn, kPgUp}, {13, 26, 15, 3}},
      {"count 40: End", 40, {kEnd}, {27, 40, 40, 14}},
      {"count 40: End then Up stays on the page", 40, {kEnd, kUp}, {27, 40, 39, 13}},
      {"count 40: Up at the top of a page scrolls", 40, {kPgDn, kUp}, {14, 27, 14, 1}},
      {"count 5: Home from entry 4", 5, {kDown, kDown, kDown, kHome}, {1, 5, 1, 1}},
      {"count 5: PgUp from entry 4", 5, {kDown, kDown, kDown, kPgUp}, {1, 5, 1, 1}},
      {"count 5: PgDn goes to the last", 5, {kPgDn}, {1, 5, 5, 5}},
      {"count 20: PgUp below 28 gives the first page", 20, {kEnd, kPgUp}, {1, 14, 6, 6}},
      {"count 100: End then PgUp twice", 100, {kEnd, kPgUp, kPgUp}, {59, 72, 72, 14}},
      {"Insert moves down", 3, {kInsert, kInsert}, {1, 3, 3, 3}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    platform::InitHeadlessConsole();
    DatabaseList list = ListOf(c.count);
    ListPosition pos = FirstPage(list);
    // Keys that cannot move anything, as with one entry, must still be reported as handled.
    for (uint8_t k : c.keys) ASSERT_TRUE(HandleListKey(k, list, pos));
    EXPECT_EQ(Describe(pos), Describe(c.expected));
  }
}

TEST(ListKeys, SelectionKeys) {
  using namespace toolkit::key;
  platform::InitHeadlessConsole();
  DatabaseList list = ListOf(6);
  ListPosition pos = FirstPage(list);
  // F3 then Space on the second entry leaves all others selected.
  HandleListKey(kDown, list, pos);
  HandleListKey(kF3, list, pos);
  HandleListKey(' ', list, pos);
  for (int i = 1; i <= 6; ++i) EXPECT_EQ(list[i].selected, i == 2 ? 0 : 1) << i;
  // Insert on the last entry toggles it and does not move.
  HandleListKey(kEnd, list, pos);
  HandleListKey(kInsert, list, pos);
  EXPECT_EQ(list[6].selected, 0);
  EXPECT_EQ(pos.cursor, 6);
  // Entries 1, 3, 4 and 5 are still marked at this point; 2 and 6 were cleared above.
  HandleListKey('-', list, pos);
  for (int i = 1; i <= 6; ++i) EXPECT_EQ(list[i].selected, 0) << i;
  HandleListKey('+', list, pos);
  HandleListKey(kF4, list, pos);
  for (int i = 1; i <= 6; ++i) EXPECT_EQ(list[i].selected, 0) << i;
  // A selected value other than 0 or 1 counts as not selected: Space makes it 1.
  list[6].selected = 7;
  HandleListKey(' ', list, pos);
  EXPECT_EQ(list[6].selected, 1);
  EXPECT_FALSE(HandleListKey('x', list, pos));
  EXPECT_FALSE(HandleListKey(kEnter, list, pos));
}

TEST(ListDrawing, LinesMarksAndHighlight) {
  platform::InitHeadlessConsole();
  platform::Screen& s = platform::TheScreen();
  s.SetWindow(1, 1, 80, 24);
  for (int col = 1; col <= 80; ++col) {
    // Filling the screen with # in attribute 0x07 tells cells the drawing never touches from cells
    // it blanks.
    for (int row = 1; row <= 25; ++row) s.Put(col, row, {'#', 0x07});
  }
  DatabaseList list = ListOf(20);
  list[2].selected = 1;
  list[3].description = std::string(40, 'L');
  ListPosition pos = FirstPage(list);
  s.text_attr = 0x0F;
  DrawListPage(list, pos);
  // Forty cells from column 21: five for the mark, ten of text, 24 blanks up to column 59, and the
  // untouched # of column 60.
  EXPECT_EQ(CellText(21, 3, 40), std::string(5, ' ') + "Database 1" + std::string(24, ' ') + "#");
  EXPECT_EQ(CellText(21, 4, 15), "  *  Database 2");
  // A long description stops at the box's inside, column 59.
  EXPECT_EQ(CellText(26, 5, 35), std::string(34, 'L') + "#");
  EXPECT_EQ(CellText(21, 17, 5), "#####") << "lines below bottom are left alone";
  EXPECT_EQ(s.Get(21, 3).attr, 0x0F);

  DrawScrollMarks(list, pos);
  // Entries 1 to 14 of 20 are shown, so there is more below and nothing above: an arrow at the
  // bottom, the frame's double line at the top. After End, entries 7 to 20 are shown and the two
  // change places.
  EXPECT_EQ(s.Get(58, 17).ch, 0x19);
  EXPECT_EQ(s.Get(58, 2).ch, 0xCD);
  HandleListKey(toolkit::key::kEnd, list, pos);
  DrawScrollMarks(list, pos);
  EXPECT_EQ(s.Get(58, 17).ch, 0xCD);
  EXPECT_EQ(s.Get(58, 2).ch, 0x18);
  EXPECT_EQ(CellText(26, 3, 11), "Database 7 ");
  EXPECT_EQ(CellText(26, 16, 11), "Database 20");

  DrawHighlight(list, pos);
  // Only the inside of the box changes its attribute, and text_attr must keep 0x0F because later
  // drawing writes with it.
  for (int col = 21; col <= 59; ++col) EXPECT_EQ(s.Get(col, 16).attr, 0x70) << col;
  EXPECT_EQ(s.Get(20, 16).attr, 0x07);
  EXPECT_EQ(s.text_attr, 0x0F);
  DrawPlain(list, pos);
  for (int col = 21; col <= 59; ++col) EXPECT_EQ(s.Get(col, 16).attr, 0x0F) << col;
}

}  // namespace
}  // namespace menu
