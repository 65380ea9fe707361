#pragma once

#include <cstdint>
#include <string_view>

#include "formats/cp437_glyphs.h"
#include "platform/console.h"
#include "platform/screen.h"

// The menu draws its screens with the run-time's text output: the cursor is
// placed in the current text window and the text written in the text
// attribute. Drawing goes straight onto the virtual screen (never mirrored
// as console lines): without a terminal only the menu's messages reach
// standard output.
namespace menu {

namespace colour {
inline constexpr uint8_t kBlack = 0, kBlue = 1, kCyan = 3, kLightGrey = 7, kLightBlue = 9,
                         kYellow = 14, kWhite = 15;
}

namespace glyph = formats::glyph;

inline platform::Screen& Scr() { return platform::TheScreen(); }

// Foreground 0-15 (keeps the background), background 0-7 (keeps the
// foreground), as the run-time's colour calls set the text attribute.
inline void TextColor(uint8_t fg) {
  Scr().text_attr = static_cast<uint8_t>((Scr().text_attr & 0x70) | (fg & 0x0F));
}
inline void TextBackground(uint8_t bg) {
  Scr().text_attr = static_cast<uint8_t>((Scr().text_attr & 0x8F) | ((bg & 7) << 4));
}

// The text window of the menu screen: rows 1 to 24, so that writing on its
// last row never scrolls the frame.
inline constexpr platform::Rect kMenuWindow{1, 1, 80, 24};

inline void SetWindow(const platform::Rect& r) {
  Scr().SetWindow(r.left, r.top, r.right, r.bottom);
}

// Writes text at (x, y) of the current text window.
inline void TextAt(int x, int y, std::string_view text) {
  Scr().GotoXY(x, y);
  Scr().Write(text);
}

}  // namespace menu
