#pragma once

#include <string>
#include <string_view>

#include "platform/cp437.h"

namespace platform {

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
  LineOutput(int fd, Kind kind, Charset charset) : fd_(fd), kind_(kind), charset_(charset) {}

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
  bool failed_ = false;
  int column_ = 1;
  std::string held_;
};

}  // namespace platform
