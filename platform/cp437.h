#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The glyph of each code page 437 byte as a Unicode code point, including
// the control range (0x01 is the smiley, 0x18 the up arrow) as the PC's
// character generator draws them. 0x00 and 0xFF show as blanks.
char32_t Cp437ToUnicode(uint8_t byte);
// UTF-8 of that glyph; every glyph is one cell wide.
std::string_view Cp437Utf8(uint8_t byte);
// The byte whose glyph is the code point, if any (0x20 for U+0020).
std::optional<uint8_t> UnicodeToCp437(char32_t code_point);
// A plain-ASCII look-alike of the glyph, for terminals without UTF-8.
char Cp437Ascii(uint8_t byte);

// Converts code page 437 text to UTF-8 (glyphs for every byte).
std::string Cp437TextToUtf8(std::string_view text);

}  // namespace platform
