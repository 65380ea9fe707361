#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Where the running program and its data live. The program reads ZARN.INI
// from its own directory; on a PC run from floppies the data disk is in the
// other drive.
namespace config {

// Which program reads the configuration. The frequency browser refuses to
// run from a floppy on a one-floppy machine and skips the externals; the
// merger keeps up to nine of them.
enum class ConfigUser { kFrequencyBrowser, kMerger };

// Exit codes of a run that the configuration step ends (after its box):
// no ZARN.INI found, or no place the program can run from; a ZARN.INI that
// cannot be used (corrupted, a class over capacity, a read error).
inline constexpr uint8_t kConfigMissingExitCode = 40;
inline constexpr uint8_t kConfigUnusableExitCode = 41;

// The four lines of a message box: three text lines and the prompt.
struct BoxLines {
  std::string line1, line2, line3, prompt;
  friend bool operator==(const BoxLines&, const BoxLines&) = default;
};

struct DataLocation {
  // The program's directory with its trailing separator, e.g. "D:\REFDB\" or
  // "/opt/refdb/". Kept whole: a Linux path cut to the PC's 67 characters
  // would name another directory.
  std::string ProgramDir;
  // ProgramDir, or ProgramDir on the other floppy drive.
  std::string DataDir;
  bool DataOnOtherFloppy = false;

  friend bool operator==(const DataLocation&, const DataLocation&) = default;
};

// The directory part of a full program path, through its last "\" or "/"
// (or through "X:" when there is no separator).
std::string DirectoryOf(std::string_view program_path);

// Finds ProgramDir and DataDir for a program started as program_path (a full
// path) on a machine with the given BIOS equipment word. A program on drive A
// or B takes its data from the other floppy drive; with check_floppies set
// (the frequency browser) a machine with one diskette drive refuses that:
// the result is then nullopt.
std::optional<DataLocation> LocateData(std::string_view program_path, uint16_t equipment_word,
                                       bool check_floppies);

BoxLines OneFloppyBox();

// The folders ZARN.INI is looked for in, in this order: ProgramDir, and then
// the current folder (given as "", so that names stay relative to it) when
// it is another folder than ProgramDir, as for a program installed on PATH
// and run in a database folder. A ProgramDir that cannot be examined counts
// as another folder.
std::vector<std::string> ConfigFolders(const DataLocation& location);

// LocateData for the running program (its start path) on the emulated
// machine; on a refusal shows OneFloppyBox and ends with Halt(0).
DataLocation FindDataLocation(ConfigUser user);

// The check after the configuration has been read: when ProgramDir and
// DataDir agree, ProgramDir + first_base_name + "PAK" must open; when it
// does not, the data is taken to be on the other floppy: DataOnOtherFloppy
// is set and a DataDir starting with a drive letter gets "A" ("B" when it
// was "A"). Nothing is shown and the program goes on.
void ProbeDataFiles(std::string_view first_base_name, DataLocation& location);

}  // namespace config
