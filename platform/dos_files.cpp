#include "platform/dos_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <vector>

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

std::string ParentOf(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// What a lookup learnt about the last component of a name.
enum class Entry { kUnknown, kPresent, kAbsent };

struct Resolution {
  std::string path;
  Entry entry = Entry::kUnknown;  // per the directory's listing at the lookup
  bool directory_exists = false;  // the last component's directory was seen
  // A bare name, looked up in the current directory's listing: path is its
  // entry there (entry kPresent) or the name as given (kAbsent).
  bool in_current_directory = false;
};

// The entry of dir that names component, matched ignoring ASCII case:
// the one entry that matches, else the component as given. Two or more
// matches give 5. A directory that cannot be listed but can be searched
// (execute permission only) still finds the exact name. dir_stat is the
// directory's stat when the caller has just taken it, else null. Pre: now
// was read from ListingClockNow before that stat.
uint16_t LookUpComponent(const std::string& dir, const struct stat* dir_stat, const timespec& now,
                         std::string_view component, std::string* found, Resolution* resolution) {
  resolution->entry = Entry::kUnknown;
  resolution->directory_exists = false;
  NameMatch match;
  if (const int err = MatchInDirectory(dir, dir_stat, now, component, &match); err != 0) {
    found->assign(component);
    return DosErrorFromErrno(err, false);
  }
  *found = std::move(match.found);
  if (!match.listed) return dos::kOk;
  resolution->directory_exists = true;
  if (match.matches > 1) return dos::kAccessDenied;
  resolution->entry = match.matches == 1 ? Entry::kPresent : Entry::kAbsent;
  return dos::kOk;
}

// The DOS error for a resolved path that does not exist: 3 when its
// directory is missing too, else 2.
uint16_t MissingError(const std::string& path) {
  struct stat st;
  const std::string parent = ParentOf(path);
  if (::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return dos::kPathNotFound;
  return dos::kFileNotFound;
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

namespace {

// ResolveDosPath, with what the lookup of the last component found out.
uint16_t Resolve(std::string_view name, Resolution* resolution) {
  *resolution = Resolution{};
  // A name in the current directory, the common case: one lookup there.
  if (!name.empty() && name.find_first_of("/\\") == std::string_view::npos && name != "." &&
      name != "..") {
    const uint16_t error =
        LookUpComponent({}, nullptr, ListingClockNow(), name, &resolution->path, resolution);
    resolution->in_current_directory = resolution->directory_exists;
    return error;
  }
  std::string path(name);
  std::replace(path.begin(), path.end(), '\\', '/');
  *resolution = Resolution{};

  std::string result;
  if (!path.empty() && path[0] == '/') result = "/";
  std::vector<std::string_view> components;
  for (size_t pos = 0; pos < path.size();) {
    size_t slash = path.find('/', pos);
    if (slash == std::string::npos) slash = path.size();
    if (slash > pos) components.push_back(std::string_view(path).substr(pos, slash - pos));
    pos = slash + 1;
  }
  const auto special = [](std::string_view c) { return c == "." || c == ".."; };
  const timespec now = ListingClockNow();

  // A directory on the way that exists under the exact name is taken as it
  // is: a Linux path above the installation is no DOS name. When the whole
  // way exists as given, so does each directory on it: one stat answers for
  // all of them, and it is the stat the listing of the last one needs.
  struct stat way_stat;
  const struct stat* last_directory_stat = nullptr;
  size_t looked_up = 0;
  if (components.size() > 1) {
    std::string way = result;
    for (size_t i = 0; i + 1 < components.size(); ++i) way = JoinPath(way, components[i]);
    if (::stat(way.c_str(), &way_stat) == 0 && S_ISDIR(way_stat.st_mode)) {
      result = std::move(way);
      last_directory_stat = &way_stat;
      looked_up = components.size() - 1;
    }
  }
  for (size_t i = looked_up; i < components.size(); ++i) {
    const std::string_view component = components[i];
    const bool last = i + 1 == components.size();
    std::string found(component);
    struct stat st;
    const bool exact_directory =
        !last && ::stat(JoinPath(result.empty() ? "." : result, component).c_str(), &st) == 0 &&
        S_ISDIR(st.st_mode);
    if (!special(component) && !exact_directory) {
      const uint16_t error = LookUpComponent(result, last ? last_directory_stat : nullptr, now,
                                             component, &found, resolution);
      if (error != dos::kOk) return error;
    }
    result = JoinPath(result, found);
  }
  if (path.size() > 1 && path.back() == '/' && result.back() != '/') result += '/';
  if (!components.empty() && special(components.back())) {
    resolution->entry = Entry::kUnknown;
    resolution->directory_exists = false;
  }
  resolution->path = std::move(result);
  return dos::kOk;
}

// The DOS error for a resolved name that does not exist, taking what the
// lookup saw of its directory.
uint16_t MissingError(const Resolution& resolution) {
  return resolution.directory_exists ? dos::kFileNotFound : MissingError(resolution.path);
}

uint16_t LookUpError(int err, const Resolution& resolution, bool writing) {
  if (err == ENOENT) return MissingError(resolution);
  return DosErrorFromErrno(err, writing);
}

// Every change this layer makes to a directory's entries ends in this, so
// that the next lookup sees it even when the directory's stamp stays put.
void Changed() { ForgetDirectoryListings(); }

// What an own change did to the names of the current directory, as far as
// its lookups tell: known is false when they do not.
struct NameChange {
  bool known = true;
  std::string_view removed;
  std::string_view added;

  // The change removes (present) or makes (!present) the name r resolved.
  void Take(const Resolution& r, bool present, std::string_view* into) {
    if (!r.in_current_directory || r.entry != (present ? Entry::kPresent : Entry::kAbsent)) {
      known = false;
    } else {
      *into = r.path;
    }
  }
  NameChange& Removes(const Resolution& r) {
    Take(r, true, &removed);
    return *this;
  }
  NameChange& Adds(const Resolution& r) {
    Take(r, false, &added);
    return *this;
  }
  // A name in the current directory that the change keeps as it is.
  NameChange& Keeps(const Resolution& r) {
    if (!r.in_current_directory || r.entry != Entry::kPresent) known = false;
    return *this;
  }
};

// After an own change whose system call gave result: the trusted listing
// edited when the change succeeded and is known, else every listing
// dropped. errno is kept.
void ChangedNames(int result, const NameChange& change) {
  const int err = errno;
  if (result != 0 || !change.known || !EditTrustedListing(change.removed, change.added)) {
    Changed();
  }
  errno = err;
}

}  // namespace

uint16_t ResolveDosPath(std::string_view name, std::string* resolved) {
  Resolution resolution;
  if (const uint16_t error = Resolve(name, &resolution); error != dos::kOk) return error;
  *resolved = std::move(resolution.path);
  return dos::kOk;
}

namespace {
unsigned closed_at_start = 0;  // bit fd: descriptor fd was closed at start
}  // namespace

void MakeStandardDescriptorsValid() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    closed_at_start |= 1U << fd;
    // The lowest free descriptor is fd itself.
    const int null_fd = OpenRetrying("/dev/null", O_RDWR);
    if (null_fd != fd) {
      if (null_fd >= 0) ::close(null_fd);
      std::_Exit(dos::kTooManyOpenFiles);
    }
  }
}

bool StandardDescriptorWasClosed(int fd) {
  return fd >= 0 && fd <= 2 && (closed_at_start & (1U << fd)) != 0;
}

DosFile::DosFile(DosFile&& other) noexcept
    : fd_(other.fd_), position_(other.position_), name_(std::move(other.name_)) {
  other.fd_ = -1;
  other.name_.clear();
}

DosFile& DosFile::operator=(DosFile&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    position_ = other.position_;
    name_ = std::move(other.name_);
    other.fd_ = -1;
    other.name_.clear();
  }
  return *this;
}

DosFile::~DosFile() { Close(); }

void DosFile::Opened(int fd, std::string_view name) {
  fd_ = fd;
  position_ = 0;
  name_ = std::string(name);
}

uint16_t DosFile::Open(std::string_view name) { return Open(name, nullptr); }

uint16_t DosFile::Open(std::string_view name, uint32_t* size) {
  if (size != nullptr) *size = 0;
  if (IsOpen()) Close();
  Resolution r;
  if (const uint16_t error = Resolve(name, &r); error != dos::kOk) return error;
  // Not blocking, so that a pipe or a device under the name cannot hang the
  // open; it is refused below.
  const int fd = OpenRetrying(r.path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return LookUpError(errno, r, false);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return DosErrorFromErrno(err, false);
  }
  // O_NONBLOCK stays: Linux ignores it for regular files, and should a
  // file system heed it, the first read or write that would block clears
  // it (BlockOnce).
  if (!S_ISREG(st.st_mode) || IsReadOnlyFile(st)) {
    ::close(fd);
    return dos::kAccessDenied;
  }
  Opened(fd, name);
  if (size != nullptr) *size = ClampTo32(st.st_size);
  return dos::kOk;
}

uint16_t DosFile::Create(std::string_view name) {
  if (IsOpen()) Close();
  Resolution r;
  if (const uint16_t error = Resolve(name, &r); error != dos::kOk) return error;
  // Checked before opening: truncating a read-only file, or anything but a
  // regular file, must not happen.
  struct stat st;
  if (::lstat(r.path.c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || IsReadOnlyFile(st))) {
    return dos::kAccessDenied;
  }
  const int fd =
      OpenRetrying(r.path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  NameChange change;
  if (r.entry == Entry::kPresent) {
    change.Keeps(r);
  } else {
    change.Adds(r);
  }
  ChangedNames(fd < 0 ? -1 : 0, change);
  if (fd < 0) return errno == ELOOP ? dos::kAccessDenied : LookUpError(errno, r, true);
  Opened(fd, name);
  return dos::kOk;
}

uint16_t DosFile::CreateNew(std::string_view name) {
  if (IsOpen()) Close();
  Resolution r;
  if (const uint16_t error = Resolve(name, &r); error != dos::kOk) return error;
  const int fd =
      OpenRetrying(r.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  ChangedNames(fd < 0 ? -1 : 0, NameChange().Adds(r));
  if (fd < 0) return errno == EEXIST ? dos::kAccessDenied : LookUpError(errno, r, true);
  Opened(fd, name);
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
      if (errno == EINTR || BlockOnce(errno)) continue;
      return DosErrorFromErrno(errno, false);
    }
    if (n == 0) break;  // end of file: a short count
    *done += static_cast<size_t>(n);
    position_ += n;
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
      if (errno == EINTR || BlockOnce(errno)) continue;
      // A full disk is a short write under DOS, not an error.
      if (errno == ENOSPC || errno == EDQUOT) break;
      return DosErrorFromErrno(errno, true);
    }
    if (n == 0) break;
    *done += static_cast<size_t>(n);
    position_ += n;
  }
  return dos::kOk;
}

bool DosFile::BlockOnce(int err) {
  if (err != EAGAIN && err != EWOULDBLOCK) return false;
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags < 0 || (flags & O_NONBLOCK) == 0) return false;
  return ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

uint16_t DosFile::Seek(uint32_t position) {
  if (!IsOpen()) return dos::kFileNotOpen;
  const off_t at = ::lseek(fd_, static_cast<off_t>(position), SEEK_SET);
  if (at < 0) return DosErrorFromErrno(errno, false);
  position_ = at;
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
  *position = ClampTo32(position_);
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
  Resolution source;
  if (const uint16_t error = Resolve(from, &source); error != dos::kOk) return error;
  struct stat st;
  if (::lstat(source.path.c_str(), &st) != 0) return LookUpError(errno, source, true);

  // DOS never replaces a file on rename: any existing target, in whatever
  // letter case, refuses it. Checking first is enough for a single user.
  Resolution target;
  if (const uint16_t error = Resolve(to, &target); error != dos::kOk) return error;
  if (::lstat(target.path.c_str(), &st) == 0) return dos::kAccessDenied;
  if (errno != ENOENT) return DosErrorFromErrno(errno, true);
  if (MissingError(target) == dos::kPathNotFound) return dos::kPathNotFound;

  const int result = ::rename(source.path.c_str(), target.path.c_str());
  ChangedNames(result, NameChange().Removes(source).Adds(target));
  if (result != 0) return DosErrorFromErrno(errno, true);
  return dos::kOk;
}

uint16_t ReplaceFile(std::string_view from, std::string_view to) {
  Resolution source;
  Resolution target;
  if (const uint16_t error = Resolve(from, &source); error != dos::kOk) return error;
  if (const uint16_t error = Resolve(to, &target); error != dos::kOk) return error;
  struct stat source_st;
  if (::lstat(source.path.c_str(), &source_st) != 0) return LookUpError(errno, source, true);
  struct stat st;
  const bool target_there = ::lstat(target.path.c_str(), &st) == 0;
  if (target_there && (S_ISDIR(st.st_mode) || IsReadOnlyFile(st))) return dos::kAccessDenied;
  const int result = ::rename(source.path.c_str(), target.path.c_str());
  // Two names of one file: the rename leaves both, so the names are not
  // known.
  NameChange change;
  change.known = !(target_there && st.st_dev == source_st.st_dev && st.st_ino == source_st.st_ino);
  change.Removes(source);
  if (target_there) {
    change.Keeps(target);
  } else {
    change.Adds(target);
  }
  ChangedNames(result, change);
  if (result != 0) return LookUpError(errno, target, true);
  return dos::kOk;
}

uint16_t LinkFile(std::string_view existing, std::string_view new_name, bool* refused) {
  if (refused != nullptr) *refused = false;
  Resolution source;
  Resolution target;
  if (const uint16_t error = Resolve(existing, &source); error != dos::kOk) return error;
  if (const uint16_t error = Resolve(new_name, &target); error != dos::kOk) return error;
  const int result = ::link(source.path.c_str(), target.path.c_str());
  const int err = errno;
  ChangedNames(result, NameChange().Adds(target));
  if (result == 0) return dos::kOk;
  if (refused != nullptr) {
    // ENOTSUP is EOPNOTSUPP on Linux.
    *refused = err == EPERM || err == EXDEV || err == ENOTSUP || err == EMLINK;
  }
  return err == EEXIST ? dos::kAccessDenied : LookUpError(err, source, true);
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
  Resolution r;
  if (const uint16_t error = Resolve(name, &r); error != dos::kOk) return error;
  struct stat st;
  if (::lstat(r.path.c_str(), &st) != 0) return LookUpError(errno, r, true);
  if (S_ISDIR(st.st_mode) || IsReadOnlyFile(st)) return dos::kAccessDenied;
  const int result = ::unlink(r.path.c_str());
  ChangedNames(result, NameChange().Removes(r));
  if (result != 0) return DosErrorFromErrno(errno, true);
  return dos::kOk;
}

uint16_t SetFileAttributes(std::string_view name, uint8_t attributes) {
  Resolution r;
  if (const uint16_t error = Resolve(name, &r); error != dos::kOk) return error;
  struct stat st;
  if (::stat(r.path.c_str(), &st) != 0) return LookUpError(errno, r, true);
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
  if (::chmod(r.path.c_str(), mode) != 0) return DosErrorFromErrno(errno, true);
  return dos::kOk;
}

bool FileExists(std::string_view name) {
  Resolution r;
  if (Resolve(name, &r) != dos::kOk || r.entry == Entry::kAbsent) return false;
  struct stat st;
  return ::stat(r.path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

uint16_t QueryFileKind(std::string_view name, FileKind* kind) {
  *kind = FileKind::kMissing;
  Resolution r;
  if (const uint16_t error = Resolve(name, &r); error != dos::kOk) return error;
  if (r.entry == Entry::kAbsent) return dos::kOk;
  struct stat st;
  if (::lstat(r.path.c_str(), &st) != 0) {
    if (errno == ENOENT) return dos::kOk;
    return LookUpError(errno, r, false);
  }
  *kind = S_ISREG(st.st_mode)   ? FileKind::kRegular
          : S_ISLNK(st.st_mode) ? FileKind::kLink
                                : FileKind::kOther;
  return dos::kOk;
}

uint16_t QueryFileKinds(std::span<const std::string_view> names, std::span<FileKind> kinds) {
  std::fill(kinds.begin(), kinds.end(), FileKind::kMissing);
  const SharedListingCheck check;
  for (size_t i = 0; i < names.size(); ++i) {
    if (const uint16_t error = QueryFileKind(names[i], &kinds[i]); error != dos::kOk) return error;
  }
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
