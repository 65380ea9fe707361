#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/pc_memory.h"

// The media a program can move memory to, as the emulated PC offers them:
// an XMS driver (extended memory), an EMS driver (expanded memory seen
// through a page frame) and DOS files whose buffers lie in the emulated
// memory. Sizes come from the emulated machine (platform/machine.h); the
// register interfaces follow the drivers' published calls.
namespace platform {

namespace xms {

// XMS error codes (BL).
inline constexpr uint8_t kAllMemoryAllocated = 0xA0;
inline constexpr uint8_t kInvalidHandle = 0xA2;
inline constexpr uint8_t kInvalidSourceHandle = 0xA3;
inline constexpr uint8_t kInvalidSourceOffset = 0xA4;
inline constexpr uint8_t kInvalidDestHandle = 0xA5;
inline constexpr uint8_t kInvalidDestOffset = 0xA6;
inline constexpr uint8_t kInvalidLength = 0xA7;

// Whether the INT 2Fh vector is set (always, on this machine).
bool MultiplexVectorSet();
// INT 2Fh AX=4300h: AL, 80h when a driver is installed.
uint8_t InstallationCheck();
// INT 2Fh AX=4310h: the driver's entry point.
FarPtr EntryPoint();

struct Registers {
  uint16_t ax = 0;  // AH = function on entry
  uint16_t bx = 0;  // BL = error code on failure
  uint16_t dx = 0;
  FarPtr ds_si{};  // function 0Bh: the move structure
};

// A far call to the driver's entry point. Functions:
//   08h query free: AX = largest free block (KB), DX = total free (KB)
//   09h allocate DX KB: AX = 1 and DX = handle, or AX = 0 and BL
//   0Ah free handle DX: AX = 1, or AX = 0 and BL
//   0Bh move (DS:SI: length 32-bit, source handle, source offset 32-bit,
//       destination handle, destination offset 32-bit; handle 0 is
//       conventional memory and its offset a segment:offset pointer):
//       AX = 1, or AX = 0 and BL. The length must be even. The injected
//       fault "xms-move" fails a move with BL = A7h.
// An entry point that is not the driver's does nothing.
void Call(FarPtr entry, Registers& r);

// Blocks allocated now (tests: nothing must be left behind).
int BlocksAllocated();

}  // namespace xms

namespace ems {

// EMS status codes (AH).
inline constexpr uint8_t kInvalidHandle = 0x83;
inline constexpr uint8_t kNotEnoughTotalPages = 0x87;
inline constexpr uint8_t kNotEnoughFreePages = 0x88;
inline constexpr uint8_t kZeroPages = 0x89;
inline constexpr uint8_t kLogicalPageOutOfRange = 0x8A;
inline constexpr uint8_t kPhysicalPageOutOfRange = 0x8B;

inline constexpr uint32_t kPageBytes = 16384;
inline constexpr std::string_view kDeviceName = "EMMXXXX0";

// DOS open of a device name for reading and writing: true when the name is
// the EMS driver's device and the machine has one.
bool OpenDevice(std::string_view name);

struct Registers {
  uint8_t ah = 0;  // function on entry, status on return
  uint8_t al = 0;
  uint16_t bx = 0;
  uint16_t dx = 0;
};

// INT 67h. Functions:
//   41h page frame: BX = frame segment (0 when the machine has none)
//   43h allocate BX pages: DX = handle
//   44h map logical page BX of handle DX into physical page AL (0-3); the
//       injected fault "ems-map" fails a mapping with AH = 8Ah
//   45h deallocate handle DX
void Int67(Registers& r);

// Pages allocated now (tests).
int PagesAllocated();

}  // namespace ems

namespace disk {

// INT 21h AH=19h: the current drive, 0 = A. The current directory is on
// drive C.
uint8_t CurrentDrive();
// INT 21h AH=36h, drive 0 = the current one, 1 = A: the free bytes (sectors
// per cluster x bytes per sector x free clusters), or nothing for an invalid
// drive. Only the current drive is valid: the diskette drives hold no disk.
// Its free space is the machine's diskfree, else the file system's.
std::optional<uint64_t> FreeBytes(uint8_t drive);

// DOS handle calls on files whose buffers lie in the emulated memory.
// Results are DOS error numbers. Names may carry the current drive's
// letter and ":" in front; any other drive is error 15 (invalid drive).
inline constexpr uint16_t kInvalidDrive = 15;
inline constexpr uint16_t kSeekError = 25;
inline constexpr uint16_t kReadFault = 30;
inline constexpr uint16_t kSharingViolation = 32;

// INT 21h AH=3Ch: creates (or truncates) the file for this process alone,
// as a file opened to deny others all access: the handle holds an
// exclusive lock on it (an open file description lock, gone with the
// handle or the process). A file that another process holds so is left as
// it is and gives 32 (sharing violation), as does a file system that
// keeps no locks; a link under the name gives 5. Attributes other than
// read-only have no effect on Linux. *handle receives its handle.
uint16_t Create(std::string_view name, uint8_t attributes, uint16_t* handle);
// A file without a name in the directory that name would be created in:
// no other process can open it, and it is gone when closed.
uint16_t CreateUnnamed(std::string_view name, uint16_t* handle);
uint16_t Close(uint16_t handle);
// Deletes the file of the handle (when its name still stands for it: a
// file that another process made under the name since is never touched)
// and closes the handle. An unnamed file is only closed.
uint16_t CloseAndDelete(uint16_t handle);
// AX=4200h. The injected fault "disk-seek" fails a seek.
uint16_t SeekFromStart(uint16_t handle, uint32_t position);
// A full disk is no error: *done tells the bytes written.
uint16_t Write(uint16_t handle, FarPtr buffer, uint16_t bytes, uint16_t* done);
// The injected faults "disk-read" and "disk-short" fail a read or make it
// one byte short.
uint16_t Read(uint16_t handle, FarPtr buffer, uint16_t bytes, uint16_t* done);
// AX=4301h.
uint16_t SetAttributes(std::string_view name, uint8_t attributes);

}  // namespace disk

}  // namespace platform
