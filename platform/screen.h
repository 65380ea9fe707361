#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace platform {

inline constexpr int kScreenColumns = 80;
inline constexpr int kScreenRows = 25;

// One character cell of the text screen: a code page 437 byte and its
// attribute (bits 0-3 foreground, 4-6 background, 7 blink).
struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
  bool operator==(const Cell&) const = default;
};

// A rectangle in 1-based screen coordinates, both corners inclusive.
struct Rect {
  int left = 1;
  int top = 1;
  int right = kScreenColumns;
  int bottom = kScreenRows;
  bool operator==(const Rect&) const = default;
  int Width() const { return right - left + 1; }
  int Height() const { return bottom - top + 1; }
};

// The PC's 80 x 25 text screen: the one truth that programs write and that
// backends present and tests read. It carries the console state of the
// PC's text-mode run-time: the text window, the text attribute, the cursor
// (relative to the text window) and the cursor shape.
//
// Invariant: the cursor lies inside the text window.
class Screen {
 public:
  Screen() { Reset(0x07); }

  // Blank every cell in attr, whole screen as text window, cursor home.
  void Reset(uint8_t attr);

  // 1-based screen coordinates. Pre: inside the screen.
  Cell Get(int column, int row) const { return cells_[Index(column, row)]; }
  void Put(int column, int row, Cell cell);

  // Sets the text window; an empty or off-screen rectangle is ignored.
  // A valid call moves the cursor to (1, 1) of the new window.
  void SetWindow(int left, int top, int right, int bottom);
  Rect Window() const { return window_; }

  // Cursor relative to the text window; positions outside it are ignored.
  void GotoXY(int x, int y);
  int WhereX() const { return cursor_x_; }
  int WhereY() const { return cursor_y_; }
  // The cursor in screen coordinates.
  int CursorColumn() const { return window_.left + cursor_x_ - 1; }
  int CursorRow() const { return window_.top + cursor_y_ - 1; }

  uint8_t text_attr = 0x07;
  uint8_t startup_attr = 0x07;

  // Cursor shape as the video BIOS keeps it: bit 5 of the start line hides it.
  uint8_t cursor_start = 6;
  uint8_t cursor_end = 7;
  bool CursorVisible() const { return (cursor_start & 0x20) == 0; }

  // Clears the text window in text_attr and homes the cursor.
  void ClrScr();
  // Clears from the cursor to the right edge of the text window.
  void ClrEol();
  // Console output at the cursor in text_attr: wraps at the window's right
  // edge and scrolls the window at its bottom; CR returns to column 1, LF
  // moves one line down, BS one column left, BEL is ignored.
  void Write(std::string_view bytes);

  // Bumped by every change of a cell or of the cursor; backends compare it.
  uint64_t Generation() const { return generation_; }
  // First and last row changed since the last TakeDamage (0 when none).
  void TakeDamage(int* first_row, int* last_row);

 private:
  static int Index(int column, int row) { return (row - 1) * kScreenColumns + (column - 1); }
  void LineFeed();
  void ScrollUp();
  void Touch(int row);

  std::array<Cell, kScreenColumns * kScreenRows> cells_{};
  Rect window_{};
  int cursor_x_ = 1;
  int cursor_y_ = 1;
  uint64_t generation_ = 0;
  int damage_first_ = 0;
  int damage_last_ = 0;
};

}  // namespace platform
