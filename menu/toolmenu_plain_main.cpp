/*
 * Handles help and version arguments before starting the menu's plain build, without the swapping
 * one.
 */
#include "menu/menu_shell.h"
#include "toolkit/frame.h"

int main(int argc, char** argv) {
  toolkit::AnswerHelpOrVersion(argc, argv, "toolmenu-plain",
                               menu::HelpText("toolmenu-plain", false));
  menu::RunMenu(argc, argv, menu::PlainBuild(), menu::PlainBuildData());
}
