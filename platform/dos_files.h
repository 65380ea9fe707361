#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// The listings its lookups keep: ForgetDirectoryListings, SharedListingCheck.
#include "platform/listing_cache.h"

namespace platform {

// DOS error numbers as the suite reports them (IOResult, "Runtime error N").
namespace dos {
inline constexpr uint16_t kOk = 0;
inline constexpr uint16_t kFileNotFound = 2;
inline constexpr uint16_t kPathNotFound = 3;
inline constexpr uint16_t kTooManyOpenFiles = 4;
inline constexpr uint16_t kAccessDenied = 5;
inline constexpr uint16_t kInvalidHandle = 6;
inline constexpr uint16_t kNoMoreFiles = 18;
inline constexpr uint16_t kDiskReadError = 100;
inline constexpr uint16_t kDiskWriteError = 101;
inline constexpr uint16_t kFileNotOpen = 103;
}  // namespace dos

// DOS file attribute bits.
namespace attr {
inline constexpr uint8_t kReadOnly = 0x01, kHidden = 0x02, kSystem = 0x04, kVolume = 0x08,
                         kDirectory = 0x10, kArchive = 0x20;
}

// Maps a POSIX errno to the DOS error number the suite reports.
uint16_t DosErrorFromErrno(int err, bool writing);

// Whether two names are one DOS name: equal but for the case of ASCII letters.
bool SameDosName(std::string_view a, std::string_view b);

// Resolves a DOS-style name (relative to the current directory, or absolute)
// to the path on disk: each component is matched case-insensitively (ASCII)
// in its directory, so an existing entry of another case is used and no twin
// is made. A component that matches two or more entries (MUSER.IDX beside
// muser.idx) is one DOS name held by two files: that gives 5, and every
// operation on the name fails with it; a directory on the way given by its
// exact name is taken as it is. A last component that does not exist
// is kept as given, so that creating it makes the file under that name.
// Backslashes count as slashes. Errors: 5 as said, or the error of reading
// a directory.
// Lookups keep the listings of the last few directories they read and
// check them with one stat of the directory (listing_cache.h); every change
// this layer makes edits or drops them.
uint16_t ResolveDosPath(std::string_view name, std::string* path);

// Makes descriptors 0, 1 and 2 valid before any file is opened: a closed one
// gets the null device, so that no file opened later takes its number and
// receives the console's lines. Ends the process (code 4) when that cannot
// be done.
void MakeStandardDescriptorsValid();
// Whether MakeStandardDescriptorsValid found descriptor fd (0-2) closed: a
// program's output to a closed standard output is lost, not written.
bool StandardDescriptorWasClosed(int fd);

// A DOS file handle. Every open asks for read and write access, so a
// read-only file (one without write permission bits, whoever runs) cannot
// be opened; only regular files are opened (a link to one is followed, a
// directory, device or pipe gives 5). Creating never follows a symbolic link
// (a link under the name gives 5). Results are DOS error numbers (0 = ok);
// calls on a closed handle give 103. A write to a full disk is no error: it
// reports fewer bytes written.
class DosFile {
 public:
  DosFile() = default;
  DosFile(const DosFile&) = delete;
  DosFile& operator=(const DosFile&) = delete;
  DosFile(DosFile&& other) noexcept;
  DosFile& operator=(DosFile&& other) noexcept;
  ~DosFile();

  uint16_t Open(std::string_view name);  // existing file
  // The same, also giving the file's size as the open found it (so that a
  // caller reading it whole needs no Size()); 0 when the open fails.
  uint16_t Open(std::string_view name, uint32_t* size);
  uint16_t Create(std::string_view name);  // create, or truncate an existing one
  // Creates a file that does not exist yet under any letter case: an
  // existing file, link or directory of the name gives 5.
  uint16_t CreateNew(std::string_view name);
  // Creates a program's temporary file: a regular file left under the name
  // by an earlier run is removed first; anything else there (a link, a
  // directory) gives 5.
  uint16_t CreateTemporary(std::string_view name);
  uint16_t Close();
  bool IsOpen() const { return fd_ >= 0; }

  // Block read and write; *done receives the bytes transferred.
  uint16_t Read(void* buffer, size_t bytes, size_t* done);
  uint16_t Write(const void* buffer, size_t bytes, size_t* done);
  // Writes the file's data through to the disk.
  uint16_t Commit();
  // Commit, then Close whatever Commit gave; the first error, 0 when both
  // held. The handle is closed afterwards either way.
  uint16_t CommitAndClose();
  uint16_t Seek(uint32_t position);
  // Queries that report their failure.
  uint16_t QueryPosition(uint32_t* position) const;
  uint16_t QuerySize(uint32_t* size) const;
  uint16_t QueryEof(bool* eof) const;
  // The same, for callers that do not test the result themselves: a failure
  // ends the program with the run-time's I/O error report.
  uint32_t Position() const;
  uint32_t Size() const;
  bool Eof() const;
  // The name the file was opened by, as given.
  const std::string& Name() const { return name_; }

 private:
  void Opened(int fd, std::string_view name);
  // For a read or write that failed with err: when that was a file left
  // not blocking would have blocked, makes it blocking (true: try again).
  bool BlockOnce(int err);

  int fd_ = -1;
  int64_t position_ = 0;  // the descriptor's offset, kept by every read, write and seek
  std::string name_;
};

// Renames a file or directory. As in DOS an existing target, in any letter
// case, is never replaced: that gives 5.
uint16_t RenameFile(std::string_view from, std::string_view to);
// Renames a file over an existing one in a single step (a link under the
// target's name is replaced, its target untouched). For putting a finished
// temporary in place.
uint16_t ReplaceFile(std::string_view from, std::string_view to);
// Gives an existing file a second name in its directory (a hard link; a
// symbolic link gets a second name of its own). When the file system
// refuses hard links (EPERM, EXDEV, ENOTSUP, EMLINK: a FAT stick, some
// network shares), *refused is set when given, so that the caller can take
// another way; other errors (EIO, a full disk) leave it false.
uint16_t LinkFile(std::string_view existing, std::string_view new_name, bool* refused = nullptr);
// Writes the directory holding name through to the disk, so that renames in
// it last.
uint16_t CommitDirectory(std::string_view name);
// Deletes a file; a directory or a read-only file gives 5.
uint16_t EraseFile(std::string_view name);
// Only kReadOnly has an effect: it clears the file's write permissions, its
// absence restores them (as the umask allows). The other bits are ignored.
uint16_t SetFileAttributes(std::string_view name, uint8_t attributes);
// Whether the name resolves to an existing file that is not a directory.
bool FileExists(std::string_view name);

// What a name stands for on disk, a symbolic link not followed.
enum class FileKind { kMissing, kRegular, kLink, kOther };
uint16_t QueryFileKind(std::string_view name, FileKind* kind);
// QueryFileKind for several names (kinds[i] for names[i]), the names of one
// directory answered by one check of its listing. The first error stops it;
// the kinds not reached are kMissing. Pre: kinds.size() == names.size().
uint16_t QueryFileKinds(std::span<const std::string_view> names, std::span<FileKind> kinds);
// Whether two names are one file (hard links of one another, or one name).
bool SameFile(std::string_view a, std::string_view b);

// A name for a program's own file beside name: name with its extension's
// first character replaced by mark ("MUSER.KDX" and '$' give "MUSER.$DX");
// a name without an extension gets "." and mark.
std::string MarkedName(std::string_view name, char mark);

// Free bytes on the file system holding the current directory (or path).
uint64_t FreeDiskSpace(std::string_view path = ".");

}  // namespace platform
