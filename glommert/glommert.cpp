/*
 * Reports on a keyword database in the current folder, checks all the databases that ZARN.INI
 * lists, or repairs one database's keyword pair. RunGlommert picks the mode from the arguments,
 * and the result becomes the exit code. Each mode takes the database's lock first, then
 * LoadDatabase finishes or undoes an interrupted replacement, surveys the folder and reads the
 * files into memory; the examining and repairing work on those bytes. Findings pass through
 * ShowVerdict, and Worse folds the separate codes into one. The base name travels with its
 * trailing dot throughout, so extensions are appended directly and the dot is cut off for display.
 */
#include "glommert/glommert.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "config/config_file.h"
#include "glommert/database_check.h"
#include "glommert/leftover_names.h"
#include "glommert/pair_repair.h"
#include "keywords/keyword_files.h"
#include "keywords/pair_replace.h"
#include "platform/console.h"
#include "platform/database_lock.h"
#include "platform/dos_files.h"
#include "toolkit/database_use.h"
#include "toolkit/frame.h"
#include "toolkit/text.h"

namespace glommert {
namespace {

using platform::ConsoleWriteLn;
namespace dos = platform::dos;

// Caps the buffer that ReadWhole allocates at 16,777,216 bytes, whatever size the file reports.
constexpr size_t kMaxFileSize = size_t{1} << 24;  // far beyond any database file
// Length in characters of the longest bar in ShowRatings, given to the rating with the highest
// count.
constexpr size_t kBarWidth = 40;

// 16000 as "16,000".
std::string Grouped(size_t n) {
  std::string digits = std::to_string(n);
  // Commas go in from the right, so each insertion leaves the positions still to come unmoved:
  // 1234567 becomes 1234,567 and then 1,234,567. Three digits or fewer get none.
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

// A whole file, or the DOS error that kept it from being read (2: missing).
struct ReadOutcome {
  // Empty exactly when error is not kOk. A file that was read but gave no bytes is a present
  // vector of length zero, so test the optional and not the length.
  std::optional<std::vector<uint8_t>> bytes;
  uint16_t error = dos::kOk;
};

// The size that Open reports sets the buffer, and the count that Read returns sets the final
// length. A failed open or read hands back only the error, never part of a file.
ReadOutcome ReadWhole(const std::string& name) {
  ReadOutcome outcome;
  platform::DosFile file;
  uint32_t size = 0;
  outcome.error = file.Open(name, &size);
  if (outcome.error != dos::kOk) return outcome;
  std::vector<uint8_t> bytes(std::min<size_t>(size, kMaxFileSize));
  size_t got = 0;
  outcome.error = file.Read(bytes.data(), bytes.size(), &got);
  file.Close();
  if (outcome.error != dos::kOk) return outcome;
  bytes.resize(got);
  outcome.bytes = std::move(bytes);
  return outcome;
}

// The texts are written to follow a file name, as in "ZARN.INI missing", so callers put the name
// and a space in front.
std::string DosErrorText(uint16_t error) {
  switch (error) {
    case dos::kFileNotFound:
      return "missing";
    case dos::kAccessDenied:
      return "cannot be opened for reading and writing (access denied, or two files of that "
             "name in different letter cases)";
    default:
      return "cannot be read (DOS error " + std::to_string(error) + ")";
  }
}

// The exit code that wins of two.
uint8_t Worse(uint8_t a, uint8_t b) {
  // Worst first: the earliest code here that matches either argument wins, so Worse(kDamaged,
  // kCannotRead) is kCannotRead. A new code that should take part in the ranking needs a place in
  // this list.
  constexpr uint8_t kOrder[] = {kInUse, kCannotRead, kDamaged, kStale};
  for (uint8_t code : kOrder) {
    if (a == code || b == code) return code;
  }
  // Reached when neither code is in the ranking. A code other than kSound still beats kSound, and
  // between two such codes the first argument stays.
  return a != kSound ? a : b;
}

// ZARN.INI of the current folder, as the configuration reader takes it.
struct Installation {
  // Either this is set or refusal holds a text, not both.
  std::optional<config::ConfigData> data;
  std::string refusal;  // why there is none
};

// Prints nothing itself, because the callers treat a refusal differently: CheckAll stops there,
// while ShowDatabase prints it and still examines the files.
Installation ReadInstallation() {
  Installation installation;
  const ReadOutcome file = ReadWhole("ZARN.INI");
  if (!file.bytes) {
    installation.refusal = "ZARN.INI " + DosErrorText(file.error);
    return installation;
  }
  config::ParseResult parsed = config::ParseConfiguration(*file.bytes, config::ConfigUser::kMerger);
  if (!parsed.data) {
    // The last box is taken as the reason for the refusal. This relies on a refused parse leaving
    // at least one element in both boxes and box_lines, since back() on an empty vector is
    // undefined.
    const config::BoxLines& box = parsed.boxes.back();
    // Zero means that the refusal belongs to no particular line, and the line number is then left
    // out of the text.
    const size_t line = parsed.box_lines.back();
    installation.refusal = "ZARN.INI is refused" +
                           (line > 0 ? " at line " + std::to_string(line) : std::string()) + ": " +
                           box.line1 + " " + box.line2;
    return installation;
  }
  installation.data = std::move(parsed.data);
  return installation;
}

// The entries of ZARN.INI with this base name, as (class, entry).
std::vector<std::pair<int, config::DataFileEntry>> EntriesOf(const Installation& installation,
                                                             std::string_view base_name) {
  std::vector<std::pair<int, config::DataFileEntry>> found;
  if (!installation.data) return found;
  // Classes are numbered from 1. Walking them upwards, and each in table order, fixes which entry
  // comes first, and DbNumberOf depends on that.
  for (int c = 1; c <= config::kClassCount; ++c) {
    for (const config::DataFileEntry& entry : installation.data->table.Class(c)) {
      if (entry.BaseName == base_name) found.emplace_back(c, entry);
    }
  }
  return found;
}

// The entries of the current folder whose names (in any letter case) begin
// with the database's base name.
std::vector<FolderEntry> ListFolder(std::string_view base_name) {
  std::vector<FolderEntry> entries;
  DIR* dir = opendir(".");
  // A folder that cannot be opened gives the same empty list as a folder without matching names.
  if (dir == nullptr) return entries;
  // The base name includes its dot, so "MUSER." matches muser.kdx but not MUSER2.KDX.
  const std::string prefix = toolkit::UpperCase(base_name);
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (!toolkit::UpperCase(name).starts_with(prefix)) continue;
    struct stat st {};
    // lstat does not follow links, so a symbolic link is listed as a link and not as its target. A
    // name that has vanished since readdir returned it is skipped.
    if (lstat(name.c_str(), &st) != 0) continue;
    EntryKind kind = EntryKind::kOther;
    if (S_ISREG(st.st_mode)) kind = EntryKind::kRegular;
    if (S_ISLNK(st.st_mode)) kind = EntryKind::kLink;
    if (S_ISDIR(st.st_mode)) kind = EntryKind::kDirectory;
    entries.push_back({name, kind});
  }
  closedir(dir);
  // readdir promises no order; sorting by name keeps the reports the same from run to run.
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return entries;
}

// The files of a database as read, and the worst read error.
struct LoadedDatabase {
  DatabaseFiles files;
  // The worst outcome of loading alone; problems found inside the files are added later by
  // ShowVerdict. With kInUse the files were not read at all.
  uint8_t code = kSound;
  // What keeps the database from being read or opened: files that exist but
  // cannot be read, names that block the recovery, DOS names held twice.
  std::vector<std::string> unreadable;
  // Those that block are also in unreadable as finished lines, so ShowVerdict prints only the
  // others as notes.
  std::vector<Leftover> leftovers;
  std::vector<std::vector<std::string>> twins;

  // The files holding the DOS name, when two or more do.
  const std::vector<std::string>* TwinsOf(std::string_view name) const {
    // One comparison per group is enough because the members share a DOS name; it needs each group
    // to hold at least one name. The pointer returned is good only while twins stays unchanged.
    for (const std::vector<std::string>& names : twins) {
      if (platform::SameDosName(names.front(), name)) return &names;
    }
    return nullptr;
  }
};

// Looks at the names beside the database once the recovery has run: what
// blocks it, the DOS names held twice, the strays and other leftovers.
void SurveyNames(LoadedDatabase& loaded, uint16_t recovery) {
  const std::vector<FolderEntry> entries = ListFolder(loaded.files.base_name);
  loaded.leftovers = FindLeftovers(loaded.files.base_name, entries);
  loaded.twins = FindTwins(loaded.files.base_name, entries);
  // Set once a blocking name or a twin has given its own line. The recovery error is then not
  // listed as well, so one cause is not counted as two problems.
  bool explained = false;
  for (const Leftover& left : loaded.leftovers) {
    if (!left.blocks) continue;
    loaded.unreadable.push_back(left.name + " " + left.text);
    explained = true;
  }
  for (const std::vector<std::string>& names : loaded.twins) {
    loaded.unreadable.push_back(names.front() + ": " + TwinText(names));
    explained = true;
  }
  if (recovery != dos::kOk && !explained) {
    loaded.unreadable.push_back("the interrupted replacement of the pair cannot be put right: " +
                                DosErrorText(recovery));
  }
  // The code is raised even when the recovery itself succeeded, since a blocking name or a twin is
  // enough to keep the database from being opened.
  if (explained || recovery != dos::kOk) loaded.code = Worse(loaded.code, kCannotRead);
}

// The database's files as they stand once an interrupted replacement has
// been finished or undone (under the lock held: shared for a reader, which
// takes it alone for that moment, or exclusive).
LoadedDatabase LoadDatabase(platform::DatabaseLock& lock, const std::string& base_name,
                            bool with_index, std::string_view indent) {
  LoadedDatabase loaded;
  loaded.files.base_name = base_name;
  const std::string kdx = keywords::KdxName(base_name), kdt = keywords::KdtName(base_name);
  std::vector<std::string> strays;
  // The recovery must run before the survey and the reads below, or they would see a half-replaced
  // pair. The lock's mode picks the variant; the one for reading is handed the lock itself.
  const uint16_t recovery = lock.Mode() == platform::LockMode::kExclusive
                                ? keywords::RecoverKeywordPair(kdx, kdt, &strays)
                                : keywords::RecoverKeywordPairForReading(lock, kdx, kdt, &strays);
  for (const std::string& stray : strays) {
    ConsoleWriteLn(std::string(indent) + toolkit::StrayRemovedLine(stray));
  }
  // Returns with the files empty and the busy line already printed, so a caller that sees kInUse
  // can stop without another word.
  if (recovery == dos::kLockViolation) {
    ConsoleWriteLn(std::string(indent) + toolkit::DatabaseInUseLine(lock));
    loaded.code = kInUse;
    return loaded;
  }
  SurveyNames(loaded, recovery);
  // Reads one file into its slot and records a failure in up to three places: the code, the names
  // in files.unreadable, and the lines in unreadable.
  auto take = [&](const std::string& name, std::optional<std::vector<uint8_t>>& slot) {
    ReadOutcome read = ReadWhole(name);
    slot = std::move(read.bytes);
    if (read.error == dos::kOk) return;
    loaded.code = Worse(loaded.code, kCannotRead);
    // A missing file leaves its slot empty and raises the code but adds no line. CheckMerged
    // relies on this to tell a pair that was never made from one that cannot be read.
    if (read.error == dos::kFileNotFound) return;
    loaded.files.unreadable.push_back(name);
    // When access is denied because of twins, SurveyNames has already listed them; a second line
    // would count the same trouble twice.
    if (read.error != dos::kAccessDenied || loaded.TwinsOf(name) == nullptr) {
      loaded.unreadable.push_back(name + " " + DosErrorText(read.error));
    }
  };
  // The merged check and the repair pass false, as they deal with the keyword pair alone.
  if (with_index) take(base_name + "IDX", loaded.files.idx);
  take(kdx, loaded.files.kdx);
  take(kdt, loaded.files.kdt);
  return loaded;
}

void ShowFindings(const std::vector<Finding>& findings, std::string_view indent) {
  for (const Finding& f : findings) ConsoleWriteLn(std::string(indent) + f.file + ": " + f.text);
}

void ShowEntry(std::string_view base_name, const Installation& installation) {
  const auto entries = EntriesOf(installation, base_name);
  if (!installation.data) ConsoleWriteLn(installation.refusal);
  if (entries.empty()) {
    ConsoleWriteLn(std::string(base_name.substr(0, base_name.size() - 1)) +
                   " is not listed in ZARN.INI.");
  }
  for (const auto& [c, entry] : entries) {
    // Classes count from 1 and the headers from 0.
    std::string line = std::string(config::kClassHeaders[c - 1]);
    if (c != config::kTopics && c != config::kSpecials) {
      line += " number " + std::to_string(entry.DbNumber);
    }
    ConsoleWriteLn(line + ": \"" + entry.Title.str() + "\", index file " + entry.IndexFile.str());
  }
}

// The database's files: the four it is made of (each shown, missing or not),
// then those of the other programs that are there: the index's backup, the
// builder's record and source, the pair's backups.
void ShowFiles(std::string_view base_name, const LoadedDatabase& loaded) {
  ConsoleWriteLn("Files:");
  // Counts from the start of kExtensions: the first four are shown even when missing, so the order
  // of that list matters.
  constexpr size_t kAlwaysShown = 4;
  const char* const kExtensions[] = {"IDX", "KDX",  "KDT",     "PAK",    "BAK",
                                     "BLT", "toml", "KDX.BAK", "KDT.BAK"};
  for (size_t i = 0; i < std::size(kExtensions); ++i) {
    const std::string name = std::string(base_name) + kExtensions[i];
    platform::DosFile file;
    uint32_t size = 0;
    const uint16_t error = file.Open(name, &size);
    if (error == dos::kFileNotFound && i >= kAlwaysShown) continue;
    std::string text = error == dos::kOk ? Grouped(size) + " bytes" : DosErrorText(error);
    // The twin text replaces whatever Open reported, since a size or an error would speak of only
    // one of the files. "Below" is the list of problems that ShowVerdict prints later.
    if (const std::vector<std::string>* twins = loaded.TwinsOf(name)) {
      text = "held by " + std::to_string(twins->size()) + " files (below)";
    }
    char line[96];
    std::snprintf(line, sizeof line, "  %-13s %s", name.c_str(), text.c_str());
    ConsoleWriteLn(line);
  }
}

void ShowIndex(const IndexFacts& index) {
  // An absent index needs no line here, because ShowFiles has already shown it as missing.
  if (!index.present) return;
  if (!index.readable) {
    ConsoleWriteLn(std::string("Index: ") + (index.compressed ? "compressed" : "plain") +
                   ", cannot be read (below)");
    return;
  }
  std::string line = "Index: ";
  line +=
      index.compressed ? "compressed, " + Grouped(index.plain_size) + " bytes when plain" : "plain";
  if (index.quomba_size) line += ", QUOMBA would make it " + Grouped(*index.quomba_size) + " bytes";
  ConsoleWriteLn(line);
  line = "  " + Grouped(index.topics) + " topics";
  // With no topics there is no lowest or highest number to show.
  if (index.topics > 0) {
    line += ", topic numbers " + std::to_string(index.lowest_topic) + " to " +
            std::to_string(index.highest_topic);
  }
  line += ", " +
          (index.repeated_numbers == 0 ? std::string("none") : Grouped(index.repeated_numbers)) +
          " repeated, " + Grouped(index.full_names) + " names of 50 characters";
  ConsoleWriteLn(line);
}

void ShowRatings(const PairFacts& pair) {
  // Needs at least one rating, because max_element on an empty range returns its end, which must
  // not be dereferenced.
  const size_t most = *std::max_element(pair.ratings.begin(), pair.ratings.end());
  static constexpr const char* kNames[] = {"common", "uncommon", "rare", "very rare"};
  // The code indexes the counts, the letters and kNames alike, so the three must keep the same
  // order and kNames must cover each code.
  for (size_t code = 0; code < pair.ratings.size(); ++code) {
    const size_t n = pair.ratings[code];
    // Rounds up, so a count above zero gets at least one mark. With most at 100, a count of 1
    // gives (40 + 99) / 100 = 1, 50 gives 20 and 100 gives 40. The test for zero avoids a division
    // by zero when there are no keywords to count.
    const size_t bar = most == 0 ? 0 : (n * kBarWidth + most - 1) / most;
    char line[128];
    std::snprintf(line, sizeof line, "  %c %-9s %6s %s", keywords::kFrequencyLetters[code],
                  kNames[code], Grouped(n).c_str(), std::string(bar, '#').c_str());
    ConsoleWriteLn(line);
  }
}

void ShowPair(const PairFacts& pair) {
  if (!pair.present) return;
  ConsoleWriteLn("Keywords: " + Grouped(pair.keywords) + " of 255, references " +
                 Grouped(pair.references) + " of 16,000");
  char mean[32];
  std::snprintf(mean, sizeof mean, "%.1f", pair.mean_per_keyword);
  ConsoleWriteLn("  references per keyword: least " + Grouped(pair.least_per_keyword) + ", mean " +
                 mean + ", most " + Grouped(pair.most_per_keyword));
  ShowRatings(pair);
  ConsoleWriteLn("  keywords without references: " + Grouped(pair.keywords_without_references));
  // This one test covers both values, so the two must be set together.
  if (pair.references_to_missing_topics) {
    ConsoleWriteLn("  references to topics the index does not have: " +
                   Grouped(*pair.references_to_missing_topics));
    ConsoleWriteLn("  topics of the index without references: " +
                   Grouped(*pair.topics_without_references));
  }
}

// The database number the references should carry: the first entry's.
std::optional<uint8_t> DbNumberOf(const Installation& installation, std::string_view base_name) {
  const auto entries = EntriesOf(installation, base_name);
  // No number rather than zero for an unlisted database, so that the examination can tell
  // "unknown" from a real number.
  if (entries.empty()) return std::nullopt;
  return entries.front().second.DbNumber;
}

// Prints the notes first; they do not affect the code. What loading found and what the examination
// found are then counted and listed together, so two unreadable lines and three problems read "5
// problems:".
uint8_t ShowVerdict(const DatabaseReport& report, const LoadedDatabase& loaded,
                    std::string_view indent) {
  ShowFindings(report.notes, std::string(indent) + "note: ");
  for (const Leftover& left : loaded.leftovers) {
    if (!left.blocks) ConsoleWriteLn(std::string(indent) + "note: " + left.name + ": " + left.text);
  }
  // Both halves must agree: the report covers the contents, loaded.code the names and the reading.
  if (report.sound() && loaded.code == kSound) {
    ConsoleWriteLn(std::string(indent) + "Check: sound.");
    return kSound;
  }
  const size_t count = loaded.unreadable.size() + report.problems.size();
  ConsoleWriteLn(std::string(indent) + "Check: " + Grouped(count) +
                 (count == 1 ? " problem:" : " problems:"));
  for (const std::string& line : loaded.unreadable) {
    ConsoleWriteLn(std::string(indent) + "  " + line);
  }
  ShowFindings(report.problems, std::string(indent) + "  ");
  // Damage is ranked against the loading code, so a database that is both damaged and partly
  // unreadable ends as kCannotRead.
  return Worse(loaded.code, report.problems.empty() ? kSound : kDamaged);
}

// Takes the database's lock into lock; kSound, or the code after a line
// that says why it cannot be had (indent before it).
uint8_t TakeLock(platform::DatabaseLock& lock, const std::string& base_name,
                 platform::LockMode mode, std::string_view indent) {
  const uint16_t error = lock.Take(base_name, mode);
  // Callers use the result directly as a condition and go on when it is false, which relies on
  // kSound being 0.
  if (error == dos::kOk) return kSound;
  if (error == dos::kLockViolation) {
    ConsoleWriteLn(std::string(indent) + toolkit::DatabaseInUseLine(lock));
    return kInUse;
  }
  ConsoleWriteLn(std::string(indent) + "The lock file " +
                 platform::DatabaseLock::LockFileName(base_name) + " " + DosErrorText(error) + ".");
  return kCannotRead;
}

uint8_t ShowDatabase(const std::string& base_name) {
  platform::DatabaseLock lock;
  // The lock comes before any reading, so a busy database gives only its one line and none of the
  // report.
  if (const uint8_t code = TakeLock(lock, base_name, platform::LockMode::kShared, "")) return code;
  const Installation installation = ReadInstallation();
  ConsoleWriteLn("Database " + base_name.substr(0, base_name.size() - 1));
  const LoadedDatabase loaded = LoadDatabase(lock, base_name, true, "");
  if (loaded.code == kInUse) return kInUse;
  ShowEntry(base_name, installation);
  ShowFiles(base_name, loaded);
  // The expected database number comes from ZARN.INI, or is absent if the file was refused or does
  // not list the database.
  const DatabaseReport report = ExamineDatabase(loaded.files, DbNumberOf(installation, base_name));
  ShowIndex(report.index);
  ShowPair(report.pair);
  return ShowVerdict(report, loaded, "");
}

// One database of --all: a line, then what is wrong.
uint8_t CheckListed(int class_number, const config::DataFileEntry& entry,
                    const Installation& installation, std::vector<LoadedDatabase>& pairs) {
  const std::string base_name = entry.BaseName.str();
  char line[128];
  std::snprintf(line, sizeof line, "%-11s %-9s %s",
                std::string(config::kClassHeaders[class_number - 1]).c_str(),
                base_name.substr(0, base_name.size() - 1).c_str(), entry.Title.str().c_str());
  ConsoleWriteLn(line);
  platform::DatabaseLock lock;
  if (const uint8_t code = TakeLock(lock, base_name, platform::LockMode::kShared, "  ")) {
    return code;
  }
  LoadedDatabase loaded = LoadDatabase(lock, base_name, true, "  ");
  if (loaded.code == kInUse) return kInUse;
  const DatabaseReport report = ExamineDatabase(loaded.files, DbNumberOf(installation, base_name));
  const uint8_t code = ShowVerdict(report, loaded, "  ");
  // Kept for CheckMerged, which compares against these bytes in memory and does not read the files
  // again. The move comes last because the report and the verdict still need loaded; the early
  // returns above add nothing to pairs.
  pairs.push_back(std::move(loaded));
  return code;
}

// The merged pair of a class against the class's databases.
uint8_t CheckMerged(int class_number, const std::vector<LoadedDatabase>& pairs) {
  const std::string base_name(keywords::MergedBaseName(class_number));
  ConsoleWriteLn("Merged pair " + keywords::KdxName(base_name) + " / " +
                 keywords::KdtName(base_name) + " of " +
                 std::string(config::kClassHeaders[class_number - 1]));
  platform::DatabaseLock lock;
  if (const uint8_t code = TakeLock(lock, base_name, platform::LockMode::kShared, "  ")) {
    return code;
  }
  const LoadedDatabase merged = LoadDatabase(lock, base_name, false, "  ");
  if (merged.code == kInUse) return kInUse;
  // Both halves absent with nothing else in the way means the class was never merged. This must
  // come before the verdict, because loading has already set kCannotRead for the missing files and
  // that would outrank kStale.
  if (!merged.files.kdx && !merged.files.kdt && merged.unreadable.empty()) {
    ConsoleWriteLn("  stale: not merged yet (TALMIRKO has not been run for the class)");
    return kStale;
  }
  const DatabaseReport report = ExamineDatabase(merged.files, std::nullopt, PairKind::kMerged);
  uint8_t code = ShowVerdict(report, merged, "  ");
  // The comparison needs both halves. With one absent, the code already carries kCannotRead from
  // loading.
  if (!merged.files.kdx || !merged.files.kdt) return code;
  // The spans only point into the vectors held by pairs, which must not change until the
  // comparison is done.
  std::vector<std::span<const uint8_t>> kdx, kdt;
  for (const LoadedDatabase& db : pairs) {
    // A database lacking either half is left out of both lists, so the same position in kdx and
    // kdt stays the same database.
    if (!db.files.kdx || !db.files.kdt) continue;
    kdx.emplace_back(*db.files.kdx);
    kdt.emplace_back(*db.files.kdt);
  }
  const std::vector<std::string> differences =
      CompareMergedPair(*merged.files.kdx, *merged.files.kdt, kdx, kdt);
  if (differences.empty()) return code;
  ConsoleWriteLn("  stale: TALMIRKO has not been run since a database of the class changed:");
  for (const std::string& d : differences) ConsoleWriteLn("    " + d);
  // Staleness ranks lowest of the listed codes, so a damaged merged pair that is also stale still
  // ends as kDamaged.
  return Worse(code, kStale);
}

uint8_t CheckAll() {
  const Installation installation = ReadInstallation();
  if (!installation.data) {
    ConsoleWriteLn(installation.refusal);
    return kCannotRead;
  }
  uint8_t code = kSound;
  const config::DataFileTable& table = installation.data->table;
  for (int c = 1; c <= config::kClassCount; ++c) {
    // Started afresh for each class, so a merged pair is compared only with databases of its own
    // class.
    std::vector<LoadedDatabase> pairs;
    for (const config::DataFileEntry& entry : table.Class(c)) {
      // A bad database does not end the run; its code is folded in and the next entry is checked.
      code = Worse(code, CheckListed(c, entry, installation, pairs));
    }
    // Classes whose merged name is empty, or that list no database, have no merged pair to check.
    if (!keywords::MergedBaseName(c).empty() && table.Count(c) > 0) {
      code = Worse(code, CheckMerged(c, pairs));
    }
  }
  ConsoleWriteLn(code == kSound ? "All sound." : "Not all sound.");
  return code;
}

// The old pair kept under NAME.KDX.BAK and NAME.KDT.BAK, each written whole
// under a temporary name first; 0 or the DOS error.
uint16_t KeepBackup(const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string backup = name + ".BAK";
  const std::string temporary = platform::MarkedName(backup, '#');
  platform::DosFile file;
  uint16_t error = file.CreateTemporary(temporary);
  if (error != dos::kOk) return error;
  size_t written = 0;
  error = file.Write(bytes.data(), bytes.size(), &written);
  // A write that reports success but took fewer bytes than asked counts as a failure, so that a
  // shortened backup never replaces an earlier one.
  if (error == dos::kOk && written < bytes.size()) error = dos::kDiskWriteError;
  // The data is committed and the file closed before the rename. Until ReplaceFile runs, an
  // earlier backup under the final name is untouched.
  if (error == dos::kOk) error = file.CommitAndClose();
  if (error == dos::kOk) error = platform::ReplaceFile(temporary, backup);
  if (error != dos::kOk) {
    // Whichever step failed, the temporary is closed and erased; the first error is the one
    // returned.
    file.Close();
    platform::EraseFile(temporary);
  }
  return error;
}

uint8_t WriteRepair(const std::string& base_name, const LoadedDatabase& loaded,
                    const PairRepair& repair) {
  const std::string kdx = keywords::KdxName(base_name), kdt = keywords::KdtName(base_name);
  // Both backups must succeed before the pair itself is touched, which is what makes "Nothing was
  // changed" true of the pair. Both halves must be present here; RepairDatabase has checked that.
  for (const auto& [name, bytes] :
       {std::pair{kdx, *loaded.files.kdx}, std::pair{kdt, *loaded.files.kdt}}) {
    if (const uint16_t error = KeepBackup(name, bytes); error != dos::kOk) {
      ConsoleWriteLn("The backup " + name + ".BAK cannot be written (DOS error " +
                     std::to_string(error) + "). Nothing was changed.");
      return kRepairFailed;
    }
  }
  const keywords::PairReplaceResult written =
      keywords::ReplaceKeywordPair(kdx, repair.images.kdx, kdt, repair.images.kdt);
  if (written.status != keywords::PairReplaceResult::Status::kReplaced) {
    ConsoleWriteLn("The repaired pair cannot be written (" + written.file + ", DOS error " +
                   std::to_string(written.error) + "). The pair is as it was.");
    return kRepairFailed;
  }
  ConsoleWriteLn("Repaired; the old pair is kept as " + kdx + ".BAK and " + kdt + ".BAK.");
  return kSound;
}

uint8_t RepairDatabase(const std::string& base_name) {
  const std::string name = base_name.substr(0, base_name.size() - 1);
  platform::DatabaseLock lock;
  // Exclusive, unlike the checking modes, because this one erases strays and rewrites the pair.
  if (const uint8_t code = TakeLock(lock, base_name, platform::LockMode::kExclusive, "")) {
    return code;
  }
  const LoadedDatabase loaded = LoadDatabase(lock, base_name, false, "");
  // Held alone: no program writes a temporary now, so the strays can go.
  for (const Leftover& left : loaded.leftovers) {
    if (left.stray && platform::EraseFile(left.name) == dos::kOk) {
      ConsoleWriteLn(toolkit::StrayRemovedLine(left.name));
    }
  }
  // Having both halves in memory is not enough: a blocking name or a twin also stops the repair,
  // before anything is written to the pair.
  if (!loaded.files.kdx || !loaded.files.kdt || !loaded.unreadable.empty()) {
    for (const std::string& line : loaded.unreadable) ConsoleWriteLn(line);
    ConsoleWriteLn(!loaded.files.kdx || !loaded.files.kdt
                       ? "The keyword pair of " + name + " cannot be read. Nothing was changed."
                       : "The programs cannot open " + name +
                             " until that is put right. Nothing was changed.");
    return kCannotRead;
  }
  // Works on the loaded bytes and yields new images; the pair on disk changes only in WriteRepair,
  // so the outcomes handled below can return with it untouched.
  const PairRepair repair = RepairPair(*loaded.files.kdx, *loaded.files.kdt);
  switch (repair.outcome) {
    case PairRepair::Outcome::kNothingToDo:
      ConsoleWriteLn("The keyword pair of " + name + " is sound: nothing to repair.");
      return kSound;
    case PairRepair::Outcome::kGuessNeeded:
      ConsoleWriteLn("The keyword pair of " + name + " cannot be put right without a guess:");
      for (const std::string& line : repair.reasons) ConsoleWriteLn("  " + line);
      ConsoleWriteLn("Nothing was changed.");
      return kNeedsGuess;
    case PairRepair::Outcome::kRepaired:
      break;
  }
  ConsoleWriteLn("Repairing the keyword pair of " + name + ":");
  // The changes are listed before they are written, so the user sees them even if the writing then
  // fails.
  for (const std::string& line : repair.changes) ConsoleWriteLn("  " + line);
  return WriteRepair(base_name, loaded, repair);
}

[[noreturn]] void Usage() {
  ConsoleWriteLn("Syntax:   GLOMMERT <database name>");
  ConsoleWriteLn("          GLOMMERT --all");
  ConsoleWriteLn("          GLOMMERT --repair <database name>");
  toolkit::ExitWithCode(kUsage);
}

// "muser" gives "MUSER.".
std::string BaseNameOf(std::string_view argument) { return toolkit::UpperCase(argument) + "."; }

}  // namespace

void RunGlommert(int argc, char** argv) {
  toolkit::StartProgram(argc, argv);
  toolkit::TakeProgramPath();
  toolkit::VerifyIntegrity();
  ConsoleWriteLn("GLOMMERT - Database statistics and check");
  ConsoleWriteLn(toolkit::kMakersNotice);
  ConsoleWriteLn();
  // Skips the program name, so argc must be at least 1.
  const std::vector<std::string> args(argv + 1, argv + argc);
  // An argument that begins with a dash is never taken as a database name, so a mistyped option or
  // a lone --repair leads to Usage, which does not return.
  uint8_t code = kUsage;
  if (args.size() == 1 && args[0] == "--all") {
    code = CheckAll();
  } else if (args.size() == 2 && args[0] == "--repair" && !args[1].empty() && args[1][0] != '-') {
    code = RepairDatabase(BaseNameOf(args[1]));
  } else if (args.size() == 1 && !args[0].empty() && args[0][0] != '-') {
    code = ShowDatabase(BaseNameOf(args[0]));
  } else {
    Usage();
  }
  toolkit::ExitWithCode(code);
}

}  // namespace glommert
