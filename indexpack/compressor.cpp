#include "indexpack/compressor.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "indexpack/codec.h"
#include "indexpack/decompressor.h"
#include "indexpack/index_record.h"
#include "platform/console.h"
#include "platform/database_lock.h"
#include "platform/dos_files.h"
#include "platform/process.h"
#include "toolkit/database_use.h"
#include "toolkit/frame.h"
#include "toolkit/text.h"
#include "toolkit/windows.h"

namespace indexpack {
namespace {

using platform::ConsoleWrite;
using platform::ConsoleWriteLn;
using platform::DosFile;

constexpr uint8_t kOrdinaryFiles = platform::attr::kArchive;
constexpr size_t kMaxNameLength = 8;
constexpr size_t kMaxEntryName = 12;
// The compressed-file guess reads the first record's name field, then the
// 32-bit value at offset 51.
constexpr size_t kProbeNameBytes = 51;
constexpr size_t kProbeWordBytes = 4;
// The cleaning pass moves whole records, this many at a time.
constexpr size_t kRecordsPerBlock = kBlockSize / indexrec::kIndexRecordSize;

// The decompressor refuses files of 65,521 bytes or more, so no larger
// compressed file is written.
constexpr size_t kMaxCompressedFile = kMaxCompressedFileSize - 1;

constexpr uint8_t kBackupFailed = 6;
constexpr uint8_t kFileFailed = 8;

[[noreturn]] void Fail(std::string_view line, uint8_t code) {
  ConsoleWriteLn(line);
  toolkit::ExitWithCode(code);
}

// Reads exactly n bytes; an error or a short read is a runtime error.
void ReadExactly(DosFile& file, uint8_t* buffer, size_t n) {
  size_t got = 0;
  platform::CheckIo(file.Read(buffer, n, &got));
  if (got < n) platform::RuntimeError(platform::dos::kDiskReadError);
}

// The encoder's input: a file read to its end, counting the bytes. A read
// error is a runtime error.
class FileSource final : public ByteSource {
 public:
  explicit FileSource(DosFile& file) : file_(file) {}
  size_t ReadBlock(uint8_t* buf, size_t n) override {
    size_t got = 0;
    platform::CheckIo(file_.Read(buf, n, &got));
    total_ += got;
    return got;
  }
  uint64_t total() const { return total_; }

 private:
  DosFile& file_;
  uint64_t total_ = 0;
};

// Writes to a file in blocks of kBlockSize, at most `limit` bytes in all.
// Remembers the first failed or short write (a full disk) and writes
// nothing after it; more bytes than the limit are refused the same way.
class FileSink final : public ByteSink {
 public:
  explicit FileSink(DosFile& file, size_t limit = SIZE_MAX) : file_(file), room_(limit) {}

  void WriteBlock(const uint8_t* data, size_t n) override {
    if (n > room_) {
      over_limit_ = true;
      return;
    }
    room_ -= n;
    while (n > 0 && !failed()) {
      const size_t take = std::min(n, buffer_.size() - used_);
      std::memcpy(buffer_.data() + used_, data, take);
      used_ += take;
      data += take;
      n -= take;
      if (used_ == buffer_.size()) Send();
    }
  }
  // Writes what is buffered. True when every byte taken reached the file.
  bool Flush() {
    if (used_ > 0 && !failed()) Send();
    return !failed();
  }
  bool failed() const { return write_failed_ || over_limit_; }
  bool over_limit() const { return over_limit_; }

 private:
  void Send() {
    size_t done = 0;
    const uint16_t error = file_.Write(buffer_.data(), used_, &done);
    if (error != platform::dos::kOk || done < used_) write_failed_ = true;
    used_ = 0;
  }

  DosFile& file_;
  size_t room_;
  std::array<uint8_t, kBlockSize> buffer_{};
  size_t used_ = 0;
  bool write_failed_ = false;
  bool over_limit_ = false;
};

// The names of one file. N and B as the messages show them; the file
// operations use the index's name as it is on disk, so that rewriting
// "muser" keeps the file's own letter case.
struct IndexNames {
  std::string entry;      // the entry's name
  std::string index;      // N: directory + entry name
  std::string base;       // B: N without ".IDX"
  std::string disk;       // N as named on disk (also B + ".IDX")
  std::string backup;     // B + ".BAK", in the disk name's case
  std::string temporary;  // where the new file is written until it is whole
};

IndexNames NamesFor(const platform::SearchRec& entry, std::string_view directory) {
  IndexNames names;
  names.entry = entry.name;
  names.index = std::string(directory) + entry.name;
  names.base = names.index.substr(0, names.index.size() >= 4 ? names.index.size() - 4 : 0);
  // An ambiguous name keeps the name as given: opening it fails then.
  if (platform::ResolveDosPath(names.index, &names.disk) != platform::dos::kOk) {
    names.disk = names.index;
  }
  names.backup = names.disk.substr(0, names.disk.size() >= 4 ? names.disk.size() - 4 : 0) + ".BAK";
  names.temporary = IndexTemporaryName(names.disk);
  return names;
}

void ShowBanner() {
  ConsoleWriteLn();
  ConsoleWriteLn("QUOMBA - Index file compressor.");
  ConsoleWriteLn(toolkit::kMakersNotice);
  ConsoleWrite("\n");
  ConsoleWriteLn("Syntax :    QUOMBA  [Database file]");
  ConsoleWrite("\n");
  ConsoleWriteLn("Example:    QUOMBA");
  ConsoleWriteLn("Example:    QUOMBA  MUSER");
  ConsoleWrite("\n\n");
  ConsoleWriteLn();
}

// Closes the file and moves the index to its backup name, replacing an old
// backup. Ends the program with code 6 when that cannot be done.
void MakeBackup(DosFile& file, const IndexNames& names) {
  platform::CheckIo(file.Close());
  if (platform::RenameFile(names.disk, names.backup) == platform::dos::kOk) return;
  if (DeleteFileNamed(names.backup) != platform::dos::kOk ||
      platform::RenameFile(names.disk, names.backup) != platform::dos::kOk) {
    Fail("Unable to rename file " + names.base + ".IDX to " + names.base + ".BAK", kBackupFailed);
  }
}

// After a failed pass: the partial new file goes and the backup gets the
// index name back.
void RestoreBackup(DosFile& backup, DosFile& partial, const IndexNames& names) {
  partial.Close();  // the file is deleted; a close error changes nothing
  platform::CheckIo(backup.Close());
  platform::CheckIo(DeleteFileNamed(names.temporary));
  platform::CheckIo(platform::RenameFile(names.backup, names.disk));
}

[[noreturn]] void RestoreBackupAndFail(DosFile& backup, DosFile& partial, const IndexNames& names,
                                       std::string_view line1, std::string_view line2) {
  RestoreBackup(backup, partial, names);
  ConsoleWriteLn(line1);
  ConsoleWriteLn(line2);
  toolkit::ExitWithCode(kFileFailed);
}

// Opens the backup and creates the new file (under its temporary name),
// with the messages and codes of those two steps.
void OpenPass(DosFile& backup, DosFile& output, const IndexNames& names) {
  if (backup.Open(names.backup) != platform::dos::kOk) {
    Fail("Error opening renamed input file " + names.index, kFileFailed);
  }
  if (output.CreateTemporary(names.temporary) != platform::dos::kOk) {
    Fail("Unable to open file: " + names.base + ".IDX", kFileFailed);
  }
}

// Writes the new file through to the disk and closes it; false when that
// fails, which counts as a failed write.
bool FinishOutput(DosFile& output) { return output.CommitAndClose() == platform::dos::kOk; }

// The new file is whole on disk: it takes the index name, the directory is
// written through, and only then the backup goes. False, with the new file
// back under its temporary name where that could be done, when the rename
// or the directory's commit failed: the pass has failed then.
bool EndPass(DosFile& backup, const IndexNames& names) {
  if (platform::RenameFile(names.temporary, names.disk) != platform::dos::kOk) return false;
  if (platform::CommitDirectory(names.disk) != platform::dos::kOk) {
    platform::RenameFile(names.disk, names.temporary);
    return false;
  }
  platform::CheckIo(backup.Close());
  platform::CheckIo(DeleteFileNamed(names.backup));
  return true;
}

// The index changed between the length check and a pass's reading (another
// program wrote it): the pass's input goes back under the index name.
[[noreturn]] void RestoreChangedFile(DosFile& backup, DosFile& partial, const IndexNames& names) {
  RestoreBackup(backup, partial, names);
  ConsoleWriteLn("Not Compressing " + names.index);
  ConsoleWriteLn("  The file changed while QUOMBA read it; it has been restored.");
  toolkit::ExitWithCode(kFileFailed);
}

// Copies the backup's records into output with the bytes after each name
// set to 0, counting the bytes read into *read. Returns false when a write
// failed; a read failure ends the program with code 8.
bool CleanRecords(DosFile& backup, DosFile& output, const IndexNames& names, uint64_t* read) {
  FileSink sink(output);
  std::array<uint8_t, kRecordsPerBlock * indexrec::kIndexRecordSize> block{};
  while (!backup.Eof() && !sink.failed()) {
    size_t got = 0;
    const uint16_t error = backup.Read(block.data(), block.size(), &got);
    const size_t whole = error == platform::dos::kOk ? got / indexrec::kIndexRecordSize : 0;
    *read += got;
    for (size_t i = 0; i < whole; ++i) {
      uint8_t* at = block.data() + i * indexrec::kIndexRecordSize;
      indexrec::IndexRecord record = indexrec::IndexRecord::Load(at);
      record.CleanTopicName();
      record.Store(at);
    }
    sink.WriteBlock(block.data(), whole * indexrec::kIndexRecordSize);
    if (error != platform::dos::kOk || got == 0 || got % indexrec::kIndexRecordSize != 0) {
      Fail("Error reading file: " + names.base + ".IDX", kFileFailed);
    }
  }
  return sink.Flush();
}

// Steps 2-3: whether the open file is to be compressed, with *length the
// length checked. True leaves it open; false (skipped, or not confirmed)
// closes it.
bool ShouldCompress(DosFile& file, const IndexNames& names, CompressMode mode, uint32_t* length) {
  *length = file.Size();
  const uint32_t length_checked = *length;
  const auto skip = [&](std::string_view reason) {
    ConsoleWriteLn("Not Compressing " + names.index);
    ConsoleWriteLn(reason);
    platform::CheckIo(file.Close());
    return false;
  };
  if (!indexrec::IsPlainIndexLength(length_checked)) {
    return skip("  File is incompatible, or already compressed.");
  }
  if (length_checked == 0) return skip("  File is empty.");
  if (length_checked > indexrec::kMaxPlainIndexSize) {
    skip("  File is too large to compress (over 65535 bytes).");
    if (mode == CompressMode::kOneFile) toolkit::ExitWithCode(kFileFailed);
    return false;
  }

  std::array<uint8_t, kProbeNameBytes + kProbeWordBytes> probe{};
  ReadExactly(file, probe.data(), kProbeNameBytes);
  ReadExactly(file, probe.data() + kProbeNameBytes, kProbeWordBytes);
  const uint32_t word = static_cast<uint32_t>(probe[51]) | static_cast<uint32_t>(probe[52]) << 8 |
                        static_cast<uint32_t>(probe[53]) << 16 |
                        static_cast<uint32_t>(probe[54]) << 24;
  const bool looks_compressed = probe[0] == kCompressedFormat && word != 0;
  if (!looks_compressed) return true;

  if (mode == CompressMode::kOneFile) {
    const uint8_t key =
        toolkit::MessageBox("WARNING: " + names.entry + " may already be compressed.",
                            "Should QUOMBA attempt to compress it anyway?", "", "(Y/N)");
    if (toolkit::UpCaseChar(static_cast<char>(key)) == 'Y') return true;
  } else {
    ConsoleWriteLn("QOUMBA thinks the file " + names.index + " is already compressed,");
    ConsoleWriteLn("but is not sure. It has not been compressed. To compress the");
    ConsoleWriteLn("file, specify it as the only command line parameter to QUOMBA.");
  }
  platform::CheckIo(file.Close());
  return false;
}

// The start of a pass: the index opened again, the pass's line, the index
// moved to its backup name, the backup opened and the new file created.
void BeginPass(DosFile& file, DosFile& backup, DosFile& output, const IndexNames& names,
               std::string_view line) {
  if (file.Open(names.disk) != platform::dos::kOk) {
    Fail("Error opening input file " + names.index, kFileFailed);
  }
  ConsoleWriteLn(std::string(line) + names.entry);
  MakeBackup(file, names);
  OpenPass(backup, output, names);
}

// Pass 1: the records cleaned into a new file, which takes the index name.
// Every byte read is counted: an index that is not the length checked any
// more is not rewritten.
void CleanPass(DosFile& file, const IndexNames& names, uint32_t length) {
  DosFile backup;
  DosFile output;
  BeginPass(file, backup, output, names, "Cleaning indexfile: ");
  uint64_t read = 0;
  const bool written = CleanRecords(backup, output, names, &read);
  // A failed write stops the reading early.
  if (written && read != length) RestoreChangedFile(backup, output, names);
  if (!written || !FinishOutput(output) || !EndPass(backup, names)) {
    RestoreBackupAndFail(backup, output, names, "Error writing file: " + names.base + ".IDX",
                         "  The index file has been restored.");
  }
}

// Pass 2: the cleaned file compressed. The header gives the length checked,
// and the pass reads exactly that many bytes or fails. When the compressed
// file would be too large, the cleaned file stays (and the one-file mode
// ends with code 8).
void CompressPass(DosFile& file, const IndexNames& names, uint32_t length, CompressMode mode) {
  DosFile backup;
  DosFile output;
  BeginPass(file, backup, output, names, "Compressing indexfile: ");
  if (backup.Size() != length || length > indexrec::kMaxPlainIndexSize) {
    RestoreChangedFile(backup, output, names);
  }
  const CompressedIndexHeader header{kCompressedFormat, static_cast<uint16_t>(length)};
  std::array<uint8_t, kHeaderSize> header_bytes{};
  StoreHeader(header, header_bytes.data());
  FileSink sink(output, kMaxCompressedFile);
  sink.WriteBlock(header_bytes.data(), header_bytes.size());
  FileSource source(backup);
  EncodeIndexStream(source, sink);
  const bool written = sink.Flush();
  if (sink.over_limit()) {
    // Compressing made the file larger than the decompressor takes: the
    // cleaned file stays.
    RestoreBackup(backup, output, names);
    ConsoleWriteLn("Not Compressing " + names.index);
    ConsoleWriteLn("  Compressed, the file would be too large (over 65520 bytes).");
    if (mode == CompressMode::kOneFile) toolkit::ExitWithCode(kFileFailed);
    return;
  }
  // The encoder reads its input to the end whatever the writes did.
  if (source.total() != length) RestoreChangedFile(backup, output, names);
  if (!written || !FinishOutput(output) || !EndPass(backup, names)) {
    RestoreBackupAndFail(backup, output, names,
                         "Error writing compressed file: " + names.base + ".IDX",
                         "  The cleaned index file has been restored.");
  }
}

}  // namespace

uint16_t ForEachFile(std::string_view pattern, uint8_t attributes, const FileProcedure& procedure) {
  const size_t cut = pattern.find_last_of("\\/:");
  const std::string_view directory =
      cut == std::string_view::npos ? std::string_view{} : pattern.substr(0, cut + 1);
  platform::DirSearch search;
  platform::SearchRec entry;
  uint16_t error = search.FindFirst(pattern, attributes, &entry);
  if (error != platform::dos::kOk) return error;
  while (error == platform::dos::kOk) {
    procedure(entry, directory);
    error = search.FindNext(&entry);
  }
  return error == platform::dos::kNoMoreFiles ? platform::dos::kOk : error;
}

uint16_t DeleteFileNamed(std::string_view name) { return platform::EraseFile(name); }

std::string WalkErrorLine(uint16_t code) {
  switch (code) {
    case 2:
      return "DOS Error - File not found.";
    case 3:
      return "DOS Error - Path not found.";
    case 5:
      return "DOS Error - Access denied.";
    case 6:
      return "DOS Error - Invalid handle.";
    case 10:
      return "DOS Error - Invalid environment.";
    case 11:
      return "DOS Error - Invalid format.";
    default:
      return "A DOS Error #" + std::to_string(code) + " has occurred.";
  }
}

bool IsBareDatabaseName(std::string_view argument) {
  if (argument.empty() || argument.size() > kMaxNameLength) return false;
  for (const char c : argument) {
    if (static_cast<unsigned char>(c) <= ' ' || std::strchr("\\/:.*?", c) != nullptr) return false;
  }
  return true;
}

bool CompressIndexFile(const platform::SearchRec& entry, std::string_view directory,
                       CompressMode mode, SetRecovery recover) {
  const IndexNames names = NamesFor(entry, directory);
  // The database's lock, held for both passes: no other program reads or
  // rewrites the index meanwhile.
  platform::DatabaseLock lock;
  if (const uint16_t error = lock.Take(names.base, platform::LockMode::kExclusive);
      error != platform::dos::kOk) {
    if (mode == CompressMode::kOneFile || error != platform::dos::kLockViolation) {
      toolkit::StopForLock(lock, error);
    }
    ConsoleWriteLn("Not Compressing " + names.index);
    ConsoleWriteLn("  " + toolkit::DatabaseInUseLine(lock));
    return false;
  }
  // An interrupted replacement of the database's set is finished or undone
  // first, so that the index compressed is the one its pair belongs to.
  if (RecoverBeforeUse(recover, names.base) != platform::dos::kOk) {
    Fail("Error opening input file " + names.index, kFileFailed);
  }
  // The names of one file's two passes are looked up with one check of the
  // directory, which follows the passes' own renames and deletions.
  const platform::SharedListingCheck check;
  DosFile file;
  if (file.Open(names.disk) != platform::dos::kOk) {
    Fail("Error opening input file " + names.index, kFileFailed);
  }
  uint32_t length = 0;
  if (!ShouldCompress(file, names, mode, &length)) return true;
  platform::CheckIo(file.Close());
  CleanPass(file, names, length);
  CompressPass(file, names, length, mode);
  return true;
}

void RunCompressor(int argc, char** argv, SetRecovery recover) {
  toolkit::StartProgram(argc, argv);
  toolkit::TakeProgramPath();
  toolkit::VerifyIntegrity();
  ShowBanner();

  const int args = argc - 1;
  if (args == 0) {
    bool all_done = true;
    const uint16_t error =
        ForEachFile("*.IDX", kOrdinaryFiles, [&](const platform::SearchRec& e, std::string_view d) {
          all_done = CompressIndexFile(e, d, CompressMode::kAllFiles, recover) && all_done;
        });
    if (error != platform::dos::kOk) ConsoleWriteLn(WalkErrorLine(error));
    // A database in use was left for a later run.
    if (!all_done) toolkit::ExitWithCode(toolkit::kDatabaseInUseExitCode);
  } else if (args == 1) {
    const std::string_view argument = argv[1];
    if (!IsBareDatabaseName(argument)) {
      ConsoleWriteLn("Invalid database name: " + std::string(argument));
      Fail("  Give the bare database name of up to 8 characters.", kFileFailed);
    }
    platform::SearchRec entry;
    entry.name = (std::string(argument) + ".IDX").substr(0, kMaxEntryName);
    CompressIndexFile(entry, "", CompressMode::kOneFile, recover);
  }
  toolkit::ExitWithCode(0);
}

}  // namespace indexpack
