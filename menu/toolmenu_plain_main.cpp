#include "menu/menu_shell.h"

int main(int argc, char** argv) {
  menu::RunMenu(argc, argv, menu::PlainBuild(), menu::PlainBuildData());
}
