#include "kaldrix/kaldrix.h"

#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "config/config_file.h"
#include "config/data_location.h"
#include "indexpack/compressor.h"
#include "indexpack/decompressor.h"
#include "kaldrix/build_record.h"
#include "kaldrix/builder.h"
#include "kaldrix/exporter.h"
#include "kaldrix/source.h"
#include "keywords/keyword_files.h"
#include "keywords/pair_replace.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/database_lock.h"
#include "platform/dos_files.h"
#include "toolkit/database_use.h"
#include "toolkit/frame.h"

namespace kaldrix {
namespace {

namespace dos = platform::dos;
using Bytes = std::vector<uint8_t>;

void Line(std::string_view text = {}) { platform::ConsoleWriteLn(text); }

// A failure line on standard error, after the console's lines so far.
void Complain(std::string_view cp437_line) {
  platform::FlushConsole();
  const std::string line = platform::Cp437TextToUtf8(cp437_line) + "\n";
  if (::write(STDERR_FILENO, line.data(), line.size()) < 0) {
    // Nothing more can be said when standard error fails.
  }
}

std::string DosErrorText(uint16_t error) {
  switch (error) {
    case dos::kFileNotFound:
      return "file not found";
    case dos::kAccessDenied:
      return "access denied";
    case dos::kDiskWriteError:
      return "write error or disk full";
    default:
      return "DOS error " + std::to_string(error);
  }
}

// Reads a whole file: 0, or the DOS error (2 when it is missing).
uint16_t ReadWhole(const std::string& name, Bytes* bytes) {
  platform::DosFile file;
  uint32_t size = 0;
  if (const uint16_t e = file.Open(name, &size); e != dos::kOk) return e;
  bytes->resize(size);
  size_t got = 0;
  if (const uint16_t e = file.Read(bytes->data(), size, &got); e != dos::kOk) return e;
  return got == size ? file.Close() : dos::kDiskReadError;
}

// Writes a whole file under a temporary name and puts it in place when it
// is whole on disk.
uint16_t WriteWhole(const std::string& name, std::span<const uint8_t> bytes) {
  const std::string temporary = platform::MarkedName(name, '#');
  platform::DosFile file;
  if (const uint16_t e = file.CreateTemporary(temporary); e != dos::kOk) return e;
  size_t done = 0;
  uint16_t error = file.Write(bytes.data(), bytes.size(), &done);
  if (error == dos::kOk && done != bytes.size()) error = dos::kDiskWriteError;
  if (error == dos::kOk) error = file.CommitAndClose();
  if (error == dos::kOk) error = platform::ReplaceFile(temporary, name);
  if (error == dos::kOk) error = platform::CommitDirectory(name);
  if (error != dos::kOk) {
    file.Close();
    platform::EraseFile(temporary);
  }
  return error;
}

// Which ratings a build keeps where the source and a pair rated since the
// last build disagree: none (the build is refused), the source's, the
// pair's.
enum class Ratings { kAsk, kSource, kPair };

struct Database {
  config::DataFileEntry entry;
  std::string stem;  // the base name without its dot
  std::string Name(std::string_view extension) const {
    return entry.BaseName.str() + std::string(extension);
  }
};

std::optional<config::DataFileTable> ReadTable() {
  const std::string own = config::DirectoryOf(toolkit::ProgramPath()) + "ZARN.INI";
  Bytes bytes;
  if (ReadWhole(own, &bytes) != dos::kOk && ReadWhole("ZARN.INI", &bytes) != dos::kOk) {
    Complain("kaldrix: ZARN.INI cannot be read, here or beside the program.");
    return std::nullopt;
  }
  config::ParseResult parsed = config::ParseConfiguration(bytes, config::ConfigUser::kMerger);
  if (!parsed.data) {
    Complain("kaldrix: ZARN.INI is corrupted.");
    return std::nullopt;
  }
  return std::move(parsed.data->table);
}

std::vector<Database> AllDatabases(const config::DataFileTable& table) {
  std::vector<Database> all;
  for (int c = 1; c <= config::kClassCount; ++c) {
    for (const config::DataFileEntry& e : table.Class(c)) {
      std::string stem = e.BaseName.str();
      if (!stem.empty()) stem.pop_back();
      all.push_back({e, stem});
    }
  }
  return all;
}

std::optional<Database> FindDatabase(const config::DataFileTable& table, std::string_view name) {
  std::string base(name);
  for (char& c : base) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  for (const Database& db : AllDatabases(table)) {
    if (db.stem == base) return db;
  }
  return std::nullopt;
}

// Takes the database's lock; reports a failure and gives its exit code (0
// when the lock is held).
uint8_t Lock(const Database& db, platform::DatabaseLock* lock) {
  const uint16_t e = lock->Take(db.stem, platform::LockMode::kExclusive);
  if (e == dos::kOk) return kExitDone;
  if (e == platform::dos::kLockViolation) {
    Complain(toolkit::DatabaseInUseLine(*lock));
    return toolkit::kDatabaseInUseExitCode;
  }
  Complain("kaldrix: " + db.stem + ": its lock cannot be taken (" + DosErrorText(e) + ")");
  return kExitFileFailed;
}

std::string SourceRef(const Database& db, SourceLine line) {
  return SourceName(db.entry.BaseName) + (line ? ":" + std::to_string(line) : std::string()) + ": ";
}

// A database's files as they stand.
struct OnDisk {
  ExistingFiles files;
  // A half of the pair missing or empty beside the other: "NAME: why".
  std::string broken_half;
  uint64_t pair_hash = 0;  // of the pair's bytes (a missing file's as none)
};

// The database's files as they stand, after the recovery of an interrupted
// replacement of its set (0, or the DOS error that keeps it from being
// read).
uint16_t ReadExisting(const Database& db, OnDisk* disk) {
  ExistingFiles& existing = disk->files;
  std::vector<std::string> strays;
  const uint16_t recovered = keywords::RecoverKeywordPair(db.Name("KDX"), db.Name("KDT"), &strays);
  for (const std::string& name : strays) Line(toolkit::StrayRemovedLine(name));
  if (recovered != dos::kOk) return recovered;
  Bytes index;
  uint16_t e = ReadWhole(db.Name("IDX"), &index);
  if (e == dos::kOk) existing.index = std::move(index);
  if (e != dos::kOk && e != dos::kFileNotFound) return e;
  // A pair missing whole or in part gives no old ratings.
  std::vector<std::string> missing;
  for (auto [name, bytes] :
       {std::pair{db.Name("KDX"), &existing.kdx}, {db.Name("KDT"), &existing.kdt}}) {
    e = ReadWhole(name, bytes);
    if (e == dos::kFileNotFound) missing.push_back(name);
    if (e != dos::kOk && e != dos::kFileNotFound) return e;
  }
  if (missing.size() == 1) {
    disk->broken_half = missing[0] + ": " + DosErrorText(dos::kFileNotFound);
  } else if (missing.empty() && existing.kdx.empty() != existing.kdt.empty()) {
    disk->broken_half = db.Name(existing.kdx.empty() ? "KDX" : "KDT") + ": empty beside " +
                        db.Name(existing.kdx.empty() ? "KDT" : "KDX");
  }
  disk->pair_hash = PairHash(existing.kdx, existing.kdt);
  if (existing.kdx.empty() || existing.kdt.empty()) {
    existing.kdx.clear();
    existing.kdt.clear();
  }
  return dos::kOk;
}

// Reports a file that could not be read.
uint8_t ReadFailure(const Database& db, uint16_t error) {
  Complain("kaldrix: " + db.stem + ": its files cannot be read (" + DosErrorText(error) +
           "); nothing written");
  return kExitFileFailed;
}

// Puts the built files and the record in place as one set with the pair:
// after a failure or a kill, the old files or the new ones. Returns 0 or the
// DOS error, with the file it concerns in *failed.
uint16_t WriteBuilt(const Database& db, const BuiltDatabase& built, const Bytes& record,
                    std::string* failed) {
  std::vector<keywords::SetImage> others = {{db.Name("IDX"), built.index}};
  if (built.data_file) others.push_back({db.Name("PAK"), *built.data_file});
  others.push_back({RecordName(db.entry.BaseName), record});
  const keywords::PairReplaceResult written = keywords::ReplaceDatabaseFiles(
      db.Name("KDX"), built.pair.kdx, db.Name("KDT"), built.pair.kdt, others);
  if (written.status == keywords::PairReplaceResult::Status::kReplaced) return dos::kOk;
  *failed = written.file;
  return written.error ? written.error : dos::kDiskWriteError;
}

std::string WrittenLine(const Database& db, const BuiltDatabase& built) {
  std::string line = "  wrote " + db.Name("IDX") + " (" + std::to_string(built.topics) + " topics" +
                     (built.compressed ? ", compressed" : "") + "), " + db.Name("KDX") + " (" +
                     std::to_string(built.keywords) + " keywords), " + db.Name("KDT") + " (" +
                     std::to_string(built.references) + " references)";
  return line + (built.data_file ? ", " + db.Name("PAK") : std::string(", kept ") + db.Name("PAK"));
}

// Whether the pair was rated since the database was last built or
// exported: its hash is not the recorded one.
bool RatedSinceBuilt(const Database& db, uint64_t pair_hash) {
  Bytes bytes;
  if (ReadWhole(RecordName(db.entry.BaseName), &bytes) != dos::kOk) return false;
  const auto record = ReadRecord(bytes);
  return record && record->pair_hash && *record->pair_hash != pair_hash;
}

char RatingLetter(keywords::FrequencyCode code) { return "curv"[static_cast<size_t>(code) & 3]; }

uint8_t RefuseConflicts(const Database& db, const std::vector<RatingConflict>& conflicts) {
  Complain("kaldrix: " + db.stem + ": the keyword pair was rated since it was built, and the " +
           "source rates " + std::to_string(conflicts.size()) +
           " of its references otherwise; nothing written:");
  constexpr size_t kShown = 5;
  for (size_t i = 0; i < conflicts.size() && i < kShown; ++i) {
    const RatingConflict& c = conflicts[i];
    Complain("  " + SourceRef(db, c.line) + c.topic + ": " + c.keyword + " is " +
             RatingLetter(c.source) + " in the source, " + RatingLetter(c.pair) + " in the pair");
  }
  if (conflicts.size() > kShown) {
    Complain("  and " + std::to_string(conflicts.size() - kShown) + " more");
  }
  Complain("kaldrix: to keep the pair's ratings, kaldrix --export " + db.stem +
           " (a source without other changes) or kaldrix --pair-ratings " + db.stem +
           " (builds the other changes, then exports); to set the source's, kaldrix "
           "--source-ratings " +
           db.stem);
  return kExitRatingsConflict;
}

uint8_t Build(const Database& db, const Bytes& source_bytes, Ratings ratings) {
  Line("Building " + db.stem + " from " + SourceName(db.entry.BaseName));
  auto source =
      ReadSource({reinterpret_cast<const char*>(source_bytes.data()), source_bytes.size()});
  if (const auto* e = std::get_if<SourceError>(&source)) {
    Complain(SourceRef(db, e->line) + e->message);
    return kExitSourceRefused;
  }
  // Recovery, reading and writing under the database's lock.
  platform::DatabaseLock lock;
  if (const uint8_t code = Lock(db, &lock)) return code;
  OnDisk disk;  // a pair with a half lost gives no old ratings, as no pair
  if (const uint16_t e = ReadExisting(db, &disk)) return ReadFailure(db, e);
  auto built =
      BuildDatabase(std::get<Source>(source), db.entry.DbNumber, disk.files,
                    ratings == Ratings::kPair ? RatingChoice::kPair : RatingChoice::kSource);
  if (const auto* e = std::get_if<SourceError>(&built)) {
    Complain(SourceRef(db, e->line) + e->message);
    return kExitSourceRefused;
  }
  const BuiltDatabase& b = std::get<BuiltDatabase>(built);
  if (ratings == Ratings::kAsk && !b.conflicts.empty() && RatedSinceBuilt(db, disk.pair_hash)) {
    return RefuseConflicts(db, b.conflicts);
  }
  const std::string record = RecordText(SourceHash(source_bytes), PairHash(b.pair.kdx, b.pair.kdt));
  std::string failed;
  if (const uint16_t e = WriteBuilt(db, b, Bytes(record.begin(), record.end()), &failed)) {
    Complain("kaldrix: " + failed + ": " + DosErrorText(e) + "; " + db.stem + " is as it was");
    return kExitFileFailed;
  }
  Line(WrittenLine(db, b));
  return kExitDone;
}

// Reads the source of a database; 2 when it has none.
uint16_t ReadSourceOf(const Database& db, Bytes* bytes) {
  return ReadWhole(SourceName(db.entry.BaseName), bytes);
}

bool Changed(const Database& db, const Bytes& source_bytes) {
  Bytes record;
  if (ReadWhole(RecordName(db.entry.BaseName), &record) != dos::kOk) return true;
  const auto read = ReadRecord(record);
  return !read || read->source_hash != SourceHash(source_bytes);
}

// The files an export reads, under the database's lock: 0, or the exit code
// of the failure it reported.
uint8_t ReadForExport(const Database& db, DatabaseFiles* files, uint64_t* pair_hash) {
  OnDisk disk;
  if (const uint16_t e = ReadExisting(db, &disk)) return ReadFailure(db, e);
  // A database without a pair exports without keywords; one whose pair lost
  // a half would export them lost.
  for (const std::string& broken :
       {disk.files.index ? std::string() : db.Name("IDX") + ": " + DosErrorText(dos::kFileNotFound),
        disk.broken_half}) {
    if (broken.empty()) continue;
    Complain("kaldrix: " + broken + "; nothing written");
    return kExitFileFailed;
  }
  *pair_hash = disk.pair_hash;
  *files = {std::move(*disk.files.index), std::move(disk.files.kdx), std::move(disk.files.kdt), {}};
  Bytes pak;
  const uint16_t pak_error = ReadWhole(db.Name("PAK"), &pak);
  if (pak_error == dos::kOk) files->data_file = std::move(pak);
  if (pak_error != dos::kOk && pak_error != dos::kFileNotFound) return ReadFailure(db, pak_error);
  return kExitDone;
}

uint8_t ExportOne(const Database& db) {
  const std::string source_name = SourceName(db.entry.BaseName);
  Bytes old_source;
  if (ReadSourceOf(db, &old_source) == dos::kOk && Changed(db, old_source)) {
    Complain("kaldrix: " + source_name +
             " has changes that were never built; build it, or move it away, first");
    return kExitSourceRefused;
  }
  Line("Exporting " + db.stem + " to " + source_name);
  platform::DatabaseLock lock;
  if (const uint8_t code = Lock(db, &lock)) return code;
  DatabaseFiles files;
  uint64_t pair_hash = 0;
  if (const uint8_t code = ReadForExport(db, &files, &pair_hash)) return code;
  auto exported = ExportDatabase(files, db.entry.DbNumber);
  if (const auto* e = std::get_if<std::string>(&exported)) {
    Complain("kaldrix: " + db.stem + ": " + *e);
    return kExitSourceRefused;
  }
  const Source& source = std::get<Source>(exported);
  const std::string text = WriteSource(source, db.stem + ": " + db.entry.Title.str());
  const std::string record = RecordText(
      SourceHash({reinterpret_cast<const uint8_t*>(text.data()), text.size()}), pair_hash);
  for (const auto& [file, bytes] :
       {std::pair{source_name, &text}, {RecordName(db.entry.BaseName), &record}}) {
    if (const uint16_t e =
            WriteWhole(file, {reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()})) {
      Complain("kaldrix: " + file + ": " + DosErrorText(e));
      return kExitFileFailed;
    }
  }
  Line("  wrote " + source_name + " (" + std::to_string(source.topics.size()) + " topics, " +
       (source.topics.empty() || source.topics[0].text ? "texts" : "carried bytes") + ")");
  return kExitDone;
}

// Builds a database; with the pair's ratings chosen, its source is then
// exported, so that it says what was built.
uint8_t BuildOne(const Database& db, const Bytes& source_bytes, Ratings ratings) {
  const uint8_t code = Build(db, source_bytes, ratings);
  return code == kExitDone && ratings == Ratings::kPair ? ExportOne(db) : code;
}

uint8_t BuildNamed(const config::DataFileTable& table, std::span<char*> names, Ratings ratings) {
  uint8_t code = kExitDone;
  for (const char* name : names) {
    const auto db = FindDatabase(table, name);
    Bytes bytes;
    uint16_t e = dos::kOk;
    if (!db) {
      Complain("kaldrix: " + std::string(name) + " is not a database of ZARN.INI");
      code = std::max(code, kExitUsage);
    } else if ((e = ReadSourceOf(*db, &bytes)) != dos::kOk) {
      Complain("kaldrix: " + SourceName(db->entry.BaseName) + ": " + DosErrorText(e));
      code = std::max(code, kExitFileFailed);
    } else {
      code = std::max(code, BuildOne(*db, bytes, ratings));
    }
  }
  return code;
}

uint8_t BuildChanged(const config::DataFileTable& table, Ratings ratings) {
  uint8_t code = kExitDone;
  size_t built = 0;
  for (const Database& db : AllDatabases(table)) {
    Bytes bytes;
    const uint16_t e = ReadSourceOf(db, &bytes);
    if (e == dos::kFileNotFound) continue;
    if (e != dos::kOk) {
      Complain("kaldrix: " + SourceName(db.entry.BaseName) + ": " + DosErrorText(e));
      code = std::max(code, kExitFileFailed);
    } else if (Changed(db, bytes)) {
      ++built;
      code = std::max(code, BuildOne(db, bytes, ratings));
    }
  }
  if (built == 0 && code == kExitDone)
    Line("Every database is as its source says: nothing to build.");
  return code;
}

uint8_t Export(const config::DataFileTable& table, std::string_view name) {
  const auto db = FindDatabase(table, name);
  if (!db) {
    Complain("kaldrix: " + std::string(name) + " is not a database of ZARN.INI");
    return kExitUsage;
  }
  return ExportOne(*db);
}

[[noreturn]] void Usage() {
  Complain("usage: kaldrix [--source-ratings | --pair-ratings] [NAME ...] | kaldrix --export NAME");
  toolkit::ExitWithCode(kExitUsage);
}

// The option before the names, if any: what it says, and whether it is
// --export.
Ratings TakeOption(std::span<char*>* args, bool* exporting) {
  *exporting = false;
  if (args->empty()) return Ratings::kAsk;
  const std::string_view first = (*args)[0];
  Ratings ratings = Ratings::kAsk;
  if (first == "--export") {
    *exporting = true;
  } else if (first == "--source-ratings") {
    ratings = Ratings::kSource;
  } else if (first == "--pair-ratings") {
    ratings = Ratings::kPair;
  } else {
    return ratings;
  }
  *args = args->subspan(1);
  return ratings;
}

}  // namespace

void RunKaldrix(int argc, char** argv) {
  toolkit::StartProgram(argc, argv);
  toolkit::TakeProgramPath();
  toolkit::VerifyIntegrity();
  std::span<char*> args(argv + 1, static_cast<size_t>(argc > 0 ? argc - 1 : 0));
  bool exporting = false;
  const Ratings ratings = TakeOption(&args, &exporting);
  if (exporting && args.size() != 1) Usage();
  for (const char* a : args) {
    if (a[0] == '-' || !indexpack::IsBareDatabaseName(a)) Usage();
  }
  const auto table = ReadTable();
  if (!table) toolkit::ExitWithCode(kExitUsage);
  uint8_t code = exporting      ? Export(*table, args[0])
                 : args.empty() ? BuildChanged(*table, ratings)
                                : BuildNamed(*table, args, ratings);
  platform::FlushConsole();
  toolkit::ExitWithCode(code);
}

}  // namespace kaldrix
