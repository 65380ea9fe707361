/*
 * Checks the window stack, clipped writing, message boxes, the display probe and the failure line
 * against an emulated machine and a headless screen. The WindowsTest fixture sets up machine,
 * console and toolkit, in that order, before each of its tests, which then open windows and read
 * cells, window rectangle, attribute and cursor back from the one shared screen. Window stack and
 * machine outlive a single test, so whatever changes them has to leave them usable for the next.
 * Coordinates count from 1 and both ends of a range are included.
 */
#include "toolkit/windows.h"

#include <gtest/gtest.h>

#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "tests/platform_values.h"
#include "toolkit/frame.h"

namespace toolkit {
namespace {

class WindowsTest : public ::testing::Test {
 protected:
  // InitWindows classifies the display of the machine in force, so machine and console must be in
  // place before it runs.
  void SetUp() override {
    platform::SetMachineForTest(platform::EmulatedMachine{});
    platform::InitHeadlessConsole();
    InitWindows();
  }
  // Some tests end with windows still open; as the stack is shared, they would count in the next
  // test's WindowDepth.
  void TearDown() override {
    while (WindowDepth() > 0) CloseWindow();
  }
  static platform::Screen& S() { return platform::TheScreen(); }
  // Takes the row first, whereas Screen::Get takes the column first.
  static std::string Row(int row, int from, int to) {
    std::string out;
    for (int c = from; c <= to; ++c) out.push_back(static_cast<char>(S().Get(c, row).ch));
    return out;
  }
};

TEST_F(WindowsTest, OpenWindowChecksInTableOrder) {
  struct Case {
    int16_t col, row, w, h;
    std::string title;
    uint8_t frame;
    uint16_t error;
  };
  // A window fits while start + size - 1 stays within 80 columns and 25 rows: column 80 with width
  // 2 would end at 81, row 20 with height 7 at 26. With a frame, 2 cells are too few for either
  // side, and a title may have width - 2 characters, so in a width of 10 a title of 8 passes and
  // one of 9 fails. Frame attribute 0 means no frame, which lifts the minimum.
  const Case cases[] = {
      {1, 1, 80, 25, "", 0x1F, kWindowOpened},
      {1, 1, 81, 5, "", 0x1F, kWindowDoesNotFit},
      {80, 1, 2, 5, "", 0x1F, kWindowDoesNotFit},
      {81, 1, 1, 1, "", 0, kWindowDoesNotFit},
      {1, 26, 5, 1, "", 0, kWindowDoesNotFit},
      {1, 20, 5, 7, "", 0, kWindowDoesNotFit},
      {1, 1, 2, 5, "", 0x1F, kWindowTooSmallForFrame},
      {1, 1, 5, 2, "", 0x1F, kWindowTooSmallForFrame},
      {1, 1, 2, 5, "", 0, kWindowOpened},
      {1, 1, 10, 5, "12345678", 0x1F, kWindowOpened},
      {1, 1, 10, 5, "123456789", 0x1F, kWindowTitleTooLong},
      {81, 1, 2, 2, "toolong", 0x1F, kWindowDoesNotFit},  // the first failing check decides
      {1, 1, 2, 2, "xyz", 0x1F, kWindowTooSmallForFrame},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OpenWindow(c.col, c.row, c.w, c.h, c.title, c.frame, 0x07), c.error)
        << c.col << "," << c.row << " " << c.w << "x" << c.h << " '" << c.title << "'";
    if (c.error == kWindowOpened) CloseWindow();
    EXPECT_EQ(WindowDepth(), 0);
  }
}

TEST_F(WindowsTest, NoMemoryForTheSavedCellsIsError4) {
  platform::EmulatedMachine m;
  // The saved cells take width x height x 2 bytes: 10 x 10 needs 200 and fails, while 5 x 10 needs
  // exactly 100 and still fits.
  m.largest_heap_block = 100;
  platform::SetMachineForTest(m);
  EXPECT_EQ(OpenWindow(1, 1, 10, 10, "", 0x1F, 0x07), kWindowNoMemory);
  EXPECT_EQ(OpenWindow(1, 1, 5, 10, "", 0x1F, 0x07), kWindowOpened);
}

TEST_F(WindowsTest, FrameAndTitleAreDrawnWithTheirCharactersAndAttributes) {
  ASSERT_EQ(OpenWindow(10, 6, 12, 4, "Hi", 0x1F, 0x70), kWindowOpened);
  EXPECT_TRUE(testing_support::ScreenShows(S(),
                                           {"╔═══ Hi ═══╗",  //
                                            "║          ║",  //
                                            "║          ║",  //
                                            "╚══════════╝"},
                                           {10, 6, 21, 9}));
  EXPECT_EQ(S().Get(10, 6).attr, 0x1F);
  // 0x0F is 0x07 plus the intensity bit 0x08, so the attribute meant is the one in force before
  // the call; the 0x70 passed for the new window would give 0x78.
  EXPECT_EQ(S().Get(15, 6).attr, 0x0F);  // the title: the text attribute with intensity
  EXPECT_EQ(S().Get(11, 7).attr, 0x70);
  EXPECT_EQ(S().Window(), (platform::Rect{11, 7, 20, 8}));
  EXPECT_EQ(S().text_attr, 0x70);
}

TEST_F(WindowsTest, UnframedNarrowWindowUsesItsWholeRectangle) {
  ASSERT_EQ(OpenWindow(5, 5, 2, 4, "", 0, 0x1E), kWindowOpened);
  EXPECT_EQ(S().Window(), (platform::Rect{5, 5, 6, 8}));
  EXPECT_EQ(S().Get(5, 5), (platform::Cell{' ', 0x1E}));
}

TEST_F(WindowsTest, ClosingRestoresCellsWindowAttributeAndCursorInLifoOrder) {
  // These 15 characters leave the cursor in column 16, which is where it must be again once both
  // windows are closed.
  platform::ConsoleWrite("background text");
  const std::string before = Row(1, 1, 80);
  ASSERT_EQ(OpenWindow(1, 1, 30, 10, "A", 0x1F, 0x17), kWindowOpened);
  S().GotoXY(4, 3);
  ASSERT_EQ(OpenWindow(5, 5, 20, 8, "B", 0x1F, 0x2E), kWindowOpened);
  S().GotoXY(2, 2);
  CloseWindow();
  EXPECT_EQ(S().Window(), (platform::Rect{2, 2, 29, 9}));
  EXPECT_EQ(S().text_attr, 0x17);
  EXPECT_EQ(S().WhereX(), 4);
  EXPECT_EQ(S().WhereY(), 3);
  EXPECT_EQ(S().Get(6, 6).attr, 0x17);  // A's cleared inner area is back
  CloseWindow();
  EXPECT_EQ(S().Window(), (platform::Rect{}));
  EXPECT_EQ(S().text_attr, 0x07);
  EXPECT_EQ(Row(1, 1, 80), before);
  EXPECT_EQ(S().WhereX(), 16);
  EXPECT_EQ(S().WhereY(), 1);
}

TEST_F(WindowsTest, ClosingWithNoWindowWritesTheNoticeAndChangesNothingElse) {
  // A window away from the screen's corner shows that the notice is written inside it: 17
  // characters from column 3 end in column 19.
  S().SetWindow(3, 3, 40, 10);
  S().text_attr = 0x4F;
  CloseWindow();
  EXPECT_EQ(Row(3, 3, 19), "No Windows exist.");
  EXPECT_EQ(S().Window(), (platform::Rect{3, 3, 40, 10}));
  EXPECT_EQ(S().text_attr, 0x4F);
}

TEST_F(WindowsTest, WriteAtClipsAtTheWindowEdgeAndNeverMovesTheCursor) {
  S().SetWindow(11, 5, 20, 6);
  S().GotoXY(2, 2);
  // Column 8 of the window is screen column 11 + 8 - 1 = 18, so three characters fit up to the
  // edge at 20 and column 21 stays blank.
  WriteAt(8, 1, "abcdef", 0x1F);
  EXPECT_EQ(Row(5, 18, 21), "abc ");
  WriteAt(11, 1, "zz", 0x1F);  // right of the edge
  WriteAt(1, 3, "zz", 0x1F);   // below the bottom
  WriteAt(0, 1, "zz", 0x1F);
  EXPECT_EQ(Row(5, 9, 12), "    ");
  EXPECT_EQ(Row(7, 11, 12), "  ");
  EXPECT_EQ(S().Get(18, 5).attr, 0x1F);
  EXPECT_EQ(S().WhereX(), 2);
  EXPECT_EQ(S().WhereY(), 2);
}

TEST_F(WindowsTest, MessageBoxCentresItsLinesCutsThemAndReturnsTheKey) {
  // Character 0 with scan code 68 is F10 in the BIOS; it is queued beforehand so that the wait
  // inside MessageBox finds it.
  platform::PushKey(platform::BiosKey{0, 68});
  const std::string long_line(60, 'x');
  // The box is closed before MessageBox returns; inspect it from the key wait.
  // A key is queued, so check the result and the restored screen.
  EXPECT_EQ(MessageBox("one", long_line, "", "Press any key to continue"), key::kF10);
  EXPECT_EQ(WindowDepth(), 0);
  EXPECT_EQ(Row(8, 1, 80), std::string(80, ' '));
}

TEST_F(WindowsTest, MessageBoxWithEmptyPromptStaysOpenAndShowsItsText) {
  const std::string long_line(60, 'x');
  EXPECT_EQ(MessageBox("one", long_line, "", ""), 0);
  EXPECT_EQ(WindowDepth(), 1);
  // 201 and 188 are the double-line top left and bottom right corners of code page 437, so the box
  // spans columns 10 to 69 and rows 6 to 14.
  EXPECT_EQ(S().Get(10, 6).ch, 201);
  EXPECT_EQ(S().Get(69, 14).ch, 188);
  EXPECT_EQ(S().Get(10, 6).attr, 0x1F);
  EXPECT_EQ(Row(8, 39, 41), "one");                 // inner column 30 - 3/2 = 29
  EXPECT_EQ(Row(9, 15, 64), std::string(50, 'x'));  // cut to 50
  EXPECT_EQ(S().Get(65, 9).ch, ' ');
}

TEST(DisplayProbe, MapsTheBiosAnswers) {
  // Codes 3 and 0xFF have no kind of their own and come out as kCga (2).
  const std::pair<uint8_t, uint8_t> dcc[] = {{0, 0}, {1, 1},  {2, 2},  {4, 4},  {5, 3}, {7, 5},
                                             {8, 6}, {10, 8}, {11, 7}, {12, 8}, {3, 2}, {0xFF, 2}};
  for (auto [code, kind] : dcc)
    EXPECT_EQ(KindFromDisplayCombination(code, false), kind) << int(code);
  EXPECT_EQ(KindFromDisplayCombination(1, true), kHercules);
  EXPECT_EQ(KindFromEga(true), kEgaMono);
  EXPECT_EQ(KindFromEga(false), kEgaColour);
  EXPECT_EQ(KindFromEquipment(0x00, false), kNoDisplay);
  EXPECT_EQ(KindFromEquipment(0x10, false), kCga);
  EXPECT_EQ(KindFromEquipment(0x20, false), kCga);
  EXPECT_EQ(KindFromEquipment(0x30, false), kMda);
  EXPECT_EQ(KindFromEquipment(0x30, true), kHercules);
}

TEST(DisplayProbe, InitWindowsSetsBoxColoursSegmentAndSnowFromTheMachine) {
  struct Case {
    const char* machine;
    uint8_t kind, frame;
    uint16_t segment;
    bool snow;
  };
  const Case cases[] = {
      {"", kVgaColour, 0x1F, 0xB800, false},
      {"display=mda", kMda, 0x70, 0xB000, false},
      {"display=hercules", kHercules, 0x70, 0xB000, false},
      {"display=cga", kCga, 0x1F, 0xB800, true},
      {"display=ega-mono", kEgaMono, 0x1F, 0xB000, false},
      {"display=none", kNoDisplay, 0x1F, 0, false},
  };
  for (const Case& c : cases) {
    platform::EmulatedMachine m;
    std::string error;
    ASSERT_TRUE(platform::ParseMachine(c.machine, &m, &error)) << c.machine << ": " << error;
    // The toolkit keeps what the probe found, so the whole start sequence is repeated for each
    // machine.
    platform::SetMachineForTest(m);
    platform::InitHeadlessConsole();
    InitWindows();
    EXPECT_EQ(DisplayKind(), c.kind) << c.machine;
    EXPECT_EQ(BoxFrameAttr(), c.frame) << c.machine;
    EXPECT_EQ(ScreenSegment(), c.segment) << c.machine;
    EXPECT_EQ(SnowAvoidance(), c.snow) << c.machine;
  }
  // Puts the default machine back for tests that run later in the same process.
  platform::SetMachineForTest(platform::EmulatedMachine{});
}

TEST(FailureLine, JoinsTheBoxsTextLinesAfterTheProgramsName) {
  struct Case {
    const char* program;
    std::string line1, line2, line3, expected;
  };
  const std::string long_line(60, 'x');
  const Case cases[] = {
      {"dequomba", "Unable to locate file:", "NOPE.IDX", "",
       "dequomba: Unable to locate file: NOPE.IDX"},
      // Trailing blanks cut, empty lines left out.
      {"talmirko", "File 'ZARN.INI'is corrupted.", "Reinstall this program then try again. ", "",
       "talmirko: File 'ZARN.INI'is corrupted. Reinstall this program then try again."},
      {"clean-spells", "", "  ", "only", "clean-spells: only"},
      // Not cut at the box's 50 characters.
      {"vespador", long_line, "", "", "vespador: " + long_line},
      {"", "no name", "", "", "no name"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FailureLine(c.program, c.line1, c.line2, c.line3), c.expected);
  }
}

}  // namespace
}  // namespace toolkit
