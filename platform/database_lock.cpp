#include "platform/database_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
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

struct flock WholeFile(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  return lock;
}

// One attempt: 0, kLockViolation when another holder conflicts, or the error.
uint16_t TryLock(int fd, short type) {
  struct flock lock = WholeFile(type);
  if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return dos::kOk;
  if (errno == EAGAIN || errno == EACCES) return dos::kLockViolation;
  return errno == EBADF ? dos::kAccessDenied : DosErrorFromErrno(errno, true);
}

void Unlock(int fd) {
  struct flock lock = WholeFile(F_UNLCK);
  ::fcntl(fd, F_OFD_SETLK, &lock);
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
  Publish(mode == LockMode::kExclusive);
  return dos::kOk;
}

uint16_t DatabaseLock::ChangeMode(LockMode mode, std::chrono::milliseconds wait) {
  if (!held_) return dos::kFileNotOpen;
  if (mode == mode_) return dos::kOk;
  holder_pid_ = 0;
  if (mode == LockMode::kShared) {
    Publish(false);
    if (const uint16_t error = TryLock(fd_, F_RDLCK); error != dos::kOk) {
      Release();
      return error;
    }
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
  Publish(true);
  return dos::kOk;
}

void DatabaseLock::Release() {
  if (fd_ < 0) return;
  if (held_ && mode_ == LockMode::kExclusive) Publish(false);
  // Closing the last descriptor of the open file description drops its lock.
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
  struct flock holder = WholeFile(type);
  if (::fcntl(fd_, F_OFD_GETLK, &holder) == 0 && holder.l_type == F_WRLCK) {
    holder_pid_ = ReadHolderPid();
  }
  return dos::kLockViolation;
}

// Writes this process's id into the lock file while it holds the lock
// exclusively, and empties the file otherwise. Best effort: the id only
// helps a message, so a full disk is no failure here.
void DatabaseLock::Publish(bool exclusive) {
  if (::ftruncate(fd_, 0) != 0 || !exclusive) return;
  char text[24];
  const auto end = std::to_chars(text, text + sizeof text - 1, ::getpid()).ptr;
  *end = '\n';
  const ssize_t written = ::pwrite(fd_, text, static_cast<size_t>(end + 1 - text), 0);
  static_cast<void>(written);
}

int DatabaseLock::ReadHolderPid() const {
  char text[24];
  const ssize_t got = ::pread(fd_, text, sizeof text, 0);
  if (got <= 0) return 0;
  int pid = 0;
  const auto [end, error] = std::from_chars(text, text + got, pid);
  if (error != std::errc() || end == text || end == text + got || *end != '\n') return 0;
  if (pid <= 0 || pid == ::getpid()) return 0;
  if (::kill(pid, 0) != 0 && errno != EPERM) return 0;
  return pid;
}

}  // namespace platform
