#include "indexpack/decompressor.h"

#include <string>
#include <vector>

#include "indexpack/codec.h"
#include "indexpack/index_record.h"
#include "platform/console.h"
#include "platform/database_lock.h"
#include "platform/dos_files.h"
#include "platform/process.h"
#include "toolkit/database_use.h"
#include "toolkit/frame.h"
#include "toolkit/windows.h"

namespace indexpack {
namespace {

using platform::ConsoleWriteLn;

constexpr uint8_t kFailed = 10;
// The index file cannot be opened: a database that is not there, which a
// script can tell from a file that is there and cannot be decompressed.
constexpr uint8_t kIndexNotFound = 45;

[[noreturn]] void Fail(std::string_view line, uint8_t code = kFailed) {
  ConsoleWriteLn(line);
  toolkit::ExitWithCode(code);
}

[[noreturn]] void Usage() {
  ConsoleWriteLn("Syntax: DEQUOMBA <database name>");
  ConsoleWriteLn();
  Fail("Example:   DEQUOMBA   MUSER");
}

// A plain index as far as its records show: a whole number of records,
// every name of at most 50 characters and every TopicNumber below 2048.
bool LooksLikePlainIndex(uint32_t file_length, std::span<const uint8_t> bytes) {
  if (bytes.size() != file_length || !indexrec::IsPlainIndexLength(bytes.size())) return false;
  for (size_t at = 0; at < bytes.size(); at += indexrec::kIndexRecordSize) {
    const indexrec::IndexRecord record = indexrec::IndexRecord::Load(bytes.data() + at);
    if (bytes[at] > indexrec::kTopicNameLength ||
        record.TopicNumber() >= indexrec::kTopicsPerDatabase) {
      return false;
    }
  }
  return true;
}

// Writes the plain index under a temporary name; once it is whole on disk
// it takes the index name, and the rename is written through before the
// caller deletes the compressed data. A failure of any step puts the
// compressed file back and ends the program with code 10.
void WritePlainFile(const platform::HeapBlock& plain, const std::string& disk_index,
                    const std::string& disk_backup) {
  const std::string temporary = IndexTemporaryName(disk_index);
  platform::DosFile output;
  platform::CheckIo(output.CreateTemporary(temporary));
  size_t written = 0;
  uint16_t error = output.Write(plain.data(), plain.size(), &written);
  if (error == platform::dos::kOk && written == plain.size()) {
    error = output.CommitAndClose();
  }
  bool placed = error == platform::dos::kOk && written == plain.size() &&
                platform::RenameFile(temporary, disk_index) == platform::dos::kOk;
  if (placed && platform::CommitDirectory(disk_index) != platform::dos::kOk) {
    platform::RenameFile(disk_index, temporary);
    placed = false;
  }
  if (placed) return;
  output.Close();  // the file is deleted; a close error changes nothing
  ConsoleWriteLn("Error writing index file.");
  platform::CheckIo(platform::EraseFile(temporary));
  platform::CheckIo(platform::RenameFile(disk_backup, disk_index));
  toolkit::ExitWithCode(kFailed);
}

}  // namespace

std::string IndexTemporaryName(std::string_view index_name) {
  return platform::MarkedName(index_name, '#');
}

IndexFileDecision ExamineIndexFile(uint32_t file_length, std::span<const uint8_t> bytes) {
  IndexFileDecision decision;
  using V = IndexFileVerdict;
  if (file_length >= kMaxCompressedFileSize) {
    decision.verdict = V::kTooLarge;
    return decision;
  }
  if (bytes.size() > file_length) bytes = bytes.first(file_length);
  if (bytes.empty()) {
    decision.verdict = V::kHeaderCut;
    return decision;
  }
  if (bytes[0] != kCompressedFormat) {
    decision.verdict = V::kNotRecognized;
    return decision;
  }
  if (bytes.size() < kHeaderSize) {
    decision.verdict = V::kHeaderCut;
    return decision;
  }
  const CompressedIndexHeader header = ParseHeader(bytes.data());
  platform::HeapBlock plain = platform::HeapBlock::Allocate(header.PlainSize);
  if (!plain) {
    decision.verdict = V::kNoMemory;
    return decision;
  }
  const DecodeResult result =
      DecodeIndexStream(std::span<uint8_t>(plain.data(), plain.size()), bytes.subspan(kHeaderSize));
  if (result.stream_bytes != static_cast<uint16_t>(file_length - kHeaderSize)) {
    decision.verdict = V::kIncompleteRead;
    return decision;
  }
  if (result.produced == plain.size() && !result.overflow &&
      indexrec::IsPlainIndexLength(plain.size())) {
    decision.verdict = V::kDecompress;
    decision.plain = std::move(plain);
    return decision;
  }
  // A file that is neither a whole stream nor reads as a plain index is a
  // damaged compressed file, never called plain.
  const bool whole_stream = result.produced == plain.size() && !result.overflow;
  const bool plain_file = LooksLikePlainIndex(file_length, bytes) ||
                          (whole_stream && indexrec::IsPlainIndexLength(file_length));
  decision.verdict = plain_file ? V::kAlreadyPlain : V::kDamaged;
  return decision;
}

void RunDecompressor(int argc, char** argv, SetRecovery recover) {
  toolkit::StartProgram(argc, argv);
  toolkit::TakeProgramPath();
  toolkit::VerifyIntegrity();
  ConsoleWriteLn();
  ConsoleWriteLn("DEQUOMBA - Index file decompressor.");
  ConsoleWriteLn(toolkit::kMakersNotice);
  ConsoleWriteLn();
  if (argc - 1 != 1) Usage();

  const std::string argument = argv[1];
  const std::string index_name = argument + ".IDX";
  // The database's lock, held until the end: no other program reads or
  // rewrites the index meanwhile.
  const platform::DatabaseLock lock =
      toolkit::LockDatabaseOrStop(argument, platform::LockMode::kExclusive);
  // An interrupted replacement of the database's set is finished or undone
  // first, so that the index decompressed is the one its pair belongs to.
  if (RecoverBeforeUse(recover, argument) != platform::dos::kOk) {
    Fail("Unable to load file: " + index_name);
  }
  // The file's names are looked up with one check of the directory, which
  // follows the program's own renames and deletions.
  const platform::SharedListingCheck check;
  // File operations use the index's name as it is on disk, so that the
  // rewritten file keeps its letter case.
  // An ambiguous name keeps the name as given (a failed lookup leaves it
  // alone): opening it fails then.
  std::string disk_index = index_name;
  platform::ResolveDosPath(index_name, &disk_index);
  const std::string disk_backup = disk_index.substr(0, disk_index.size() - 4) + ".BAK";

  platform::DosFile file;
  if (file.Open(disk_index) != platform::dos::kOk) {
    toolkit::FailureBox("Unable to locate file:", index_name,
                        "Be sure program is properly installed.", "Press any key to continue");
    ConsoleWriteLn("Done!");
    toolkit::ExitWithCode(kIndexNotFound);
  }

  const uint32_t length = file.Size();
  std::vector<uint8_t> image;
  if (length < kMaxCompressedFileSize) {
    image.resize(length);
    size_t got = 0;
    platform::CheckIo(file.Read(image.data(), image.size(), &got));
    image.resize(got);
  }
  IndexFileDecision decision = ExamineIndexFile(length, image);
  switch (decision.verdict) {
    case IndexFileVerdict::kDecompress:
      break;
    case IndexFileVerdict::kTooLarge:
      Fail("The Index file " + index_name + " is too large for this version of DEQUOMBA.");
    case IndexFileVerdict::kHeaderCut:
      platform::RuntimeError(platform::dos::kDiskReadError);
    case IndexFileVerdict::kNotRecognized:
      ConsoleWriteLn("The Index file format used by " + index_name);
      platform::CheckIo(file.Close());
      Fail(" is not recognized by this version of DEQUOMBA.");
    case IndexFileVerdict::kNoMemory:
      platform::CheckIo(file.Close());
      Fail("Insufficient memory to run this program");
    case IndexFileVerdict::kIncompleteRead:
      Fail("Unable to load file: " + index_name);
    case IndexFileVerdict::kAlreadyPlain:
      platform::CheckIo(file.Close());
      Fail("File: " + index_name + " is already a version 5 index file.", 0);
    case IndexFileVerdict::kDamaged:
      ConsoleWriteLn("Unable to load file: " + index_name);
      Fail("  The compressed data is damaged.");
  }
  image.clear();

  platform::CheckIo(file.Close());
  if (platform::RenameFile(disk_index, disk_backup) != platform::dos::kOk) {
    Fail("Error making backup file: " + argument + ".BAK");
  }
  WritePlainFile(decision.plain, disk_index, disk_backup);
  platform::CheckIo(platform::EraseFile(disk_backup));
  ConsoleWriteLn("File: " + argument + ".IDX is now a version 5 index file.");
  ConsoleWriteLn("Done!");
  toolkit::ExitWithCode(0);
}

}  // namespace indexpack
