/*
 * Checks how file names are sorted into groups, how the current directory is totalled and where
 * the info screen puts its text. The survey tests fill an InScratchDir first, since the survey
 * reads the current directory. The drawing tests start a headless console and compare the virtual
 * screen afterwards. CellText and Get count columns and rows from 1, but the vector from
 * ScreenText counts from 0, so rows[7] is screen row 8.
 */
#include "menu/info_screen.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "menu/menu_test_support.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "tests/platform_values.h"

namespace menu {
namespace {

// Groups count from 1 here, while FileTotals::groups is indexed from 0. Group 7 takes whatever
// matches no extension, including a mere beginning of one (A.EX) and an empty one (NAME.).
TEST(GroupOf, MatchesTheExtensionExactlyInAnyCase) {
  const struct {
    const char* name;
    int group;
  } kCases[] = {
      {"TOOLMENU.EXE", 1}, {"zarn.ini", 2},  {"MUSER.PAK", 3}, {"muser.idx", 4}, {"MUSER.KDT", 5},
      {"MUSER.KDX", 6},    {"MUSER.BAK", 7}, {"README", 7},    {"A.EX", 7},      {"NAME.", 7},
  };
  for (const auto& c : kCases) EXPECT_EQ(GroupOf(c.name), c.group) << c.name;
}

TEST(InfoScreen, TotalsOrdinaryFilesByGroupAndDrawsTheBox) {
  InScratchDir dir;
  dir.Write("TOOLMENU.EXE", std::string(1000, 'x'));
  dir.Write("quomba.exe", std::string(24, 'x'));
  dir.Write("ZARN.INI", std::string(77, 'x'));
  dir.Write("MUSER.IDX", std::string(620, 'x'));
  dir.Write("MUSER.KDX", std::string(57, 'x'));
  dir.Write("MUSER.KDT", std::string(40, 'x'));
  dir.Write("MUSER.PAK", std::string(5, 'x'));
  dir.Write("MUSER.BAK", std::string(3, 'x'));
  dir.Write("README", std::string(2, 'x'));
  // Counted nowhere: hidden files, directories, names DOS could not have.
  dir.Write(".hidden.idx", std::string(100000, 'x'));
  dir.Write("a-very-long-name.idx", std::string(100000, 'x'));
  std::filesystem::create_directory(dir.path() / "SUB.IDX");
  dir.Write("SUB.IDX/INNER.IDX", std::string(100000, 'x'));

  const FileTotals t = SurveyCurrentDirectory();
  // 1000 + 24: the upper-case and the lower-case .EXE name land in the same slot.
  EXPECT_EQ(t.groups[0], 1024);
  EXPECT_EQ(t.groups[1], 77);
  EXPECT_EQ(t.groups[2], 5);
  EXPECT_EQ(t.groups[3], 620);
  EXPECT_EQ(t.groups[4], 40);
  EXPECT_EQ(t.groups[5], 57);
  // MUSER.BAK with 3 bytes and README with 2 share the last slot.
  EXPECT_EQ(t.groups[6], 5);
  int64_t sum = 0;
  for (int64_t g : t.groups) sum += g;
  EXPECT_EQ(t.total, sum);

  platform::InitHeadlessConsole();
  platform::Screen& s = platform::TheScreen();
  s.SetWindow(1, 1, 80, 24);
  s.text_attr = 0x0F;
  // Every cell gets a visible mark first, so that a cell the box blanks can be told from one it
  // leaves alone.
  for (int row = 1; row <= 25; ++row) {
    for (int col = 1; col <= 80; ++col) s.Put(col, row, {'#', 0x07});
  }
  // Queued before the call, because the screen waits for a key before it returns. PendingKeys
  // below shows that the key was consumed.
  platform::PushKeys("z");
  ShowInfoScreen(kSwapInfoTitle);
  // After the key the box's inside is blank and the frame untouched.
  EXPECT_EQ(CellText(22, 3, 38), std::string(38, ' '));
  EXPECT_EQ(CellText(22, 16, 38), std::string(38, ' '));
  EXPECT_EQ(CellText(21, 3, 1), "#");
  EXPECT_EQ(CellText(60, 16, 1), "#");
  EXPECT_EQ(CellText(22, 17, 1), "#");
  EXPECT_EQ(s.Window(), (platform::Rect{1, 1, 80, 24}));
  EXPECT_EQ(platform::PendingKeys(), 0);
}

TEST(InfoScreen, AFileOfMoreThan4GbCountsWhole) {
  InScratchDir dir;
  // The operand is widened before the shift: 5 << 30 is 5368709120, which does not fit in 32 bits.
  constexpr int64_t kFiveGb = int64_t{5} << 30;
  dir.Write("BIG.PAK", "");
  // Sparse: no disk space is taken.
  ASSERT_EQ(::truncate((dir.path() / "BIG.PAK").c_str(), kFiveGb), 0);
  dir.Write("MUSER.IDX", std::string(62, 'x'));
  const FileTotals t = SurveyCurrentDirectory();
  EXPECT_EQ(t.groups[2], kFiveGb);
  EXPECT_EQ(t.total, kFiveGb + 62);

  platform::InitHeadlessConsole();
  DrawInfoScreen(kSwapInfoTitle, t);
  const std::vector<std::string> rows = platform::ScreenText();
  EXPECT_NE(rows[7].find("5368709120"), std::string::npos) << rows[7];
  EXPECT_NE(rows[13].find("5368709182"), std::string::npos) << rows[13];
}

TEST(InfoScreen, TextsStandAtTheirCells) {
  FileTotals t;
  // The values run from one digit to seven, which shows that the numbers are aligned at their left
  // edge, column 45, and not at their right.
  t.groups = {1, 22, 333, 4444, 55555, 666666, 7777777};
  t.total = 8540198;
  for (const std::string_view title : {kSwapInfoTitle, kPlainInfoTitle}) {
    SCOPED_TRACE(std::string(title));
    platform::InitHeadlessConsole();
    platform::Screen& s = platform::TheScreen();
    s.SetWindow(1, 1, 80, 24);
    s.text_attr = 0x0F;
    DrawInfoScreen(title, t);
    const std::vector<std::string> rows = platform::ScreenText();
    EXPECT_EQ(rows[2], std::string(21, ' ') + std::string(title));
    EXPECT_EQ(testing_support::ScreenGlyphs(s)[3],
              std::string(25, ' ') + "═════════════════════════════");
    EXPECT_EQ(rows[4], std::string(21, ' ') + "    Files            Size (Bytes)");
    EXPECT_EQ(rows[5], std::string(25, ' ') + "*.EXE              1");
    EXPECT_EQ(rows[6], std::string(25, ' ') + "*.INI              22");
    EXPECT_EQ(rows[11], std::string(25, ' ') + "Other              7777777");
    // An empty string for a blank row: ScreenText drops trailing blanks, so the expected rows
    // carry no padding.
    EXPECT_EQ(rows[12], "");
    EXPECT_EQ(rows[13], std::string(25, ' ') + "Total              8540198");
    EXPECT_EQ(rows[15], std::string(26, ' ') + "Press Any Key To Continue...");
    EXPECT_EQ(s.Get(45, 8).ch, '3') << "numbers begin at column 45";
    EXPECT_EQ(s.Get(26, 6).attr, 0x0F);
    EXPECT_EQ(s.Window(), (platform::Rect{1, 1, 80, 24}));
  }
}

}  // namespace
}  // namespace menu
