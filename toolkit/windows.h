#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/memory.h"
#include "platform/screen.h"

namespace toolkit {

// Display adapter kinds as the display probe classifies them.
enum DisplayKindCode : uint8_t {
  kNoDisplay = 0,
  kMda = 1,
  kCga = 2,
  kEgaMono = 3,
  kEgaColour = 4,
  kVgaMono = 5,
  kVgaColour = 6,
  kMcgaMono = 7,
  kMcgaColour = 8,
  kHercules = 9,
};

// Error codes of OpenWindow.
enum WindowError : uint16_t {
  kWindowOpened = 0,
  kWindowDoesNotFit = 1,
  kWindowTooSmallForFrame = 2,
  kWindowTitleTooLong = 3,
  kWindowNoMemory = 4,
};

// Toolkit state set by InitWindows.
uint8_t DisplayKind();
uint8_t BoxFrameAttr();
uint16_t ScreenSegment();  // 0xB000, 0xB800, or 0 when no display was found
bool SnowAvoidance();

// Mapping tables of the display probe (pure, for the probe and its tests).
// Display combination code (active display) to kind; hercules = result of
// the Hercules test, consulted only for code 1.
uint8_t KindFromDisplayCombination(uint8_t code, bool hercules);
// EGA information answer (mono monitor or not) to kind.
uint8_t KindFromEga(bool mono_monitor);
// Initial video mode bits (4-5) of the equipment word to kind.
uint8_t KindFromEquipment(uint16_t equipment_word, bool hercules);
// Runs the probe against the emulated machine.
uint8_t ProbeDisplay();

// Classifies the display, sets 80 x 25 text mode, installs the exit handler
// that restores the video mode and sets BoxFrameAttr. Once, at start.
void InitWindows();

// One open window, as the window stack keeps it.
struct WindowRecord {
  int16_t column = 0;
  int16_t row = 0;
  uint16_t saved_cursor_x = 1;
  uint16_t saved_cursor_y = 1;
  int16_t width = 0;
  int16_t height = 0;
  uint8_t text_attr = 0x07;
  platform::HeapBlock saved_cells;  // width x height x 2: character, attribute
};

uint16_t OpenWindow(int16_t column, int16_t row, int16_t width, int16_t height,
                    std::string_view title, uint8_t frame_attr, uint8_t text_attr);
void CloseWindow();
// Number of open windows (tests).
int WindowDepth();

// Shows three lines and a prompt in a framed box, waits for a key and
// returns it as GetKey did. Each string is cut to 50 characters.
uint8_t MessageBox(std::string_view line1, std::string_view line2, std::string_view line3,
                   std::string_view prompt);

// A MessageBox that reports a failure: when it closes, its text lines (as
// given, before the box cuts them), joined into one line, are also written
// on standard error after the program's name, so that the failure stays
// readable after the box is gone and in a script's log. A box that only
// asks a question is a plain MessageBox and leaves nothing.
uint8_t FailureBox(std::string_view line1, std::string_view line2, std::string_view line3,
                   std::string_view prompt);
// The line FailureBox writes: "PROGRAM: " (nothing when program is empty)
// and the non-empty lines, trailing blanks cut, separated by one space.
std::string FailureLine(std::string_view program, std::string_view line1, std::string_view line2,
                        std::string_view line3);

// Writes text with attr straight into the cells from (column, row) of the
// text window, cut at its right edge; no cursor move, no wrap, no scroll.
void WriteAt(uint8_t column, uint8_t row, std::string_view text, uint8_t attr);

// Cells of the current text window, row by row, character then attribute.
uint16_t RectBytes();
void SaveRect(uint8_t* buffer);
void RestoreRect(const uint8_t* buffer);

}  // namespace toolkit
