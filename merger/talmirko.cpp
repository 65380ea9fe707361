#include "merger/talmirko.h"

#include <string>

#include "config/config_file.h"
#include "keywords/pair_replace.h"
#include "merger/keyword_merge.h"
#include "platform/console.h"
#include "platform/database_lock.h"
#include "platform/dos_files.h"
#include "platform/process.h"
#include "toolkit/database_use.h"
#include "toolkit/frame.h"
#include "toolkit/text.h"

namespace merger {
namespace {

using keywords::kKeywordRecordSize;
using keywords::kKeywordReferenceSize;
using keywords::kMaxKeywords;
using keywords::kMaxMergeReferences;

struct ClassLetter {
  std::string_view letter;
  int class_number;
  std::string_view no_database;
};

constexpr ClassLetter kClassLetters[] = {
    {"I", config::kMagicItems, "There are no Magic Item databases!."},
    {"S", config::kSpells, "There are no Spell databases!."},
    {"M", config::kMonsters, "There are no Monster databases!."},
};

void Line(std::string_view text = {}) { platform::ConsoleWriteLn(text); }

[[noreturn]] void Usage() {
  Line("Usage is: Talmirko M|S|I");
  Line("This will merge the Monster/Spell/Magic Items keyword databases");
  Line("\n");
  Line("Example: TALMIRKO  S");
  Line();
  Line("Be sure all the appropriate *.KDT and *.KDX files and the ZARN.INI file");
  Line("are located in the current directory.\r\n\n\n\n\n");
  toolkit::ExitWithCode(10);
}

[[noreturn]] void Stop(std::string_view line) {
  Line(line);
  toolkit::ExitWithCode(10);
}

// Reads a whole open file of size bytes with records of record_size bytes:
// the whole records straight into records, a partial last one (which no
// reader uses) into a scratch record. Gives the whole records read. A read
// error is the run-time's unchecked I/O error. Pre: records has room for
// size / record_size records.
// A file that holds fewer bytes than its open found (it changed while it
// was read) is a read error too.
size_t ReadRecords(platform::DosFile& file, size_t size, size_t record_size, uint8_t* records) {
  const size_t whole = size - size % record_size;
  size_t got = 0;
  platform::CheckIo(file.Read(records, whole, &got));
  if (got == whole && whole < size) {
    uint8_t partial[kKeywordRecordSize];
    platform::CheckIo(file.Read(partial, size - whole, &got));
    got = got == size - whole ? whole : 0;
  }
  if (got != whole) platform::RuntimeError(platform::dos::kDiskReadError);
  return got / record_size;
}

// Takes an input database's lock shared and finishes or undoes an
// interrupted replacement of its pair under it. False when the recovery
// failed; another program holding the lock ends the merger. An input of the
// merged pair's own name is read under merged_lock, the merger's exclusive
// lock of the merged pair.
bool LockAndRecover(std::string_view base_name, const std::string& kdx_name,
                    const std::string& kdt_name, platform::DatabaseLock& merged_lock,
                    platform::DatabaseLock& lock) {
  if (!platform::SameDosName(platform::DatabaseLock::LockFileName(base_name),
                             platform::DatabaseLock::LockFileName(merged_lock.BaseName()))) {
    lock = toolkit::LockDatabaseOrStop(base_name, platform::LockMode::kShared);
  }
  std::vector<std::string> strays;
  const uint16_t error = keywords::RecoverKeywordPairForReading(lock.Held() ? lock : merged_lock,
                                                                kdx_name, kdt_name, &strays);
  if (error == platform::dos::kLockViolation) toolkit::StopForLock(lock, error);
  for (const std::string& stray : strays) Line(toolkit::StrayRemovedLine(stray));
  return error == platform::dos::kOk;
}

// Reads a database's pair into set. Databases 1 and 2 must be there; a
// later one that is missing is reported and skipped (false), the set then
// unchanged. Pairs too large for the working sets, or not fit to merge,
// stop the program before anything is written. With order_to_merger, a set
// whose runs are sound is left as it is, its order to be checked as it is
// merged (AddToSeries); else it is put in merge order here.
bool ReadDatabase(const config::DataFileEntry& entry, bool required, KeywordSet& set,
                  platform::DatabaseLock& merged_lock, bool order_to_merger = false) {
  const std::string kdt_name = keywords::KdtName(entry.BaseName);
  const std::string kdx_name = keywords::KdxName(entry.BaseName);
  platform::DosFile kdt;
  platform::DosFile kdx;
  uint32_t kdt_size = 0;
  uint32_t kdx_size = 0;
  platform::DatabaseLock lock;
  {
    // The pair's names are looked up with one check of the directory.
    const platform::SharedListingCheck check;
    const bool recovered = LockAndRecover(entry.BaseName, kdx_name, kdt_name, merged_lock, lock);
    if (!recovered || kdt.Open(kdt_name, &kdt_size) != platform::dos::kOk ||
        kdx.Open(kdx_name, &kdx_size) != platform::dos::kOk) {
      if (required) Stop("Unable to open file: " + (kdt.IsOpen() ? kdx_name : kdt_name));
      Line("Keyword files for " + entry.Title.str() + " Could not be found.");
      return false;
    }
  }
  if (kdx_size / kKeywordRecordSize > kMaxKeywords ||
      kdt_size / kKeywordReferenceSize > kMaxMergeReferences) {
    Stop("Keyword files for " + entry.Title.str() + " are too large to merge.");
  }
  set.reference_count = ReadRecords(kdt, kdt_size, kKeywordReferenceSize, set.references.data());
  set.keyword_count = ReadRecords(kdx, kdx_size, kKeywordRecordSize, set.keywords.data());
  kdt.Close();
  kdx.Close();
  lock.Release();
  // A length byte above 50 would be copied into the merged pair as it is.
  if (!keywords::KeywordLengthsSound(
          {set.keywords.data(), set.keyword_count * kKeywordRecordSize})) {
    Line("Keyword files for " + entry.Title.str() + " cannot be merged:");
    Stop("  " + kdx_name + ": a keyword is longer than 50 characters");
  }
  if (order_to_merger && MergeRunsSound(set)) return true;
  // Keyword files edited in place (new keywords appended) are put in order
  // first; only damaged runs are refused.
  std::string problem = CheckMergeInput(set);
  if (!problem.empty() && SortMergeInput(set)) problem.clear();
  if (!problem.empty()) {
    Line("Keyword files for " + entry.Title.str() + " cannot be merged:");
    Stop("  " + kdx_name + ": " + problem);
  }
  return true;
}

void Merge(const KeywordSet& input1, const KeywordSet& input2, KeywordSet& output) {
  const MergeResult result = MergeKeywordSets(input1, input2, output);
  if (result.outcome == MergeOutcome::kMerged) return;
  if (result.oh_oh) Line("Oh Oh");
  platform::RuntimeError(platform::kRangeError);
}

// Merges a set read with its order left to the merger into the series: a
// set out of order is put in order (as ReadDatabase would have) and merged
// then. False when the result would exceed the limits; the set is in merge
// order then.
bool AddToSeries(MergedSeries& series, KeywordSet& set) {
  MergedSeries::Added added = series.AddInOrder(set);
  if (added != MergedSeries::Added::kAdded && !CheckMergeInput(set).empty()) {
    SortMergeInput(set);  // its runs are sound, so it sorts
    added = series.AddInOrder(set);
  }
  return added == MergedSeries::Added::kAdded;
}

// Writes the merged pair as one change (ReplaceKeywordPair): a failure
// leaves the previous merged pair. A merge of one database reports failures
// as the run-time's I/O errors; otherwise they are reported by name with
// exit code 10.
void WriteMergedPair(std::string_view base, const KeywordSet& set, bool single) {
  const std::string kdt_name = keywords::KdtName(base);
  const std::string kdx_name = keywords::KdxName(base);
  const keywords::PairReplaceResult written = keywords::ReplaceKeywordPair(
      kdx_name, set.KdxImage(), kdt_name, set.KdtImage(), keywords::WriteOrder::kKdtFirst);
  for (const std::string& stray : written.strays) Line(toolkit::StrayRemovedLine(stray));
  using Status = keywords::PairReplaceResult::Status;
  if (written.status == Status::kReplaced) return;
  if (single) {
    platform::RuntimeError(written.error != 0 ? written.error : platform::dos::kDiskWriteError);
  }
  switch (written.status) {
    case Status::kCreateFailed:
      Stop("Unable to create file: " + written.file);
    case Status::kWriteFailed:
      Stop("Unable to write file: " + written.file);
    default:
      Stop("Unable to replace file: " + written.file);
  }
}

}  // namespace

void RunTalmirko(int argc, char** argv) {
  toolkit::StartProgram(argc, argv);
  config::ReadConfiguration(config::ConfigUser::kMerger);
  platform::TheScreen().ClrScr();
  Line("TALMIRKO - A keyword database merging utility for creating databases");
  Line("           for use with the QUORBEL.");
  Line(toolkit::kMakersNotice);
  Line();

  toolkit::TakeProgramPath();
  toolkit::VerifyIntegrity();
  if (argc != 2) Usage();
  const config::Configuration& configuration =
      config::ReadConfiguration(config::ConfigUser::kMerger);
  const std::string letter = toolkit::UpperCase(std::string_view(argv[1]).substr(0, 9));
  const ClassLetter* chosen = nullptr;
  for (const ClassLetter& c : kClassLetters) {
    if (letter == c.letter) chosen = &c;
  }
  if (chosen == nullptr) Usage();
  const config::DataFileTable& table = configuration.data.table;
  const size_t databases = table.Count(chosen->class_number);
  if (databases == 0) {
    Line(chosen->no_database);
    toolkit::ExitWithCode(0);
  }

  KeywordSet sets[3];
  for (KeywordSet& set : sets) {
    if (!set.TakeBlock()) Stop("Insufficient memory to merge the keyword files.");
  }
  KeywordSet& store = sets[0];
  KeywordSet& input = sets[1];
  KeywordSet& output = sets[2];

  const std::string_view merged_name = keywords::MergedBaseName(chosen->class_number);
  bool all_merged = true;
  // The merged pair is the merger's alone from before its inputs are read
  // until it is written.
  platform::DatabaseLock merged_lock =
      toolkit::LockDatabaseOrStop(merged_name, platform::LockMode::kExclusive);
  ReadDatabase(table.Entry(chosen->class_number, 1), true, input, merged_lock);
  if (databases == 1) {
    WriteMergedPair(merged_name, input, true);
  } else {
    // The databases are merged one after the other into the result so far;
    // the result is built once, at the end.
    MergedSeries series(store);
    series.Add(input);  // one set always fits
    for (size_t k = 2; k <= databases; ++k) {
      if (!ReadDatabase(table.Entry(chosen->class_number, k), k == 2, input, merged_lock, true)) {
        all_merged = false;
        continue;
      }
      if (!AddToSeries(series, input)) {
        // The result would exceed the limits: the merge step itself tells
        // how ("Oh Oh" or not).
        series.Build(output);
        Merge(output, input, store);
        platform::RuntimeError(platform::kRangeError);
      }
    }
    series.Build(output);
    WriteMergedPair(merged_name, output, false);
  }
  for (KeywordSet& set : sets) set.references.Release();
  Line("\n\rDone!");
  toolkit::ExitWithCode(all_merged ? 0 : kMergedWithoutDatabaseExitCode);
}

}  // namespace merger
