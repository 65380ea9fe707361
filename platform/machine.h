#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The PC that the programs believe they run on. Defaults: a VGA colour
// display, two diskette drives, XMS and EMS present, a largest heap block of
// 65,535 bytes. The environment variable QUORBEL_MACHINE overrides them (for
// tests and for users who want to see another machine), as comma-separated
// key=value pairs:
//   display=none|mda|cga|ega-mono|ega-colour|vga-mono|vga-colour|
//           mcga-mono|mcga-colour|hercules
//   dcc=N        answer N to the display-combination query (overrides display)
//   floppies=N   diskette drives, 1..4
//   xms=KB       free extended memory in KB; 0 = no XMS driver
//   ems=PAGES    free expanded-memory pages of 16 KB; 0 = no EMS driver
//   heap=BYTES   largest heap block
// The suite's own logic never reads the variable; only this module does.
struct EmulatedMachine {
  // Video BIOS answers used by the display probe.
  std::optional<uint8_t> display_combination;  // service 1Ah/00h; nullopt = unsupported
  std::optional<bool> ega_mono;                // service 12h/BL=10h; nullopt = no EGA
  bool hercules_retrace = false;  // bit 7 of port 3BAh toggles
  bool hercules_pages = false;    // B000:7FFF is distinct from B000:3FFF
  uint16_t equipment_word = 0;    // BIOS 0040:0010
  uint32_t xms_free_kb = 0;
  bool xms_present = false;
  uint16_t ems_free_pages = 0;
  bool ems_present = false;
  uint32_t largest_heap_block = 65535;

  int DisketteDrives() const { return ((equipment_word >> 6) & 3) + 1; }
};

inline constexpr const char* kMachineVariable = "QUORBEL_MACHINE";

// The machine of this run: the defaults with QUORBEL_MACHINE applied (once).
const EmulatedMachine& Machine();

// Builds a machine from an override text; false with *error set when the
// text is malformed (unknown key or display, bad number).
bool ParseMachine(std::string_view text, EmulatedMachine* machine, std::string* error);

// Replaces the machine of this run (unit tests).
void SetMachineForTest(const EmulatedMachine& machine);

}  // namespace platform
