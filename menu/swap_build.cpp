#include "menu/swap_build.h"

#include "menu/info_screen.h"
#include "menu/swap_core.h"
#include "menu/swap_image.h"

namespace menu {
namespace {

swap_image::DataSegment& Segment() {
  static swap_image::DataSegment* segment = swap_image::SetUp();
  return *segment;
}

bool StartSwapped(MenuData& data, std::string_view program, std::string_view command_line) {
  if (!PrepareSwap(swap_image::HeapStart(), "SWAP.$$$")) {
    WriteChildScreenLine("Unable to allocate swap space.");
    return false;
  }
  // The strings go to the swap core where the program's data holds them.
  swap_image::DataSegment& segment = Segment();
  segment.child_program = program;
  segment.child_command = command_line;
  // The signal handlers of the run-time need no exchange here: their code
  // is not in the saved region, and the child start gives the child the
  // default dispositions (but for the signals ignored when the menu
  // started).
  const uint16_t result = RunSwapped(platform::FarPtrOf(&segment.child_program),
                                     platform::FarPtrOf(&segment.child_command));
  data.start_result = static_cast<uint8_t>(result);
  ReleaseSwap();
  return true;
}

}  // namespace

const MenuBuild& SwapBuild() {
  static const MenuBuild build{&StartSwapped, true, kSwapInfoTitle, "Error Executing QUOMBA.EXE",
                               "Error executing ZedRina.exe"};
  return build;
}

MenuData& SwapBuildData() { return Segment().menu; }

}  // namespace menu
