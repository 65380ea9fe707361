/*
 * Tests the list at three levels: MoveBar alone from a table of positions, PickList as a whole fed
 * with queued keys, and the drawing routines by reading cells back from the screen. The fixture
 * gives each of its tests a fresh emulated machine, a headless console and an empty window stack.
 * Keys are queued before PickList is called, because it returns only after reading a hot key or an
 * exit key. Results come back partly through the top, selected and key pointers, so the tests
 * check those along with the returned item.
 */
#include "toolkit/picklist.h"

#include <gtest/gtest.h>

#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "toolkit/frame.h"
#include "toolkit/windows.h"

namespace toolkit {
namespace {

using platform::BiosKey;

// The names are lower-case, so an upper-cased letter key matches none of them, though a digit
// would.
std::vector<std::string> Items(int n) {
  std::vector<std::string> items;
  for (int i = 1; i <= n; ++i) items.push_back("item" + std::to_string(i));
  return items;
}

class PickListTest : public ::testing::Test {
 protected:
  // The machine must be set before InitWindows, which probes it for the display kind. InitWindows
  // also empties the window stack, so a window left open by one test does not reach the next.
  void SetUp() override {
    platform::SetMachineForTest(platform::EmulatedMachine{});
    platform::InitHeadlessConsole();
    InitWindows();
  }
  // The result keeps pointers to items, top, selected and key, so these must outlive the PickList
  // call. With width 44 the window is 46 columns wide, frame included.
  PickListArgs Args(const std::vector<std::string>& items, uint8_t height, int16_t* top,
                    int16_t* selected, uint8_t* key) {
    PickListArgs a;
    a.items = &items;
    a.title = "List";
    a.column = 1;
    a.row = 1;
    a.width = 44;
    a.height = height;
    a.top = top;
    a.selected = selected;
    a.count = static_cast<int16_t>(items.size());
    a.exit_keys = MakeKeySet({13, 27, key::kF9, key::kF10});
    a.key = key;
    return a;
  }
};

// Keys are PC scan codes; 0 stands for Enter, which ends the list.
constexpr uint8_t kUp = 72, kDown = 80, kHome = 71, kEnd = 79, kPgUp = 73, kPgDn = 81;

// The bar and scroll arithmetic alone: where each key puts the list, and
// whether the rows must be drawn again.
TEST(MoveBar, EachKeyMovesTheBarOrScrollsTheList) {
  struct Case {
    const char* name;
    BarPosition at;
    uint8_t key;
    int16_t count;
    uint8_t height;
    BarPosition to;
    bool redraw;
  };
  // For 30 items in 10 rows the last window starts at 30 - 10 + 1 = 21, which is where Down, End
  // and PgDn must stop.
  const Case cases[] = {
      {"Down inside the window", {1, 3}, key::kDown, 30, 10, {1, 4}, false},
      {"Down on the last row scrolls", {5, 10}, key::kDown, 30, 10, {6, 10}, true},
      {"Down on the last item stays", {21, 10}, key::kDown, 30, 10, {21, 10}, false},
      {"Down in a short list stops at its end", {1, 3}, key::kDown, 3, 10, {1, 3}, false},
      {"Up inside the window", {5, 4}, key::kUp, 30, 10, {5, 3}, false},
      {"Up on the first row scrolls", {5, 1}, key::kUp, 30, 10, {4, 1}, true},
      {"Up on the first item stays", {1, 1}, key::kUp, 30, 10, {1, 1}, false},
      {"Home", {12, 7}, key::kHome, 30, 10, {1, 1}, true},
      {"End of a long list", {1, 1}, key::kEnd, 30, 10, {21, 10}, true},
      {"End of a short list", {1, 1}, key::kEnd, 4, 10, {1, 4}, true},
      {"PgDn by a window", {1, 2}, key::kPgDn, 30, 10, {11, 2}, true},
      {"PgDn stops at the last window", {15, 2}, key::kPgDn, 30, 10, {21, 2}, true},
      {"PgDn in a short list goes to its end", {1, 1}, key::kPgDn, 4, 10, {1, 4}, true},
      {"PgUp by a window", {15, 2}, key::kPgUp, 30, 10, {5, 2}, true},
      {"PgUp stops at the first item", {4, 2}, key::kPgUp, 30, 10, {1, 2}, true},
      {"End of an empty list keeps the bar on row 1", {1, 1}, key::kEnd, 0, 10, {1, 1}, true},
      {"another key leaves it", {3, 2}, key::kF9, 30, 10, {3, 2}, false},
  };
  for (const Case& c : cases) {
    const BarMove move = MoveBar(c.at, c.key, c.count, c.height);
    EXPECT_EQ(move.to.top, c.to.top) << c.name;
    EXPECT_EQ(move.to.bar_row, c.to.bar_row) << c.name;
    EXPECT_EQ(move.redraw, c.redraw) << c.name;
  }
}

// Each case queues its keys and then Enter, so the result is the item under the bar, top + bar row
// - 1. In "PgDn twice" the first key moves top from 1 to min(1 + 23, 8) = 8, the second leaves it
// there, and the bar stays on row 5, giving item 8 + 5 - 1 = 12.
TEST_F(PickListTest, NavigationTable) {
  struct Case {
    const char* name;
    int count, height, top, selected;
    std::vector<uint8_t> keys;
    int result, final_top;
  };
  const Case cases[] = {
      {"30/23 End", 30, 23, 1, 1, {kEnd}, 30, 8},
      {"30/23 PgDn from top 1", 30, 23, 1, 1, {kPgDn}, 8, 8},
      {"30/23 PgDn twice", 30, 23, 1, 5, {kPgDn, kPgDn}, 12, 8},
      {"30/23 PgUp from top 8", 30, 23, 8, 10, {kPgUp}, 3, 1},
      {"30/23 Down past the last visible row scrolls", 30, 23, 1, 23, {kDown}, 24, 2},
      {"30/23 Down on the last item", 30, 23, 8, 30, {kDown}, 30, 8},
      {"30/23 Up on the first row with top 1", 30, 23, 1, 1, {kUp}, 1, 1},
      {"30/23 Up on the first row scrolls", 30, 23, 5, 5, {kUp}, 4, 4},
      {"30/23 Home", 30, 23, 8, 20, {kHome}, 1, 1},
      {"fewer items: Down stops at the last", 5, 23, 1, 4, {kDown, kDown, kDown}, 5, 1},
      {"fewer items: PgDn to the last", 5, 23, 1, 1, {kPgDn}, 5, 1},
      {"fewer items: End", 5, 23, 1, 1, {kEnd}, 5, 1},
      {"exactly height: PgDn keeps top and bar", 23, 23, 1, 4, {kPgDn}, 4, 1},
      {"exactly height: End", 23, 23, 1, 1, {kEnd}, 23, 1},
      {"selected below top is raised", 30, 23, 5, 2, {}, 5, 5},
  };
  for (const Case& c : cases) {
    const auto items = Items(c.count);
    int16_t top = static_cast<int16_t>(c.top), selected = static_cast<int16_t>(c.selected);
    uint8_t key = 0;
    // A zero character marks an extended key, known by its scan code. It reaches the list as the
    // scan code plus 128, such as 71 + 128 = 199 for Home.
    for (uint8_t k : c.keys) platform::PushKey(BiosKey{0, k});
    platform::PushKeys("\r");
    const int16_t result =
        PickList(Args(items, static_cast<uint8_t>(c.height), &top, &selected, &key));
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(selected, c.result) << c.name;
    EXPECT_EQ(top, c.final_top) << c.name;
    EXPECT_EQ(key, 13) << c.name;
    // The window must be closed again on the way out, or later cases would stack on top of it.
    EXPECT_EQ(WindowDepth(), 0) << c.name;
  }
}

TEST_F(PickListTest, HotKeysComeBeforeExitKeysAndEscKeepsSelected) {
  std::vector<std::string> items = {"alpha", "be-ta", "gamma", "delta", "e-psilon"};
  int16_t top = 1, selected = 3;
  uint8_t key = 0;
  PickListArgs a = Args(items, 10, &top, &selected, &key);
  a.exit_keys = MakeKeySet({'-', 27, 'C'});
  platform::PushKeys("-");  // in item 2 and item 5, and an exit key
  // The first item holding the key wins, so "be-ta" is picked and not "e-psilon". Selected stays 3
  // because a hot key does not write it.
  EXPECT_EQ(PickList(a), 2);
  EXPECT_EQ(selected, 3);

  platform::PushKeys("zc");  // z matches nothing and is ignored; c is upper-cased to C
  // No item holds a capital C, so the key falls through to the exit keys, and the bar, still on
  // row 3, gives item 3.
  EXPECT_EQ(PickList(a), 3);
  EXPECT_EQ(key, 'C');
  EXPECT_EQ(selected, 3);

  // Down takes the bar to item 4, but Esc gives 0 and does not copy the bar's place into selected.
  platform::PushKey(BiosKey{0, kDown});
  platform::PushKeys("\x1b");
  EXPECT_EQ(PickList(a), 0);
  EXPECT_EQ(key, 27);
  EXPECT_EQ(selected, 3);
}

// Up arrives as 200, which is the first character of the item (0xC8). Had it been searched for,
// the call would also return 1, so it is the final key, F10, that shows the list went on to read
// the second key.
TEST_F(PickListTest, ExtendedKeysNeverSelectByHotKey) {
  std::vector<std::string> items = {"\xC8\xC9 x"};  // the characters of Home (199) and 200
  int16_t top = 1, selected = 1;
  uint8_t key = 0;
  PickListArgs a = Args(items, 5, &top, &selected, &key);
  a.exit_keys = MakeKeySet({key::kF10});
  platform::PushKey(BiosKey{0, kUp});
  platform::PushKey(BiosKey{0, 68});
  EXPECT_EQ(PickList(a), 1);
  EXPECT_EQ(key, key::kF10);
}

TEST_F(PickListTest, ScrollMarksFollowTheTopItem) {
  const auto items = Items(30);
  int16_t top = 1, selected = 1;
  uint8_t key = 0;
  PickListArgs a = Args(items, 23, &top, &selected, &key);
  // DrawPickRows needs an open window whose text window reaches the bottom frame line, so the test
  // prepares by hand what PickList normally does. The frame fills columns 1 to 46 and rows 1 to
  // 25.
  ASSERT_EQ(OpenWindow(1, 1, 46, 25, "List", 0x07, 0x07), kWindowOpened);
  const platform::Rect w = platform::TheScreen().Window();
  platform::TheScreen().SetWindow(w.left, w.top, w.right, w.bottom + 1);
  for (int16_t t = 1; t <= 8; ++t) {
    DrawPickRows(a, t);
    // The text window starts at screen column 2, so its column 42 is screen column 43.
    const uint8_t mark = platform::TheScreen().Get(43, 25).ch;  // width - 2 of the extended window
    EXPECT_EQ(mark, t == 1 ? kMarkDown : t == 8 ? kMarkUp : kMarkBoth) << "top " << t;
    EXPECT_EQ(platform::TheScreen().Get(43, 25).attr, 0x70);
    EXPECT_EQ(platform::TheScreen().Get(3, 2).ch, 'i');  // column 1 of the row stays blank
    EXPECT_EQ(platform::TheScreen().Get(2, 2).ch, ' ');
  }
  CloseWindow();
  // Opening the window again draws a new frame, without the mark left by the last round of the
  // loop.
  ASSERT_EQ(OpenWindow(1, 1, 46, 25, "List", 0x07, 0x07), kWindowOpened);
  platform::TheScreen().SetWindow(w.left, w.top, w.right, w.bottom + 1);
  const auto few = Items(23);
  a.items = &few;
  a.count = 23;
  DrawPickRows(a, 1);
  EXPECT_EQ(platform::TheScreen().Get(43, 25).ch, 205);  // no mark: the frame shows
  CloseWindow();
}

TEST_F(PickListTest, PaintBarKeepsCharactersAbove127) {
  platform::TheScreen().Put(5, 3, platform::Cell{0xE0, 0x07});
  PaintBar(4, 3, 3, 0, 7);
  EXPECT_EQ(platform::TheScreen().Get(5, 3), (platform::Cell{0xE0, 0x70}));
  PaintBar(4, 3, 3, 7, 0);
  EXPECT_EQ(platform::TheScreen().Get(5, 3), (platform::Cell{0xE0, 0x07}));
  // Columns 79 to 88 are asked for; 79 and 80 exist.
  PaintBar(79, 3, 10, 0, 7);  // clipped at the screen edge
  EXPECT_EQ(platform::TheScreen().Get(80, 3).attr, 0x70);
}

TEST_F(PickListTest, AnEmptyListWaitsForAnExitKey) {
  const std::vector<std::string> none;
  int16_t top = 1, selected = 1;
  uint8_t key = 0;
  PickListArgs a = Args(none, 23, &top, &selected, &key);
  platform::PushKeys("a");
  platform::PushKey(BiosKey{0, kEnd});
  platform::PushKey(BiosKey{0, kPgDn});
  platform::PushKey(BiosKey{0, 68});
  PickList(a);
  EXPECT_EQ(key, key::kF10);
  // An empty queue shows that neither the letter nor End nor PgDn ended the list before F10.
  EXPECT_EQ(platform::PendingKeys(), 0);
}

// A window 46 wide takes at most 44 title characters, so the first attempt with 50 is refused and
// the list opens with the cut title.
TEST_F(PickListTest, ALongTitleIsCutToTheFrame) {
  const auto items = Items(3);
  int16_t top = 1, selected = 1;
  uint8_t key = 0;
  PickListArgs a = Args(items, 5, &top, &selected, &key);
  a.title = std::string(50, 'T');
  platform::PushKeys("\r");
  EXPECT_EQ(PickList(a), 1);
}

}  // namespace
}  // namespace toolkit
