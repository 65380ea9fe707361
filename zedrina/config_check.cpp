#include "zedrina/config_check.h"

#include <algorithm>
#include <map>
#include <optional>

#include "config/config_file.h"
#include "config/database_line.h"

namespace zedrina {
namespace {

using config::ConfigUser;
using config::MenuLineVerdict;

// A box's own words on one line: its text lines without the prompt.
std::string BoxWords(const config::BoxLines& box) {
  std::string words;
  for (const std::string* part : {&box.line1, &box.line2, &box.line3}) {
    std::string text = *part;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    if (text.empty()) continue;
    if (!words.empty()) words += ' ';
    words += text;
  }
  return "\"" + words + "\"";
}

// The leading decimal digits of a line, when it starts with any.
std::optional<unsigned long> LeadingNumber(std::string_view line) {
  size_t digits = 0;
  while (digits < line.size() && digits < 9 && line[digits] >= '0' && line[digits] <= '9') ++digits;
  if (digits == 0) return std::nullopt;
  return std::stoul(std::string(line.substr(0, digits)));
}

// Which section each line stands in: 0 for none (headers included), a
// class number, or kExternals; as the reader's counting pass sees them.
constexpr int kExternals = -1;

std::vector<int> SectionOfLines(const std::vector<std::string_view>& lines) {
  std::vector<int> section(lines.size(), 0);
  for (size_t i = 0; i < lines.size();) {
    const std::string_view line = lines[i++];
    int c = line == "[EXTERNALS]" ? kExternals : 0;
    for (int k = 1; k <= config::kClassCount; ++k) {
      if (line == config::kClassHeaders[k - 1]) c = k;
    }
    if (c == 0) continue;
    for (; i < lines.size() && !lines[i].empty() && lines[i][0] != ' '; ++i) section[i] = c;
  }
  return section;
}

// The reader's view of the text. The reader stops at the first line it
// refuses; a refused line of a section is taken out and the rest read
// again, as they would be once that line is mended, so that every refused
// line is named and the other lines are checked where they stand.
struct ReaderView {
  config::ParseResult parsed;       // the last reading
  std::vector<size_t> line_of;      // the file's line number of each line read
  std::vector<size_t> mended;       // the refused lines taken out, in order
  std::vector<size_t> entry_lines;  // parsed.entry_lines as the file's line numbers
};

// What a refused line of the given section has wrong, where that is plain:
// a database number over 31, a code of [SPELLS] that is not four characters.
std::string LineNote(std::string_view line, int section) {
  const std::optional<unsigned long> number = LeadingNumber(line);
  if (section != kExternals && number && *number > config::kMaxDbNumber) {
    return ": the database number " + std::to_string(*number) + " is over 31";
  }
  if (section != config::kSpells) return {};
  std::vector<std::string_view> fields;
  for (size_t start = 0;;) {
    const size_t bar = line.find('|', start);
    fields.push_back(line.substr(start, bar == std::string_view::npos ? bar : bar - start));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  if (fields.size() < 3 || fields[2].size() == 4) return {};
  return ": the code \"" + std::string(fields[2]) + "\" is not four characters";
}

constexpr size_t kMostMended = 20;

// "with line 7 mended, " once a refused line has been taken out.
std::string Mended(const ReaderView& view) {
  if (view.mended.empty()) return {};
  return "with line " + std::to_string(view.mended.back()) + " mended, ";
}

ReaderView ReadAsTheReader(const std::vector<std::string_view>& lines,
                           std::vector<ConfigProblem>& problems) {
  const std::vector<int> section = SectionOfLines(lines);
  ReaderView view;
  std::vector<std::string_view> kept = lines;
  for (size_t i = 0; i < lines.size(); ++i) view.line_of.push_back(i + 1);
  for (;;) {
    std::string text;
    for (std::string_view line : kept) (text += line) += '\n';
    // The merger's reading is the stricter one: it also reads the externals.
    view.parsed = config::ParseConfiguration(text, ConfigUser::kMerger);
    if (view.parsed.data) break;
    const size_t at = view.parsed.box_lines.back();
    // Each reading is of the whole text: a file of many refused lines is
    // read only so often, its later refusals left to the last reading.
    if (at == 0 || !(view.parsed.boxes.back() == config::CorruptedBox()) ||
        section[view.line_of[at - 1] - 1] == 0 || view.mended.size() == kMostMended) {
      break;
    }
    const size_t line = view.line_of[at - 1];
    problems.push_back({line, Mended(view) + "the programs would show " +
                                  BoxWords(view.parsed.boxes.back()) +
                                  LineNote(lines[line - 1], section[line - 1])});
    view.mended.push_back(line);
    kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(at - 1));
    view.line_of.erase(view.line_of.begin() + static_cast<std::ptrdiff_t>(at - 1));
  }
  for (size_t entry : view.parsed.entry_lines) view.entry_lines.push_back(view.line_of[entry - 1]);
  // Lines of class sections taken out still stand in their class.
  for (size_t line : view.mended) {
    if (section[line - 1] > 0) view.entry_lines.push_back(line);
  }
  return view;
}

// The messages of the last reading: its warnings and, when it refused the
// file, the refusal. A file left without entries only by the lines taken
// out needs no message of its own.
void CheckReader(const ReaderView& view, const std::vector<std::string_view>& lines,
                 std::vector<ConfigProblem>& problems) {
  const config::ParseResult& parsed = view.parsed;
  for (size_t i = 0; i < parsed.boxes.size(); ++i) {
    const size_t at = parsed.box_lines[i];
    const size_t line = at == 0 ? 0 : view.line_of[at - 1];
    const bool refusal = !parsed.data && i + 1 == parsed.boxes.size();
    if (refusal && line == 0 && !view.mended.empty()) continue;
    std::string text = (refusal ? Mended(view) : std::string()) + "the programs would show " +
                       BoxWords(parsed.boxes[i]);
    if (refusal && line >= 1) text += LineNote(lines[line - 1], config::kMonsters);
    if (refusal && line == 0) text += ": no class section lists a database";
    problems.push_back({line, std::move(text)});
  }
}

// What the menu's reading of the file would skip or stop at.
// entry_lines: the lines that stand in a class section, when known (the
// reading accepted the file); without them, no line is said to stand in none.
void CheckMenuReading(const std::vector<std::string_view>& lines,
                      const std::optional<std::vector<size_t>>& entry_lines,
                      std::vector<ConfigProblem>& problems) {
  size_t listed = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i].substr(0, config::kMenuLineLength);
    const config::MenuLine read = config::ReadMenuLine(line);
    const size_t number = i + 1;
    const bool is_entry = !entry_lines || std::find(entry_lines->begin(), entry_lines->end(),
                                                    number) != entry_lines->end();
    if (read.verdict == MenuLineVerdict::kNotDatabase) {
      std::string upper(line.substr(line.size() >= 3 ? line.size() - 3 : 0));
      for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
      if (upper == "IDX") {
        problems.push_back({number, "ends in \"" + std::string(line.substr(line.size() - 3)) +
                                        "\": the menu lists only lines ending in \"IDX\" in "
                                        "capitals"});
      }
      continue;
    }
    if (read.verdict != MenuLineVerdict::kDatabase) {
      problems.push_back({number, "the menu skips this line: " +
                                      std::string(config::MenuSkipReason(read.verdict))});
      continue;
    }
    if (++listed == config::kMenuMaxDatabases + 1) {
      problems.push_back({number,
                          "the menu lists only the first 100 databases; it stops "
                          "reading here"});
    }
    if (!is_entry) {
      problems.push_back({number,
                          "the menu lists this line as a database, but it stands in no "
                          "class section, so the other programs do not know it"});
    }
  }
  if (listed == 0) {
    problems.push_back({0,
                        "no line ends in \"IDX\": the menu would stop with \"Zarn.Ini "
                        "contains no databases - Program Halted\""});
  }
}

// What the user needs to hear about the entries the reader accepted.
void CheckEntries(const ReaderView& view, const std::vector<std::string_view>& lines,
                  const FileExists& exists, std::vector<ConfigProblem>& problems) {
  const config::DataFileTable& table = view.parsed.data->table;
  size_t slot = 0;
  for (int c = 1; c <= config::kClassCount; ++c) {
    std::map<uint8_t, size_t> first_line;  // DbNumber -> line
    const bool numbered = c != config::kTopics && c != config::kSpecials;
    for (const config::DataFileEntry& entry : table.Class(c)) {
      const size_t line = view.entry_lines[slot++];
      if (!exists(entry.IndexFile.view())) {
        problems.push_back({line, "the index file " + entry.IndexFile.str() + " of \"" +
                                      entry.Title.str() + "\" is not in this folder"});
      }
      const config::MenuLine menu = config::ReadMenuLine(lines[line - 1]);
      const std::string stem(entry.BaseName.view().substr(0, entry.BaseName.size() - 1));
      if (menu.verdict == MenuLineVerdict::kDatabase && menu.name != stem) {
        problems.push_back({line, "the menu names this database " + std::string(menu.name) +
                                      " (after its index file), the other programs " + stem +
                                      " (its stem)"});
      }
      if (!numbered) continue;
      const auto [it, first] = first_line.try_emplace(entry.DbNumber, line);
      if (!first) {
        problems.push_back({line, "database number " + std::to_string(entry.DbNumber) + " of " +
                                      std::string(config::kClassHeaders[c - 1]) +
                                      " is given on line " + std::to_string(it->second) + " too"});
      }
    }
  }
}

}  // namespace

std::vector<ConfigProblem> CheckConfigText(std::string_view text, const FileExists& exists) {
  const std::vector<std::string_view> lines = config::SplitConfigLines(text);
  std::vector<ConfigProblem> problems;
  if (text.size() > config::kMaxConfigFileSize) {
    problems.push_back({0, "the file is larger than 1 MB, which the programs refuse"});
  }
  const ReaderView view = ReadAsTheReader(lines, problems);
  CheckReader(view, lines, problems);
  const bool read = view.parsed.data.has_value();
  CheckMenuReading(lines, read ? std::optional(view.entry_lines) : std::nullopt, problems);
  if (read) CheckEntries(view, lines, exists, problems);
  std::stable_sort(problems.begin(), problems.end(),
                   [](const ConfigProblem& a, const ConfigProblem& b) { return a.line < b.line; });
  return problems;
}

std::string Describe(const ConfigProblem& problem) {
  if (problem.line == 0) return problem.text;
  return "line " + std::to_string(problem.line) + ": " + problem.text;
}

std::string_view ConfigTemplate() {
  return "; ZARN.INI: the databases of this installation and a few settings.\n"
         "; A section starts with its header, alone on its line and in capitals, and\n"
         "; ends at the first empty line (or line that begins with a space). Lines\n"
         "; outside the sections, like these, are comments. Write each database on\n"
         "; the line right after its class's header, one line each:\n"
         ";   [SPELLS]     number|title|code|stem|index file\n"
         ";   [MONSTERS]   number|title|stem|index file\n"
         ";   [MITEMS]     number|title|stem|index file\n"
         ";   [TOPICS]     title|stem|index file\n"
         ";   [SPECIALS]   title|stem|index file\n"
         "; For example, without the \"; \" in front:\n"
         "; 1|Mage Spells|MAGE|MUSER|MUSER.IDX  (a line of [SPELLS])\n"
         "; General Topics|TOPICS|TOPICS.IDX  (a line of [TOPICS])\n"
         "; number: 0 to 31, one per database of a class; code: exactly four\n"
         "; characters; stem: the base name of the database's files.\n"
         "\n"
         "[SPELLS]\n"
         "\n"
         "[TOPICS]\n"
         "\n"
         "[SPECIALS]\n"
         "\n"
         "[MONSTERS]\n"
         "\n"
         "[MITEMS]\n"
         "\n"
         "; External programs, one name|value line each.\n"
         "[EXTERNALS]\n"
         "\n"
         "; The back key's code (196 is F10), the printer, and its port (LPT1, LPT2,\n"
         "; LPT3 or FILE).\n"
         "[BACKKEY]\n"
         "196\n"
         "\n"
         "[PRINTER]\n"
         "PRINTER\n"
         "\n"
         "[PRINTERPORT]\n"
         "LPT1\n";
}

}  // namespace zedrina
