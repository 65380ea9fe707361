#include "keywords/pair_replace.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <vector>

#include "keywords/keyword_files.h"
#include "platform/dos_files.h"

namespace keywords {
namespace {

using platform::FileKind;
namespace dos = platform::dos;

// The names of one file of a set during a replacement.
struct SetFile {
  std::string name;   // as given
  std::string fresh;  // N(name): the new file
  std::string kept;   // K(name): the old file's second name
  bool existed = false;
};
// A set of files replaced as one; the first is the commit file.
using FileSet = std::span<const SetFile>;
// Whether the new files of a set, standing under where[i] for file i, are
// sound together: the test that decides a roll-forward.
using SetSound = std::function<bool(std::span<const std::string> where)>;
using Strays = std::vector<std::string>;

SetFile NamesOf(std::string_view name) {
  return {std::string(name), TemporaryName(name), KeptName(name)};
}

FileKind KindOf(const std::string& name, uint16_t* error) {
  FileKind kind = FileKind::kMissing;
  const uint16_t e = platform::QueryFileKind(name, &kind);
  if (e != dos::kOk && *error == dos::kOk) *error = e;
  return kind;
}

// Removes a leftover name: a new file only when it is a regular file, a kept
// one when it is a regular file or a link.
uint16_t RemoveLeftover(const std::string& name, bool kept) {
  uint16_t error = dos::kOk;
  const FileKind kind = KindOf(name, &error);
  if (error != dos::kOk) return error;
  if (kind == FileKind::kMissing) return dos::kOk;
  if (kind != FileKind::kRegular && !(kept && kind == FileKind::kLink)) return dos::kAccessDenied;
  return platform::EraseFile(name);
}

// Removes a new name that belongs to no replacement, and says so.
uint16_t RemoveStray(const std::string& name, Strays* strays) {
  const uint16_t error = RemoveLeftover(name, false);
  if (error == dos::kOk && strays != nullptr) strays->push_back(name);
  return error;
}

// Puts a kept old file back under its name; a kept name of the file that is
// still there is just removed.
uint16_t PutBack(const SetFile& f) {
  uint16_t error = dos::kOk;
  const FileKind kind = KindOf(f.kept, &error);
  if (error != dos::kOk) return error;
  if (kind == FileKind::kMissing) return dos::kOk;
  if (kind != FileKind::kRegular && kind != FileKind::kLink) return dos::kAccessDenied;
  if (platform::SameFile(f.kept, f.name)) return platform::EraseFile(f.kept);
  return platform::ReplaceFile(f.kept, f.name);
}

// The uncommitted state (N(X) present): back to the old files. N(X) goes
// last, so that a kill on the way leaves the same state.
uint16_t RollBack(FileSet files) {
  for (const SetFile& f : files) {
    if (const uint16_t error = PutBack(f); error != dos::kOk) return error;
  }
  for (size_t i = files.size(); i-- > 0;) {
    if (const uint16_t error = RemoveLeftover(files[i].fresh, false); error != dos::kOk) {
      return error;
    }
  }
  return dos::kOk;
}

// Removes the kept names, the commit file's last; the first error stops it.
uint16_t RemoveKeptNames(FileSet files) {
  for (size_t i = files.size(); i-- > 0;) {
    if (const uint16_t e = RemoveLeftover(files[i].kept, true); e != dos::kOk) return e;
  }
  return dos::kOk;
}

// The committed state, file by file: where each new file stands (under its
// new name, or already renamed), after the strays are removed. *kept tells
// whether any old file is kept.
uint16_t NewFilesOf(FileSet files, std::vector<std::string>* where, bool* kept, Strays* strays) {
  uint16_t error = dos::kOk;
  *kept = KindOf(files[0].kept, &error) != FileKind::kMissing;
  where->assign(1, files[0].name);
  for (const SetFile& f : files.subspan(1)) {
    FileKind fresh = KindOf(f.fresh, &error);
    const bool kept_here = KindOf(f.kept, &error) != FileKind::kMissing;
    const bool name_there = KindOf(f.name, &error) != FileKind::kMissing;
    if (error != dos::kOk) return error;
    *kept = *kept || kept_here;
    // A replacement keeps every old file before its commit: a new file
    // beside an old one that has no kept name is none of its files.
    if (fresh != FileKind::kMissing && !kept_here && name_there) {
      if (const uint16_t e = RemoveStray(f.fresh, strays); e != dos::kOk) return e;
      fresh = FileKind::kMissing;
    }
    if (fresh != FileKind::kMissing && fresh != FileKind::kRegular) return dos::kAccessDenied;
    where->push_back(fresh == FileKind::kMissing ? f.name : f.fresh);
  }
  return dos::kOk;
}

// The committed state (an N(F) present, N(X) gone): on to the new files
// when they are sound, else back to the kept old ones.
uint16_t RollForward(FileSet files, const SetSound& sound, Strays* strays) {
  std::vector<std::string> where;
  bool kept = false;
  if (const uint16_t e = NewFilesOf(files, &where, &kept, strays); e != dos::kOk) return e;
  bool pending = false;
  for (size_t i = 1; i < files.size(); ++i) pending = pending || where[i] == files[i].fresh;
  if (!pending) return RemoveKeptNames(files);
  if (sound(where)) {
    for (size_t i = 1; i < files.size(); ++i) {
      if (where[i] != files[i].fresh) continue;
      if (const uint16_t e = platform::ReplaceFile(files[i].fresh, files[i].name); e != dos::kOk) {
        return e;
      }
    }
    if (const uint16_t e = platform::CommitDirectory(files[0].name); e != dos::kOk) return e;
    return RemoveKeptNames(files);
  }
  uint16_t error = dos::kOk;
  if (KindOf(files[0].kept, &error) != FileKind::kMissing) {
    if (const uint16_t e = platform::ReplaceFile(files[0].name, files[0].fresh); e != dos::kOk) {
      return e;
    }
    return RollBack(files);
  }
  if (error != dos::kOk) return error;
  // An old file kept without the commit file's: no state a replacement
  // leaves; nothing is touched.
  if (kept) return dos::kAccessDenied;
  // Nothing to go back to: the new names are no replacement's.
  for (size_t i = 1; i < files.size(); ++i) {
    if (where[i] != files[i].fresh) continue;
    if (const uint16_t e = RemoveStray(files[i].fresh, strays); e != dos::kOk) return e;
  }
  return dos::kOk;
}

// Which of the four states a set is in, by the names left of a
// replacement. The names are looked up together, with one check of the
// directory: after a replacement that ended normally none is there.
enum class SetState { kUncommitted, kCommitted, kKeptNamesLeft, kClean };

uint16_t StateOf(FileSet files, SetState* state) {
  const platform::SharedListingCheck check;
  std::vector<std::string_view> fresh_names;
  std::vector<std::string_view> kept_names;
  for (const SetFile& f : files) {
    fresh_names.push_back(f.fresh);
    kept_names.push_back(f.kept);
  }
  std::vector<FileKind> fresh(files.size());
  if (const uint16_t error = platform::QueryFileKinds(fresh_names, fresh); error != dos::kOk) {
    return error;
  }
  const auto present = [](FileKind k) { return k != FileKind::kMissing; };
  if (present(fresh[0])) {
    *state = SetState::kUncommitted;
  } else if (std::any_of(fresh.begin() + 1, fresh.end(), present)) {
    *state = SetState::kCommitted;
  } else {
    // An error here is left to the removal of the kept names to report.
    std::vector<FileKind> kept(files.size());
    const bool none = platform::QueryFileKinds(kept_names, kept) == dos::kOk &&
                      std::none_of(kept.begin(), kept.end(), present);
    *state = none ? SetState::kClean : SetState::kKeptNamesLeft;
  }
  return dos::kOk;
}

uint16_t Recover(FileSet files, const SetSound& sound, Strays* strays) {
  SetState state = SetState::kClean;
  if (const uint16_t error = StateOf(files, &state); error != dos::kOk) return error;
  switch (state) {
    case SetState::kUncommitted:
      return RollBack(files);
    case SetState::kCommitted:
      return RollForward(files, sound, strays);
    case SetState::kKeptNamesLeft:
      return RemoveKeptNames(files);
    case SetState::kClean:
      break;
  }
  return dos::kOk;
}

// The three names of each file of a set must all be different files.
bool NamesDistinct(FileSet files) {
  std::vector<const std::string*> names;
  for (const SetFile& f : files) names.insert(names.end(), {&f.name, &f.fresh, &f.kept});
  for (size_t i = 0; i < names.size(); ++i) {
    for (size_t j = i + 1; j < names.size(); ++j) {
      if (platform::SameDosName(*names[i], *names[j])) return false;
    }
  }
  return true;
}

using Status = PairReplaceResult::Status;

// Writes one new file whole and commits it to disk; an error of the write,
// the commit or the close is a failure.
PairReplaceResult WriteNew(platform::DosFile& file, const SetFile& f,
                           std::span<const uint8_t> bytes) {
  size_t done = 0;
  uint16_t error = file.Write(bytes.data(), bytes.size(), &done);
  if (error == dos::kOk && done != bytes.size()) {
    file.Close();
    return {Status::kWriteFailed, f.name, 0, {}};
  }
  if (error == dos::kOk) {
    error = file.CommitAndClose();
  } else {
    file.Close();
  }
  if (error != dos::kOk) return {Status::kWriteFailed, f.name, error, {}};
  return {};
}

// Step 2 for one file: a second name by a hard link, or, where the file
// system has none, by moving the file to it.
uint16_t KeepOld(const SetFile& f) {
  bool refused = false;
  const uint16_t error = platform::LinkFile(f.name, f.kept, &refused);
  if (error == dos::kOk || !refused) return error;
  return platform::RenameFile(f.name, f.kept);
}

// Notes which files exist; one that exists but could not be rewritten in
// place is not replaced.
PairReplaceResult CheckExisting(std::span<SetFile> files) {
  for (SetFile& f : files) {
    uint16_t error = dos::kOk;
    f.existed = KindOf(f.name, &error) != FileKind::kMissing;
    if (error == dos::kOk && f.existed) {
      platform::DosFile existing;
      error = existing.Open(f.name);
    }
    if (error != dos::kOk) return {Status::kCreateFailed, f.name, error, {}};
  }
  return {};
}

// Step 1: every new file created, then written in the given order.
PairReplaceResult WriteNewFiles(FileSet files, std::span<const std::span<const uint8_t>> images,
                                std::span<const size_t> order) {
  std::vector<platform::DosFile> created(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    if (const uint16_t error = created[i].CreateNew(files[i].fresh); error != dos::kOk) {
      return {Status::kCreateFailed, files[i].name, error, {}};
    }
  }
  for (const size_t i : order) {
    PairReplaceResult written = WriteNew(created[i], files[i], images[i]);
    if (written.status != Status::kReplaced) return written;
  }
  return {};
}

// After the commit point: back to the uncommitted state, then to the old
// files; a file that did not exist before goes again.
void UndoCommit(FileSet files) {
  if (platform::ReplaceFile(files[0].name, files[0].fresh) != dos::kOk) return;
  for (const SetFile& f : files.subspan(1)) {
    if (!f.existed && platform::FileExists(f.name) && !platform::FileExists(f.fresh)) {
      platform::EraseFile(f.name);
    }
  }
  RollBack(files);
}

// The protocol of the header on a set of files, images[i] the new bytes of
// files[i], written in the given order.
PairReplaceResult ReplaceSet(std::vector<SetFile>& files,
                             std::span<const std::span<const uint8_t>> images,
                             std::span<const size_t> order, const SetSound& sound) {
  if (!NamesDistinct(files)) return {Status::kCreateFailed, files[0].name, dos::kAccessDenied, {}};
  // The replacement's lookups share one look at the directory, which the
  // replacement's own changes keep up to date.
  const platform::SharedListingCheck check;
  Strays strays;
  if (const uint16_t error = Recover(files, sound, &strays); error != dos::kOk) {
    return {Status::kCreateFailed, files[0].name, error, strays};
  }
  const auto give_up = [&](PairReplaceResult result) {
    RollBack(files);
    result.strays = strays;
    return result;
  };
  if (PairReplaceResult r = CheckExisting(files); r.status != Status::kReplaced) return give_up(r);
  if (PairReplaceResult r = WriteNewFiles(files, images, order); r.status != Status::kReplaced) {
    return give_up(r);
  }
  for (const SetFile& f : files) {
    if (!f.existed) continue;
    if (const uint16_t error = KeepOld(f); error != dos::kOk) {
      return give_up({Status::kReplaceFailed, f.name, error, {}});
    }
  }
  if (const uint16_t error = platform::ReplaceFile(files[0].fresh, files[0].name);
      error != dos::kOk) {
    return give_up({Status::kReplaceFailed, files[0].name, error, {}});
  }
  for (const SetFile& f : FileSet(files).subspan(1)) {
    if (const uint16_t error = platform::ReplaceFile(f.fresh, f.name); error != dos::kOk) {
      UndoCommit(files);
      return {Status::kReplaceFailed, f.name, error, strays};
    }
  }
  if (const uint16_t error = platform::CommitDirectory(files[0].name); error != dos::kOk) {
    UndoCommit(files);
    return {Status::kReplaceFailed, files[0].name, error, strays};
  }
  // The new files stand; kept names that cannot be removed now are removed
  // by the next recovery.
  RemoveKeptNames(files);
  return {Status::kReplaced, {}, 0, strays};
}

bool ReadWhole(const std::string& name, std::vector<uint8_t>* bytes) {
  platform::DosFile file;
  uint32_t size = 0;
  if (file.Open(name, &size) != dos::kOk) return false;
  // One byte more than the open found: a file that changes while it is
  // read is no file to trust.
  bytes->resize(size + 1);
  size_t got = 0;
  if (file.Read(bytes->data(), bytes->size(), &got) != dos::kOk || got != size) return false;
  bytes->resize(size);
  return true;
}

// A new pair rolls forward when the new .KDX's runs cover the whole new
// .KDT, every reference naming its run's keyword.
bool PairSound(std::span<const std::string> where) {
  std::vector<uint8_t> kdx;
  std::vector<uint8_t> kdt;
  return ReadWhole(where[0], &kdx) && ReadWhole(where[1], &kdt) &&
         kdx.size() % kKeywordRecordSize == 0 && kdt.size() % kKeywordReferenceSize == 0 &&
         PairRunsSound(kdx, kdt) && KeywordLengthsSound(kdx);
}

// The names of one of a database's other files: its extension's last
// character marked.
SetFile MemberNamesOf(std::string_view name) {
  const size_t dot = name.rfind('.');
  std::string base(name);
  if (dot == std::string_view::npos || dot + 1 == name.size())
    base += dot == std::string_view::npos ? ".x" : "x";
  const auto marked = [&](char mark) {
    std::string out = base;
    out.back() = mark;
    return out;
  };
  return {std::string(name), marked('$'), marked('~')};
}

// The database's base name of a .KDX name (through its last dot).
std::string BaseOf(std::string_view kdx_name) {
  const size_t dot = kdx_name.rfind('.');
  return std::string(kdx_name.substr(0, dot == std::string_view::npos ? kdx_name.size() : dot)) +
         ".";
}

// The pair and the other files of its database's set: what every recovery
// looks at.
std::vector<SetFile> PairOf(std::string_view kdx_name, std::string_view kdt_name) {
  std::vector<SetFile> files = {NamesOf(kdx_name), NamesOf(kdt_name)};
  for (std::string_view extension : kDatabaseSetExtensions) {
    files.push_back(MemberNamesOf(BaseOf(kdx_name) + std::string(extension)));
  }
  return files;
}

}  // namespace

std::string TemporaryName(std::string_view name) { return platform::MarkedName(name, '$'); }
std::string KeptName(std::string_view name) { return platform::MarkedName(name, '~'); }

uint16_t RecoverKeywordPair(std::string_view kdx_name, std::string_view kdt_name,
                            std::vector<std::string>* strays) {
  const std::vector<SetFile> files = PairOf(kdx_name, kdt_name);
  if (!NamesDistinct(files)) return dos::kAccessDenied;
  return Recover(files, PairSound, strays);
}

uint16_t RecoverKeywordPairForReading(platform::DatabaseLock& lock, std::string_view kdx_name,
                                      std::string_view kdt_name, std::vector<std::string>* strays) {
  const std::vector<SetFile> files = PairOf(kdx_name, kdt_name);
  if (!NamesDistinct(files)) return dos::kAccessDenied;
  SetState state = SetState::kClean;
  if (const uint16_t error = StateOf(files, &state); error != dos::kOk) return error;
  if (state == SetState::kClean) return dos::kOk;
  // The names are looked at again under the exclusive lock: a writer that
  // held it may have finished meanwhile.
  const bool shared = lock.Held() && lock.Mode() == platform::LockMode::kShared;
  if (shared) {
    if (const uint16_t error = lock.ChangeMode(platform::LockMode::kExclusive); error != dos::kOk) {
      return error;
    }
  }
  uint16_t error = Recover(files, PairSound, strays);
  if (shared) {
    const uint16_t back = lock.ChangeMode(platform::LockMode::kShared);
    if (error == dos::kOk) error = back;
  }
  return error;
}

namespace {

// Recovers the whole set of the pair's database (all its names looked up
// with one check of the directory), then replaces the pair and the given
// other files of the set, written in set order (the .KDT first when asked).
PairReplaceResult ReplaceInDatabase(std::string_view kdx_name, std::span<const uint8_t> kdx,
                                    std::string_view kdt_name, std::span<const uint8_t> kdt,
                                    std::span<const SetImage> others, bool kdt_first) {
  const platform::SharedListingCheck check;
  std::vector<SetFile> all = PairOf(kdx_name, kdt_name);
  if (!NamesDistinct(all)) {
    return {Status::kCreateFailed, std::string(kdx_name), dos::kAccessDenied, {}};
  }
  Strays strays;
  if (const uint16_t error = Recover(all, PairSound, &strays); error != dos::kOk) {
    return {Status::kCreateFailed, std::string(kdx_name), error, strays};
  }
  std::vector<SetFile> files(all.begin(), all.begin() + 2);
  std::vector<std::span<const uint8_t>> images = {kdx, kdt};
  for (const SetImage& other : others) {
    const auto member = std::find_if(all.begin() + 2, all.end(), [&](const SetFile& f) {
      return platform::SameDosName(f.name, other.name);
    });
    if (member == all.end()) return {Status::kCreateFailed, other.name, dos::kAccessDenied, strays};
    files.push_back(*member);
    files.back().name = other.name;
    images.push_back(other.bytes);
  }
  std::vector<size_t> order(files.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  if (kdt_first) std::swap(order[0], order[1]);
  PairReplaceResult result = ReplaceSet(files, images, order, PairSound);
  result.strays.insert(result.strays.begin(), strays.begin(), strays.end());
  return result;
}

}  // namespace

PairReplaceResult ReplaceKeywordPair(std::string_view kdx_name, std::span<const uint8_t> kdx,
                                     std::string_view kdt_name, std::span<const uint8_t> kdt,
                                     WriteOrder write_order) {
  return ReplaceInDatabase(kdx_name, kdx, kdt_name, kdt, {}, write_order == WriteOrder::kKdtFirst);
}

PairReplaceResult ReplaceDatabaseFiles(std::string_view kdx_name, std::span<const uint8_t> kdx,
                                       std::string_view kdt_name, std::span<const uint8_t> kdt,
                                       std::span<const SetImage> others) {
  return ReplaceInDatabase(kdx_name, kdx, kdt_name, kdt, others, false);
}

}  // namespace keywords
