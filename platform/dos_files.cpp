#include "platform/dos_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>

namespace platform {
namespace {

constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

std::string JoinPath(const std::string& dir, std::string_view name) {
  std::string path = dir;
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

// The entry of dir that names component: the exact name when it exists,
// else the first case-insensitive match in byte order, else the component
// as given.
std::string LookUpComponent(const std::string& dir, std::string_view component) {
  const std::string exact = JoinPath(dir.empty() ? "." : dir, component);
  struct stat st;
  if (::lstat(exact.c_str(), &st) == 0) return std::string(component);

  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return std::string(component);
  std::optional<std::string> best;
  while (const dirent* entry = ::readdir(d)) {
    std::string_view name = entry->d_name;
    if (EqualsIgnoringAsciiCase(name, component) && (!best || name < *best)) {
      best = std::string(name);
    }
  }
  ::closedir(d);
  return best ? *best : std::string(component);
}

std::string ParentOf(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The DOS error for a resolved path that does not exist: 3 when its
// directory is missing too, else 2.
uint16_t MissingError(const std::string& path) {
  struct stat st;
  const std::string parent = ParentOf(path);
  if (::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return dos::kPathNotFound;
  return dos::kFileNotFound;
}

uint16_t LookUpError(int err, const std::string& path, bool writing) {
  if (err == ENOENT) return MissingError(path);
  return DosErrorFromErrno(err, writing);
}

// A regular file counts as read-only when it has no write bit at all, also
// for a user (root) whom the permissions would not stop.
bool IsReadOnlyFile(const struct stat& st) {
  return S_ISREG(st.st_mode) && (st.st_mode & kWriteBits) == 0;
}

int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

uint32_t ClampTo32(off_t value) {
  if (value < 0) return 0;
  if (static_cast<uint64_t>(value) > std::numeric_limits<uint32_t>::max()) {
    return std::numeric_limits<uint32_t>::max();
  }
  return static_cast<uint32_t>(value);
}

}  // namespace

uint16_t DosErrorFromErrno(int err, bool writing) {
  switch (err) {
    case 0:
      return dos::kOk;
    case ENOENT:
      return dos::kFileNotFound;
    case ENOTDIR:
      return dos::kPathNotFound;
    case EMFILE:
    case ENFILE:
      return dos::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
      return dos::kAccessDenied;
    case EBADF:
      return dos::kInvalidHandle;
    default:
      return writing ? dos::kDiskWriteError : dos::kDiskReadError;
  }
}

std::string ResolveDosPath(std::string_view name) {
  std::string path(name);
  std::replace(path.begin(), path.end(), '\\', '/');

  std::string result;
  size_t pos = 0;
  if (!path.empty() && path[0] == '/') {
    result = "/";
    pos = 1;
  }
  while (pos < path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string::npos) slash = path.size();
    const std::string_view component = std::string_view(path).substr(pos, slash - pos);
    if (!component.empty()) {
      const std::string found = (component == "." || component == "..")
                                    ? std::string(component)
                                    : LookUpComponent(result, component);
      result = JoinPath(result, found);
    }
    pos = slash + 1;
  }
  if (path.size() > 1 && path.back() == '/' && result.back() != '/') result += '/';
  return result;
}

DosFile::DosFile(DosFile&& other) noexcept : fd_(other.fd_), name_(std::move(other.name_)) {
  other.fd_ = -1;
  other.name_.clear();
}

DosFile& DosFile::operator=(DosFile&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    name_ = std::move(other.name_);
    other.fd_ = -1;
    other.name_.clear();
  }
  return *this;
}

DosFile::~DosFile() { Close(); }

uint16_t DosFile::Open(std::string_view name) {
  if (IsOpen()) Close();
  const std::string path = ResolveDosPath(name);
  const int fd = OpenRetrying(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return LookUpError(errno, path, false);
  struct stat st;
  if (::fstat(fd, &st) == 0 && IsReadOnlyFile(st)) {
    ::close(fd);
    return dos::kAccessDenied;
  }
  fd_ = fd;
  name_ = std::string(name);
  return dos::kOk;
}

uint16_t DosFile::Create(std::string_view name) {
  if (IsOpen()) Close();
  const std::string path = ResolveDosPath(name);
  // Checked before opening: truncating a read-only file must not happen.
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && IsReadOnlyFile(st)) return dos::kAccessDenied;
  const int fd = OpenRetrying(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return LookUpError(errno, path, true);
  fd_ = fd;
  name_ = std::string(name);
  return dos::kOk;
}

uint16_t DosFile::Close() {
  if (!IsOpen()) return dos::kFileNotOpen;
  const int result = ::close(fd_);
  const int err = errno;
  fd_ = -1;
  // EINTR from close leaves the descriptor closed on Linux.
  if (result != 0 && err != EINTR) return DosErrorFromErrno(err, true);
  return dos::kOk;
}

uint16_t DosFile::Read(void* buffer, size_t bytes, size_t* done) {
  size_t unused;
  if (done == nullptr) done = &unused;
  *done = 0;
  if (!IsOpen()) return dos::kFileNotOpen;
  auto* out = static_cast<uint8_t*>(buffer);
  while (*done < bytes) {
    const ssize_t n = ::read(fd_, out + *done, bytes - *done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return DosErrorFromErrno(errno, false);
    }
    if (n == 0) break;  // end of file: a short count
    *done += static_cast<size_t>(n);
  }
  return dos::kOk;
}

uint16_t DosFile::Write(const void* buffer, size_t bytes, size_t* done) {
  size_t unused;
  if (done == nullptr) done = &unused;
  *done = 0;
  if (!IsOpen()) return dos::kFileNotOpen;
  const auto* in = static_cast<const uint8_t*>(buffer);
  while (*done < bytes) {
    const ssize_t n = ::write(fd_, in + *done, bytes - *done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A full disk is a short write under DOS, not an error.
      if (errno == ENOSPC || errno == EDQUOT) break;
      return DosErrorFromErrno(errno, true);
    }
    if (n == 0) break;
    *done += static_cast<size_t>(n);
  }
  return dos::kOk;
}

uint16_t DosFile::Seek(uint32_t position) {
  if (!IsOpen()) return dos::kFileNotOpen;
  if (::lseek(fd_, static_cast<off_t>(position), SEEK_SET) < 0) {
    return DosErrorFromErrno(errno, false);
  }
  return dos::kOk;
}

uint32_t DosFile::Position() const {
  if (!IsOpen()) return 0;
  return ClampTo32(::lseek(fd_, 0, SEEK_CUR));
}

uint32_t DosFile::Size() const {
  if (!IsOpen()) return 0;
  struct stat st;
  if (::fstat(fd_, &st) != 0) return 0;
  return ClampTo32(st.st_size);
}

uint16_t RenameFile(std::string_view from, std::string_view to) {
  const std::string source = ResolveDosPath(from);
  struct stat st;
  if (::lstat(source.c_str(), &st) != 0) return LookUpError(errno, source, true);

  // DOS never replaces a file on rename: any existing target, in whatever
  // letter case, refuses it. Checking first is enough for a single user.
  const std::string target = ResolveDosPath(to);
  if (::lstat(target.c_str(), &st) == 0) return dos::kAccessDenied;
  if (errno != ENOENT) return DosErrorFromErrno(errno, true);
  if (MissingError(target) == dos::kPathNotFound) return dos::kPathNotFound;

  if (::rename(source.c_str(), target.c_str()) != 0) return DosErrorFromErrno(errno, true);
  return dos::kOk;
}

uint16_t EraseFile(std::string_view name) {
  const std::string path = ResolveDosPath(name);
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return LookUpError(errno, path, true);
  if (S_ISDIR(st.st_mode) || IsReadOnlyFile(st)) return dos::kAccessDenied;
  if (::unlink(path.c_str()) != 0) return DosErrorFromErrno(errno, true);
  return dos::kOk;
}

uint16_t SetFileAttributes(std::string_view name, uint8_t attributes) {
  const std::string path = ResolveDosPath(name);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return LookUpError(errno, path, true);
  // Only the read-only bit has a counterpart: the write permissions of a
  // file. Hidden, system and archive have none (a leading dot is the only
  // hidden mark), and a directory keeps its permissions.
  if (!S_ISREG(st.st_mode)) return dos::kOk;
  mode_t mode = st.st_mode & 07777;
  if (attributes & attr::kReadOnly) {
    mode &= ~kWriteBits;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode |= kWriteBits & ~mask;
  }
  if (::chmod(path.c_str(), mode) != 0) return DosErrorFromErrno(errno, true);
  return dos::kOk;
}

bool FileExists(std::string_view name) {
  const std::string path = ResolveDosPath(name);
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

uint64_t FreeDiskSpace(std::string_view path) {
  std::string resolved = ResolveDosPath(path);
  if (resolved.empty()) resolved = ".";
  struct statvfs vfs;
  if (::statvfs(resolved.c_str(), &vfs) != 0) return 0;
  return static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

}  // namespace platform
