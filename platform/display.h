#pragma once

#include <cstdint>
#include <vector>

namespace platform {

// How a cell's PC attribute is shown on a terminal: a colour pair and the
// attributes that stand in for what the pairs lack.
struct CellStyle {
  short pair = 0;
  bool bold = false;
  bool reverse = false;
  bool blink = false;
  bool operator==(const CellStyle&) const = default;
};

// The colour mapping. colours: what the terminal offers, 16 (16 colours and
// 128 pairs), 8 (8 colours and 64 pairs) or 0 (none). Attribute 0x07 is
// always pair 0, the terminal's default pair (light grey on black); bit 7 is
// blink. With 16 colours the pairs carry bright foregrounds, with 8 the
// bright bit is bold, with none a background other than black is reverse.
CellStyle StyleOf(uint8_t attr, int colours);

// A colour pair to set up: its number and its terminal colours (ANSI order).
struct ColourPair {
  short pair = 0;
  short foreground = 0;
  short background = 0;
  bool operator==(const ColourPair&) const = default;
};
// Every pair StyleOf uses for colours, pair 0 left out.
std::vector<ColourPair> ColourPairs(int colours);

// The terminal's alternate screen of cells and its hand-over to a child, as
// the presenters use them: the terminal through curses in a program, a
// recording in tests.
//
// Invariant: what the display changed on the terminal is given back by
// LeaveCells, HandOver and Restore.
class Display {
 public:
  virtual ~Display() = default;

  // Enter: the alternate screen, settings for key reading; no-op while the
  // terminal is handed over. Leave: the normal screen, settings as found,
  // cursor visible. Both idempotent.
  virtual void EnterCells() = 0;
  virtual void LeaveCells() = 0;
  virtual bool InCells() const = 0;

  // The size of the terminal now, and the colours it offers (see StyleOf;
  // known once the cells were entered).
  virtual int Rows() = 0;
  virtual int Columns() = 0;
  virtual int Colours() const = 0;

  // One frame: Begin, the cells that changed (1-based, inside Rows and
  // 80 columns), End with the cursor. erase blanks the terminal first;
  // repaint_all makes the terminal draw every cell again.
  virtual void BeginFrame(bool erase, bool repaint_all) = 0;
  virtual void Put(int row, int column, uint8_t ch, CellStyle style) = 0;
  virtual void EndFrame(bool cursor_shown, int row, int column) = 0;
  // Instead of the cells: what the terminal lacks (80 columns and
  // rows_needed rows), until it is big enough.
  virtual void ShowTooSmall(int rows_needed) = 0;

  // The terminal given back in its normal state for a child, and taken
  // back afterwards with the settings found at start, whatever the child
  // left. No-op without a terminal.
  virtual void HandOver() = 0;
  virtual void TakeBack() = 0;
  virtual bool HandedOver() const = 0;
  // Gives back everything changed. Idempotent; safe at any exit.
  virtual void Restore() = 0;
};

}  // namespace platform
