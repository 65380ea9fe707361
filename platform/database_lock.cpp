#include "platform/database_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/dos_files.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kOpenFlags = O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Opens the lock file at path, creating it when missing. *unlockable is set
// when a shared lock need not be held: the file is missing and its
// directory cannot take it.
uint16_t OpenLockFile(const std::string& path, LockMode mode, int* fd, bool* unlockable) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    *fd = ::open(path.c_str(), O_RDWR | kOpenFlags);
    if (*fd < 0 && errno == EACCES && mode == LockMode::kShared) {
      *fd = ::open(path.c_str(), O_RDONLY | kOpenFlags);
    }
    if (*fd >= 0 || errno != ENOENT) break;
    *fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | kOpenFlags, 0666);
    if (*fd >= 0) {
      ForgetDirectoryListings();
      break;
    }
    if ((errno == EACCES || errno == EROFS) && mode == LockMode::kShared) {
      *unlockable = true;
      return dos::kOk;
    }
    if (errno != EEXIST) break;  // made by another process meanwhile: open it
  }
  if (*fd < 0) return errno == ELOOP ? dos::kAccessDenied : DosErrorFromErrno(errno, true);
  struct stat st {};
  if (::fstat(*fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(*fd);
    *fd = -1;
    return dos::kAccessDenied;
  }
  return dos::kOk;
}

// The lock is an open file description lock on byte 0 of the file. Byte 1
// carries a classic (process) record lock of the same type as a name tag:
// the system tells the owner of a classic lock, never of the other kind.
constexpr off_t kLockByte = 0;
constexpr off_t kTagByte = 1;

struct flock ByteLock(short type, off_t byte) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  return lock;
}

// One attempt: 0, kLockViolation when another holder conflicts, or the error.
uint16_t TryLock(int fd, short type) {
  struct flock lock = ByteLock(type, kLockByte);
  if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return dos::kOk;
  if (errno == EAGAIN || errno == EACCES) return dos::kLockViolation;
  return errno == EBADF ? dos::kAccessDenied : DosErrorFromErrno(errno, true);
}

void Unlock(int fd) {
  struct flock lock = ByteLock(F_UNLCK, kLockByte);
  ::fcntl(fd, F_OFD_SETLK, &lock);
}

// Puts this process's name tag of the given type on the file (F_UNLCK takes
// it off). Best effort: the tag only helps a message. A writer's tag that
// a reader's tag keeps off stays a reader's.
void Tag(int fd, short type) {
  struct flock tag = ByteLock(type, kTagByte);
  if (::fcntl(fd, F_SETLK, &tag) != 0 && type == F_WRLCK) {
    tag = ByteLock(F_RDLCK, kTagByte);
    ::fcntl(fd, F_SETLK, &tag);
  }
}

// The process whose tag conflicts with one of the given type; 0 when none
// does (or the system cannot tell).
int TaggedHolder(int fd, short type) {
  struct flock tag = ByteLock(type, kTagByte);
  if (::fcntl(fd, F_GETLK, &tag) != 0 || tag.l_type == F_UNLCK) return 0;
  return tag.l_pid > 0 ? tag.l_pid : 0;
}

void SleepFor(std::chrono::microseconds pause) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(pause);
  struct timespec ts {};
  ts.tv_sec = static_cast<time_t>(seconds.count());
  ts.tv_nsec = static_cast<long>((pause - seconds).count() * 1000);
  ::nanosleep(&ts, nullptr);
}

}  // namespace

DatabaseLock::DatabaseLock(DatabaseLock&& other) noexcept { *this = std::move(other); }

DatabaseLock& DatabaseLock::operator=(DatabaseLock&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = std::exchange(other.fd_, -1);
    held_ = std::exchange(other.held_, false);
    mode_ = other.mode_;
    holder_pid_ = other.holder_pid_;
    base_name_ = std::move(other.base_name_);
  }
  return *this;
}

DatabaseLock::~DatabaseLock() { Release(); }

std::string DatabaseLock::LockFileName(std::string_view base_name) {
  const size_t slash = base_name.find_last_of("/\\");
  const size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  std::string_view name = base_name.substr(start);
  while (!name.empty() && name.back() == '.') name.remove_suffix(1);
  std::string lock_name(base_name.substr(0, start));
  lock_name += '.';
  for (const char c : name) lock_name += UpperAscii(c);
  lock_name += ".lock";
  return lock_name;
}

uint16_t DatabaseLock::Take(std::string_view base_name, LockMode mode,
                            std::chrono::milliseconds wait) {
  Release();
  base_name_ = std::string(base_name);
  holder_pid_ = 0;
  std::string path;
  if (const uint16_t error = ResolveDosPath(LockFileName(base_name), &path); error != dos::kOk) {
    return error;
  }
  bool unlockable = false;
  if (const uint16_t error = OpenLockFile(path, mode, &fd_, &unlockable); error != dos::kOk) {
    return error;
  }
  if (unlockable) return dos::kOk;
  const uint16_t error = Wait(mode == LockMode::kShared ? F_RDLCK : F_WRLCK, wait);
  if (error != dos::kOk) {
    ::close(std::exchange(fd_, -1));
    return error;
  }
  held_ = true;
  mode_ = mode;
  Tag(fd_, mode == LockMode::kShared ? F_RDLCK : F_WRLCK);
  return dos::kOk;
}

uint16_t DatabaseLock::ChangeMode(LockMode mode, std::chrono::milliseconds wait) {
  if (!held_) return dos::kFileNotOpen;
  if (mode == mode_) return dos::kOk;
  holder_pid_ = 0;
  if (mode == LockMode::kShared) {
    if (const uint16_t error = TryLock(fd_, F_RDLCK); error != dos::kOk) {
      Release();
      return error;
    }
    Tag(fd_, F_RDLCK);
    mode_ = mode;
    return dos::kOk;
  }
  // A conversion that waited while another reader waits for the same would
  // hold both off until their time ran out: give the shared lock up first.
  uint16_t error = TryLock(fd_, F_WRLCK);
  if (error == dos::kLockViolation) {
    Unlock(fd_);
    error = Wait(F_WRLCK, wait);
  }
  if (error != dos::kOk) {
    held_ = false;
    ::close(std::exchange(fd_, -1));
    return error;
  }
  mode_ = mode;
  Tag(fd_, F_WRLCK);
  return dos::kOk;
}

void DatabaseLock::Release() {
  if (fd_ < 0) return;
  // Closing the last descriptor of the open file description drops its
  // lock, and closing any of the process's descriptors of the file its tag.
  ::close(std::exchange(fd_, -1));
  held_ = false;
}

// Polls for the lock until the wait runs out, the pauses growing from 1 ms
// to 20 ms.
uint16_t DatabaseLock::Wait(short type, std::chrono::milliseconds wait) {
  const auto deadline = Clock::now() + wait;
  std::chrono::microseconds pause{1000};
  for (;;) {
    const uint16_t error = TryLock(fd_, type);
    if (error != dos::kLockViolation) return error;
    const auto now = Clock::now();
    if (now >= deadline) break;
    SleepFor(
        std::min(pause, std::chrono::duration_cast<std::chrono::microseconds>(deadline - now)));
    pause = std::min(pause * 2, std::chrono::microseconds{20000});
  }
  holder_pid_ = TaggedHolder(fd_, type);
  return dos::kLockViolation;
}

}  // namespace platform
