/*
 * Runs the menu from start-up to exit: it reads the database list, notes which tools exist, then
 * loops over keys that move in the list, choose an option or start tools. MenuData carries the
 * list, the cursor position, the option and the last start result between these steps. Enter
 * passes through ConfirmRun to RunSelectedTool, which starts each child through RunChild and the
 * start_child function of the MenuBuild, so the same path serves both builds. Children get the
 * terminal while a LentConsole lives, and the screen is redrawn in full afterwards.
 */
#include "menu/menu_shell.h"

#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "menu/info_screen.h"
#include "menu/menu_screen.h"
#include "platform/child_process.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "toolkit/frame.h"
#include "toolkit/text.h"

namespace menu {
namespace {

// Pieces of the screen, drawn below.
void DrawFrame(int x1, int y1, int x2, int y2, uint8_t fg, uint8_t bg, std::string_view title);
void DrawMainScreen(const MenuData& data);
void ShowHelpPanel(int mode, const MenuData& data);
void ShowNotFound(int program, int alternative);  // alternative 0: none

// The names each tool is started by (index = ToolTable entry - 1).
constexpr std::array<std::string_view, kToolCount> kStartNames = {
    "KALDRIX.EXE",  "quomba.exe",   "Dequomba.exe", "TalmIrko.exe",
    "GlomMert.exe", "VespaDor.exe", "ZEDRINA.EXE"};

// Entries count from 1 and the arrays from 0: entry 3 (kDequomba) is index 2.
std::string_view ToolName(int entry) { return kToolTable[static_cast<size_t>(entry - 1)]; }
int EntryOf(int8_t option) { return option + 1; }

// The cleared area stays the current text window. A caller that writes by screen coordinates
// afterwards has to set its own window first, as ShowHelpPanel and ShowNotFound do.
void ClearArea(int left, int top, int right, int bottom) {
  Scr().SetWindow(left, top, right, bottom);
  Scr().ClrScr();
}

// A key read without the extended-key mapping: an extended key gives 0
// first and its scan code on the next read.
uint8_t PlainKey() { return platform::ReadKey(); }

// ---- start-up ---------------------------------------------------------

void ReadListOrEnd(MenuData& data) {
  const ListReadOutcome outcome = ReadDatabaseList(&data.list);
  if (outcome == ListReadOutcome::kRead) return;
  // On a line of its own, also when the menu screen is up (after F5): the
  // screen goes first, so that none of it is left beside the message when
  // the last screen is kept readable.
  TextColor(colour::kLightGrey);
  TextBackground(colour::kBlack);
  Scr().SetWindow(1, 1, platform::kScreenColumns, platform::kScreenRows);
  Scr().ClrScr();
  switch (outcome) {
    case ListReadOutcome::kRead:
      return;
    case ListReadOutcome::kNotFound:
      platform::ConsoleWriteLn(kNotFoundMessage);
      break;
    case ListReadOutcome::kNoDatabases:
      platform::ConsoleWriteLn(kNoDatabasesMessage);
      break;
  }
  toolkit::ExitWithCode(1);
}

// Runs once, at start-up, and the answers are kept for the whole session. Any result other than
// "file not found" counts as present, so a tool with another problem is still offered and its
// error shows when it is started.
void CheckToolsPresent(MenuData& data) {
  for (int entry = 1; entry <= kToolCount; ++entry) {
    std::string found;
    data.tool_present[static_cast<size_t>(entry - 1)] =
        platform::FindProgram(ToolName(entry), &found) != platform::exec_error::kFileNotFound;
  }
}

// The folders of the menu's own program, for the tools that the current
// directory does not hold: the folder it was started from, then the one its
// links lead to (a link on PATH to the installation).
std::vector<std::string> InstallationFolders(const std::string& program) {
  std::vector<std::string> folders;
  const auto folder_of = [](const std::string& path) {
    const size_t slash = path.rfind('/');
    // A slash at position 0 still yields "/", as for "/menu", where a plain cut would give an
    // empty string. A path without a slash gives an empty string, which the caller skips.
    return slash == std::string::npos ? std::string() : path.substr(0, std::max<size_t>(slash, 1));
  };
  const std::string started = folder_of(program);
  if (!started.empty()) folders.push_back(started);
  // realpath allocates its result with malloc when given a null buffer, so the pointer is released
  // with free. It is null when the path cannot be resolved, and then just the starting folder is
  // used.
  const std::unique_ptr<char, decltype(&::free)> real(::realpath(program.c_str(), nullptr),
                                                      &::free);
  if (real != nullptr) {
    const std::string resolved = folder_of(real.get());
    // Without a link on the way both folders are the same, and the folder is listed once.
    if (!resolved.empty() && resolved != started) folders.push_back(resolved);
  }
  return folders;
}

bool Present(const MenuData& data, int entry) {
  return data.tool_present[static_cast<size_t>(entry - 1)];
}

// ---- children -----------------------------------------------------------

[[noreturn]] void ReportStartFailure(const MenuData& data) {
  WriteChildScreenLine("Dos error #" + std::to_string(data.start_result));
  toolkit::ShowCursor();
  TextColor(colour::kLightGrey);
  toolkit::ExitWithCode(1);
}

// Returns only if the last start succeeded; otherwise the process ends with exit code 1 after the
// messages. It judges data.start_result, so it has to come before another start overwrites that
// value.
void CheckStart(const MenuData& data, std::string_view failure) {
  if (data.start_result == 0) return;
  if (!failure.empty()) WriteChildScreenLine(failure);
  ReportStartFailure(data);
}

// Starts one child; with check set its failure ends the menu at once.
void RunChild(const MenuBuild& build, MenuData& data, int entry, std::string_view command_line,
              std::string_view failure, bool check) {
  // What the menu wrote comes before what the child writes.
  platform::FlushConsole();
  // Declared outside the block so that the signals are no longer held when CheckStart runs, since
  // that call may end the process.
  bool started = false;
  {
    // A SIGTERM or SIGHUP now goes to the child; the menu ends after it,
    // with its swap medium given back.
    const platform::EndingSignalsHeld held;
    started = build.start_child(data, kStartNames[static_cast<size_t>(entry - 1)], command_line);
    if (held.Received() != 0) held.EndBySignal();
  }
  // When start_child answers false it has left the child out, and start_result may still belong to
  // an earlier child, so it is not looked at.
  if (started && check) CheckStart(data, failure);
}

// Calls each with the name of every marked database, in list order. The list is indexed from 1 to
// count; with nothing marked there are no calls.
template <typename Each>
void ForEachSelected(const MenuData& data, Each each) {
  for (int i = 1; i <= data.list.count; ++i) {
    if (data.list[i].selected == 1) each(data.list[i].name.view());
  }
}

// The key pause after GLOMMERT or VESPADOR, so that their output stays readable.
void PauseForKey() {
  WriteChildScreenLine("");
  TextColor(colour::kWhite);
  WriteChildScreenLine("Press Any Key To Continue ...");
  TextColor(colour::kLightGrey);
  PlainKey();
}

// Runs up to three passes over the selection, each finished before the next begins. For statistics
// with A and B marked: Dequomba A, Dequomba B, GlomMert A, GlomMert B, Quomba A, Quomba B. The
// tools in the middle thus find the databases uncompressed, and the last pass compresses them
// again.
void RunSelectedTool(const MenuBuild& build, MenuData& data) {
  platform::SetVideoMode(platform::kColourText);
  const platform::LentConsole lent;
  // Ctrl-C ends a child, never the run: an uncompressed database is always
  // compressed again (and the pauses wait for a key as they say).
  const platform::InteractiveSignalsIgnored run_of_children;
  const int8_t option = data.option;
  const bool swap = build.check_each_run;

  // A missing Dequomba skips this pass without an error. For build and statistics the user has
  // already agreed to that in ConfirmRun.
  if ((option == optBuild || option == optUncompress || option == optStatistics) &&
      Present(data, kDequomba)) {
    ForEachSelected(data, [&](std::string_view name) {
      RunChild(build, data, kDequomba, name, "Unable to execute Dequomba.exe", true);
    });
  }
  if (option == optStatistics || option == optKeywords) {
    ForEachSelected(data, [&](std::string_view name) {
      const bool statistics = option == optStatistics;
      const int entry = statistics ? kGlommert : kVespador;
      const std::string_view failure =
          statistics ? "Error executing GlomMert.exe" : "Error executing VespaDor.exe";
      const std::string command = statistics ? std::string(name) : "/P " + std::string(name);
      // The swap build checks the start at once, before the pause. The plain build pauses first
      // and checks after the key, so its error line comes after the prompt.
      RunChild(build, data, entry, command, failure, swap);
      PauseForKey();
      if (!swap) CheckStart(data, failure);
    });
  }
  if (option == optBuild) RunChild(build, data, kKaldrix, "", "Error executing Kaldrix.exe", true);
  if (option == optMergeKeys) {
    constexpr std::string_view kFailure = "Error executing Talmirko.exe";
    // One run per class letter, in this order, and no database names are passed. The plain build
    // checks once after the loop, when start_result is that of the "M" run.
    for (const std::string_view cls : {"I", "S", "M"}) {
      RunChild(build, data, kTalmirko, cls, kFailure, swap);
    }
    if (!swap) CheckStart(data, kFailure);
  }
  if ((option == optBuild || option == optCompress || option == optStatistics) &&
      Present(data, kQuomba)) {
    ForEachSelected(data, [&](std::string_view name) {
      RunChild(build, data, kQuomba, name, build.quomba_failure, true);
    });
  }
  Scr().ClrScr();
}

// ---- the main screen ------------------------------------------------------

// Yes or no for the current option; the key help is shown again afterwards.
bool ConfirmRun(MenuData& data) {
  // Decides in three steps. If the option's own tool is missing, the answer is no after one key.
  // If build or statistics lacks Quomba or Dequomba, the user chooses. Otherwise the answer is yes
  // without a question.
  bool yes = true;
  const int entry = EntryOf(data.option);
  if (!Present(data, entry)) {
    ShowNotFound(entry, 0);
    PlainKey();
    yes = false;
  } else if ((data.option == optBuild || data.option == optStatistics) &&
             (!Present(data, kQuomba) || !Present(data, kDequomba))) {
    // When both are missing, Quomba is the one named. The entry passed second is the tool the run
    // would continue with.
    ShowNotFound(Present(data, kQuomba) ? kDequomba : kQuomba, entry);
    uint8_t key;
    do {
      // Lower-case answers count too. Other keys, Esc among them, are ignored and the question
      // stays.
      key = static_cast<uint8_t>(toolkit::UpCaseChar(static_cast<char>(PlainKey())));
    } while (key != 'Y' && key != 'N');
    yes = key == 'Y';
  }
  ShowHelpPanel(1, data);
  return yes;
}

void FirstPageAndDraw(MenuData& data) {
  data.pos = FirstPage(data.list);
  DrawListPage(data.list, data.pos);
}

void Enter(const MenuBuild& build, MenuData& data) {
  // The database under the cursor always joins the run, so Enter works with nothing marked. The
  // mark is set before the question and stays if the answer is no. Merging keys takes no database
  // names and leaves the marks alone.
  if (data.option != optMergeKeys) data.list[data.pos.cursor].selected = 1;
  if (!ConfirmRun(data)) return;
  toolkit::ShowCursor();
  Scr().ClrScr();
  RunSelectedTool(build, data);
  // The children may have written over the display, so the mode is set again and the frame, help
  // panel and list are drawn anew.
  platform::SetVideoMode(platform::kColourText);
  DrawMainScreen(data);
  DrawListPage(data.list, data.pos);
}

// Only chooses the option; Enter in the main loop runs it. Esc keeps the previous choice, and
// redrawing panel 1 shows the name of the tool now chosen.
void OptionMenu(MenuData& data) {
  ShowHelpPanel(2, data);
  while (true) {
    const uint8_t key = PlainKey();
    if (key == toolkit::key::kEsc) break;
    // The digits follow the order on the panel, not that of ToolOption: '2' gives index 1,
    // optKeywords, whose value is 5.
    constexpr int8_t kByDigit[] = {optBuild,      optKeywords,  optCompress,
                                   optUncompress, optMergeKeys, optStatistics};
    if (key >= '1' && key <= '6') {
      data.option = kByDigit[key - '1'];
      break;
    }
  }
  ShowHelpPanel(1, data);
}

void EditConfiguration(const MenuBuild& build, MenuData& data) {
  data.saved_option = data.option;
  // The option is borrowed for a moment so that ConfirmRun looks for ZEDRINA. Each way back to the
  // main loop restores the saved one.
  data.option = optEditConfig;
  if (!ConfirmRun(data)) {
    data.option = data.saved_option;
    // ConfirmRun drew the panel while optEditConfig was set, so it shows ZEDRINA as the tool for
    // Enter. Drawing it again after the restore brings the right name back.
    ShowHelpPanel(1, data);
    return;
  }
  {
    // These guards end with the block, so the menu has its console back before it reads the list
    // again and redraws.
    const platform::LentConsole lent;
    const platform::InteractiveSignalsIgnored child_run;
    RunChild(build, data, kZedrina, "", build.zedrina_failure, true);
  }
  data.option = data.saved_option;
  ReadListOrEnd(data);
  // The edited file may hold fewer databases, and the old cursor could point past the end of the
  // new list.
  data.pos = FirstPage(data.list);
  DrawMainScreen(data);
  DrawListPage(data.list, data.pos);
}

[[noreturn]] void Leave() {
  Scr().ClrScr();
  toolkit::ShowCursor();
  TextColor(colour::kLightGrey);
  platform::ConsoleWriteLn(
      "Be sure to check all the databases you worked on - make sure they're OK.");
  platform::ConsoleWriteLn();
  platform::ConsoleWriteLn("Keep a backup of every database you work on - just in case.");
  toolkit::ExitWithCode(0);
}

// Each turn draws the highlight, waits for a key and removes the highlight before acting. A
// handler may therefore move data.pos freely without leaving a second highlighted line behind.
[[noreturn]] void MainLoop(const MenuBuild& build, MenuData& data) {
  data.option = optBuild;
  DrawMainScreen(data);
  FirstPageAndDraw(data);
  while (true) {
    DrawScrollMarks(data.list, data.pos);
    DrawHighlight(data.list, data.pos);
    const uint8_t key = toolkit::GetKey();
    DrawPlain(data.list, data.pos);
    switch (key) {
      case toolkit::key::kEnter:
        Enter(build, data);
        break;
      case 'O':
      case 'o':
        OptionMenu(data);
        break;
      case 'I':
      case 'i':
        ShowInfoScreen(build.info_title);
        // The info box covers the list and leaves its inside blank, so the page is drawn again.
        DrawListPage(data.list, data.pos);
        break;
      case toolkit::key::kF5:
        EditConfiguration(build, data);
        break;
      case toolkit::key::kEsc:
        Leave();
      default:
        HandleListKey(key, data.list, data.pos);
        break;
    }
  }
}

// ---- the two ways of starting a child ---------------------------------------

bool StartDirectly(MenuData& data, std::string_view program, std::string_view command_line) {
  // The outcome travels in start_result, not in the return value. True just means that a start was
  // attempted, which lets RunChild check the result.
  data.start_result = platform::ExecProgram(program, command_line);
  return true;
}

}  // namespace

void WriteChildScreenLine(std::string_view line) { platform::ConsoleWriteLn(line); }

namespace {

// Takes screen coordinates, so it opens the full window first, and that window is still set on
// return. It also ends with white on black, whatever colours the frame had.
void DrawFrame(int x1, int y1, int x2, int y2, uint8_t fg, uint8_t bg, std::string_view title) {
  Scr().SetWindow(1, 1, platform::kScreenColumns, platform::kScreenRows);
  TextColor(fg);
  TextBackground(bg);
  // The corners take one column each: from 19 to 61 the line has 41 characters and the frame is 43
  // wide.
  const std::string line(static_cast<size_t>(x2 - x1 - 1), glyph::kDoubleHorizontal);
  TextAt(x1, y1, std::string(1, glyph::kDoubleTopLeft) + line + glyph::kDoubleTopRight);
  TextAt(x1, y2, std::string(1, glyph::kDoubleBottomLeft) + line);
  for (int y = y1 + 1; y < y2; ++y) {
    TextAt(x1, y, std::string(1, glyph::kDoubleVertical));
    TextAt(x2, y, std::string(1, glyph::kDoubleVertical));
  }
  TextAt(x2, y2, std::string(1, glyph::kDoubleBottomRight));
  // Centres the title on the top border. For kMainTitle, 38 characters between columns 19 and 61,
  // the start is 19 + (42 - 38) / 2 = 21.
  if (!title.empty()) TextAt(x1 + (x2 - x1 - static_cast<int>(title.size())) / 2, y1, title);
  Scr().GotoXY(x1 + 1, y1 + 1);
  TextColor(colour::kWhite);
  TextBackground(colour::kBlack);
}

void DrawMainScreen(const MenuData& data) {
  TextBackground(colour::kBlack);
  Scr().ClrScr();
  toolkit::HideCursor();
  DrawFrame(19, 1, 61, 24, colour::kYellow, colour::kBlue, kMainTitle);
  TextColor(colour::kYellow);
  TextBackground(colour::kBlue);
  // Written after the outer frame, whose bottom border would otherwise cover it.
  TextAt(28, 24, kAuthorCredit);
  TextColor(colour::kWhite);
  TextBackground(colour::kBlack);
  DrawFrame(20, 2, 60, 17, colour::kWhite, colour::kBlack, "");
  DrawFrame(20, 17, 60, 19, colour::kWhite, colour::kBlack, "");
  // The two inner frames share row 17, where the second one's top corners have replaced the first
  // one's bottom corners. The joints turn that row into a divider, so they come after both frames.
  TextAt(20, 17, std::string(1, glyph::kDoubleLeftJoint));
  TextAt(60, 17, std::string(1, glyph::kDoubleRightJoint));
  TextColor(colour::kLightBlue);
  TextAt(21, 18,
         std::string(" ") + glyph::kUpArrow + glyph::kDownArrow +
             " Up/Down <PgUp> <PgDn> <Home> <End>");
  TextColor(colour::kWhite);
  ShowHelpPanel(1, data);
}

void ShowHelpPanel(int mode, const MenuData& data) {
  ClearArea(22, 20, 60, 23);
  SetWindow(kMenuWindow);
  TextColor(colour::kCyan);
  const std::string bar(1, glyph::kSingleVertical);
  if (mode == 1) {
    TextAt(20, 20, "    F3 - Select All " + bar + " F4 - UnSelect All ");
    TextAt(20, 21, " Space - (Un)Select " + bar + " F5 - Edit Zarn.Ini");
    TextAt(20, 22, "   Esc - Exit " + bar + " O - Options " + bar + " I - Info");
    TextAt(20, 23, "     Enter - Execute: ");
    // Shows the tool of the current option, so the panel has to be drawn again whenever
    // data.option changes.
    TextAt(43, 23, ToolName(EntryOf(data.option)));
  } else {
    TextAt(20, 20, " Select an option [1-6] [Esc - Exit]: ");
    TextAt(20, 21, " [1] - Use Kaldrix  " + bar + "   [2] - Keywords");
    TextAt(20, 22, " [3] - Compress     " + bar + "   [4] - Uncompress");
    TextAt(20, 23, " [5] - Merge Keys   " + bar + "   [6] - Statistics ");
  }
  TextColor(colour::kWhite);
}

// Draws the message but reads no key; the caller does that and interprets the answer.
void ShowNotFound(int program, int alternative) {
  ClearArea(21, 20, 60, 23);
  SetWindow(kMenuWindow);
  TextColor(colour::kYellow);
  TextAt(29, 21, " " + std::string(ToolName(program)) + " NOT FOUND! ");
  if (alternative == 0) {
    TextAt(29, 22, " Press any key to exit. ");
  } else {
    TextAt(24, 22, " Continue with " + std::string(ToolName(alternative)) + " [Y/N]? ");
  }
  TextColor(colour::kWhite);
}

}  // namespace

const MenuBuild& PlainBuild() {
  static const MenuBuild build{&StartDirectly, false, kPlainInfoTitle, "",
                               "An error occured attempting to execute ZedRina.exe"};
  return build;
}

MenuData& PlainBuildData() {
  static MenuData data;
  return data;
}

std::string HelpText(std::string_view program, bool swap_build) {
  std::string text = "usage: " + std::string(program) + "\n\n";
  text +=
      "The menu of the QUORBEL database tools, full screen (80 x 24). It lists the\n"
      "databases of ZARN.INI in the current directory, lets you select some and\n"
      "choose an action (O), and runs the tools for them: quomba, dequomba,\n"
      "vespador, talmirko, and KALDRIX, GLOMMERT and ZEDRINA (F5 edits ZARN.INI),\n"
      "found in the current directory, else beside the menu's own program. Esc\n"
      "ends it. Arguments are ignored.\n";
  if (swap_build) {
    text +=
        "While a tool runs, the menu's memory image waits in emulated extended or\n"
        "expanded memory, or in the file SWAP.$$$ of the current directory.\n";
  }
  text +=
      "\n"
      "Exit codes: 0 after Esc; 1 ZARN.INI missing or without databases, or a tool\n"
      "that could not be started; 46 the program file is altered";
  // These numbers repeat the kExit constants of menu/swap_core.cpp as plain text, so a change
  // there has to be made here too.
  text += swap_build ? "; 252-255 the memory image could not come back.\n" : ".\n";
  return text;
}

void RunMenu(int argc, char** argv, const MenuBuild& build, MenuData& data) {
  // Its screens use rows 1 to 24: the default size of most terminals will do.
  toolkit::StartProgram(argc, argv,
                        platform::ConsoleOptions{.kind = platform::ProgramKind::kFullScreen,
                                                 .screen_rows = kMenuWindow.bottom});
  // The order matters from here on: the program path has to be taken before its folders can be
  // worked out, and the folders have to be set before CheckToolsPresent searches them.
  toolkit::TakeProgramPath();
  platform::SetProgramFolders(InstallationFolders(toolkit::ProgramPath()));
  toolkit::VerifyIntegrity();
  platform::SetVideoMode(platform::kColourText);
  ReadListOrEnd(data);
  CheckToolsPresent(data);
  MainLoop(build, data);
}

}  // namespace menu
