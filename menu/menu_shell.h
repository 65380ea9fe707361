#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "menu/menu_data.h"

// The menu shell toolmenu: the main screen over the database list, the
// option menu, the presence checks and the launching of the tools as child
// programs. Both builds run this; they differ only in how a child starts
// and in a few texts (MenuBuild).
namespace menu {

// ToolTable: the programs as shown and searched for (index = entry - 1),
// and the names they are started by.
inline constexpr std::array<std::string_view, kToolCount> kToolTable = {
    "KALDRIX.EXE",  "QUOMBA.EXE",   "DEQUOMBA.EXE", "TALMIRKO.EXE",
    "GLOMMERT.EXE", "VESPADOR.EXE", "ZEDRINA.EXE"};

inline constexpr int kKaldrix = 1, kQuomba = 2, kDequomba = 3, kTalmirko = 4, kGlommert = 5,
                     kVespador = 6, kZedrina = 7;

// How one build starts a child, and its own texts.
struct MenuBuild {
  // Starts program with command_line and waits for it. Sets
  // data.start_result (0 = started) and answers true, or answers false when
  // the child was left out (the swap build found no swap space: it has said
  // so on the screen).
  bool (*start_child)(MenuData& data, std::string_view program, std::string_view command_line);
  bool
      check_each_run;  // failures checked after every run (swap) or at the points of the plain build
  std::string_view info_title;
  std::string_view quomba_failure;  // empty: only the "Dos error #" line
  std::string_view zedrina_failure;
};

// The plain build: children start directly, the data in ordinary memory.
// (The swap build is in menu/swap_build.h.)
const MenuBuild& PlainBuild();
MenuData& PlainBuildData();

// The menu's own lines while a run of children has the terminal: they go
// where the children write (the terminal's normal screen, or the console
// output without a terminal), each on a line of its own.
void WriteChildScreenLine(std::string_view line);

// The program: start-up, main loop, end. Never returns.
[[noreturn]] void RunMenu(int argc, char** argv, const MenuBuild& build, MenuData& data);

// The text of --help, for a build's program name.
std::string HelpText(std::string_view program, bool swap_build);

// The author credit on the outer frame's bottom border (26 characters).
inline constexpr std::string_view kAuthorCredit = "Database tools for QUORBEL";
inline constexpr std::string_view kMainTitle = "\xCD[ Now you can use that darn KALDRIX ]";

}  // namespace menu
