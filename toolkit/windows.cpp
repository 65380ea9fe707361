/*
 * Keeps a stack of text windows on an emulated PC text screen and builds message boxes from them.
 * InitWindows probes the machine and derives the video mode, frame colour and screen segment from
 * the display kind. OpenWindow saves the cells it will cover in a record and pushes it;
 * CloseWindow pops the top record, puts the cells back and returns to the window below, so windows
 * close in the reverse order of opening. Drawing is relative to the current text window, which is
 * why the code keeps switching it between the full screen, a window's outer rectangle and its
 * inside.
 */
#include "toolkit/windows.h"

#include <algorithm>
#include <string>

#include "formats/cp437_glyphs.h"
#include "platform/console.h"
#include "platform/machine.h"
#include "platform/memory.h"
#include "platform/process.h"
#include "toolkit/frame.h"

namespace toolkit {
namespace {

// Until InitWindows runs, the defaults describe a colour VGA display.
struct WindowState {
  std::vector<WindowRecord> stack;  // back() is the top window
  uint8_t display_kind = kVgaColour;
  uint8_t box_frame_attr = 0x1F;
  uint16_t screen_segment = 0xB800;
  bool snow = false;
  uint8_t found_mode = platform::kColourText;
};

// A function-local static is built on first use, so the state is ready whatever the order of
// static initialisation.
WindowState& W() {
  static WindowState w;
  return w;
}

platform::Screen& Scr() { return platform::TheScreen(); }

bool IsMonoKind(uint8_t kind) {
  return kind == kMda || kind == kEgaMono || kind == kVgaMono || kind == kMcgaMono ||
         kind == kHercules;
}

// The Hercules test: the status port's retrace bit must toggle, and the
// card must hold a second page of screen memory (after allowing it).
bool HerculesTest() {
  const platform::EmulatedMachine& m = platform::Machine();
  return m.hercules_retrace && m.hercules_pages;
}

}  // namespace

uint8_t DisplayKind() { return W().display_kind; }
uint8_t BoxFrameAttr() { return W().box_frame_attr; }
uint16_t ScreenSegment() { return W().screen_segment; }
bool SnowAvoidance() { return W().snow; }

// The hercules flag matters for code 1 alone, where it tells a Hercules card from a plain MDA.
// Codes without a case, such as 3, count as CGA.
uint8_t KindFromDisplayCombination(uint8_t code, bool hercules) {
  switch (code) {
    case 0:
      return kNoDisplay;
    case 1:
      return hercules ? kHercules : kMda;
    case 2:
      return kCga;
    case 4:
      return kEgaColour;
    case 5:
      return kEgaMono;
    case 7:
      return kVgaMono;
    case 8:
      return kVgaColour;
    case 10:
    case 12:
      return kMcgaColour;
    case 11:
      return kMcgaMono;
    default:
      return kCga;
  }
}

uint8_t KindFromEga(bool mono_monitor) { return mono_monitor ? kEgaMono : kEgaColour; }

// Bits 4 and 5 of the word tell the display: 0x0020 gives 2, a CGA, and 0x0030 gives 3, a
// monochrome card.
uint8_t KindFromEquipment(uint16_t equipment_word, bool hercules) {
  switch ((equipment_word >> 4) & 3) {
    case 0:
      return kNoDisplay;
    case 1:
    case 2:
      return kCga;
    default:
      return hercules ? kHercules : kMda;
  }
}

// Asks the most specific source first: the display combination code, then the EGA monitor type,
// and the equipment word when neither is present.
uint8_t ProbeDisplay() {
  const platform::EmulatedMachine& m = platform::Machine();
  if (m.display_combination)
    return KindFromDisplayCombination(*m.display_combination, HerculesTest());
  if (m.ega_mono) return KindFromEga(*m.ega_mono);
  return KindFromEquipment(m.equipment_word, HerculesTest());
}

void InitWindows() {
  WindowState& w = W();
  // Records of windows still open are dropped without putting their cells back.
  w.stack.clear();
  w.display_kind = ProbeDisplay();
  w.found_mode = platform::StartupVideoMode();
  platform::SetVideoMode(IsMonoKind(w.display_kind) ? platform::kMonoText : platform::kColourText);
  w.snow = w.display_kind == kCga;
  platform::AddExitHandler([] { platform::RestoreStartupVideo(); });
  // The allocation policy (a failed request yields an empty block) is the
  // heap's own: see platform::HeapBlock.
  w.box_frame_attr = (w.display_kind == kMda || w.display_kind == kHercules) ? 0x70 : 0x1F;
  // 0xB000 and 0xB800 are the PC's segments for monochrome and colour text memory.
  switch (w.display_kind) {
    case kNoDisplay:
      w.screen_segment = 0;
      break;
    case kMda:
    case kEgaMono:
    case kVgaMono:
    case kMcgaMono:
    case kHercules:
      w.screen_segment = 0xB000;
      break;
    default:
      w.screen_segment = 0xB800;
      break;
  }
}

// Two bytes a cell, character and attribute; a full 80 by 25 screen takes 4000, which fits the 16
// bits.
uint16_t RectBytes() {
  const platform::Rect r = Scr().Window();
  return static_cast<uint16_t>(r.Width() * r.Height() * 2);
}

// Copies the current text window row by row, so the buffer must hold RectBytes() bytes measured
// with the same text window.
void SaveRect(uint8_t* buffer) {
  const platform::Rect r = Scr().Window();
  for (int row = r.top; row <= r.bottom; ++row) {
    for (int col = r.left; col <= r.right; ++col) {
      const platform::Cell c = Scr().Get(col, row);
      *buffer++ = c.ch;
      *buffer++ = c.attr;
    }
  }
}

// Reads the order SaveRect wrote, and so needs a text window of the same size and place.
void RestoreRect(const uint8_t* buffer) {
  const platform::Rect r = Scr().Window();
  for (int row = r.top; row <= r.bottom; ++row) {
    for (int col = r.left; col <= r.right; ++col) {
      Scr().Put(col, row, platform::Cell{buffer[0], buffer[1]});
      buffer += 2;
    }
  }
}

// Column and row count from 1 inside the text window: with its left edge at 2, column 42 is screen
// column 43. Text past the right edge is cut, not wrapped, and a start outside the window writes
// nothing.
void WriteAt(uint8_t column, uint8_t row, std::string_view text, uint8_t attr) {
  const platform::Rect r = Scr().Window();
  const int col = column - 1 + r.left;
  const int line = row - 1 + r.top;
  if (column < 1 || row < 1 || col > r.right || line > r.bottom || text.empty()) return;
  const int n = std::min<int>(static_cast<int>(text.size()), r.right - col + 1);
  for (int i = 0; i < n; ++i) {
    Scr().Put(col + i, line, platform::Cell{static_cast<uint8_t>(text[i]), attr});
  }
}

uint16_t OpenWindow(int16_t column, int16_t row, int16_t width, int16_t height,
                    std::string_view title, uint8_t frame_attr, uint8_t text_attr) {
  const std::string caption(title.substr(0, std::min<size_t>(title.size(), 255)));
  // The last column used is column + width - 1, so a window may end exactly on the screen's edge.
  if (column > platform::kScreenColumns || row > platform::kScreenRows ||
      column + width > platform::kScreenColumns + 1 || row + height > platform::kScreenRows + 1) {
    return kWindowDoesNotFit;
  }
  if (frame_attr != 0 && (width < 3 || height < 3)) return kWindowTooSmallForFrame;
  if (static_cast<int>(caption.size()) > width - 2) return kWindowTitleTooLong;

  platform::Screen& s = Scr();
  // Read before the text window changes, because the position belongs to the window that
  // CloseWindow will return to.
  const int cursor_x = s.WhereX();
  const int cursor_y = s.WhereY();
  // The text window becomes the outer rectangle, frame included, because RectBytes and SaveRect
  // work on whatever is current.
  s.SetWindow(column, row, column + width - 1, row + height - 1);
  platform::HeapBlock cells = platform::HeapBlock::Allocate(RectBytes());
  if (!cells) return kWindowNoMemory;

  WindowRecord rec;
  rec.column = column;
  rec.row = row;
  rec.saved_cursor_x = static_cast<uint16_t>(cursor_x);
  rec.saved_cursor_y = static_cast<uint16_t>(cursor_y);
  rec.width = width;
  rec.height = height;
  rec.text_attr = text_attr;
  rec.saved_cells = std::move(cells);
  SaveRect(rec.saved_cells.data());
  W().stack.push_back(std::move(rec));

  // With the whole screen as text window, WriteAt's coordinates are screen coordinates while the
  // frame is drawn.
  s.SetWindow(1, 1, platform::kScreenColumns, platform::kScreenRows);
  if (width >= 3 && height >= 3) {
    const auto c = static_cast<uint8_t>(column);
    const auto r = static_cast<uint8_t>(row);
    const int right = column + width - 1;
    const int bottom = row + height - 1;
    namespace glyph = formats::glyph;
    const std::string bar(static_cast<size_t>(width - 2), glyph::kDoubleHorizontal);
    const std::string side(1, glyph::kDoubleVertical);
    WriteAt(c, r, glyph::kDoubleTopLeft + bar + glyph::kDoubleTopRight, frame_attr);
    WriteAt(c, static_cast<uint8_t>(bottom),
            glyph::kDoubleBottomLeft + bar + glyph::kDoubleBottomRight, frame_attr);
    for (int line = row + 1; line < bottom; ++line) {
      WriteAt(c, static_cast<uint8_t>(line), side, frame_attr);
      WriteAt(static_cast<uint8_t>(right), static_cast<uint8_t>(line), side, frame_attr);
    }
    // Sets the intensity bit, so the title appears in the bright form of the colour in force
    // before the window opened.
    s.text_attr |= 0x08;
    if (!caption.empty()) {
      // Centres the title with a blank on each side: column 10, width 60 and 4 characters give 10
      // + 30 - 2 - 1 = 37, so the title itself takes columns 38 to 41.
      const int at = column + width / 2 - static_cast<int>(caption.size()) / 2 - 1;
      if (at >= 1) WriteAt(static_cast<uint8_t>(at), r, " " + caption + " ", s.text_attr);
    }
    s.text_attr = s.startup_attr;
    // Shrinking the text window to the inside keeps the clearing below, and later writes, off the
    // frame.
    s.SetWindow(column + 1, row + 1, column + width - 2, row + height - 2);
  } else {
    s.SetWindow(column, row, column + width - 1, row + height - 1);
  }
  s.text_attr = text_attr;
  s.ClrScr();
  platform::BeginWindow(row + height - 1);
  return kWindowOpened;
}

void CloseWindow() {
  WindowState& w = W();
  platform::Screen& s = Scr();
  if (w.stack.empty()) {
    platform::ConsoleWrite("No Windows exist.");
    return;
  }
  // Moved out before the pop, so that the saved cells live until they have been put back.
  WindowRecord rec = std::move(w.stack.back());
  w.stack.pop_back();
  s.SetWindow(rec.column, rec.row, rec.column + rec.width - 1, rec.row + rec.height - 1);
  if (rec.saved_cells.size() == RectBytes()) RestoreRect(rec.saved_cells.data());
  if (!w.stack.empty()) {
    const WindowRecord& top = w.stack.back();
    s.SetWindow(top.column + 1, top.row + 1, top.column + top.width - 2, top.row + top.height - 2);
    s.text_attr = top.text_attr;
  } else {
    // With no window left, the full screen returns in light grey on black.
    s.SetWindow(1, 1, platform::kScreenColumns, platform::kScreenRows);
    s.text_attr = 0x07;
  }
  // Must follow SetWindow, as the saved position counts from the text window just set.
  s.GotoXY(rec.saved_cursor_x, rec.saved_cursor_y);
  platform::EndWindow();
}

int WindowDepth() { return static_cast<int>(W().stack.size()); }

// The box is 60 by 9, which leaves 58 columns inside; texts are cut to 50 and centred on column
// 30, so 50 characters start at column 5. With an empty prompt it returns 0 without waiting for a
// key, and an opened box stays on the screen and on the stack.
uint8_t MessageBox(std::string_view line1, std::string_view line2, std::string_view line3,
                   std::string_view prompt) {
  const std::string_view lines[3] = {line1.substr(0, std::min<size_t>(line1.size(), 50)),
                                     line2.substr(0, std::min<size_t>(line2.size(), 50)),
                                     line3.substr(0, std::min<size_t>(line3.size(), 50))};
  prompt = prompt.substr(0, std::min<size_t>(prompt.size(), 50));
  const bool opened = OpenWindow(10, 6, 60, 9, "", BoxFrameAttr(), 0x07) == kWindowOpened;
  // Without memory for the box its text still reaches the user, as console
  // lines; a box that cannot be drawn (no terminal) is written as lines.
  for (int i = 0; i < 3; ++i) {
    if (opened) {
      platform::MirrorLine(lines[i]);
      WriteAt(static_cast<uint8_t>(30 - lines[i].size() / 2), static_cast<uint8_t>(2 + i), lines[i],
              Scr().text_attr);
    } else if (!lines[i].empty()) {
      platform::ConsoleWriteLn(lines[i]);
    }
  }
  if (prompt.empty()) return 0;
  HideCursor();
  if (opened) {
    platform::MirrorLine(prompt);
    WriteAt(static_cast<uint8_t>(30 - prompt.size() / 2), 6, prompt, Scr().text_attr);
  } else {
    platform::ConsoleWriteLn(prompt);
  }
  const uint8_t key = GetKey();
  if (opened) CloseWindow();
  ShowCursor();
  return key;
}

// Joins the parts into one line, dropping trailing blanks and skipping lines left empty: program
// "P" with "one ", "" and "two" gives "P: one two". The loop trims its own views, not the caller's
// text.
std::string FailureLine(std::string_view program, std::string_view line1, std::string_view line2,
                        std::string_view line3) {
  std::string text = program.empty() ? std::string() : std::string(program) + ":";
  for (std::string_view line : {line1, line2, line3}) {
    while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
    if (line.empty()) continue;
    if (!text.empty()) text += ' ';
    text += line;
  }
  return text;
}

// The error line is written after MessageBox returns, so with a prompt it comes once a key has
// been read and the box closed.
uint8_t FailureBox(std::string_view line1, std::string_view line2, std::string_view line3,
                   std::string_view prompt) {
  const uint8_t key = MessageBox(line1, line2, line3, prompt);
  platform::WriteErrorLine(FailureLine(ProgramName(), line1, line2, line3));
  return key;
}

}  // namespace toolkit
