#include "config/config_file.h"

#include <utility>

#include "platform/console.h"
#include "platform/dos_files.h"
#include "platform/process.h"
#include "toolkit/frame.h"
#include "toolkit/text.h"
#include "toolkit/windows.h"

namespace config {
namespace {

constexpr std::string_view kExternalsHeader = "[EXTERNALS]";
constexpr std::string_view kBackKeyHeader = "[BACKKEY]";
constexpr std::string_view kPrinterHeader = "[PRINTER]";
constexpr std::string_view kPrinterPortHeader = "[PRINTERPORT]";
constexpr char kEndOfText = 0x1A;  // Ctrl-Z
constexpr size_t kValueLineLength = 128;
constexpr size_t kMaxStemLength = 11;

enum class Layout { kNumberedWithCode, kNumbered, kPlain };

Layout LayoutOf(int class_number) {
  switch (class_number) {
    case kSpells:
      return Layout::kNumberedWithCode;
    case kMonsters:
    case kMagicItems:
      return Layout::kNumbered;
    default:
      return Layout::kPlain;
  }
}

// The class whose header the line is, or 0.
int ClassOfHeader(std::string_view line) {
  for (int c = 1; c <= kClassCount; ++c) {
    if (line == kClassHeaders[c - 1]) return c;
  }
  return 0;
}

}  // namespace

std::vector<std::string_view> SplitConfigLines(std::string_view text) {
  const size_t end = text.find(kEndOfText);
  if (end != std::string_view::npos) text = text.substr(0, end);
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t stop = text.find_first_of("\r\n", start);
    if (stop == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, stop - start));
    start = stop + 1;
    if (text[stop] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
  return lines;
}

namespace {

// A line of a class section or of [EXTERNALS]: neither empty nor starting
// with a space, which ends the section.
bool IsSectionLine(std::string_view line) { return !line.empty() && line[0] != ' '; }

// Reads one entry line character by character. Every character read must be
// followed by more of the line; a field that runs into the line's end makes
// the line corrupt.
class EntryReader {
 public:
  // Pre: line is not empty.
  explicit EntryReader(std::string_view line) : line_(line) {}

  // Reads one character; false when the line ends right after it.
  bool Char(char& c) {
    c = line_[pos_++];
    return pos_ < line_.size();
  }

  // The characters before the next bar, the bar consumed.
  bool BarField(std::string& field) {
    field.clear();
    char c;
    while (true) {
      if (!Char(c)) return false;
      if (c == '|') return true;
      field.push_back(c);
    }
  }

  // The rest of the line; never empty after a successful Char or BarField.
  std::string_view Rest() const { return line_.substr(pos_); }

 private:
  std::string_view line_;
  size_t pos_ = 0;
};

// The number field: the value of its leading decimal digits; 0 when it does
// not begin with a digit. Saturates instead of wrapping.
unsigned NumberFieldValue(std::string_view field) {
  size_t i = 0;
  unsigned value = 0;
  for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
    value = value * 10 + static_cast<unsigned>(field[i] - '0');
    if (value > 1000) value = 1000;
  }
  return value;
}

// Reads one entry line of the given layout; false when the line is corrupt.
bool ReadEntry(std::string_view line, Layout layout, DataFileEntry& entry) {
  EntryReader reader(line);
  std::string field;
  entry = DataFileEntry{};
  if (layout != Layout::kPlain) {
    if (!reader.BarField(field)) return false;
    const unsigned number = NumberFieldValue(field);
    if (number > kMaxDbNumber) return false;
    entry.DbNumber = static_cast<uint8_t>(number);
  }
  if (!reader.BarField(field)) return false;
  entry.Title = field;
  if (layout == Layout::kNumberedWithCode) {
    char code[4];
    for (char& c : code) {
      if (!reader.Char(c)) return false;
    }
    entry.ShortCode = std::string_view(code, 4);
    char separator;
    if (!reader.Char(separator)) return false;
  }
  if (!reader.BarField(field)) return false;
  const std::string stem = toolkit::UpperCase(field).substr(0, kMaxStemLength);
  entry.BaseName = stem + ".";
  entry.IndexFile = reader.Rest();
  return !entry.Title.empty() && !stem.empty() && !entry.IndexFile.empty();
}

// An [EXTERNALS] line: a non-empty name, a bar, the value.
bool ReadExternal(std::string_view line, ExternalEntry& external) {
  const size_t bar = line.find('|');
  if (bar == std::string_view::npos || bar == 0) return false;
  external.Name = line.substr(0, bar);
  external.Value = line.substr(bar + 1);
  return true;
}

// A decimal number made of digits only.
std::optional<unsigned> DecimalValue(std::string_view text) {
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 100000) value = 100000;
  }
  return value;
}

bool IsLetterCode(unsigned code) {
  return (code >= 'A' && code <= 'Z') || (code >= 'a' && code <= 'z');
}

void ReadBackKey(std::string_view value, Settings& settings) {
  const std::optional<unsigned> code = DecimalValue(value);
  if (code && *code < 255 && !IsLetterCode(*code)) settings.BackKey = static_cast<uint8_t>(*code);
}

void ReadPrinter(std::string_view value, Settings& settings) {
  std::string name(value);
  toolkit::TrimLeft(name, ' ');
  toolkit::TrimRight(name, ' ');
  settings.PrinterName = name;
}

// False when the port name is not one of the four.
bool ReadPrinterPort(std::string_view value, Settings& settings) {
  std::string port = toolkit::UpperCase(value);
  toolkit::TrimLeft(port, ' ');
  toolkit::TrimRight(port, ' ');
  settings.PrinterPortName = "LPT1";
  if (port == "LPT1") {
    settings.PrinterPort = 1;
  } else if (port == "LPT2") {
    settings.PrinterPort = 2;
    settings.PrinterPortName = "LPT2";
  } else if (port == "LPT3") {
    settings.PrinterPort = 3;
    settings.PrinterPortName = "LPT3";
  } else if (port == "FILE") {
    settings.PrinterPort = 70;
    settings.PrinterPortName = "FILE";
  } else {
    return false;
  }
  return true;
}

// The refusal after the warnings gathered so far: box about line (1-based;
// 0 for the whole file).
ParseResult Refuse(ParseResult warnings, BoxLines box, size_t line) {
  warnings.data.reset();
  warnings.boxes.push_back(std::move(box));
  warnings.box_lines.push_back(line);
  warnings.entry_lines.clear();
  return warnings;
}

void ShowBox(const BoxLines& box) {
  toolkit::FailureBox(box.line1, box.line2, box.line3, box.prompt);
}

// Opens ZARN.INI from the first folder that holds one it can open; with
// none, shows the box that names the folders looked in and ends the program.
void OpenConfigFile(const DataLocation& location, platform::DosFile& file) {
  const std::vector<std::string> folders = ConfigFolders(location);
  for (const std::string& folder : folders) {
    if (file.Open(folder + "ZARN.INI") == platform::dos::kOk) return;
  }
  ShowBox(folders.size() == 1 ? MissingFileBox() : MissingFileBox(location.ProgramDir));
  toolkit::Halt(kConfigMissingExitCode);
}

Configuration& Current() {
  static Configuration configuration;
  return configuration;
}

}  // namespace

DataFileTable::DataFileTable(std::vector<DataFileEntry> entries,
                             const std::array<size_t, kClassCount>& counts)
    : entries_(std::move(entries)), counts_(counts) {
  size_t first = 0;
  for (int c = 0; c < kClassCount; ++c) {
    first_[c] = first;
    first += counts_[c];
  }
}

size_t DataFileTable::Count(int class_number) const {
  if (class_number < 1 || class_number > kClassCount) return 0;
  return counts_[class_number - 1];
}

std::span<const DataFileEntry> DataFileTable::Class(int class_number) const {
  if (class_number < 1 || class_number > kClassCount) return {};
  return std::span<const DataFileEntry>(entries_).subspan(first_[class_number - 1],
                                                          counts_[class_number - 1]);
}

const DataFileEntry& DataFileTable::Entry(int class_number, size_t k) const {
  return entries_[first_[class_number - 1] + k - 1];
}

std::optional<uint8_t> FindDbNumber(const DataFileTable& table, int class_number,
                                    std::string_view base_name) {
  std::optional<uint8_t> number;
  for (const DataFileEntry& entry : table.Class(class_number)) {
    if (entry.BaseName == base_name) number = entry.DbNumber;
  }
  return number;
}

std::string_view FirstBaseName(const DataFileTable& table) {
  for (int c = 1; c <= kClassCount; ++c) {
    if (table.Count(c) > 0) return table.Entry(c, 1).BaseName.view();
  }
  return {};
}

BoxLines MissingFileBox() {
  return {"Could not locate 'ZARN.INI' file.", "Make sure the program has been",
          "installed correctly (see manual).", "Press any key to continue"};
}

BoxLines MissingFileBox(std::string_view program_dir) {
  return {"Could not locate 'ZARN.INI' file.", "Looked in ./ and " + std::string(program_dir),
          "See quorbel-make-installation and the manual.", "Press any key to continue"};
}

BoxLines CorruptedBox() {
  return {"File 'ZARN.INI'is corrupted.", "Reinstall this program then try again. ", "",
          "Press any key to continue"};
}

BoxLines CapacityBox(int class_number) {
  return {"There Are Too Many " + std::string(kClassHeaders[class_number - 1]) + " Data Files.",
          "The program capacity is" + std::to_string(kMaxEntriesPerClass) + ".", "",
          "Press any key to continue"};
}

BoxLines IoErrorBox() {
  return {"IOError reading 'ZARN.INI', make sure both", "the disk and this file are in good",
          "working order, then try again.", "Press any key to continue"};
}

BoxLines PrinterUnrecognisedBox() {
  return {"Printer definition in ZARN.INI unrecognized.", "Using default.", "",
          "Press any key to continue"};
}

ParseResult ParseConfiguration(std::span<const uint8_t> text, ConfigUser user) {
  return ParseConfiguration(
      std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), user);
}

namespace {

// What the counting pass found: the entry lines of each class (a section
// that occurs twice counts both times), where the first header of each class
// stands and where each class's 32nd entry stands (0-based line indexes).
struct SectionCounts {
  std::array<size_t, kClassCount> counts{};
  std::array<size_t, kClassCount> header_line{};
  std::array<size_t, kClassCount> over_capacity_line{};
};

// Counting pass. The lines of [EXTERNALS] are passed over as a section too,
// so that none of them is taken for a header.
SectionCounts CountSections(const std::vector<std::string_view>& lines) {
  SectionCounts found;
  const size_t n = lines.size();
  for (size_t i = 0; i < n;) {
    const size_t header = i;
    const std::string_view line = lines[i++];
    const int c = ClassOfHeader(line);
    if (c == 0 && line != kExternalsHeader) continue;
    if (c != 0 && found.counts[c - 1] == 0) found.header_line[c - 1] = header;
    while (i < n) {
      if (!IsSectionLine(lines[i++])) break;
      if (c == 0) continue;
      if (++found.counts[c - 1] == kMaxEntriesPerClass + 1) {
        found.over_capacity_line[c - 1] = i - 1;
      }
    }
  }
  return found;
}

}  // namespace

ParseResult ParseConfiguration(std::string_view text, ConfigUser user) {
  const std::vector<std::string_view> lines = SplitConfigLines(text);
  const size_t n = lines.size();
  const SectionCounts sections = CountSections(lines);
  const std::array<size_t, kClassCount>& counts = sections.counts;
  size_t total = 0;
  for (int c = 1; c <= kClassCount; ++c) {
    if (counts[c - 1] > kMaxEntriesPerClass) {
      return Refuse({}, CapacityBox(c), sections.over_capacity_line[c - 1] + 1);
    }
    total += counts[c - 1];
  }
  if (total == 0) return Refuse({}, CorruptedBox(), 0);

  // Reading pass. Each occurrence of a class section fills the class's next
  // slots; the slots are exactly what the counting pass found, so a reading
  // that disagrees with the count refuses the file instead of overrunning.
  std::vector<DataFileEntry> entries(total);
  std::array<size_t, kClassCount> first{};
  for (int c = 1; c < kClassCount; ++c) first[c] = first[c - 1] + counts[c - 1];
  std::array<size_t, kClassCount> filled{};
  ParseResult result;
  result.entry_lines.resize(total);
  ConfigData data;
  for (size_t i = 0; i < n;) {
    const std::string_view line = lines[i++].substr(0, kValueLineLength);
    // The line after a value section's header, cut as a read line is.
    auto value_line = [&]() -> std::string_view {
      return i < n ? lines[i++].substr(0, kValueLineLength) : std::string_view{};
    };
    if (line == kExternalsHeader) {
      for (; i < n && IsSectionLine(lines[i]); ++i) {
        if (user != ConfigUser::kMerger) continue;
        ExternalEntry external;
        if (!ReadExternal(lines[i], external)) {
          return Refuse(std::move(result), CorruptedBox(), i + 1);
        }
        if (data.externals.size() < kMaxExternals) data.externals.push_back(external);
      }
    } else if (line == kBackKeyHeader) {
      ReadBackKey(value_line(), data.settings);
    } else if (line == kPrinterHeader) {
      ReadPrinter(value_line(), data.settings);
    } else if (line == kPrinterPortHeader) {
      if (!ReadPrinterPort(value_line(), data.settings)) {
        result.boxes.push_back(PrinterUnrecognisedBox());
        result.box_lines.push_back(i);
      }
    } else if (const int c = ClassOfHeader(line); c != 0) {
      for (; i < n && IsSectionLine(lines[i]); ++i) {
        const size_t slot = first[c - 1] + filled[c - 1];
        if (filled[c - 1] == counts[c - 1] || !ReadEntry(lines[i], LayoutOf(c), entries[slot])) {
          return Refuse(std::move(result), CorruptedBox(), i + 1);
        }
        result.entry_lines[slot] = i + 1;
        ++filled[c - 1];
      }
    }
  }
  // A counted section that was never read (its header taken as a value
  // line) would leave entries without a title.
  for (int c = 1; c <= kClassCount; ++c) {
    if (filled[c - 1] != counts[c - 1]) {
      return Refuse(std::move(result), CorruptedBox(), sections.header_line[c - 1] + 1);
    }
  }
  data.table = DataFileTable(std::move(entries), counts);
  result.data = std::move(data);
  return result;
}

const Configuration& ReadConfiguration(ConfigUser user) {
  platform::TheScreen().text_attr = 0x07;
  Configuration configuration;
  configuration.location = FindDataLocation(user);

  platform::DosFile file;
  OpenConfigFile(configuration.location, file);
  // Read up to one byte past the limit: a longer file is no configuration.
  std::vector<uint8_t> text;
  while (text.size() <= kMaxConfigFileSize) {
    constexpr size_t kChunk = 16384;
    const size_t have = text.size();
    text.resize(have + kChunk);
    size_t got = 0;
    const uint16_t error = file.Read(text.data() + have, kChunk, &got);
    platform::CheckIo(error);
    text.resize(have + got);
    if (got < kChunk) break;
  }
  const bool close_failed = file.Close() != platform::dos::kOk;
  if (text.size() > kMaxConfigFileSize) {
    ShowBox(CorruptedBox());
    toolkit::Halt(kConfigUnusableExitCode);
  }

  ParseResult result = ParseConfiguration(text, user);
  for (const BoxLines& box : result.boxes) ShowBox(box);
  if (!result.data) toolkit::Halt(kConfigUnusableExitCode);
  if (close_failed) {
    ShowBox(IoErrorBox());
    toolkit::Halt(kConfigUnusableExitCode);
  }
  configuration.data = std::move(*result.data);
  ProbeDataFiles(FirstBaseName(configuration.data.table), configuration.location);
  Current() = std::move(configuration);
  return Current();
}

}  // namespace config
