/*
 * Emulates three places to move memory to: extended memory blocks, expanded memory pages and DOS
 * files. The xms and ems parts each keep their state in one function-local object, take a register
 * structure that they change in place, and copy bytes between that state and the emulated address
 * space. The disk part maps small handle numbers to Linux descriptors and keeps each file's offset
 * itself. Machine() supplies presence and sizes, and FaultHits can make chosen calls fail. A
 * handle has to be obtained from an allocating or creating call before the others accept it.
 */
#include "platform/swap_media.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "platform/dos_files.h"
#include "platform/machine.h"

namespace platform {
namespace xms {
namespace {

constexpr FarPtr kEntry{0xC800, 0x0010};
constexpr uint8_t kFunctionQueryFree = 0x08, kFunctionAllocate = 0x09, kFunctionFree = 0x0A,
                  kFunctionMove = 0x0B;

// Handles start at 1 because a move reads handle 0 as conventional memory.
struct Driver {
  std::map<uint16_t, std::vector<uint8_t>> blocks;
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

// The min keeps the unsigned subtraction from wrapping when the machine's size is below what is
// already allocated: 64 KB in total with 100 KB allocated gives 0.
uint32_t FreeKb() {
  const uint32_t total = Machine().xms_present ? Machine().xms_free_kb : 0;
  return total - std::min(total, AllocatedKb());
}

// Only BL takes the error and BH is kept: BX 1234h with error A7h becomes 12A7h.
void Fail(Registers& r, uint8_t error) {
  r.ax = 0;
  r.bx = static_cast<uint16_t>((r.bx & 0xFF00) | error);
}

// The bytes a move reaches on one side: conventional memory for handle 0,
// else the block; empty when out of range.
std::span<uint8_t> MoveSide(uint16_t handle, uint32_t offset, uint32_t length) {
  if (handle == 0) {
    // For conventional memory the 32-bit offset is a far pointer, segment in the high half:
    // 12340010h means 1234h:0010h.
    const uint32_t linear =
        Linear(FarPtr{static_cast<uint16_t>(offset >> 16), static_cast<uint16_t>(offset & 0xFFFF)});
    if (linear + length > kAddressSpaceBytes) return {};
    return MemoryAt(linear, length);
  }
  auto it = D().blocks.find(handle);
  // The offset is checked first, so the subtraction cannot wrap. In a 1024-byte block, offset 1000
  // leaves room for 24 bytes.
  if (it == D().blocks.end() || offset > it->second.size() || length > it->second.size() - offset) {
    return {};
  }
  return std::span<uint8_t>(it->second).subspan(offset, length);
}

// Reads the 16-byte move structure (length at 0, source at 4 and 6, destination at 10 and 12) and
// checks both sides completely before copying, so a refused move changes no memory.
void Move(Registers& r) {
  const uint32_t s = Linear(r.ds_si);
  const uint32_t length = PeekDword(s);
  const uint16_t source_handle = PeekWord(s + 4);
  const uint32_t source_offset = PeekDword(s + 6);
  const uint16_t dest_handle = PeekWord(s + 10);
  const uint32_t dest_offset = PeekDword(s + 12);
  if (FaultHits(FaultPoint::kXmsMove) || length % 2 != 0) return Fail(r, kInvalidLength);
  // MoveSide returns the same empty span for an unknown handle and a bad range, so handles are
  // tested beforehand to get their own error codes.
  if (source_handle != 0 && !D().blocks.contains(source_handle))
    return Fail(r, kInvalidSourceHandle);
  if (dest_handle != 0 && !D().blocks.contains(dest_handle)) return Fail(r, kInvalidDestHandle);
  const std::span<uint8_t> from = MoveSide(source_handle, source_offset, length);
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
  // With another entry point or no driver the registers stay untouched, so the caller sees its own
  // AX again.
  if (entry != kEntry || !Machine().xms_present) return;
  switch (r.ax >> 8) {
    case kFunctionQueryFree: {
      // The registers hold 16 bits, so 70000 KB free is reported as 65535. Blocks are separate
      // vectors and cannot fragment, which is why the largest block and the total are the same
      // number.
      const uint16_t free_kb = static_cast<uint16_t>(std::min<uint32_t>(FreeKb(), 0xFFFF));
      r.ax = free_kb;
      r.dx = free_kb;
      r.bx = static_cast<uint16_t>(r.bx & 0xFF00) | (free_kb == 0 ? kAllMemoryAllocated : 0);
      return;
    }
    case kFunctionAllocate: {
      // A request for 0 KB passes this test even when nothing is free and gets a handle to an
      // empty block.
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

// Tells whose bytes a frame page holds. While mapped is true the frame has the current contents,
// and the stored logical page is out of date until Unmap copies them back.
struct Mapping {
  uint16_t handle = 0;
  uint16_t logical = 0;
  bool mapped = false;
};

struct Driver {
  // From handle to its logical pages, each a vector of kPageBytes bytes.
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

// Physical pages lie one after another from the frame segment: page 2 starts 32768 bytes in.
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
  // The function number is saved before AH is cleared, because AH is also the status: a case that
  // sets no error returns 0, success.
  const uint8_t function = r.ah;
  r.ah = 0;
  switch (function) {
    case 0x41:
      r.bx = Machine().ems_frame_segment;
      return;
    case 0x43: {
      const uint32_t total = Machine().ems_present ? Machine().ems_free_pages : 0;
      if (r.bx == 0) {
        r.ah = kZeroPages;
      } else if (r.bx > total) {
        // Asking for more than the machine has differs from asking for more than is left. With 100
        // pages, 90 of them allocated, a request for 101 gives 87h and one for 20 gives 88h.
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
        // The old contents must be written back before the new page is read. If the same logical
        // page is mapped again into the same physical page, copying first would overwrite the
        // program's latest bytes with the stored, older ones.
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
      // The mappings are dropped without copying back, since the pages they belong to are erased
      // next. The bytes in the frame itself stay as they are.
      for (Mapping& m : d.frame) {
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

// Counted from A = 0. FreeBytes counts from A = 1, with 0 for the current drive, hence its kDriveC
// + 1, which is 3.
constexpr uint8_t kDriveC = 2;
constexpr uint16_t kFirstHandle = 5;  // 0-4 are the standard devices
constexpr int kCreateTries = 4;

// A file of this process: its descriptor and offset, and for a named one
// the name and the file it stood for when created (so that only that file
// is ever deleted under the name).
struct OwnFile {
  int fd = -1;
  int64_t position = 0;
  std::string path;  // empty: a file without a name
  dev_t device = 0;
  ino_t inode = 0;
};

std::map<uint16_t, OwnFile>& Files() {
  static std::map<uint16_t, OwnFile> files;
  return files;
}

// The name without the current drive's prefix; nothing for another drive.
std::optional<std::string> OnCurrentDrive(std::string_view name) {
  if (name.size() >= 2 && name[1] == ':') {
    // Clearing bit 5 turns a lower-case letter into upper case: 'c' (63h) becomes 'C' (43h), so
    // "c:swap.tmp" and "C:swap.tmp" both give "swap.tmp".
    const char letter = static_cast<char>(name[0] & ~0x20);
    if (letter != 'A' + kDriveC) return std::nullopt;
    name.remove_prefix(2);
  }
  return std::string(name);
}

// The pointer stays valid while other handles are added or closed, as map nodes do not move;
// erasing this handle ends it.
OwnFile* Find(uint16_t handle) {
  auto it = Files().find(handle);
  return it == Files().end() ? nullptr : &it->second;
}

// Takes the lowest free number from 5 up, so closed handles are reused: with 5, 6 and 7 open,
// closing 6 makes 6 the next one.
uint16_t Register(OwnFile file) {
  uint16_t h = kFirstHandle;
  while (Files().contains(h)) ++h;
  Files().emplace(h, std::move(file));
  return h;
}

// Compares device and inode, because the same name can come to stand for a new file. lstat keeps a
// symbolic link put in its place from passing as the file it points to.
bool StillNamed(const OwnFile& f) {
  struct stat st {};
  return ::lstat(f.path.c_str(), &st) == 0 && st.st_dev == f.device && st.st_ino == f.inode;
}

// Opens (creating when missing) the regular file at path for reading and
// writing, never through a symbolic link. *created tells whether this
// call made it.
int OpenOrCreate(const std::string& path, bool* created, uint16_t* error) {
  *created = false;
  // O_EXCL makes this open succeed only if the file is new, which is how created is known. O_TRUNC
  // is left out of both opens because no lock is held yet and another process may be using the
  // contents.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd >= 0) {
    *created = true;
  } else if (errno == EEXIST) {
    // O_NONBLOCK keeps the open from waiting on a device under that name; the check for a regular
    // file below then refuses it.
    fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  }
  // O_NOFOLLOW makes the open of a symbolic link fail with ELOOP, which becomes access denied.
  if (fd < 0) {
    *error = errno == ELOOP ? dos::kAccessDenied : DosErrorFromErrno(errno, true);
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    *error = dos::kAccessDenied;
    return -1;
  }
  return fd;
}

// An exclusive lock of the open file description: it goes with the
// descriptor (and the process), never with another open of the file.
bool LockWhole(int fd) {
  // The zeroed start and length cover the file from its first byte to its end, however far it
  // grows. F_OFD_SETLK also needs l_pid to be 0, and it returns at once instead of waiting for the
  // holder.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// One try at the named file: 0 and the file, kSharingViolation, another
// DOS error, or kTryAgain when the name changed under the lock.
constexpr uint16_t kTryAgain = 0xFFFF;
// The order matters: open, note the file's identity, lock it, check that the name still leads to
// it, and only then truncate. *out is written on success only, and each failure after the open
// closes the descriptor.
uint16_t TryCreate(const std::string& path, OwnFile* out) {
  bool created = false;
  uint16_t error = 0;
  const int fd = OpenOrCreate(path, &created, &error);
  if (fd < 0) return error;
  OwnFile f{fd, 0, path, 0, 0};
  struct stat st {};
  ::fstat(fd, &st);
  f.device = st.st_dev;
  f.inode = st.st_ino;
  if (!LockWhole(fd)) {
    // Held by another process, or a file system without locks: a file
    // made here for nothing goes again.
    const bool held = errno == EAGAIN || errno == EACCES;
    // Even a file created here may be locked by another process that opened it before the lock was
    // tried; it is in use then and stays.
    if (created && !held && StillNamed(f)) ::unlink(path.c_str());
    ::close(fd);
    return kSharingViolation;
  }
  if (!StillNamed(f)) {  // deleted or replaced before the lock: not the name's file
    ::close(fd);
    return kTryAgain;
  }
  // Old contents go only now that the lock is held and the name confirmed, so a file held by
  // another process keeps its data.
  if (!created && ::ftruncate(fd, 0) != 0) {
    error = DosErrorFromErrno(errno, true);
    ::close(fd);
    return error;
  }
  *out = std::move(f);
  return dos::kOk;
}

}  // namespace

uint8_t CurrentDrive() { return kDriveC; }

std::optional<uint64_t> FreeBytes(uint8_t drive) {
  if (drive != 0 && drive != kDriveC + 1) return std::nullopt;
  if (Machine().disk_free_bytes) return *Machine().disk_free_bytes;
  return FreeDiskSpace(".");
}

uint16_t Create(std::string_view name, uint8_t attributes, uint16_t* handle) {
  const std::optional<std::string> dos_path = OnCurrentDrive(name);
  if (!dos_path) return kInvalidDrive;
  std::string path;
  if (const uint16_t error = ResolveDosPath(*dos_path, &path); error != dos::kOk) return error;
  OwnFile file;
  uint16_t error = kTryAgain;
  // error starts as kTryAgain so that the first try runs. A name that changes under all four tries
  // is reported as a sharing violation, and kTryAgain never reaches the caller.
  for (int i = 0; i < kCreateTries && error == kTryAgain; ++i) error = TryCreate(path, &file);
  if (error == kTryAgain) error = kSharingViolation;
  if (error != dos::kOk) return error;
  ForgetDirectoryListings();
  // Linux checks permissions when a file is opened, so the descriptor already held can still write
  // after the file is made read-only.
  if ((attributes & attr::kReadOnly) != 0) SetFileAttributes(*dos_path, attr::kReadOnly);
  *handle = Register(std::move(file));
  return dos::kOk;
}

uint16_t CreateUnnamed(std::string_view name, uint16_t* handle) {
  const std::optional<std::string> dos_path = OnCurrentDrive(name);
  if (!dos_path) return kInvalidDrive;
  const size_t slash = dos_path->find_last_of("/\\");
  const std::string dir = slash == std::string::npos ? "." : dos_path->substr(0, slash + 1);
  // O_TMPFILE takes a directory and creates a file with no entry in it, so no name has to be
  // locked or compared. The empty path stored below is what makes CloseAndDelete skip the
  // deletion.
  const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return DosErrorFromErrno(errno, true);
  *handle = Register(OwnFile{fd, 0, "", 0, 0});
  return dos::kOk;
}

uint16_t Close(uint16_t handle) {
  OwnFile* file = Find(handle);
  if (file == nullptr) return dos::kInvalidHandle;
  const int closed = ::close(file->fd);
  // The handle goes even when close reports an error: Linux has released the descriptor by then,
  // and closing the number again could hit another file.
  Files().erase(handle);
  return closed == 0 ? dos::kOk : DosErrorFromErrno(errno, true);
}

uint16_t CloseAndDelete(uint16_t handle) {
  OwnFile* file = Find(handle);
  if (file == nullptr) return dos::kInvalidHandle;
  uint16_t error = dos::kOk;
  // Under the lock, and only while the name is still this file's.
  if (!file->path.empty() && StillNamed(*file)) {
    if (::unlink(file->path.c_str()) != 0) error = DosErrorFromErrno(errno, true);
    ForgetDirectoryListings();
  }
  const uint16_t closed = Close(handle);
  // The file is closed whether or not the deletion worked, and a deletion error takes precedence
  // over one from closing.
  return error != dos::kOk ? error : closed;
}

uint16_t SeekFromStart(uint16_t handle, uint32_t position) {
  OwnFile* file = Find(handle);
  if (file == nullptr) return dos::kInvalidHandle;
  if (FaultHits(FaultPoint::kDiskSeek)) return kSeekError;
  // Only the stored offset changes, and no limit is checked: a position past the end is accepted,
  // and a read there returns 0 bytes.
  file->position = position;
  return dos::kOk;
}

uint16_t Write(uint16_t handle, FarPtr buffer, uint16_t bytes, uint16_t* done) {
  *done = 0;
  OwnFile* file = Find(handle);
  if (file == nullptr) return dos::kInvalidHandle;
  const std::span<uint8_t> from = MemoryAt(buffer, bytes);
  size_t written = 0;
  // pwrite may take only part of the data, so the loop continues behind what was written. If the
  // disk fills after 600 of 1000 bytes, the result is kOk with *done 600; on other errors *done
  // stays 0 and the position does not move.
  while (written < from.size()) {
    const ssize_t n = ::pwrite(file->fd, from.data() + written, from.size() - written,
                               file->position + static_cast<int64_t>(written));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != ENOSPC) return DosErrorFromErrno(errno, true);
    if (n <= 0) break;  // a full disk: fewer bytes written
    written += static_cast<size_t>(n);
  }
  file->position += static_cast<int64_t>(written);
  *done = static_cast<uint16_t>(written);
  return dos::kOk;
}

uint16_t Read(uint16_t handle, FarPtr buffer, uint16_t bytes, uint16_t* done) {
  *done = 0;
  OwnFile* file = Find(handle);
  if (file == nullptr) return dos::kInvalidHandle;
  if (FaultHits(FaultPoint::kDiskRead)) return kReadFault;
  // The injected fault asks for one byte less, 511 instead of 512, and a request for 0 bytes stays
  // 0 so the count cannot wrap.
  const uint16_t asked = FaultHits(FaultPoint::kDiskShortRead) && bytes > 0 ? bytes - 1 : bytes;
  const std::span<uint8_t> to = MemoryAt(buffer, asked);
  size_t got = 0;
  while (got < to.size()) {
    const ssize_t n = ::pread(file->fd, to.data() + got, to.size() - got,
                              file->position + static_cast<int64_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return DosErrorFromErrno(errno, false);
    // The end of the file is no error: the caller sees it as *done smaller than the count it asked
    // for.
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  file->position += static_cast<int64_t>(got);
  *done = static_cast<uint16_t>(got);
  return dos::kOk;
}

uint16_t SetAttributes(std::string_view name, uint8_t attributes) {
  const std::optional<std::string> path = OnCurrentDrive(name);
  if (!path) return kInvalidDrive;
  return SetFileAttributes(*path, attributes);
}

}  // namespace disk
}  // namespace platform
