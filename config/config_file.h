#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/data_location.h"
#include "formats/short_string.h"

// The installation file ZARN.INI: the databases of each class and a few
// settings. A pure reader turns the file's bytes into a Configuration (or
// the message that refuses it); ReadConfiguration is the start-up step that
// finds the file, shows the messages and stops the program on a failure.
namespace config {

// The five database classes, numbered as in the file's header table.
inline constexpr int kSpells = 1;
inline constexpr int kTopics = 2;
inline constexpr int kSpecials = 3;
inline constexpr int kMonsters = 4;
inline constexpr int kMagicItems = 5;
inline constexpr int kClassCount = 5;

// Section headers of the classes, in class order (index = class - 1).
inline constexpr std::array<std::string_view, kClassCount> kClassHeaders = {
    "[SPELLS]", "[TOPICS]", "[SPECIALS]", "[MONSTERS]", "[MITEMS]"};

inline constexpr size_t kMaxEntriesPerClass = 31;
inline constexpr size_t kMaxExternals = 9;
inline constexpr uint8_t kMaxDbNumber = 31;
inline constexpr uint8_t kDefaultBackKey = 196;  // F10 as GetKey reports it

// One entry line of a class section.
struct DataFileEntry {
  formats::ShortString<50> Title;
  uint8_t DbNumber = 0;                // layouts 1 and 2; 0 for layout 3
  formats::ShortString<12> BaseName;   // upper-cased stem and ".", e.g. "MUSER."
  formats::ShortString<12> IndexFile;  // the line's last field
  formats::ShortString<4> ShortCode;   // layout 1 only; empty otherwise

  friend bool operator==(const DataFileEntry&, const DataFileEntry&) = default;
};

// The configured databases: every class's entries in file order, class 1's
// first. Invariant: Count(c) <= kMaxEntriesPerClass and the counts add up to
// Total().
class DataFileTable {
 public:
  DataFileTable() = default;
  // Pre: counts[c - 1] entries of class c follow each other in entries.
  DataFileTable(std::vector<DataFileEntry> entries, const std::array<size_t, kClassCount>& counts);

  size_t Total() const { return entries_.size(); }
  // 0 for a class number outside 1..5.
  size_t Count(int class_number) const;
  // The entries of a class; empty for a class number outside 1..5.
  std::span<const DataFileEntry> Class(int class_number) const;
  // Entry k (1-based) of a class. Pre: 1 <= k <= Count(class_number).
  const DataFileEntry& Entry(int class_number, size_t k) const;

 private:
  std::vector<DataFileEntry> entries_;
  std::array<size_t, kClassCount> counts_{};
  std::array<size_t, kClassCount> first_{};
};

// The DbNumber of the last entry of the class whose BaseName equals
// base_name; nullopt when none has it.
std::optional<uint8_t> FindDbNumber(const DataFileTable& table, int class_number,
                                    std::string_view base_name);

// BaseName of the first entry of the first class that has one; empty for an
// empty table.
std::string_view FirstBaseName(const DataFileTable& table);

struct Settings {
  uint8_t BackKey = kDefaultBackKey;
  formats::ShortString<12> PrinterName;
  uint16_t PrinterPort = 1;  // 1, 2, 3, or 70 for "FILE"
  formats::ShortString<5> PrinterPortName;

  friend bool operator==(const Settings&, const Settings&) = default;
};

// One line of [EXTERNALS]: the text before the bar and the rest of the line.
struct ExternalEntry {
  formats::ShortString<50> Name;
  formats::ShortString<79> Value;

  friend bool operator==(const ExternalEntry&, const ExternalEntry&) = default;
};

// What the file sets.
struct ConfigData {
  DataFileTable table;
  Settings settings;
  std::vector<ExternalEntry> externals;  // merger only; at most kMaxExternals
};

// ZARN.INI is read only when it is a regular file (a device or a pipe counts
// as missing) and only up to this size: a longer one is corrupted.
inline constexpr size_t kMaxConfigFileSize = size_t{1} << 20;

BoxLines MissingFileBox();
// ZARN.INI in neither ProgramDir (program_dir) nor the current folder, when
// they are two folders: the folders looked in and where installations come
// from.
BoxLines MissingFileBox(std::string_view program_dir);
BoxLines CorruptedBox();
BoxLines CapacityBox(int class_number);
BoxLines IoErrorBox();
BoxLines PrinterUnrecognisedBox();

// Result of reading the file's text. data is set when the file is accepted;
// boxes holds the messages to show in order: warnings that let reading go on
// and, when data is empty, the message that refuses the file last.
// box_lines[i] is the 1-based line of the file that boxes[i] is about: the
// line that refused the file or carried the value warned of; 0 when the
// message is about the whole file (no entry at all). A class over capacity
// gives the line of its 32nd entry. entry_lines[i] is the line of the i-th
// entry of data's table, in table order (class 1's first).
struct ParseResult {
  std::optional<ConfigData> data;
  std::vector<BoxLines> boxes;
  std::vector<size_t> box_lines;
  std::vector<size_t> entry_lines;
};

// The lines of a configuration text without their ends, as the reader takes
// them: a line ends at CR LF, LF or a lone CR, and a Ctrl-Z ends the text.
std::vector<std::string_view> SplitConfigLines(std::string_view text);

// Reads ZARN.INI's bytes. Never reads outside text and accepts any bytes.
// Lines end at CR LF, LF or a lone CR; a Ctrl-Z ends the text.
ParseResult ParseConfiguration(std::span<const uint8_t> text, ConfigUser user);
ParseResult ParseConfiguration(std::string_view text, ConfigUser user);

// Everything the start-up step leaves for the rest of the run.
struct Configuration {
  ConfigData data;
  DataLocation location;
};

// The start-up step of the configuration unit: sets the text colour to light
// grey on black, finds ProgramDir and DataDir, reads ZARN.INI from the first
// of ConfigFolders that holds one, probes the data files and makes the
// result the current configuration. On any failure it shows the message box
// and ends the program with Halt: kConfigMissingExitCode when no ZARN.INI
// opens, kConfigUnusableExitCode when it cannot be used; an I/O error while
// reading the file ends it with that error's runtime error.
// Each call builds a new configuration.
const Configuration& ReadConfiguration(ConfigUser user);

}  // namespace config
