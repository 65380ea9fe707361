/*
 * Splits a menu line into database name and title by working from both ends: the name is cut from
 * the tail, the title from the head. Each failed step returns its own verdict, which
 * MenuSkipReason puts into words.
 */
#include "config/database_line.h"

#include "platform/dir_search.h"

namespace config {
namespace {

constexpr size_t kExtensionLength = 4;  // ".IDX"

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsPlainBaseName(std::string_view name) {
  // IsDosName must come first: it has to refuse an empty name before name[0] is read.
  return platform::IsDosName(name) && name.find('.') == std::string_view::npos && name[0] != '-';
}

}  // namespace

MenuLine ReadMenuLine(std::string_view line) {
  MenuLine result;
  if (line.size() < 3 || line.substr(line.size() - 3) != "IDX") return result;
  if (line.size() <= kExtensionLength) {
    result.verdict = MenuLineVerdict::kTooShort;
    return result;
  }
  // The name runs from after the last "|" up to the fifth-last character.
  const size_t name_end = line.size() - kExtensionLength;  // one past the fifth-last
  // For "1|Books|MUSER.IDX" name_end is 13 and bar is 7, which gives "MUSER".
  const size_t bar = line.rfind('|', name_end - 1);
  if (bar == std::string_view::npos) {
    result.verdict = MenuLineVerdict::kNoNameBar;
    return result;
  }
  // The cut comes before the check, so only the first 8 characters are judged.
  const std::string_view name = line.substr(bar + 1, name_end - bar - 1).substr(0, kMenuNameLength);
  if (!IsPlainBaseName(name)) {
    result.verdict = MenuLineVerdict::kBadName;
    return result;
  }
  // A bar is known to exist here, so find cannot fail. "1|MUSER.IDX" starts at 2, finds no second
  // bar and is refused.
  const size_t start = IsDigit(line[0]) ? line.find('|') + 1 : 0;
  const size_t stop = line.find('|', start);
  if (stop == std::string_view::npos) {
    result.verdict = MenuLineVerdict::kNoTitleBar;
    return result;
  }
  result.verdict = MenuLineVerdict::kDatabase;
  result.name = name;
  result.description = line.substr(start, stop - start);
  return result;
}

std::string_view MenuSkipReason(MenuLineVerdict verdict) {
  switch (verdict) {
    case MenuLineVerdict::kTooShort:
      return "nothing stands before its \".IDX\"";
    case MenuLineVerdict::kNoNameBar:
      return "no \"|\" stands before its index file";
    case MenuLineVerdict::kBadName:
      return "its index file's name is no plain DOS name (empty, a blank, a dot, a leading "
             "\"-\" or a character DOS refuses)";
    case MenuLineVerdict::kNoTitleBar:
      return "it begins with a digit but has no second \"|\" after its title";
    case MenuLineVerdict::kNotDatabase:
    case MenuLineVerdict::kDatabase:
      break;
  }
  return {};
}

}  // namespace config
