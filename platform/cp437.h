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
// The VT100 line-drawing character (the terminfo acsc letter: 'q' for a
// horizontal line, 'l' for the top-left corner ...) that draws the byte's
// glyph on a terminal without UTF-8; 0 when there is none. Double lines
// become single ones.
char Cp437LineDrawing(uint8_t byte);

// The character set of text for a person to read.
enum class Charset {
  kUtf8,    // the locale is UTF-8: every glyph as Unicode
  kLocale,  // another locale: its own characters, '?' for what it lacks
  kCp437,   // the raw code page 437 bytes (QUORBEL_CHARSET=cp437)
  // The locale's, kUtf8 or kLocale, looked up only when a byte outside
  // printable ASCII is first written: loading the locale is a good part of
  // a short run's start, and most runs write ASCII only.
  kLocaleWhenNeeded,
};
// The charset of the locale the environment names (LC_ALL, LC_CTYPE,
// LANG), taken into use for the character type on the first call: kUtf8
// or kLocale.
Charset LocaleCharset();
// Code page 437 text in charset. Every byte is a glyph here (control bytes
// too): callers handle CR, LF and the like before.
std::string Cp437ToCharset(std::string_view text, Charset charset);

// Converts code page 437 text to UTF-8 (glyphs for every byte).
std::string Cp437TextToUtf8(std::string_view text);

}  // namespace platform
