#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "platform/cp437.h"

namespace platform {

// Writes all bytes to fd, retrying after a signal; false when a write
// failed. Only write() is called: safe in a signal handler.
bool WriteAll(int fd, const char* bytes, size_t size);

// What a terminal's normal screen can do for lines, as terminfo tells: the
// cursor moves up and right (the parametrised capability, else the one-cell
// one repeated), erase to the end of the line, and whether its output turns
// LF into CR LF. Empty strings: the terminal cannot do it.
struct LineCapabilities {
  std::string up, up1, right, right1, erase_to_end_of_line;
  bool maps_newline = false;
  // Expands a parametrised capability for n; nullptr: the one-cell forms
  // are used.
  std::string (*expand)(const std::string& capability, int n) = nullptr;

  std::string CursorUp(int n) const { return Repeated(up, up1, n); }
  std::string CursorRight(int n) const { return Repeated(right, right1, n); }

 private:
  std::string Repeated(const std::string& parametrised, const std::string& single, int n) const;
};

// Console text written as lines on a file descriptor, as a Unix program's
// output is: the terminal's normal screen (where the lines scroll into the
// scrollback), a dumb terminal, a pipe or a file.
//
// The bytes are code page 437 console output: CR, LF, BS and BEL are
// controls, every other byte a glyph in the reader's charset.
//  - kFile: CR is dropped (lines end with LF); output is held back up to 4 KB
//    until Flush;
//  - kDumbTerminal: CR and LF as they come; no cursor moves;
//  - kTerminal: the line wraps after 80 glyphs as the PC screen does, LF keeps
//    the column, and the cursor moves of the screen become the terminal's
//    line operations (cursor up, CR, cursor right, erase to end of line).
// A failed write marks the output failed and returns false; later writes
// are dropped.
class LineOutput {
 public:
  enum class Kind { kFile, kDumbTerminal, kTerminal };
  LineOutput(int fd, Kind kind, Charset charset, LineCapabilities caps = {})
      : fd_(fd), kind_(kind), charset_(charset), caps_(std::move(caps)) {}

  Kind kind() const { return kind_; }
  bool failed() const { return failed_; }

  bool Text(std::string_view bytes);
  // The cursor moved rows_down rows (negative: up) and to column (1-80).
  bool Move(int rows_down, int column);
  bool EraseToEndOfLine();
  bool Flush();

 private:
  bool Emit(std::string_view bytes);
  int fd_;
  Kind kind_;
  Charset charset_;
  LineCapabilities caps_;
  bool failed_ = false;
  int column_ = 1;
  std::string held_;
};

}  // namespace platform
