#include "platform/key_decode.h"

#include <curses.h>

#include "platform/cp437.h"

namespace platform {

std::optional<BiosKey> DecodeCursesInput(CursesInput input) {
  if (input.function_key) {
    const int k = static_cast<int>(input.code);
    if (k >= KEY_F(1) && k <= KEY_F(10)) {
      return BiosKey{0, static_cast<uint8_t>(scan::kF1 + (k - KEY_F(1)))};
    }
    switch (k) {
      case KEY_HOME: return BiosKey{0, scan::kHome};
      case KEY_UP: return BiosKey{0, scan::kUp};
      case KEY_PPAGE: return BiosKey{0, scan::kPgUp};
      case KEY_LEFT: return BiosKey{0, scan::kLeft};
      case KEY_RIGHT: return BiosKey{0, scan::kRight};
      case KEY_END: return BiosKey{0, scan::kEnd};
      case KEY_DOWN: return BiosKey{0, scan::kDown};
      case KEY_NPAGE: return BiosKey{0, scan::kPgDn};
      case KEY_IC: return BiosKey{0, scan::kInsert};
      case KEY_DC: return BiosKey{0, scan::kDelete};
      case KEY_BACKSPACE: return BiosKey{8, 14};
      case KEY_ENTER: return BiosKey{13, 28};
      default: return std::nullopt;
    }
  }
  const uint32_t c = input.code;
  if (c == '\n' || c == '\r') return BiosKey{13, 28};
  if (c == 127) return BiosKey{8, 14};
  if (c == 0) return std::nullopt;  // the 0 byte is the extended-key prefix
  if (c < 128) return BiosKey{static_cast<uint8_t>(c), 0};
  if (auto b = UnicodeToCp437(static_cast<char32_t>(c))) return BiosKey{*b, 0};
  return std::nullopt;
}

const std::vector<KeyAlias>& KeyAliases() {
  static const std::vector<KeyAlias> aliases = {
      {"\x1b[1~", KEY_HOME},   {"\x1b[7~", KEY_HOME},   {"\x1b[H", KEY_HOME},
      {"\x1bOH", KEY_HOME},    {"\x1b[4~", KEY_END},    {"\x1b[8~", KEY_END},
      {"\x1b[F", KEY_END},     {"\x1bOF", KEY_END},     {"\x1b[5~", KEY_PPAGE},
      {"\x1b[6~", KEY_NPAGE},  {"\x1b[2~", KEY_IC},     {"\x1b[3~", KEY_DC},
      {"\x1b[A", KEY_UP},      {"\x1bOA", KEY_UP},      {"\x1b[B", KEY_DOWN},
      {"\x1bOB", KEY_DOWN},    {"\x1b[C", KEY_RIGHT},   {"\x1bOC", KEY_RIGHT},
      {"\x1b[D", KEY_LEFT},    {"\x1bOD", KEY_LEFT},    {"\x1bOP", KEY_F(1)},
      {"\x1b[11~", KEY_F(1)},  {"\x1b[[A", KEY_F(1)},   {"\x1bOQ", KEY_F(2)},
      {"\x1b[12~", KEY_F(2)},  {"\x1b[[B", KEY_F(2)},   {"\x1bOR", KEY_F(3)},
      {"\x1b[13~", KEY_F(3)},  {"\x1b[[C", KEY_F(3)},   {"\x1bOS", KEY_F(4)},
      {"\x1b[14~", KEY_F(4)},  {"\x1b[[D", KEY_F(4)},   {"\x1b[15~", KEY_F(5)},
      {"\x1b[[E", KEY_F(5)},   {"\x1b[17~", KEY_F(6)},  {"\x1b[18~", KEY_F(7)},
      {"\x1b[19~", KEY_F(8)},  {"\x1b[20~", KEY_F(9)},  {"\x1b[21~", KEY_F(10)},
  };
  return aliases;
}

}  // namespace platform
