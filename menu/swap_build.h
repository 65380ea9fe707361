#pragma once

#include "menu/menu_shell.h"

namespace menu {

// The swap build: every child runs through the swap core, the menu's data
// lies in the saved region of its image (menu/swap_image.h).
const MenuBuild& SwapBuild();
MenuData& SwapBuildData();

}  // namespace menu
