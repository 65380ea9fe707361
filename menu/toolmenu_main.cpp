#include "menu/swap_build.h"

int main(int argc, char** argv) { menu::RunMenu(argc, argv, menu::SwapBuild(), menu::SwapBuildData()); }
