#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// The information screen of the menu: the bytes taken by the current
// directory's ordinary files, grouped by the kinds of file the suite deals
// with, shown inside the list box.
namespace menu {

inline constexpr int kFileGroups = 7;

// Labels of the groups 1..7 (index = group - 1).
inline constexpr std::array<std::string_view, kFileGroups> kGroupLabels = {
    "*.EXE", "*.INI", "*.PAK", "*.IDX", "*.KDT", "*.KDX", "Other"};

// Byte totals of one survey. Kept in 64 bits: a Linux directory may hold
// more than 2 GB, which a 32-bit counter would turn negative.
struct FileTotals {
  int64_t total = 0;
  std::array<int64_t, kFileGroups> groups{};  // index = group - 1
};

// The group (1..7) of a file name: its extension with the dot, upper-cased,
// matched exactly against the labels' extensions; 7 for every other
// extension and for a name without one.
int GroupOf(std::string_view file_name);

// Surveys the current directory ("*.*", ordinary files only: no
// directories, hidden or system files).
FileTotals SurveyCurrentDirectory();

// Title lines of the two builds.
inline constexpr std::string_view kSwapInfoTitle = "    KALDRIX Relevant Information";
inline constexpr std::string_view kPlainInfoTitle = "     KALDIX Relevant Information";

// Draws the survey inside the list box (columns 22-59 of rows 3-16 cleared
// first); the text window is columns 1-80 of rows 1-24 afterwards.
void DrawInfoScreen(std::string_view title, const FileTotals& totals);

// Surveys the directory, draws it, waits for one plain key read, then
// clears the box's inside (columns 22-59, rows 3-16). Afterwards the text
// window is columns 1-80 of rows 1-24; the caller redraws the list.
void ShowInfoScreen(std::string_view title);

}  // namespace menu
