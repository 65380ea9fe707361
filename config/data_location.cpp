/*
 * Works out from the program's start path where the program and its data live, and corrects that
 * once the configuration is known. FindDataLocation calls LocateData and ends the program on a
 * refusal. ConfigFolders then gives the folders to search, and ProbeDataFiles, run after reading,
 * may still redirect DataDir to another drive.
 */
#include "config/data_location.h"

#include <sys/stat.h>

#include "platform/dos_files.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "toolkit/frame.h"
#include "toolkit/windows.h"

namespace config {
namespace {

bool OnFloppy(std::string_view dir) { return !dir.empty() && (dir[0] == 'A' || dir[0] == 'B'); }

bool StartsWithDriveLetter(std::string_view dir) {
  if (dir.size() < 2 || dir[1] != ':') return false;
  const char c = dir[0];
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Whether two paths name one directory (the same file system object).
bool SameDirectory(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  // Inode numbers are unique only within one device, so both must match. A failed stat gives
  // false.
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace

std::string DirectoryOf(std::string_view program_path) {
  const size_t slash = program_path.find_last_of("\\/");
  // The separator is kept so that a file name can be appended directly.
  if (slash != std::string_view::npos) return std::string(program_path.substr(0, slash + 1));
  if (program_path.size() >= 2 && program_path[1] == ':') {
    return std::string(program_path.substr(0, 2));
  }
  return {};
}

std::optional<DataLocation> LocateData(std::string_view program_path, uint16_t equipment_word,
                                       bool check_floppies) {
  DataLocation location;
  location.ProgramDir = DirectoryOf(program_path);
  location.DataDir = location.ProgramDir;
  if (!OnFloppy(location.ProgramDir)) return location;
  // Bits 6 and 7 hold the number of diskette drives less one: 0x41 gives 1 + 1 = 2 drives, so a
  // program in "A:\" gets its data from "B:\".
  const int drives = ((equipment_word >> 6) & 3) + 1;
  if (check_floppies && drives == 1) return std::nullopt;
  location.DataDir[0] = location.DataDir[0] == 'A' ? 'B' : 'A';
  return location;
}

BoxLines OneFloppyBox() {
  return {"This program can only be run on", "a 2 floppy system, or from a harddrive.",
          "Check manual for Hard Disk setup.", "Press any key to continue"};
}

std::vector<std::string> ConfigFolders(const DataLocation& location) {
  std::vector<std::string> folders{location.ProgramDir};
  // stat fails on an empty path; without the "." the current folder would be listed twice.
  const std::string program_dir = location.ProgramDir.empty() ? "." : location.ProgramDir;
  if (!SameDirectory(program_dir, ".")) folders.emplace_back();
  return folders;
}

DataLocation FindDataLocation(ConfigUser user) {
  const std::optional<DataLocation> location =
      LocateData(platform::StartPath(), platform::Machine().equipment_word,
                 user == ConfigUser::kFrequencyBrowser);
  if (!location) {
    const BoxLines box = OneFloppyBox();
    toolkit::FailureBox(box.line1, box.line2, box.line3, box.prompt);
    toolkit::Halt(kConfigMissingExitCode);
  }
  // Relies on Halt not returning, as location is empty after a refusal.
  return *location;
}

void ProbeDataFiles(std::string_view first_base_name, DataLocation& location) {
  // The directories differ when LocateData has already switched floppies; DataOnOtherFloppy then
  // keeps its value.
  if (location.ProgramDir != location.DataDir) return;
  platform::DosFile probe;
  // The base name brings its own dot: "MUSER." gives "MUSER.PAK".
  if (probe.Open(location.ProgramDir + std::string(first_base_name) + "PAK") ==
      platform::dos::kOk) {
    probe.Close();
    return;
  }
  // The data is taken to be on the other floppy. A Linux directory has no
  // drive letter and stays as it is.
  location.DataOnOtherFloppy = true;
  if (StartsWithDriveLetter(location.DataDir)) {
    location.DataDir[0] = location.DataDir[0] == 'A' ? 'B' : 'A';
  }
}

}  // namespace config
