#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/keyboard.h"

namespace platform {

// What the terminal reader got from curses: a function-key code
// (KEY_F(n), KEY_HOME, ...) or a character (a Unicode code point).
struct CursesInput {
  bool function_key = false;
  uint32_t code = 0;
};

// Maps one curses input to the key the PC keyboard would have delivered;
// nothing for inputs the PC has no key for (mouse, unknown sequences).
// Characters become their code page 437 byte; Enter is 13, Backspace 8.
std::optional<BiosKey> DecodeCursesInput(CursesInput input);

// Escape sequences that terminfo does not always know, with the curses key
// each should decode to (xterm, tmux, screen and the Linux console forms of
// Home, End, F1-F10 and the cursor keys).
struct KeyAlias {
  std::string_view sequence;
  int curses_key;
};
const std::vector<KeyAlias>& KeyAliases();

}  // namespace platform
