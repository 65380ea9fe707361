#pragma once

#include <cstdint>
#include <string_view>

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

// Code page 437 characters of the frames and scroll marks.
namespace glyph {
inline constexpr char kVertical = '\xB3';     // │
inline constexpr char kDoubleHoriz = '\xCD';  // ═
inline constexpr char kDoubleVert = '\xBA';   // ║
inline constexpr char kTopLeft = '\xC9';      // ╔
inline constexpr char kTopRight = '\xBB';     // ╗
inline constexpr char kBottomLeft = '\xC8';   // ╚
inline constexpr char kBottomRight = '\xBC';  // ╝
inline constexpr char kLeftJoint = '\xCC';    // ╠
inline constexpr char kRightJoint = '\xB9';   // ╣
inline constexpr char kUpArrow = '\x18';      // ↑
inline constexpr char kDownArrow = '\x19';    // ↓
}  // namespace glyph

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
