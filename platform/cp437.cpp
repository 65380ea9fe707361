/*
 * Turns code page 437 bytes into Unicode, UTF-8, the locale's encoding or VT100 line-drawing
 * letters, and code points back into bytes. The code point table kGlyphs feeds both directions,
 * and the UTF-8 strings are built from it once, on first use; the line-drawing letters come from a
 * list of their own. Cp437ToCharset first settles which character set applies, then copies the
 * bytes, takes the UTF-8 strings or converts byte by byte with wcrtomb. That last way follows the
 * LC_CTYPE in force, so a caller passing kLocale itself needs LocaleCharset to have run before.
 */
#include "platform/cp437.h"

#include <langinfo.h>

#include <clocale>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <cwchar>

namespace platform {
namespace {

// Indexed by the byte. 0x00, 0x20 and 0xFF all hold U+0020, so the reverse lookup has to choose
// between them.
constexpr char32_t kGlyphs[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  //
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  //
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  //
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  //
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  //
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  //
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  //
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  //
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  //
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  //
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  //
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  //
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  //
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x0020,  //
};

// Handles code points below 0x10000 only, at most three bytes, which covers the table. For example
// 0x2588 becomes E2 96 88.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

struct Utf8Table {
  std::array<std::string, 256> text;
  Utf8Table() {
    for (int b = 0; b < 256; ++b) AppendUtf8(text[b], kGlyphs[b]);
  }
};

// The table lives until the program exits, so the views that Cp437Utf8 hands out stay valid.
const Utf8Table& Table() {
  static const Utf8Table table;
  return table;
}

}  // namespace

char32_t Cp437ToUnicode(uint8_t byte) { return kGlyphs[byte]; }

std::string_view Cp437Utf8(uint8_t byte) { return Table().text[byte]; }

std::optional<uint8_t> UnicodeToCp437(char32_t code_point) {
  // A blank gives 0x20, and the loop leaves out 0x00 and 0xFF, so neither of these is ever
  // returned. Other glyphs are found by a linear search: U+2500 gives 0xC4.
  if (code_point == 0x20) return uint8_t{0x20};
  for (int b = 1; b < 255; ++b) {
    if (kGlyphs[b] == code_point) return static_cast<uint8_t>(b);
  }
  return std::nullopt;
}

namespace {

// Each VT100 line-drawing character (its terminfo acsc letter) and the
// code page 437 bytes whose glyphs it draws.
constexpr struct {
  char acs;
  std::string_view bytes;
} kLineDrawing[] = {
    {'q', "\xC4\xCD"},
    {'x', "\xB3\xBA"},
    {'l', "\xDA\xC9\xD5\xD6"},
    {'k', "\xBF\xBB\xB8\xB7"},
    {'m', "\xC0\xC8\xD4\xD3"},
    {'j', "\xD9\xBC\xBE\xBD"},
    {'t', "\xC3\xCC\xC6\xC7"},
    {'u', "\xB4\xB9\xB5\xB6"},
    {'v', "\xC1\xCA\xCF\xD0"},
    {'w', "\xC2\xCB\xD1\xD2"},
    {'n', "\xC5\xCE\xD7\xD8"},
    {'h', "\xB0"},
    {'a', "\xB1\xB2"},
    {'0', "\xDB\xDC\xDD\xDE\xDF"},
    {'`', "\x04"},
    {'f', "\xF8"},
    {'g', "\xF1"},
    {'~', "\xF9\xFA\x07\xFE"},
    {',', "\x1B\x11"},
    {'+', "\x1A\x10"},
    {'.', "\x19\x1F"},
    {'-', "\x18\x1E"},
    {'y', "\xF3"},
    {'z', "\xF2"},
    {'{', "\xE3"},
    {'}', "\x9C"},
};

// Bytes that no entry lists keep 0, which means no line-drawing character.
constexpr std::array<char, 256> LineDrawingTable() {
  std::array<char, 256> table{};
  for (const auto& entry : kLineDrawing) {
    // The cast is needed where char is signed: 0xC4 would otherwise index at -60.
    for (const char byte : entry.bytes) table[static_cast<uint8_t>(byte)] = entry.acs;
  }
  return table;
}

}  // namespace

// The table is computed at compile time. Single 0xC4 and double 0xCD both give 'q'.
char Cp437LineDrawing(uint8_t byte) {
  static constexpr std::array<char, 256> kTable = LineDrawingTable();
  return kTable[byte];
}

namespace {

// The environment's locale for the character type, taken once: numbers and
// messages keep the C locale.
void UseEnvironmentLocale() {
  // The static initialiser makes setlocale run once, however often this is called. If it fails,
  // the locale stays as it was.
  static const bool in_use = setlocale(LC_CTYPE, "") != nullptr;
  (void)in_use;
}

}  // namespace

Charset LocaleCharset() {
  UseEnvironmentLocale();
  const char* set = nl_langinfo(CODESET);
  // Only the exact spelling "UTF-8" counts; a null or any other name gives kLocale.
  return set != nullptr && std::strcmp(set, "UTF-8") == 0 ? Charset::kUtf8 : Charset::kLocale;
}

std::string Cp437ToCharset(std::string_view text, Charset charset) {
  if (charset == Charset::kLocaleWhenNeeded) {
    // 0x7F and the bytes below 0x20 are not plain here, since they stand for glyphs (0x7F is
    // U+2302). Empty text passes the test and returns without loading the locale.
    const bool ascii = std::all_of(text.begin(), text.end(),
                                   [](unsigned char c) { return c >= 0x20 && c < 0x7F; });
    if (ascii) return std::string(text);
    charset = LocaleCharset();
  }
  if (charset == Charset::kCp437) return std::string(text);
  if (charset == Charset::kUtf8) return Cp437TextToUtf8(text);
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    char buf[MB_LEN_MAX];
    // A fresh state for each byte, so no conversion depends on the one before.
    std::mbstate_t state{};
    const char32_t glyph = Cp437ToUnicode(c);
    // Blank glyphs, from 0x00 and 0xFF here, skip the conversion and become one space, stored by
    // the next line.
    const size_t n = glyph == U' ' ? 1 : std::wcrtomb(buf, static_cast<wchar_t>(glyph), &state);
    if (glyph == U' ') buf[0] = ' ';
    // wcrtomb gives -1 for a character the locale lacks. This must be caught before the append,
    // where it would be a huge length.
    if (n == static_cast<size_t>(-1) || n == 0) {
      out.push_back('?');
    } else {
      out.append(buf, n);
    }
  }
  return out;
}

std::string Cp437TextToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // A byte grows to between one and three, so the reserve above is only a lower bound.
  for (unsigned char c : text) out += Cp437Utf8(c);
  return out;
}

}  // namespace platform
