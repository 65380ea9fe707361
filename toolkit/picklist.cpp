/*
 * Runs a pick list in a text window: PickList opens the window, draws the rows, then reads keys
 * until a hot key or an exit key ends it. The position is kept as top, the first visible item, and
 * bar_row, the bar's row counted from 1, so the item under the bar is top + bar_row - 1.
 * DrawPickRows repaints the text after a scroll and works in window coordinates, while PaintBar
 * only recolours cells and works in screen coordinates. The caller's top follows the scrolling
 * even when the list ends with Esc.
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
  const auto attr = static_cast<uint8_t>(bg * 16 + fg);
  if (row < 1 || row > platform::kScreenRows) return;
  // An int column keeps column + length from wrapping at 256. A bar at column 79 with length 10
  // paints columns 79 and 80 and stops.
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
    s.GotoXY(2, i);
    s.ClrEol();
    const int item = top + i - 1;
    // count may exceed the number of strings; such rows stay blank.
    if (item >= 1 && item <= static_cast<int>(a.items->size())) {
      WriteAt(2, static_cast<uint8_t>(i), (*a.items)[item - 1], s.text_attr);
    }
  }
  // A mark appears only when the list is longer than the window. With 30 items and 23 rows, top 8
  // is the end, since 8 + 23 - 1 = 30.
  if (a.height < a.count && a.framed) {
    uint8_t mark = kMarkBoth;
    if (top == 1) {
      mark = kMarkDown;
    } else if (top + a.height - 1 == a.count) {
      mark = kMarkUp;
    }
    // Row height + 1 is the bottom frame line, which can be reached only because the window was
    // extended by one row.
    WriteAt(static_cast<uint8_t>(a.width - 2), static_cast<uint8_t>(a.height + 1),
            std::string(1, static_cast<char>(mark)),
            static_cast<uint8_t>(a.bar_bg * 16 + a.bar_fg));
  }
}

int16_t PickList(const PickListArgs& a) {
  platform::Screen& s = platform::TheScreen();
  // References to the caller's variables, so each scroll is visible to the caller at once.
  int16_t& top = *a.top;
  int16_t& selected = *a.selected;
  const auto frame_attr = static_cast<uint8_t>(a.framed ? a.frame_bg * 16 + a.frame_fg : 0);
  const auto text_attr = static_cast<uint8_t>(a.text_bg * 16 + a.text_fg);

  std::string title = a.title;
  uint16_t error =
      OpenWindow(a.column, a.row, a.width + 2, a.height + 2, title, frame_attr, text_attr);
  if (error == kWindowTitleTooLong) {
    // A title longer than the frame shows as much of it as fits.
    title.resize(a.width);
    error = OpenWindow(a.column, a.row, a.width + 2, a.height + 2, title, frame_attr, text_attr);
  }
  if (error == kWindowNoMemory) Halt(0);
  if (error != kWindowOpened) platform::RuntimeError(platform::kRangeError);

  const platform::Rect w = s.Window();
  s.SetWindow(w.left, w.top, w.right, w.bottom + 1);
  HideCursor();
  // A selection above the first visible item would give a bar row below 1.
  if (selected < top) selected = top;
  int bar_row = selected - top + 1;
  DrawPickRows(a, top);

  uint8_t key = 0;
  for (;;) {
    // a.row is the frame's top line, so list row 1 lies one screen row below it.
    const auto bar_screen_row = static_cast<uint8_t>(a.row + bar_row);
    const auto bar_column = static_cast<uint8_t>(a.column + 1);
    PaintBar(bar_column, bar_screen_row, a.width, a.bar_fg, a.bar_bg);
    key = GetKey();
    if (a.key != nullptr) *a.key = key;
    // The bar is wiped before the key is handled, so a move leaves no coloured row behind.
    PaintBar(bar_column, bar_screen_row, a.width, a.text_fg, a.text_bg);
    // Codes from 128 up are navigation or function keys. They skip the hot-key search, so they
    // cannot match a character in an item's text.
    if (key >= 128) {
      bool redraw = false;
      switch (key) {
        case key::kHome:
          bar_row = 1;
          top = 1;
          redraw = true;
          break;
        case key::kEnd:
          if (a.height < a.count) {
            bar_row = a.height;
            top = static_cast<int16_t>(a.count - a.height + 1);
          } else {
            bar_row = a.count;
            top = 1;
          }
          redraw = true;
          break;
        case key::kUp:
          if (bar_row > 1) {
            --bar_row;
          } else if (top > 1) {
            --top;
            redraw = true;
          }
          break;
        case key::kDown:
          if (bar_row < a.height && top + bar_row - 1 < a.count) {
            ++bar_row;
          } else if (top + bar_row - 1 < a.count) {
            ++top;
            redraw = true;
          }
          break;
        case key::kPgDn:
          if (a.height > a.count) {
            bar_row = a.count;
            top = 1;
          } else if (top + a.height < a.count + 1 - a.height) {
            top = static_cast<int16_t>(top + a.height);
          } else {
            top = static_cast<int16_t>(a.count + 1 - a.height);
          }
          redraw = true;
          break;
        case key::kPgUp:
          top = top - a.height > 1 ? static_cast<int16_t>(top - a.height) : int16_t{1};
          redraw = true;
          break;
        default:
          break;
      }
      // An empty list keeps its bar on the first row.
      if (bar_row < 1) bar_row = 1;
      if (redraw) DrawPickRows(a, top);
    } else {
      key = static_cast<uint8_t>(UpCaseChar(static_cast<char>(key)));
      if (a.key != nullptr) *a.key = key;
      for (int item = 1; item <= a.count && item <= static_cast<int>(a.items->size()); ++item) {
        const std::string& text = (*a.items)[item - 1];
        // The key is upper-cased but the text is not, so a letter matches only a capital in an
        // item. The first item containing the character wins, before the exit keys are tested, and
        // selected stays as it was.
        if (text.find(static_cast<char>(key)) != std::string::npos) {
          CloseWindow();
          ShowCursor();
          return static_cast<int16_t>(item);
        }
      }
    }
    if (a.exit_keys.test(key)) break;
  }
  int16_t result = 0;
  // Esc leaves selected alone and returns 0; another exit key stores the item under the bar.
  if (key != key::kEsc) {
    selected = static_cast<int16_t>(top + bar_row - 1);
    result = selected;
  }
  CloseWindow();
  ShowCursor();
  return result;
}

}  // namespace toolkit
