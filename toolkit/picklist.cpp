/*
 * Runs a scrolling list in a window until a key picks an item or leaves. PickList opens the
 * window, draws the visible rows and loops, reading one key at a time under a highlighted bar.
 * Codes from 128 up go to the position arithmetic of MoveBar; lower ones are upper-cased and tried
 * as hot keys before the exit keys are tested. Rows are written relative to the text window but
 * the bar in screen coordinates, so both depend on the list's column and row.
 */
#include "toolkit/picklist.h"

#include <algorithm>

#include "platform/console.h"
#include "platform/process.h"
#include "toolkit/frame.h"
#include "toolkit/text.h"
#include "toolkit/windows.h"

namespace toolkit {

KeySet MakeKeySet(std::initializer_list<uint8_t> keys) {
  KeySet set;
  for (uint8_t k : keys) set.set(k);
  return set;
}

void PaintBar(uint8_t column, uint8_t row, uint8_t length, uint8_t fg, uint8_t bg) {
  platform::Screen& s = platform::TheScreen();
  // The background takes the high four bits: fg 0 on bg 7 gives 0x70.
  const auto attr = static_cast<uint8_t>(bg * 16 + fg);
  if (row < 1 || row > platform::kScreenRows) return;
  for (int col = column; col < column + length && col <= platform::kScreenColumns; ++col) {
    if (col < 1) continue;
    platform::Cell c = s.Get(col, row);
    c.attr = attr;
    s.Put(col, row, c);
  }
}

void DrawPickRows(const PickListArgs& a, int16_t top) {
  platform::Screen& s = platform::TheScreen();
  s.GotoXY(1, 1);
  const int rows = std::min<int>(a.height, a.count);
  for (int i = 1; i <= rows; ++i) {
    // Clearing from column 2 wipes what a longer item left on the row, and blanks rows past the
    // end of the vector.
    s.GotoXY(2, i);
    s.ClrEol();
    const int item = top + i - 1;
    if (item >= 1 && item <= static_cast<int>(a.items->size())) {
      WriteAt(2, static_cast<uint8_t>(i), (*a.items)[item - 1], s.text_attr);
    }
  }
  // With 30 items in 23 rows, top 1 shows the down mark, top 8 (8 + 23 - 1 = 30) the up mark, and
  // tops between them show both.
  if (a.height < a.count && a.framed) {
    uint8_t mark = kMarkBoth;
    if (top == 1) {
      mark = kMarkDown;
    } else if (top + a.height - 1 == a.count) {
      mark = kMarkUp;
    }
    WriteAt(static_cast<uint8_t>(a.width - 2), static_cast<uint8_t>(a.height + 1),
            std::string(1, static_cast<char>(mark)),
            static_cast<uint8_t>(a.bar_bg * 16 + a.bar_fg));
  }
}

BarMove MoveBar(BarPosition at, uint8_t key, int16_t count, uint8_t height) {
  const int rows = height;
  int top = at.top;
  int bar = at.bar_row;
  bool redraw = true;
  switch (key) {
    case key::kHome:
      bar = 1;
      top = 1;
      break;
    // 30 items in 10 rows give bar 10 and top 21; 4 items give bar 4 and top 1.
    case key::kEnd:
      bar = rows < count ? rows : count;
      top = rows < count ? count - rows + 1 : 1;
      break;
    case key::kUp:
      // Decided before bar and top change: rows need drawing again just when the list scrolls, not
      // when the bar moves.
      redraw = bar == 1 && top > 1;
      if (bar > 1) {
        --bar;
      } else if (top > 1) {
        --top;
      }
      break;
    case key::kDown:
      redraw = false;
      if (top + bar - 1 >= count) break;  // on the last item
      if (bar < rows) {
        ++bar;
      } else {
        ++top;
        redraw = true;
      }
      break;
    case key::kPgDn:
      // When the list exactly fills the window the other branch applies: top stays 1 and the bar
      // keeps its row.
      if (rows > count) {
        bar = count;
        top = 1;
      } else {
        top = std::min(top + rows, count + 1 - rows);
      }
      break;
    case key::kPgUp:
      top = std::max(top - rows, 1);
      break;
    default:
      redraw = false;
      break;
  }
  // End or PgDn on an empty list sets bar to 0, which is raised to 1 here.
  return {{static_cast<int16_t>(top), std::max(bar, 1)}, redraw};
}

namespace {

// Opens the list's window (cutting a title longer than the frame) with its
// text window over the bottom frame line, for the scroll mark. Ends the
// program when the window cannot be had.
void OpenPickWindow(const PickListArgs& a) {
  const auto frame_attr = static_cast<uint8_t>(a.framed ? a.frame_bg * 16 + a.frame_fg : 0);
  const auto text_attr = static_cast<uint8_t>(a.text_bg * 16 + a.text_fg);
  std::string title = a.title;
  uint16_t error =
      OpenWindow(a.column, a.row, a.width + 2, a.height + 2, title, frame_attr, text_attr);
  // OpenWindow refuses a long title before it touches the screen, so a second call with the title
  // cut to the inner width is enough.
  if (error == kWindowTitleTooLong) {
    title.resize(a.width);
    error = OpenWindow(a.column, a.row, a.width + 2, a.height + 2, title, frame_attr, text_attr);
  }
  if (error == kWindowNoMemory) Halt(0);
  if (error != kWindowOpened) platform::RuntimeError(platform::kRangeError);
  platform::Screen& s = platform::TheScreen();
  const platform::Rect w = s.Window();
  s.SetWindow(w.left, w.top, w.right, w.bottom + 1);
  HideCursor();
}

void ClosePickWindow() {
  CloseWindow();
  ShowCursor();
}

// Shows the bar on its row while a key is read; gives the key.
uint8_t KeyUnderBar(const PickListArgs& a, int bar_row) {
  const auto bar_screen_row = static_cast<uint8_t>(a.row + bar_row);
  const auto bar_column = static_cast<uint8_t>(a.column + 1);
  PaintBar(bar_column, bar_screen_row, a.width, a.bar_fg, a.bar_bg);
  const uint8_t key = GetKey();
  // The raw code is stored here; PickList replaces it with the upper-cased one for codes below
  // 128.
  if (a.key != nullptr) *a.key = key;
  PaintBar(bar_column, bar_screen_row, a.width, a.text_fg, a.text_bg);
  return key;
}

// The first item whose text holds the (upper-cased) key, or 0.
int16_t HotKeyItem(const PickListArgs& a, uint8_t key) {
  for (int item = 1; item <= a.count && item <= static_cast<int>(a.items->size()); ++item) {
    if ((*a.items)[static_cast<size_t>(item - 1)].find(static_cast<char>(key)) !=
        std::string::npos) {
      return static_cast<int16_t>(item);
    }
  }
  return 0;
}

}  // namespace

int16_t PickList(const PickListArgs& a) {
  OpenPickWindow(a);
  int16_t& top = *a.top;
  int16_t& selected = *a.selected;
  // Keeps the bar row at 1 or more: top 5 with selected 2 starts on item 5.
  if (selected < top) selected = top;
  BarPosition at{top, selected - top + 1};
  DrawPickRows(a, top);

  uint8_t key = 0;
  for (;;) {
    key = KeyUnderBar(a, at.bar_row);
    if (key >= 128) {
      const BarMove move = MoveBar(at, key, a.count, a.height);
      at = move.to;
      top = at.top;
      if (move.redraw) DrawPickRows(a, top);
    } else {
      key = static_cast<uint8_t>(UpCaseChar(static_cast<char>(key)));
      if (a.key != nullptr) *a.key = key;
      // A hot key returns its item at once and leaves selected as it was, even if the key is also
      // an exit key. The search is case-sensitive, so a letter matches capitals in the item texts.
      if (const int16_t item = HotKeyItem(a, key); item != 0) {
        ClosePickWindow();
        return item;
      }
    }
    // Extended keys are tested too, after their move has been applied.
    if (a.exit_keys.test(key)) break;
  }
  int16_t result = 0;
  if (key != key::kEsc) {
    selected = static_cast<int16_t>(top + at.bar_row - 1);
    result = selected;
  }
  ClosePickWindow();
  return result;
}

}  // namespace toolkit
