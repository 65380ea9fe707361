#pragma once

#include <cstdint>
#include <string_view>

#include "formats/short_string.h"
#include "platform/pc_memory.h"
#include "platform/process.h"

// The swap core of the menu's swap build: for one child run it reserves a
// medium (XMS, else EMS, else a hidden swap file), copies the saved region
// of the program's image there, shrinks the program's memory block to its
// resident part, starts the child, grows the block back and copies the
// image home. The image lives in the emulated PC memory (platform/
// pc_memory.h):
//
//   PSP | resident part (main code, swap core, SwapResidentData) |
//   saved region (other code, the program's data, the stack) | heap
//
// Between the copy-out and the copy-home only SwapResidentData and the code
// of this module are used: the saved region is not in the program's memory
// then (the emulated DOS overwrites what a block gives up).
namespace menu {

// Field offsets of SwapResidentData, in this order.
namespace resident {
inline constexpr uint16_t kEmsDeviceName = 0;                 // "EMMXXXX0", 0
inline constexpr uint16_t kEmsInUse = kEmsDeviceName + 9;     // 8-bit flag
inline constexpr uint16_t kXmsInUse = kEmsInUse + 1;          // 8-bit flag
inline constexpr uint16_t kSwapSize = kXmsInUse + 1;          // 32-bit
inline constexpr uint16_t kEmsHandle = kSwapSize + 4;         // 16-bit
inline constexpr uint16_t kXmsHandle = kEmsHandle + 2;        // 16-bit
inline constexpr uint16_t kXmsEntry = kXmsHandle + 2;         // far pointer
inline constexpr uint16_t kEmsFrame = kXmsEntry + 4;          // 16-bit segment
inline constexpr uint16_t kFileHandle = kEmsFrame + 2;        // 16-bit
inline constexpr uint16_t kPsp = kFileHandle + 2;             // 16-bit segment
inline constexpr uint16_t kResult = kPsp + 2;                 // 16-bit
inline constexpr uint16_t kBytesLeft = kResult + 2;           // 32-bit
inline constexpr uint16_t kCallerSp = kBytesLeft + 4;         // 16-bit
inline constexpr uint16_t kCallerSs = kCallerSp + 2;          // 16-bit
inline constexpr uint16_t kProgramPtr = kCallerSs + 2;        // far pointer
inline constexpr uint16_t kCommandPtr = kProgramPtr + 4;      // far pointer
inline constexpr uint16_t kOldBlockSize = kCommandPtr + 4;    // 16-bit paragraphs
inline constexpr uint16_t kCommandTail = kOldBlockSize + 2;   // 128: length, text, CR
inline constexpr uint16_t kProgramName = kCommandTail + 128;  // 64: text, 0
inline constexpr uint16_t kFcb1 = kProgramName + 64;          // 16
inline constexpr uint16_t kFcb2 = kFcb1 + 16;                 // 16
inline constexpr uint16_t kExecBlock = kFcb2 + 16;            // 14
inline constexpr uint16_t kXmsMove = kExecBlock + 14;         // 16
inline constexpr uint16_t kStack = kXmsMove + 16;             // 128
inline constexpr uint16_t kBytes = kStack + 128;
inline constexpr size_t kMaxProgramName = 63;
inline constexpr size_t kMaxCommandTail = 126;
}  // namespace resident

// The swap core's variables in the program's data: they lie in the saved
// region, so RunSwapped copies what it needs into SwapResidentData first.
// Trivially copyable: the image is moved as bytes.
struct SwapVariables {
  int32_t swap_size = 0;
  bool xms_in_use = false;
  bool ems_in_use = false;
  bool disk_in_use = false;
  bool xms_driver_present = false;  // set by the first detection, never cleared
  platform::FarPtr xms_entry{};
  uint16_t xms_status = 0;  // free KB of the last query, or the last call's AX
  uint8_t xms_error = 0;
  uint16_t xms_handle = 0;
  uint16_t ems_handle = 0;
  uint16_t ems_frame = 0;
  uint16_t file_handle = 0;
  formats::ShortString<80> swap_file_name;  // the name and a terminating zero
  bool exit_chained = false;
  platform::ExitProcedure previous_exit = nullptr;
};

// Where the parts of the program's image lie.
struct SwapImage {
  uint16_t psp_segment = 0;
  platform::FarPtr resident_data{};    // SwapResidentData, resident::kBytes
  platform::FarPtr resident_end{};     // the first byte of the saved region (even)
  platform::FarPtr caller_stack{};     // SS:SP of the program when it calls the core
  SwapVariables* variables = nullptr;  // inside the saved region
};

// Tells the core where the image lies and writes the EMS device name into
// SwapResidentData. Once, before any other call (and again in tests).
void InitSwapCore(const SwapImage& image);

// Reserves a medium for the region from the end of the resident part up to
// end: XMS when the driver's total free memory is at least swap size / 1024
// + 1 KB, else EMS pages (swap size / 16384, counted upwards) with a page
// frame, else the file swap_file_name when the free bytes of its drive are
// strictly more than the swap size. True when one is reserved; the exit
// procedure then releases it too. False when a medium is already in use or
// the region is empty.
bool PrepareSwap(platform::FarPtr end, std::string_view swap_file_name);

// Runs a child with the saved region moved out. program and command_line
// point at ShortStrings (length byte, characters) in the emulated memory;
// the program name is cut to 63 characters, the command line to 126.
// Returns 0 when the child was started and has ended, 1 when the image
// could not be copied out or the block would not shrink (the child was not
// started, the memory is untouched), else the DOS error of the start. When
// the image cannot come home the process ends at once: 255 the block would
// not grow back, 254 disk seek or read failure or short read, 253 EMS
// mapping failure, 252 XMS move failure.
// Pre: PrepareSwap answered true.
uint16_t RunSwapped(platform::FarPtr program, platform::FarPtr command_line);

// Gives back the reserved medium (a swap file is closed, made normal and
// deleted) and puts the previous exit procedure back.
void ReleaseSwap();

// The emulated SS:SP: the program's stack, or the core's private stack in
// SwapResidentData while the saved region is out (tests).
platform::FarPtr StackPointer();

// DOS parse file name (INT 21h AX=2901h): leading separators skipped, an
// optional drive letter and ":", a name of 8 and an extension of 3
// characters, upper-cased, blank-padded, "*" filling with "?". Writes the
// 16 bytes of a file control block (drive 0 = default) and returns the
// index in text just after what it parsed.
size_t ParseFileControlBlock(std::string_view text, size_t start, uint8_t* fcb);

}  // namespace menu
