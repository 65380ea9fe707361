#pragma once

#include <array>
#include <cstdint>
#include <type_traits>

#include "menu/database_list.h"

namespace menu {

// The actions that Enter runs; the ToolTable entry of an option is
// option + 1.
enum ToolOption : int8_t {
  optBuild = 0,
  optCompress = 1,
  optUncompress = 2,
  optMergeKeys = 3,
  optStatistics = 4,
  optKeywords = 5,
  optEditConfig = 6,
};

inline constexpr int kToolCount = 7;

// Everything the menu keeps between keys: its data segment. In the swap
// build it lies in the saved region of the program's image
// (swap_image::DataSegment), so it must be trivially copyable (the image is
// moved as bytes).
struct MenuData {
  DatabaseList list;
  ListPosition pos;
  int8_t option = optBuild;
  int8_t saved_option = optBuild;
  std::array<bool, kToolCount> tool_present{};  // index = ToolTable entry - 1
  uint16_t start_result = 0;
};
static_assert(std::is_trivially_copyable_v<MenuData>);

}  // namespace menu
