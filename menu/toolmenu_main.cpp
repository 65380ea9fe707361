/*
 * Handles help and version arguments before starting the menu's swapping build.
 */
#include "menu/swap_build.h"
#include "toolkit/frame.h"

int main(int argc, char** argv) {
  toolkit::AnswerHelpOrVersion(argc, argv, "toolmenu", menu::HelpText("toolmenu", true));
  menu::RunMenu(argc, argv, menu::SwapBuild(), menu::SwapBuildData());
}
