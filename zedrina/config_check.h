#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The check of a ZARN.INI text before it is put in place: everything that
// would make the configuration reader show one of its boxes, everything the
// menu's own reading would skip or stop at, and what a user needs to hear
// (an index file that is missing, two databases of one class with one
// number). Pure: the folder is asked about through a callback.
namespace zedrina {

struct ConfigProblem {
  size_t line = 0;  // 1-based; 0 for the file as a whole
  std::string text;
  friend bool operator==(const ConfigProblem&, const ConfigProblem&) = default;
};

// Whether a file of that name (any letter case) is in the folder.
using FileExists = std::function<bool(std::string_view name)>;

// The problems of the text, in line order (whole-file problems first);
// empty when the text is good.
std::vector<ConfigProblem> CheckConfigText(std::string_view text, const FileExists& exists);

// "line 7: ..." or the text alone for line 0.
std::string Describe(const ConfigProblem& problem);

// A commented ZARN.INI with every section, for an installation that has
// none yet. It lists no database, so it is not accepted as it stands.
std::string_view ConfigTemplate();

}  // namespace zedrina
