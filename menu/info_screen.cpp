/*
 * Adds up the sizes of the current directory's files by extension and shows the sums until a key
 * is pressed. ShowInfoScreen runs the survey, which asks GroupOf for each file's group, passes the
 * totals to the drawing, and clears the box again. Drawing and clearing each set the narrow window
 * first and end with the menu's.
 */
#include "menu/info_screen.h"

#include <string>

#include "menu/menu_screen.h"
#include "platform/dir_search.h"
#include "platform/keyboard.h"
#include "toolkit/text.h"

namespace menu {
namespace {

constexpr uint8_t kOrdinaryFiles = 0;  // no hidden, system or directory entries

// The inside of the list box that the screen uses.
constexpr platform::Rect kInfoWindow{22, 3, 59, 16};

}  // namespace

int GroupOf(std::string_view file_name) {
  // The first dot counts, so A.B.EXE has the extension .B.EXE and falls in group 7, while zarn.ini
  // gives .INI and group 2.
  const size_t dot = file_name.find('.');
  if (dot == std::string_view::npos) return kFileGroups;
  const std::string extension = toolkit::UpperCase(file_name.substr(dot));
  for (int group = 1; group < kFileGroups; ++group) {
    if (kGroupLabels[static_cast<size_t>(group - 1)].substr(1) == extension) return group;
  }
  return kFileGroups;
}

FileTotals SurveyCurrentDirectory() {
  FileTotals totals;
  platform::DirSearch search;
  platform::SearchRec rec;
  // The end of the search is no error worth keeping: the state is dropped.
  for (uint16_t error = search.FindFirst("*.*", kOrdinaryFiles, &rec); error == 0;
       error = search.FindNext(&rec)) {
    const auto size = static_cast<int64_t>(rec.size);
    totals.total += size;
    totals.groups[static_cast<size_t>(GroupOf(rec.name) - 1)] += size;
  }
  return totals;
}

void DrawInfoScreen(std::string_view title, const FileTotals& totals) {
  SetWindow(kInfoWindow);
  Scr().ClrScr();
  Scr().Write(title);
  Scr().Write("\r\n");
  Scr().Write("    " + std::string(29, glyph::kDoubleHorizontal) + "\r\n");
  Scr().Write("    Files            Size (Bytes)\r\n");

  SetWindow(kMenuWindow);
  for (int k = 1; k <= kFileGroups; ++k) {
    // Groups 1 to 7 take rows 6 to 12; each label has five characters, so with 14 blanks every
    // number starts at column 45.
    TextAt(26, k + 5,
           std::string(kGroupLabels[static_cast<size_t>(k - 1)]) + std::string(14, ' ') +
               std::to_string(totals.groups[static_cast<size_t>(k - 1)]));
  }
  TextAt(26, 14, "Total              " + std::to_string(totals.total));
  TextAt(27, 16, "Press Any Key To Continue...");
}

void ShowInfoScreen(std::string_view title) {
  DrawInfoScreen(title, SurveyCurrentDirectory());
  platform::ReadKey();
  SetWindow(kInfoWindow);
  Scr().ClrScr();
  SetWindow(kMenuWindow);
}

}  // namespace menu
