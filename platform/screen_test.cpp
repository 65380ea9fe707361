/*
 * Drives a Screen through its public calls and reads the cells back, with no backend involved.
 * Each test builds a fresh Screen, so none depends on another.
 */
#include "platform/screen.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

std::string RowText(const Screen& s, int row, int from = 1, int to = kScreenColumns) {
  std::string out;
  for (int c = from; c <= to; ++c) out.push_back(static_cast<char>(s.Get(c, row).ch));
  return out;
}

TEST(Screen, ConsoleWriteWrapsAtTheWindowEdgeAndScrollsInsideIt) {
  Screen s;
  s.Reset(0x07);
  s.SetWindow(11, 6, 15, 7);  // 5 x 2
  s.text_attr = 0x1F;
  s.Write("abcdefgh");
  EXPECT_EQ(RowText(s, 6, 11, 15), "abcde");
  EXPECT_EQ(RowText(s, 7, 11, 15), "fgh  ");
  EXPECT_EQ(s.WhereX(), 4);
  EXPECT_EQ(s.WhereY(), 2);
  s.Write("ijkl");
  EXPECT_EQ(RowText(s, 6, 11, 15), "fghij");
  EXPECT_EQ(RowText(s, 7, 11, 15), "kl   ");
  // A full last column already moved the cursor on: CR LF then scrolls again.
  s.Write("mno\r\n");
  // "mno" completes "klmno" and scrolls it to the top row; the line feed then pushes it out.
  EXPECT_EQ(RowText(s, 6, 11, 15), "     ");
  EXPECT_EQ(RowText(s, 7, 11, 15), "     ");
  EXPECT_EQ(s.Get(11, 7).attr, 0x1F);
  EXPECT_EQ(s.Get(10, 6).ch, ' ');  // outside the window nothing moved
  EXPECT_EQ(s.Get(16, 7).ch, ' ');
}

TEST(Screen, LineFeedKeepsTheColumnAndCarriageReturnGoesHome) {
  Screen s;
  s.Write("abc\nd");
  EXPECT_EQ(RowText(s, 2, 1, 5), "   d ");
  s.Write("\rX\bY");
  EXPECT_EQ(RowText(s, 2, 1, 5), "Y  d ");
}

TEST(Screen, InvalidWindowsAndCursorPositionsAreIgnored) {
  Screen s;
  s.SetWindow(5, 5, 10, 10);
  s.GotoXY(3, 2);
  // Each call breaks a different rule: left below 1, left past right, right past column 80.
  s.SetWindow(0, 1, 10, 10);
  s.SetWindow(10, 1, 5, 10);
  s.SetWindow(1, 1, 81, 25);
  EXPECT_EQ(s.Window(), (Rect{5, 5, 10, 10}));
  // The window is 6 wide, so x = 7 is refused and (3, 2) stays, which is column 5 + 3 - 1 = 7 on
  // the screen.
  s.GotoXY(7, 1);
  EXPECT_EQ(s.WhereX(), 3);
  EXPECT_EQ(s.WhereY(), 2);
  EXPECT_EQ(s.CursorColumn(), 7);
  EXPECT_EQ(s.CursorRow(), 6);
}

TEST(Screen, ClearToEndOfLineStopsAtTheWindowEdge) {
  Screen s;
  s.Write(std::string(80, 'x'));
  s.SetWindow(1, 1, 40, 25);
  s.GotoXY(30, 1);
  s.ClrEol();
  // Columns 30 to 40 are blanked, 11 cells; 41 and 42 lie outside the window.
  EXPECT_EQ(RowText(s, 1, 28, 42), "xx           xx");
}

TEST(Screen, DamageCoversTheChangedRowsOnly) {
  Screen s;
  int first = 0, last = 0;
  // The constructor's Reset marks all 25 rows, so that damage is taken first.
  s.TakeDamage(&first, &last);
  s.Put(3, 7, Cell{'a', 7});
  s.Put(3, 9, Cell{'b', 7});
  s.Put(3, 12, Cell{' ', 7});  // unchanged cell
  s.TakeDamage(&first, &last);
  EXPECT_EQ(first, 7);
  EXPECT_EQ(last, 9);
  s.TakeDamage(&first, &last);
  EXPECT_EQ(first, 0);
}

}  // namespace
}  // namespace platform
