// The message box and the pick list drawn in a real terminal: glyphs and
// colours read back, and the terminal's keys as the toolkit receives them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/pty_harness.h"
#include "tests/support.h"

namespace {

using testing_support::BuiltProgram;
using testing_support::Key;
using testing_support::PtyOptions;
using testing_support::PtyProgram;

std::string ProbePath() {
  // The probe is a test program, built beside the test binaries.
  return BuiltProgram("screen_probe");
}

void StartProbe(PtyProgram& p, const char* mode, const std::string& term) {
  PtyOptions o;
  o.argv = {ProbePath(), mode};
  o.term = term;
  ASSERT_TRUE(p.Start(o)) << p.Error();
}

class MessageBoxInTerminal : public ::testing::TestWithParam<std::string> {};

TEST_P(MessageBoxInTerminal, ShowsItsFrameTextAndColours) {
  PtyProgram p;
  StartProbe(p, "box", GetParam());
  // The box covers columns 10-69, rows 6-14; it is whole once its last
  // corner is drawn.
  ASSERT_TRUE(p.WaitFor([&] { return p.Cp437At(69, 14) == 188; })) << p.Dump();
  ASSERT_TRUE(p.WaitQuiet());
  EXPECT_EQ(p.Cp437At(10, 6), 201) << p.Dump();
  EXPECT_EQ(p.Cp437At(11, 6), 205);
  EXPECT_EQ(p.Cp437At(69, 6), 187);
  EXPECT_EQ(p.Cp437At(10, 7), 186);
  EXPECT_EQ(p.Cp437At(69, 13), 186);
  EXPECT_EQ(p.Cp437At(10, 14), 200);
  EXPECT_EQ(p.Cp437At(69, 14), 188);
  EXPECT_EQ(p.AttrAt(10, 6), 0x1F) << p.AttrDump();
  EXPECT_EQ(p.AttrAt(69, 14), 0x1F) << p.AttrDump();
  EXPECT_EQ(p.AttrAt(30, 10), 0x07) << p.AttrDump();
  // Lines centred on inner column 30 - length / 2.
  const auto first = p.Find("First line of the box");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, (testing_support::ScreenPos{10 + 30 - 21 / 2, 8}));
  EXPECT_TRUE(p.Find("Press any key to continue").has_value());
  EXPECT_EQ(p.Find("Press any key to continue")->row, 12);
  EXPECT_FALSE(p.CursorVisible());
  p.SendKey(Key::kF10);
  auto code = p.WaitExit();
  ASSERT_TRUE(code.has_value()) << p.Dump();
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(p.ScreenContains("KEY 196")) << p.Dump();
}

INSTANTIATE_TEST_SUITE_P(Terminals, MessageBoxInTerminal,
                         ::testing::Values("xterm-256color", "xterm", "screen", "linux",
                                           "tmux-256color"));

class PickListInTerminal : public ::testing::TestWithParam<std::string> {};

TEST_P(PickListInTerminal, TerminalKeysReachTheListAsPcKeyCodes) {
  PtyProgram p;
  StartProbe(p, "list", GetParam());
  ASSERT_TRUE(p.WaitFor([&] { return p.Cp437At(51, 12) == 188 && p.AttrAt(31, 2) == 0x70; }))
      << p.Dump();
  ASSERT_TRUE(p.WaitQuiet());
  // Frame at columns 30-51, rows 1-12; scroll mark three cells left of the
  // bottom-right corner; the bar on the first item.
  EXPECT_EQ(p.Cp437At(30, 1), 201) << p.Dump();
  EXPECT_EQ(p.Cp437At(51, 12), 188);
  EXPECT_EQ(p.AttrAt(30, 1), 0x1F) << p.AttrDump();
  EXPECT_EQ(p.Cp437At(48, 12), 25) << p.Dump();
  EXPECT_EQ(p.AttrAt(48, 12), 0x70) << p.AttrDump();
  EXPECT_EQ(p.AttrAt(31, 2), 0x70) << p.AttrDump();
  EXPECT_EQ(p.AttrAt(31, 3), 0x07) << p.AttrDump();
  EXPECT_EQ(p.Cp437At(40, 2), 0xE0) << p.Dump();  // a character above 127 under the bar

  struct Case {
    Key key;
    int code;
    int top;
  };
  const Case cases[] = {
      {Key::kF9, 195, 1},   {Key::kF10, 196, 1},       {Key::kEnd, 207, 21},
      {Key::kHome, 199, 1}, {Key::kPageDown, 209, 11}, {Key::kPageUp, 201, 1},
      {Key::kDown, 208, 1}, {Key::kUp, 200, 1},        {Key::kEscape, 27, 1},
  };
  for (const Case& c : cases) {
    p.SendKey(c.key);
    // The report line may reach the terminal in more than one piece.
    const std::string want = "KEY " + std::to_string(c.code) + " ";
    const std::string top = "TOP " + std::to_string(c.top) + " ";
    ASSERT_TRUE(p.WaitFor([&] { return p.ScreenContains(want) && p.ScreenContains(top); }))
        << want << top << "\n"
        << p.Dump();
  }
  auto code = p.WaitExit();
  ASSERT_TRUE(code.has_value()) << p.Dump();
  EXPECT_EQ(*code, 0);
}

INSTANTIATE_TEST_SUITE_P(Terminals, PickListInTerminal,
                         ::testing::Values("xterm-256color", "xterm", "screen", "linux",
                                           "tmux-256color"));

TEST(PickListScrollMarks, ChangeWithThePosition) {
  PtyProgram p;
  StartProbe(p, "list", "xterm-256color");
  ASSERT_TRUE(p.WaitForText("entry 1")) << p.Dump();
  p.SendKey(Key::kPageDown);
  ASSERT_TRUE(p.WaitForText("KEY 209")) << p.Dump();
  EXPECT_TRUE(p.WaitFor([&] { return p.Cp437At(48, 12) == 18; })) << p.Dump();
  p.SendKey(Key::kEnd);
  ASSERT_TRUE(p.WaitForText("KEY 207")) << p.Dump();
  EXPECT_TRUE(p.WaitFor([&] { return p.Cp437At(48, 12) == 24; })) << p.Dump();
  p.SendKey(Key::kEscape);
  ASSERT_TRUE(p.WaitExit().has_value());
}

TEST(TerminalContract, ASmallTerminalGetsAMessageAndAResizeRedraws) {
  PtyProgram p;
  PtyOptions o;
  o.argv = {ProbePath(), "box"};
  o.cols = 60;
  o.rows = 20;
  ASSERT_TRUE(p.Start(o)) << p.Error();
  // The box covers rows 6-14: it needs 80 columns and 15 rows.
  ASSERT_TRUE(p.WaitForText("needs a terminal of at least 80 x 15.")) << p.Dump();
  ASSERT_TRUE(p.WaitQuiet());
  p.SendText("n");  // a key typed while the box cannot be seen answers nothing
  p.Resize(80, 25);
  ASSERT_TRUE(p.WaitForText("Press any key to continue")) << p.Dump();
  EXPECT_EQ(p.Cp437At(10, 6), 201) << p.Dump();
  p.SendText("x");
  auto code = p.WaitExit();
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(p.ScreenContains("KEY 120")) << p.Dump();
}

// A line program's lines are lines: they stay on the normal screen after
// Halt as after ExitWithCode.
TEST(TerminalContract, LinesStayAfterHaltAndAfterExitWithCode) {
  for (const char* mode : {"halt", "exit"}) {
    PtyProgram p;
    StartProbe(p, mode, "xterm-256color");
    auto code = p.WaitExit();
    ASSERT_TRUE(code.has_value()) << p.Dump();
    EXPECT_EQ(*code, 3);
    EXPECT_FALSE(p.AltScreen());
    EXPECT_EQ(p.RowText(1), "last console line") << mode << p.Dump();
  }
}

TEST(TerminalContract, SigtermGivesTheTerminalBack) {
  PtyProgram p;
  StartProbe(p, "box", "xterm-256color");
  ASSERT_TRUE(p.WaitForText("Press any key to continue")) << p.Dump();
  EXPECT_TRUE(p.AltScreen());
  p.Signal(SIGTERM);
  auto code = p.WaitExit();
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 128 + SIGTERM);
  EXPECT_FALSE(p.AltScreen()) << "the alternate screen was left on";
  EXPECT_TRUE(p.CursorVisible());
}

// The menu's hand-over: the child writes on the normal screen with the
// settings the user had, and whatever it leaves, the program gets its
// alternate screen, its settings and every cell back.
TEST(TerminalContract, AFullScreenProgramHandsTheTerminalToAChildAndTakesItBack) {
  PtyProgram p;
  PtyOptions o;
  o.argv = {
      ProbePath(), "handover",
      "stty -a | grep -q ' icanon ' && stty -a | grep -q ' echo ' && echo child saw cooked modes;"
      " printf 'child wrote this\\n'; stty raw -echo"};
  ASSERT_TRUE(p.Start(o)) << p.Error();
  ASSERT_TRUE(p.WaitForText("PRESS A KEY BETWEEN CHILDREN")) << p.Dump();
  EXPECT_FALSE(p.AltScreen());
  EXPECT_TRUE(p.ScreenContains("child wrote this")) << p.Dump();
  p.SendText("k");
  ASSERT_TRUE(p.WaitForText("Back from the child")) << p.Dump();
  ASSERT_TRUE(p.WaitQuiet());
  EXPECT_TRUE(p.AltScreen());
  EXPECT_EQ(p.RowText(3), "FULL SCREEN BEFORE THE CHILD") << p.Dump();
  EXPECT_EQ(p.AttrAt(1, 3), 0x1F) << p.AttrDump();
  auto modes = p.Modes();
  ASSERT_TRUE(modes.has_value());
  EXPECT_EQ(modes->c_oflag & OPOST, p.StartModes().c_oflag & OPOST)
      << "the child's raw mode was left on: " << testing_support::DescribeModes(*modes);
  p.SendText("x");
  auto code = p.WaitExit();
  ASSERT_TRUE(code.has_value()) << p.Dump();
  EXPECT_EQ(*code, 0);
  EXPECT_FALSE(p.AltScreen());
  const auto lines = p.AllLines();
  auto has = [&](const std::string& text) {
    return std::find(lines.begin(), lines.end(), text) != lines.end();
  };
  EXPECT_TRUE(has("child saw cooked modes")) << p.Dump();
  EXPECT_TRUE(has("child wrote this")) << p.Dump();
  modes = p.Modes();
  ASSERT_TRUE(modes.has_value());
  EXPECT_TRUE(testing_support::SameModes(*modes, p.StartModes()))
      << testing_support::DescribeModes(*modes) << " against "
      << testing_support::DescribeModes(p.StartModes());
}

}  // namespace
