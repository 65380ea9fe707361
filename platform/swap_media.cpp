/*
 * Emulates three stores a DOS program can move its memory to: an XMS driver, an EMS driver and
 * disk files behind DOS-style handles. Callers pass registers or far pointers, and data moves
 * between emulated memory and host storage that each section keeps in a function-local static.
 * Machine() decides what is present and how much is free, and FaultHits makes chosen calls fail on
 * request. Errors come back as codes in registers or as return values.
 */
#include "platform/swap_media.h"

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <vector>

#include "platform/dos_files.h"
#include "platform/machine.h"

namespace platform {
namespace xms {
namespace {

// Serves as a token, not as code in memory: Call compares segment and offset, so C801:0000 is
// refused though it names the same byte.
constexpr FarPtr kEntry{0xC800, 0x0010};
constexpr uint8_t kFunctionQueryFree = 0x08, kFunctionAllocate = 0x09, kFunctionFree = 0x0A,
                  kFunctionMove = 0x0B;

struct Driver {
  std::map<uint16_t, std::vector<uint8_t>> blocks;
  // Starts at 1 because handle 0 stands for conventional memory in a move.
  uint16_t next_handle = 1;
};

Driver& D() {
  static Driver d;
  return d;
}

uint32_t AllocatedKb() {
  uint32_t kb = 0;
  for (const auto& [handle, bytes] : D().blocks) kb += static_cast<uint32_t>(bytes.size() / 1024);
  return kb;
}

uint32_t FreeKb() {
  const uint32_t total = Machine().xms_present ? Machine().xms_free_kb : 0;
  return total - std::min(total, AllocatedKb());
}

void Fail(Registers& r, uint8_t error) {
  r.ax = 0;
  // AX = 0 signals failure and the code goes to BL; BH survives, so 0x1234 with error 0x80 becomes
  // 0x1280.
  r.bx = static_cast<uint16_t>((r.bx & 0xFF00) | error);
}

// The bytes a move reaches on one side: conventional memory for handle 0,
// else the block; empty when out of range.
std::span<uint8_t> MoveSide(uint16_t handle, uint32_t offset, uint32_t length) {
  // For conventional memory the offset is a far pointer with the segment in the high word:
  // 0x12340010 is 1234:0010, linear 0x12350.
  if (handle == 0) {
    const uint32_t linear =
        Linear(FarPtr{static_cast<uint16_t>(offset >> 16), static_cast<uint16_t>(offset & 0xFFFF)});
    if (linear + length > kAddressSpaceBytes) return {};
    return MemoryAt(linear, length);
  }
  auto it = D().blocks.find(handle);
  // The offset is tested first so that size - offset can't wrap.
  if (it == D().blocks.end() || offset > it->second.size() || length > it->second.size() - offset) {
    return {};
  }
  return std::span<uint8_t>(it->second).subspan(offset, length);
}

void Move(Registers& r) {
  // DS:SI points at a packed 16-byte request: length, source handle and offset, destination handle
  // and offset. The fields are all read before the copy, which may overwrite the request itself.
  const uint32_t s = Linear(r.ds_si);
  const uint32_t length = PeekDword(s);
  const uint16_t source_handle = PeekWord(s + 4);
  const uint32_t source_offset = PeekDword(s + 6);
  const uint16_t dest_handle = PeekWord(s + 10);
  const uint32_t dest_offset = PeekDword(s + 12);
  if (FaultHits(FaultPoint::kXmsMove) || length % 2 != 0) return Fail(r, kInvalidLength);
  if (source_handle != 0 && !D().blocks.contains(source_handle))
    return Fail(r, kInvalidSourceHandle);
  if (dest_handle != 0 && !D().blocks.contains(dest_handle)) return Fail(r, kInvalidDestHandle);
  const std::span<uint8_t> from = MoveSide(source_handle, source_offset, length);
  // MoveSide answers out of range with an empty span, so a size mismatch is the error sign. With
  // valid handles a length of 0 matches in any case, and the move succeeds without copying.
  if (from.size() != length) return Fail(r, kInvalidSourceOffset);
  const std::span<uint8_t> to = MoveSide(dest_handle, dest_offset, length);
  if (to.size() != length) return Fail(r, kInvalidDestOffset);
  std::copy(from.begin(), from.end(), to.begin());
  r.ax = 1;
}

}  // namespace

bool MultiplexVectorSet() { return true; }

uint8_t InstallationCheck() { return Machine().xms_present ? 0x80 : 0x00; }

FarPtr EntryPoint() { return kEntry; }

void Call(FarPtr entry, Registers& r) {
  if (entry != kEntry || !Machine().xms_present) return;
  switch (r.ax >> 8) {
    case kFunctionQueryFree: {
      // Both registers get the same figure, as each block is a host vector of its own and free
      // memory has no fragments; 16 bits cap it at 65535 KB.
      const uint16_t free_kb = static_cast<uint16_t>(std::min<uint32_t>(FreeKb(), 0xFFFF));
      r.ax = free_kb;
      r.dx = free_kb;
      r.bx = static_cast<uint16_t>(r.bx & 0xFF00) | (free_kb == 0 ? kAllMemoryAllocated : 0);
      return;
    }
    case kFunctionAllocate: {
      // A request for 0 KB passes even with nothing free and gets a handle to an empty block.
      if (r.dx > FreeKb()) return Fail(r, kAllMemoryAllocated);
      const uint16_t handle = D().next_handle++;
      D().blocks[handle].assign(size_t{r.dx} * 1024, 0);
      r.ax = 1;
      r.dx = handle;
      return;
    }
    case kFunctionFree:
      if (D().blocks.erase(r.dx) == 0) return Fail(r, kInvalidHandle);
      r.ax = 1;
      return;
    case kFunctionMove:
      return Move(r);
    default:
      return Fail(r, 0x80);  // function not implemented
  }
}

int BlocksAllocated() { return static_cast<int>(D().blocks.size()); }

}  // namespace xms

namespace ems {
namespace {

constexpr int kPhysicalPages = 4;

struct Mapping {
  uint16_t handle = 0;
  uint16_t logical = 0;
  bool mapped = false;
};

struct Driver {
  // A mapped page exists twice: the frame holds the live bytes, and the vector here may be stale
  // until Unmap copies them back.
  std::map<uint16_t, std::vector<std::vector<uint8_t>>> handles;
  std::array<Mapping, kPhysicalPages> frame{};
  uint16_t next_handle = 1;
};

Driver& D() {
  static Driver d;
  return d;
}

uint32_t AllocatedPages() {
  uint32_t pages = 0;
  for (const auto& [handle, list] : D().handles) pages += static_cast<uint32_t>(list.size());
  return pages;
}

std::span<uint8_t> FramePage(int physical) {
  return MemoryAt(Linear(FarPtr{Machine().ems_frame_segment, 0}) + physical * kPageBytes,
                  kPageBytes);
}

// The frame's bytes go back to the logical page mapped there, if any.
void Unmap(int physical) {
  Mapping& m = D().frame[static_cast<size_t>(physical)];
  if (!m.mapped) return;
  auto it = D().handles.find(m.handle);
  if (it != D().handles.end() && m.logical < it->second.size()) {
    const std::span<uint8_t> page = FramePage(physical);
    std::copy(page.begin(), page.end(), it->second[m.logical].begin());
  }
  m.mapped = false;
}

}  // namespace

bool OpenDevice(std::string_view name) { return Machine().ems_present && name == kDeviceName; }

void Int67(Registers& r) {
  Driver& d = D();
  const uint8_t function = r.ah;
  // Zero in AH means success, so the branches below write AH just for an error; the function
  // number has to be saved first.
  r.ah = 0;
  switch (function) {
    case 0x41:
      r.bx = Machine().ems_frame_segment;
      return;
    case 0x43: {
      const uint32_t total = Machine().ems_present ? Machine().ems_free_pages : 0;
      // The total is tested before the free count: with 64 pages and 60 taken, 70 reports too few
      // in total and 10 too few free.
      if (r.bx == 0) {
        r.ah = kZeroPages;
      } else if (r.bx > total) {
        r.ah = kNotEnoughTotalPages;
      } else if (r.bx > total - std::min(total, AllocatedPages())) {
        r.ah = kNotEnoughFreePages;
      } else {
        const uint16_t handle = d.next_handle++;
        d.handles[handle].assign(r.bx, std::vector<uint8_t>(kPageBytes, 0));
        r.dx = handle;
      }
      return;
    }
    case 0x44: {
      auto it = d.handles.find(r.dx);
      if (it == d.handles.end()) {
        r.ah = kInvalidHandle;
      } else if (r.al >= kPhysicalPages || Machine().ems_frame_segment == 0) {
        r.ah = kPhysicalPageOutOfRange;
      } else if (FaultHits(FaultPoint::kEmsMap) || r.bx >= it->second.size()) {
        r.ah = kLogicalPageOutOfRange;
      } else {
        // Saves the frame's old contents before the new page is read. If the same logical page is
        // mapped again, its vector would otherwise put stale bytes over what the program wrote.
        Unmap(r.al);
        const std::vector<uint8_t>& page = it->second[r.bx];
        const std::span<uint8_t> window = FramePage(r.al);
        std::copy(page.begin(), page.end(), window.begin());
        d.frame[r.al] = Mapping{r.dx, r.bx, true};
      }
      return;
    }
    case 0x45:
      if (!d.handles.contains(r.dx)) {
        r.ah = kInvalidHandle;
        return;
      }
      for (Mapping& m : d.frame) {
        // No copy back as in Unmap, since the pages are erased next; the frame keeps its bytes.
        if (m.mapped && m.handle == r.dx) m.mapped = false;
      }
      d.handles.erase(r.dx);
      return;
    default:
      r.ah = 0x84;  // function not defined
  }
}

int PagesAllocated() { return static_cast<int>(AllocatedPages()); }

}  // namespace ems

namespace disk {
namespace {

constexpr uint8_t kDriveC = 2;
constexpr uint16_t kFirstHandle = 5;  // 0-4 are the standard devices

std::map<uint16_t, DosFile>& Files() {
  static std::map<uint16_t, DosFile> files;
  return files;
}

// The name without the current drive's prefix; nothing for another drive.
std::optional<std::string> OnCurrentDrive(std::string_view name) {
  if (name.size() >= 2 && name[1] == ':') {
    const char letter = static_cast<char>(name[0] & ~0x20);
    if (letter != 'A' + kDriveC) return std::nullopt;
    name.remove_prefix(2);
  }
  return std::string(name);
}

DosFile* Find(uint16_t handle) {
  auto it = Files().find(handle);
  return it == Files().end() ? nullptr : &it->second;
}

}  // namespace

uint8_t CurrentDrive() { return kDriveC; }

std::optional<uint64_t> FreeBytes(uint8_t drive) {
  // Drives count from 1 here, with 0 for the current one, while CurrentDrive counts from 0: C is 3
  // here and 2 there.
  if (drive != 0 && drive != kDriveC + 1) return std::nullopt;
  if (Machine().disk_free_bytes) return *Machine().disk_free_bytes;
  return FreeDiskSpace(".");
}

uint16_t Create(std::string_view name, uint8_t attributes, uint16_t* handle) {
  const std::optional<std::string> path = OnCurrentDrive(name);
  if (!path) return kInvalidDrive;
  DosFile file;
  if (const uint16_t error = file.Create(*path); error != dos::kOk) return error;
  if ((attributes & attr::kReadOnly) != 0) SetFileAttributes(*path, attr::kReadOnly);
  // Takes the lowest free number from 5 up: with 5 and 7 open the next file gets 6.
  uint16_t h = kFirstHandle;
  while (Files().contains(h)) ++h;
  Files().emplace(h, std::move(file));
  *handle = h;
  return dos::kOk;
}

uint16_t Close(uint16_t handle) {
  DosFile* file = Find(handle);
  if (file == nullptr) return dos::kInvalidHandle;
  const uint16_t error = file->Close();
  // The handle goes even if closing failed, so the error is told once and a second Close finds no
  // file.
  Files().erase(handle);
  return error;
}

uint16_t SeekFromStart(uint16_t handle, uint32_t position) {
  DosFile* file = Find(handle);
  if (file == nullptr) return dos::kInvalidHandle;
  if (FaultHits(FaultPoint::kDiskSeek)) return kSeekError;
  return file->Seek(position);
}

uint16_t Write(uint16_t handle, FarPtr buffer, uint16_t bytes, uint16_t* done) {
  *done = 0;
  DosFile* file = Find(handle);
  if (file == nullptr) return dos::kInvalidHandle;
  size_t written = 0;
  const uint16_t error = file->Write(MemoryAt(buffer, bytes).data(), bytes, &written);
  *done = static_cast<uint16_t>(written);
  return error;
}

uint16_t Read(uint16_t handle, FarPtr buffer, uint16_t bytes, uint16_t* done) {
  *done = 0;
  DosFile* file = Find(handle);
  if (file == nullptr) return dos::kInvalidHandle;
  if (FaultHits(FaultPoint::kDiskRead)) return kReadFault;
  // An injected short read still returns the file's own result, so a caller notices it by the
  // count: 512 wanted, 511 asked for. The test on bytes keeps 0 from wrapping to 65535.
  const uint16_t asked = FaultHits(FaultPoint::kDiskShortRead) && bytes > 0 ? bytes - 1 : bytes;
  size_t got = 0;
  const uint16_t error = file->Read(MemoryAt(buffer, asked).data(), asked, &got);
  *done = static_cast<uint16_t>(got);
  return error;
}

uint16_t SetAttributes(std::string_view name, uint8_t attributes) {
  const std::optional<std::string> path = OnCurrentDrive(name);
  if (!path) return kInvalidDrive;
  return SetFileAttributes(*path, attributes);
}

uint16_t Delete(std::string_view name) {
  const std::optional<std::string> path = OnCurrentDrive(name);
  if (!path) return kInvalidDrive;
  return EraseFile(*path);
}

}  // namespace disk
}  // namespace platform
