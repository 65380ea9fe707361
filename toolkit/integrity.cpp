#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "toolkit/frame.h"
#include "toolkit/integrity_stamp.h"
#include "toolkit/windows.h"

namespace toolkit {
namespace {

// The record the build's stamper fills in. It stays in every program that
// checks itself (used, and kept by the link's dropping of unused sections),
// in a read-only loaded section of its own.
[[gnu::used, gnu::retain,
  gnu::section(".qbstamp")]] alignas(8) const uint8_t kStampRecord[kStampSize] = {
    kStampMagic[0], kStampMagic[1], kStampMagic[2], kStampMagic[3],
    kStampMagic[4], kStampMagic[5], kStampMagic[6], kStampMagic[7]};

}  // namespace

bool ExecutableIntact(const std::string& path) {
  // Mapped, not read: only the pages of the loaded segments and the section
  // table are touched, whatever else the file holds.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  void* map = MAP_FAILED;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    map = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  }
  close(fd);
  if (map == MAP_FAILED) return false;
  const bool intact =
      StampValid({static_cast<const uint8_t*>(map), static_cast<size_t>(st.st_size)});
  munmap(map, static_cast<size_t>(st.st_size));
  return intact;
}

void VerifyIntegrity() {
  // The running image is read through /proc so that the file checked is the
  // one executing, however it was started.
  if (ExecutableIntact("/proc/self/exe")) return;
  FailureBox("WARNING: this program file has been altered", "or damaged. It will not run.",
             "Please install a fresh copy.", "Press any key to continue");
  Halt(kAlteredProgramExitCode);
}

}  // namespace toolkit
