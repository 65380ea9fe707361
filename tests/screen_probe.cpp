// A small program of the toolkit for whole-program tests: shows a message
// box or a pick list in the real terminal and reports the key codes the
// toolkit received.
//   screen_probe box   - a message box; then "KEY n" on the console
//   screen_probe halt  - a console line, then Halt(3)
//   screen_probe exit  - a console line, then ExitWithCode(3)
//   screen_probe handover CMD - a full-screen program: draws a line, hands the
//                        terminal over, runs /bin/sh -c CMD, asks for a key
//                        on the normal screen, takes the terminal back and
//                        shows a message box
//   screen_probe list  - a full-screen program: a 30-item list of 10 rows at (30, 1); every key ends
//                        one call, reported on row 20 as "KEY k RESULT r TOP t"
//                        until Esc
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/keyboard.h"
#include "toolkit/frame.h"
#include "toolkit/picklist.h"
#include "toolkit/windows.h"

extern char** environ;

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "box";
  platform::ConsoleOptions console;
  if (mode == "handover" || mode == "list") console.kind = platform::ProgramKind::kFullScreen;
  toolkit::StartProgram(argc, argv, console);
  if (mode == "handover") {
    toolkit::WriteAt(1, 3, "FULL SCREEN BEFORE THE CHILD", 0x1F);
    platform::Present();
    auto lent = std::make_unique<platform::LentConsole>();
    const char* child[] = {"/bin/sh", "-c", argc > 2 ? argv[2] : "true", nullptr};
    pid_t pid;
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(child), environ) == 0) {
      int status;
      waitpid(pid, &status, 0);
    }
    // Between children the program's own lines and keys are on the normal screen.
    platform::WriteReportLine("PRESS A KEY BETWEEN CHILDREN");
    platform::ReadKey();
    lent.reset();
    const uint8_t key =
        toolkit::MessageBox("Back from the child", "", "", "Press any key to continue");
    platform::ConsoleWriteLn("KEY " + std::to_string(key));
    toolkit::ExitWithCode(0);
  }
  if (mode == "box") {
    const uint8_t key = toolkit::MessageBox("First line of the box", "second", "third line",
                                            "Press any key to continue");
    platform::ConsoleWriteLn("KEY " + std::to_string(key));
    toolkit::ExitWithCode(0);
  }
  if (mode == "halt" || mode == "exit") {
    platform::ConsoleWriteLn("last console line");
    if (mode == "halt") toolkit::Halt(3);
    toolkit::ExitWithCode(3);
  }
  std::vector<std::string> items;
  for (int i = 1; i <= 30; ++i) items.push_back("entry " + std::to_string(i) + " \xE0");
  int16_t top = 1, selected = 1;
  uint8_t key = 0;
  toolkit::PickListArgs a;
  a.items = &items;
  a.title = "Probe";
  a.column = 30;
  a.row = 1;
  a.width = 20;
  a.height = 10;
  a.top = &top;
  a.selected = &selected;
  a.count = static_cast<int16_t>(items.size());
  a.frame_fg = 15;
  a.frame_bg = 1;
  a.text_fg = 7;
  a.text_bg = 0;
  a.bar_fg = 0;
  a.bar_bg = 7;
  for (int k = 0; k < 256; ++k) a.exit_keys.set(static_cast<size_t>(k));
  a.key = &key;
  do {
    const int16_t result = toolkit::PickList(a);
    char line[64];
    std::snprintf(line, sizeof line, "KEY %d RESULT %d TOP %d      ", key, result, top);
    toolkit::WriteAt(1, 20, line, 0x07);
  } while (key != toolkit::key::kEsc);
  toolkit::ExitWithCode(0);
}
