/*
 * Applies console output and window commands to a grid of cells and notes what changed. Cell
 * writes other than Reset's go through Put, which drops those that change nothing and passes the
 * rest to Touch, so the damaged row range reflects real changes. The generation counter also moves
 * for cursor changes, which leave no damage; TakeDamage empties the row range but leaves the
 * counter alone.
 */
#include "platform/screen.h"

#include <algorithm>

namespace platform {

void Screen::Reset(uint8_t attr) {
  cells_.fill(Cell{' ', attr});
  window_ = Rect{};
  cursor_x_ = 1;
  cursor_y_ = 1;
  text_attr = attr;
  damage_first_ = 1;
  damage_last_ = kScreenRows;
  ++generation_;
}

void Screen::Touch(int row) {
  // Row 0 doubles as the mark for no damage, so the first touched row sets both ends.
  if (damage_first_ == 0 || row < damage_first_) damage_first_ = row;
  if (row > damage_last_) damage_last_ = row;
  ++generation_;
}

void Screen::Put(int column, int row, Cell cell) {
  Cell& c = cells_[Index(column, row)];
  if (c == cell) return;
  c = cell;
  Touch(row);
}

void Screen::SetWindow(int left, int top, int right, int bottom) {
  if (left < 1 || top < 1 || right > kScreenColumns || bottom > kScreenRows || left > right ||
      top > bottom) {
    return;
  }
  window_ = Rect{left, top, right, bottom};
  cursor_x_ = 1;
  cursor_y_ = 1;
  ++generation_;
}

void Screen::GotoXY(int x, int y) {
  if (x < 1 || y < 1 || x > window_.Width() || y > window_.Height()) return;
  cursor_x_ = x;
  cursor_y_ = y;
  ++generation_;
}

void Screen::ClrScr() {
  for (int row = window_.top; row <= window_.bottom; ++row) {
    for (int col = window_.left; col <= window_.right; ++col) Put(col, row, Cell{' ', text_attr});
  }
  cursor_x_ = 1;
  cursor_y_ = 1;
  ++generation_;
}

void Screen::ClrEol() {
  const int row = CursorRow();
  for (int col = CursorColumn(); col <= window_.right; ++col) Put(col, row, Cell{' ', text_attr});
}

void Screen::ScrollUp() {
  // Runs top down, so each row is read before it is overwritten. A window one row high skips this
  // and is just blanked.
  for (int row = window_.top; row < window_.bottom; ++row) {
    for (int col = window_.left; col <= window_.right; ++col) Put(col, row, Get(col, row + 1));
  }
  for (int col = window_.left; col <= window_.right; ++col) {
    Put(col, window_.bottom, Cell{' ', text_attr});
  }
}

void Screen::LineFeed() {
  if (cursor_y_ < window_.Height()) {
    ++cursor_y_;
  } else {
    ScrollUp();
  }
}

void Screen::Write(std::string_view bytes) {
  for (unsigned char c : bytes) {
    switch (c) {
      case '\r':
        cursor_x_ = 1;
        break;
      case '\n':
        LineFeed();
        break;
      case '\b':
        if (cursor_x_ > 1) --cursor_x_;
        break;
      case '\a':
        break;
      default:
        Put(CursorColumn(), CursorRow(), Cell{c, text_attr});
        // The wrap happens at once, not at the next character: filling the bottom right cell
        // scrolls the window straight away.
        if (cursor_x_ < window_.Width()) {
          ++cursor_x_;
        } else {
          cursor_x_ = 1;
          LineFeed();
        }
        break;
    }
  }
  ++generation_;
}

void Screen::TakeDamage(int* first_row, int* last_row) {
  *first_row = damage_first_;
  *last_row = damage_last_;
  damage_first_ = 0;
  damage_last_ = 0;
}

}  // namespace platform
