#pragma once

// The platform's values as tests show them: printers for GoogleTest's
// messages, and the virtual screen as UTF-8 glyphs, so that a golden of the
// screen is written as the screen looks ("╔═══ Hi ═══╗") rather than as code
// page 437 bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/cp437.h"
#include "platform/keyboard.h"
#include "platform/screen.h"

namespace platform {

inline void PrintTo(const BiosKey& key, std::ostream* os) {
  *os << "{ch " << int{key.ch} << ", scan " << int{key.scan} << "}";
}

inline void PrintTo(const Cell& cell, std::ostream* os) {
  char attr[8];
  std::snprintf(attr, sizeof attr, "%02X", unsigned{cell.attr});
  *os << "{'" << Cp437Utf8(cell.ch) << "' 0x" << attr << "}";
}

inline void PrintTo(const Rect& r, std::ostream* os) {
  *os << "{" << r.left << "," << r.top << " - " << r.right << "," << r.bottom << "}";
}

}  // namespace platform

namespace testing_support {

// The glyphs of the cells in area (1-based, corners inclusive), one UTF-8
// string per row, trailing blanks cut.
inline std::vector<std::string> ScreenGlyphs(const platform::Screen& screen,
                                             platform::Rect area = {}) {
  std::vector<std::string> rows;
  for (int row = area.top; row <= area.bottom; ++row) {
    std::string text;
    size_t kept = 0;
    for (int column = area.left; column <= area.right; ++column) {
      const uint8_t ch = screen.Get(column, row).ch;
      text += platform::Cp437Utf8(ch);
      if (ch != ' ') kept = text.size();
    }
    text.resize(kept);
    rows.push_back(std::move(text));
  }
  return rows;
}

// Whether area shows the golden rows, glyph for glyph (trailing blanks need
// not be written); rows of the area past the golden's last must be blank.
// On a mismatch the message shows both, row by row.
inline ::testing::AssertionResult ScreenShows(const platform::Screen& screen,
                                              const std::vector<std::string>& golden,
                                              platform::Rect area = {}) {
  const std::vector<std::string> shown = ScreenGlyphs(screen, area);
  bool same = golden.size() <= shown.size();
  std::string report;
  for (size_t i = 0; i < shown.size(); ++i) {
    std::string want = i < golden.size() ? golden[i] : "";
    while (!want.empty() && want.back() == ' ') want.pop_back();
    const bool row_same = want == shown[i];
    same = same && row_same;
    report += (row_same ? "   " : "-> ") + std::to_string(area.top + static_cast<int>(i)) + " |" +
              shown[i] + "|" + (row_same ? "" : "  want |" + want + "|") + "\n";
  }
  if (golden.size() > shown.size()) {
    report += "the golden has " + std::to_string(golden.size()) + " rows\n";
  }
  if (same) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "the screen shows (rows " << area.top << "-" << area.bottom << "):\n"
         << report;
}

}  // namespace testing_support
