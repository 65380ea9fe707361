#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace toolkit {

// The scroll marks on the bottom frame line.
inline constexpr uint8_t kMarkBoth = 18;  // more items above and below
inline constexpr uint8_t kMarkUp = 24;    // at the end of the list
inline constexpr uint8_t kMarkDown = 25;  // at the start of the list

using KeySet = std::bitset<256>;
KeySet MakeKeySet(std::initializer_list<uint8_t> keys);

// Parameters of one PickList call, in the order of the list's contract.
struct PickListArgs {
  const std::vector<std::string>* items = nullptr;  // item k is (*items)[k - 1]
  std::string title;
  uint8_t column = 1;
  uint8_t row = 1;
  uint8_t width = 10;   // inner width
  uint8_t height = 10;  // visible rows
  int16_t* top = nullptr;
  int16_t* selected = nullptr;
  int16_t count = 0;
  uint8_t frame_fg = 7, frame_bg = 0, text_fg = 7, text_bg = 0, bar_fg = 0, bar_bg = 7;
  bool framed = true;
  KeySet exit_keys;
  uint8_t* key = nullptr;  // out: the last key read (codes below 128 upper-cased)
};

// Shows the list, lets the user move the bar, scroll, pick by hot key or
// leave with an exit key. Returns the item number, or 0 after Esc.
int16_t PickList(const PickListArgs& args);

// Where a list stands: its first visible item and the bar's row among the
// visible rows, both from 1.
struct BarPosition {
  int16_t top = 1;
  int bar_row = 1;
  bool operator==(const BarPosition&) const = default;
};
// The position after an extended key (Home, End, Up, Down, PgUp, PgDn; any
// other leaves it) for a list of count items shown in height rows, and
// whether the visible rows changed. An empty list keeps its bar on the
// first row.
struct BarMove {
  BarPosition to;
  bool redraw = false;
};
BarMove MoveBar(BarPosition at, uint8_t key, int16_t count, uint8_t height);

// Redraws the visible rows from top and the scroll mark. Pre: the list's
// window is open and its text window extended over the bottom frame line.
void DrawPickRows(const PickListArgs& args, int16_t top);

// Sets the attribute of length cells from (column, row) to bg * 16 + fg,
// keeping the characters. Screen coordinates.
void PaintBar(uint8_t column, uint8_t row, uint8_t length, uint8_t fg, uint8_t bg);

}  // namespace toolkit
