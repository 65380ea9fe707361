#pragma once

// Code page 437 characters that the screens draw frames and scroll marks
// with, by name: the bytes as the virtual screen holds them.
namespace formats::glyph {

inline constexpr char kSingleVertical = '\xB3';     // │
inline constexpr char kDoubleHorizontal = '\xCD';   // ═
inline constexpr char kDoubleVertical = '\xBA';     // ║
inline constexpr char kDoubleTopLeft = '\xC9';      // ╔
inline constexpr char kDoubleTopRight = '\xBB';     // ╗
inline constexpr char kDoubleBottomLeft = '\xC8';   // ╚
inline constexpr char kDoubleBottomRight = '\xBC';  // ╝
inline constexpr char kDoubleLeftJoint = '\xCC';    // ╠
inline constexpr char kDoubleRightJoint = '\xB9';   // ╣
inline constexpr char kUpArrow = '\x18';            // ↑
inline constexpr char kDownArrow = '\x19';          // ↓

}  // namespace formats::glyph
