#include "platform/dos_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include "platform/process.h"

namespace platform {
namespace {

constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string JoinPath(const std::string& dir, std::string_view name) {
  std::string path = dir;
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

// The entry of dir that names component, matched ignoring ASCII case:
// the one entry that matches, else the component as given. Two or more
// matches give 5. A directory that cannot be listed but can be searched
// (execute permission only) still finds the exact name.
uint16_t LookUpComponent(const std::string& dir, std::string_view component, std::string* found) {
  const std::string listed = dir.empty() ? "." : dir;
  *found = std::string(component);
  DIR* d = ::opendir(listed.c_str());
  if (d == nullptr) {
    if (errno == ENOENT || errno == ENOTDIR || errno == EACCES) return dos::kOk;
    return DosErrorFromErrno(errno, false);
  }
  int matches = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(d);
    if (entry == nullptr) break;
    std::string_view name = entry->d_name;
    if (SameDosName(name, component)) {
      ++matches;
      *found = std::string(name);
    }
  }
  const int err = errno;
  ::closedir(d);
  if (err != 0) return DosErrorFromErrno(err, false);
  if (matches > 1) return dos::kAccessDenied;
  return dos::kOk;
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

bool SameDosName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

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

uint16_t ResolveDosPath(std::string_view name, std::string* resolved) {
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
      std::string found(component);
      // A directory on the way that exists under the exact name is taken as
      // it is: a Linux path above the installation is no DOS name.
      const bool last = path.find_first_not_of('/', slash) == std::string::npos;
      struct stat st;
      const bool exact_directory =
          !last && ::stat(JoinPath(result.empty() ? "." : result, component).c_str(), &st) == 0 &&
          S_ISDIR(st.st_mode);
      if (component != "." && component != ".." && !exact_directory) {
        const uint16_t error = LookUpComponent(result, component, &found);
        if (error != dos::kOk) return error;
      }
      result = JoinPath(result, found);
    }
    pos = slash + 1;
  }
  if (path.size() > 1 && path.back() == '/' && result.back() != '/') result += '/';
  *resolved = std::move(result);
  return dos::kOk;
}

void MakeStandardDescriptorsValid() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is fd itself.
    const int null_fd = OpenRetrying("/dev/null", O_RDWR);
    if (null_fd != fd) {
      if (null_fd >= 0) ::close(null_fd);
      std::_Exit(dos::kTooManyOpenFiles);
    }
  }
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
  std::string path;
  if (const uint16_t error = ResolveDosPath(name, &path); error != dos::kOk) return error;
  // Not blocking, so that a pipe or a device under the name cannot hang the
  // open; it is refused below.
  const int fd = OpenRetrying(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return LookUpError(errno, path, false);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return DosErrorFromErrno(err, false);
  }
  if (!S_ISREG(st.st_mode) || IsReadOnlyFile(st) ||
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return dos::kAccessDenied;
  }
  fd_ = fd;
  name_ = std::string(name);
  return dos::kOk;
}

uint16_t DosFile::Create(std::string_view name) {
  if (IsOpen()) Close();
  std::string path;
  if (const uint16_t error = ResolveDosPath(name, &path); error != dos::kOk) return error;
  // Checked before opening: truncating a read-only file, or anything but a
  // regular file, must not happen.
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || IsReadOnlyFile(st))) {
    return dos::kAccessDenied;
  }
  const int fd =
      OpenRetrying(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return errno == ELOOP ? dos::kAccessDenied : LookUpError(errno, path, true);
  fd_ = fd;
  name_ = std::string(name);
  return dos::kOk;
}

uint16_t DosFile::CreateNew(std::string_view name) {
  if (IsOpen()) Close();
  std::string path;
  if (const uint16_t error = ResolveDosPath(name, &path); error != dos::kOk) return error;
  const int fd =
      OpenRetrying(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return errno == EEXIST ? dos::kAccessDenied : LookUpError(errno, path, true);
  fd_ = fd;
  name_ = std::string(name);
  return dos::kOk;
}

uint16_t DosFile::CreateTemporary(std::string_view name) {
  FileKind kind = FileKind::kMissing;
  if (const uint16_t error = QueryFileKind(name, &kind); error != dos::kOk) return error;
  if (kind != FileKind::kMissing && kind != FileKind::kRegular) return dos::kAccessDenied;
  if (kind == FileKind::kRegular) {
    if (const uint16_t error = EraseFile(name); error != dos::kOk) return error;
  }
  return CreateNew(name);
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

uint16_t DosFile::Commit() {
  if (!IsOpen()) return dos::kFileNotOpen;
  if (::fsync(fd_) != 0) return DosErrorFromErrno(errno, true);
  return dos::kOk;
}

uint16_t DosFile::CommitAndClose() {
  const uint16_t committed = Commit();
  const uint16_t closed = Close();
  return committed != dos::kOk ? committed : closed;
}

uint16_t DosFile::QueryPosition(uint32_t* position) const {
  *position = 0;
  if (!IsOpen()) return dos::kFileNotOpen;
  const off_t at = ::lseek(fd_, 0, SEEK_CUR);
  if (at < 0) return DosErrorFromErrno(errno, false);
  *position = ClampTo32(at);
  return dos::kOk;
}

uint16_t DosFile::QuerySize(uint32_t* size) const {
  *size = 0;
  if (!IsOpen()) return dos::kFileNotOpen;
  struct stat st;
  if (::fstat(fd_, &st) != 0) return DosErrorFromErrno(errno, false);
  *size = ClampTo32(st.st_size);
  return dos::kOk;
}

uint16_t DosFile::QueryEof(bool* eof) const {
  *eof = true;
  uint32_t position = 0;
  uint32_t size = 0;
  if (const uint16_t error = QueryPosition(&position); error != dos::kOk) return error;
  if (const uint16_t error = QuerySize(&size); error != dos::kOk) return error;
  *eof = position >= size;
  return dos::kOk;
}

uint32_t DosFile::Position() const {
  uint32_t position = 0;
  CheckIo(QueryPosition(&position));
  return position;
}

uint32_t DosFile::Size() const {
  uint32_t size = 0;
  CheckIo(QuerySize(&size));
  return size;
}

bool DosFile::Eof() const {
  bool eof = true;
  CheckIo(QueryEof(&eof));
  return eof;
}

uint16_t RenameFile(std::string_view from, std::string_view to) {
  std::string source;
  if (const uint16_t error = ResolveDosPath(from, &source); error != dos::kOk) return error;
  struct stat st;
  if (::lstat(source.c_str(), &st) != 0) return LookUpError(errno, source, true);

  // DOS never replaces a file on rename: any existing target, in whatever
  // letter case, refuses it. Checking first is enough for a single user.
  std::string target;
  if (const uint16_t error = ResolveDosPath(to, &target); error != dos::kOk) return error;
  if (::lstat(target.c_str(), &st) == 0) return dos::kAccessDenied;
  if (errno != ENOENT) return DosErrorFromErrno(errno, true);
  if (MissingError(target) == dos::kPathNotFound) return dos::kPathNotFound;

  if (::rename(source.c_str(), target.c_str()) != 0) return DosErrorFromErrno(errno, true);
  return dos::kOk;
}

uint16_t ReplaceFile(std::string_view from, std::string_view to) {
  std::string source;
  std::string target;
  if (const uint16_t error = ResolveDosPath(from, &source); error != dos::kOk) return error;
  if (const uint16_t error = ResolveDosPath(to, &target); error != dos::kOk) return error;
  struct stat st;
  if (::lstat(source.c_str(), &st) != 0) return LookUpError(errno, source, true);
  if (::lstat(target.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || IsReadOnlyFile(st))) {
    return dos::kAccessDenied;
  }
  if (::rename(source.c_str(), target.c_str()) != 0) return LookUpError(errno, target, true);
  return dos::kOk;
}

uint16_t LinkFile(std::string_view existing, std::string_view new_name) {
  std::string source;
  std::string target;
  if (const uint16_t error = ResolveDosPath(existing, &source); error != dos::kOk) return error;
  if (const uint16_t error = ResolveDosPath(new_name, &target); error != dos::kOk) return error;
  if (::link(source.c_str(), target.c_str()) != 0) {
    return errno == EEXIST ? dos::kAccessDenied : LookUpError(errno, source, true);
  }
  return dos::kOk;
}

uint16_t CommitDirectory(std::string_view name) {
  std::string path;
  if (const uint16_t error = ResolveDosPath(name, &path); error != dos::kOk) return error;
  const int fd = OpenRetrying(ParentOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return DosErrorFromErrno(errno, true);
  const int result = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  // A file system that cannot write a directory through has nothing to do.
  if (result != 0 && err != EINVAL) return DosErrorFromErrno(err, true);
  return dos::kOk;
}

uint16_t EraseFile(std::string_view name) {
  std::string path;
  if (const uint16_t error = ResolveDosPath(name, &path); error != dos::kOk) return error;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return LookUpError(errno, path, true);
  if (S_ISDIR(st.st_mode) || IsReadOnlyFile(st)) return dos::kAccessDenied;
  if (::unlink(path.c_str()) != 0) return DosErrorFromErrno(errno, true);
  return dos::kOk;
}

uint16_t SetFileAttributes(std::string_view name, uint8_t attributes) {
  std::string path;
  if (const uint16_t error = ResolveDosPath(name, &path); error != dos::kOk) return error;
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
  std::string path;
  if (ResolveDosPath(name, &path) != dos::kOk) return false;
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

uint16_t QueryFileKind(std::string_view name, FileKind* kind) {
  *kind = FileKind::kMissing;
  std::string path;
  if (const uint16_t error = ResolveDosPath(name, &path); error != dos::kOk) return error;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return dos::kOk;
    return LookUpError(errno, path, false);
  }
  *kind = S_ISREG(st.st_mode)   ? FileKind::kRegular
          : S_ISLNK(st.st_mode) ? FileKind::kLink
                                : FileKind::kOther;
  return dos::kOk;
}

bool SameFile(std::string_view a, std::string_view b) {
  std::string path_a;
  std::string path_b;
  if (ResolveDosPath(a, &path_a) != dos::kOk || ResolveDosPath(b, &path_b) != dos::kOk) {
    return false;
  }
  struct stat sa;
  struct stat sb;
  return ::lstat(path_a.c_str(), &sa) == 0 && ::lstat(path_b.c_str(), &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string MarkedName(std::string_view name, char mark) {
  const size_t slash = name.find_last_of("\\/");
  const size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  std::string out(name);
  const size_t dot = out.find('.', start);
  if (dot == std::string::npos) return out + '.' + mark;
  if (dot + 1 == out.size()) return out + mark;
  out[dot + 1] = mark;
  return out;
}

uint64_t FreeDiskSpace(std::string_view path) {
  std::string resolved;
  if (ResolveDosPath(path, &resolved) != dos::kOk) return 0;
  if (resolved.empty()) resolved = ".";
  struct statvfs vfs;
  if (::statvfs(resolved.c_str(), &vfs) != 0) return 0;
  return static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

}  // namespace platform
