#pragma once

#include <string_view>

// The menu's reading of one line of ZARN.INI, simpler than the configuration
// reader: a line that ends in "IDX" (upper case) is a database, whatever
// section it stands in. Kept here, below the menu, so that the programs that
// check ZARN.INI agree with the menu on every line.
namespace config {

enum class MenuLineVerdict {
  kNotDatabase,  // does not end in "IDX": passed over
  kDatabase,     // listed: name and description set
  kTooShort,     // "IDX" but no character before the four of ".IDX"
  kNoNameBar,    // no "|" before the name
  kBadName,      // a name that is not one plain DOS base name
  kNoTitleBar,   // no "|" after the description
};

// A database line as the menu lists it; the views point into the line.
struct MenuLine {
  MenuLineVerdict verdict = MenuLineVerdict::kNotDatabase;
  // The last field without its last four characters (".IDX"), cut to 8.
  std::string_view name;
  // The first field, or the second when the line begins with a digit, up to
  // its "|" (not cut).
  std::string_view description;
};

// Reads one line (without its line end, at most 255 characters as the menu
// reads it). A name must stay one word of plain data on a child's command
// line: a DOS base name without extension, without blank or dot, not
// beginning with "-".
MenuLine ReadMenuLine(std::string_view line);

// Why the menu skips a line that ends in "IDX" (empty for kDatabase and
// kNotDatabase).
std::string_view MenuSkipReason(MenuLineVerdict verdict);

inline constexpr size_t kMenuNameLength = 8;
inline constexpr size_t kMenuLineLength = 255;
inline constexpr size_t kMenuMaxDatabases = 100;

}  // namespace config
