#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Emulated services that a test can make fail (fault=POINT@N).
enum class FaultPoint { kResize, kXmsMove, kEmsMap, kDiskSeek, kDiskRead, kDiskShortRead };

struct InjectedFault {
  FaultPoint point = FaultPoint::kResize;
  uint32_t call = 1;  // the call of that service that fails, 1-based
};

// The PC that the programs believe they run on. Defaults: a VGA colour
// display, two diskette drives, XMS present with 16,384 KB free, EMS present
// with 256 pages free, a largest heap block of 65,535 bytes. The environment
// variable QUORBEL_MACHINE overrides them (for tests and for users who want
// to see another machine), as comma-separated key=value pairs:
//   display=none|mda|cga|ega-mono|ega-colour|vga-mono|vga-colour|
//           mcga-mono|mcga-colour|hercules
//                answers of the video BIOS as that adapter gives them,
//                including the initial video mode of the equipment word
//   dcc=N|none   answer N to the display-combination query, or leave the
//                query unsupported (overrides display)
//   ega=mono|colour|none
//                answer of the EGA-information query; none = no EGA
//                (overrides display)
//   equip=N      the whole BIOS equipment word (overrides display)
//   floppies=N   diskette drives, 1..4 (applied after equip)
//   xms=KB       free extended memory in KB, 0..65535; 0 = no XMS driver
//   ems=PAGES    free expanded-memory pages of 16 KB, 0..65535; 0 = no EMS
//   heap=BYTES   largest heap block
//   diskfree=BYTES
//                free bytes that the DOS free-space service reports for the
//                current drive; without it, the free space of the file
//                system that holds the current directory
//   emsframe=SEG the EMS page frame segment, 0 = the driver has none
//   fault=POINT[@N]
//                a test switch: the Nth call (counted from the program's
//                start, 1 when @N is left out) of one emulated service
//                fails, once. POINT is one of
//                  resize      DOS resize memory block (INT 21h/4Ah): error 8
//                  xms-move    XMS move (function 0Bh): AX = 0, BL = A7h
//                  ems-map     EMS map page (INT 67h/44h): AH = 8Ah
//                  disk-seek   seek of the swap file: error 25
//                  disk-read   read of the swap file: error 30
//                  disk-short  read of the swap file: one byte short
// Numbers are decimal or 0x-prefixed hexadecimal; keys and names are case-
// insensitive; a key given twice takes its last value. A display whose
// machine has no display-combination service is had with dcc=none, e.g.
// "display=ega-mono,dcc=none" or "dcc=none,ega=none,equip=0x71".
// The suite's own logic never reads the variable; only this module does.
// A default-constructed EmulatedMachine is the default machine.
struct EmulatedMachine {
  // Video BIOS answers used by the display probe.
  std::optional<uint8_t> display_combination = 8;  // service 1Ah/00h; nullopt = unsupported
  std::optional<bool> ega_mono = false;            // service 12h/BL=10h; nullopt = no EGA
  bool hercules_retrace = false;                   // bit 7 of port 3BAh toggles
  bool hercules_pages = false;                     // B000:7FFF is distinct from B000:3FFF
  uint16_t equipment_word = 0x0061;  // BIOS 0040:0010: diskettes, 80 x 25 colour, 2 drives
  uint32_t xms_free_kb = 16384;
  bool xms_present = true;
  uint16_t ems_free_pages = 256;
  bool ems_present = true;
  uint32_t largest_heap_block = 65535;
  uint16_t ems_frame_segment = 0xE000;
  std::optional<uint64_t> disk_free_bytes;  // nullopt = the file system's
  std::optional<InjectedFault> fault;

  int DisketteDrives() const { return ((equipment_word >> 6) & 3) + 1; }
};

inline constexpr const char* kMachineVariable = "QUORBEL_MACHINE";

// The machine without any override.
EmulatedMachine DefaultMachine();

// The machine of this run: the defaults with QUORBEL_MACHINE applied (read
// once). A malformed override is reported as one line on standard error,
// "QUORBEL_MACHINE: " and the error, and the defaults are used.
const EmulatedMachine& Machine();

// Builds a machine from an override text, applied to the defaults; false
// with *error set (and *machine unchanged) when the text is malformed
// (unknown key or display, bad number). An empty text gives the defaults.
bool ParseMachine(std::string_view text, EmulatedMachine* machine, std::string* error);

// Replaces the machine of this run (unit tests); the call counts of the
// fault points start again.
void SetMachineForTest(const EmulatedMachine& machine);

// Counts one call of an emulated service; true when the machine's injected
// fault names this call, which must then fail.
bool FaultHits(FaultPoint point);

}  // namespace platform
