#include "keywords/pair_replace.h"

#include <iterator>
#include <vector>

#include "keywords/keyword_files.h"
#include "platform/dos_files.h"

namespace keywords {
namespace {

using platform::FileKind;
namespace dos = platform::dos;

// The names of one pair file during a replacement.
struct PairFile {
  std::string name;   // as given
  std::string fresh;  // N(name): the new file
  std::string kept;   // K(name): the old file's second name
  bool existed = false;
};

PairFile NamesOf(std::string_view name) {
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

// Puts a kept old file back under its name; a kept name of the file that is
// still there is just removed.
uint16_t PutBack(const PairFile& f) {
  uint16_t error = dos::kOk;
  const FileKind kind = KindOf(f.kept, &error);
  if (error != dos::kOk) return error;
  if (kind == FileKind::kMissing) return dos::kOk;
  if (kind != FileKind::kRegular && kind != FileKind::kLink) return dos::kAccessDenied;
  if (platform::SameFile(f.kept, f.name)) return platform::EraseFile(f.kept);
  return platform::ReplaceFile(f.kept, f.name);
}

// The uncommitted state (N(X) present): back to the old pair. N(X) goes
// last, so that a kill on the way leaves the same state.
uint16_t RollBack(const PairFile& x, const PairFile& t) {
  for (const PairFile* f : {&x, &t}) {
    if (const uint16_t error = PutBack(*f); error != dos::kOk) return error;
  }
  if (const uint16_t error = RemoveLeftover(t.fresh, false); error != dos::kOk) return error;
  return RemoveLeftover(x.fresh, false);
}

bool ReadWhole(const std::string& name, std::vector<uint8_t>* bytes) {
  platform::DosFile file;
  uint32_t size = 0;
  if (file.Open(name) != dos::kOk || file.QuerySize(&size) != dos::kOk) return false;
  bytes->resize(size);
  size_t got = 0;
  return file.Read(bytes->data(), bytes->size(), &got) == dos::kOk && got == size;
}

// Removes the kept names, the .KDT's first; the first error stops it.
uint16_t RemoveKeptNames(const PairFile& x, const PairFile& t) {
  for (const PairFile* f : {&t, &x}) {
    if (const uint16_t e = RemoveLeftover(f->kept, true); e != dos::kOk) return e;
  }
  return dos::kOk;
}

// The committed state (N(T) present, N(X) gone): on to the new pair when it
// is sound, else back to the kept old one.
uint16_t RollForward(const PairFile& x, const PairFile& t) {
  uint16_t error = dos::kOk;
  if (KindOf(t.fresh, &error) != FileKind::kRegular) {
    return error != dos::kOk ? error : dos::kAccessDenied;
  }
  std::vector<uint8_t> kdx;
  std::vector<uint8_t> kdt;
  const bool sound = ReadWhole(x.name, &kdx) && ReadWhole(t.fresh, &kdt) &&
                     kdx.size() % kKeywordRecordSize == 0 &&
                     kdt.size() % kKeywordReferenceSize == 0 && PairRunsSound(kdx, kdt);
  if (!sound) {
    if (KindOf(x.kept, &error) == FileKind::kMissing) return dos::kAccessDenied;
    if (const uint16_t e = platform::ReplaceFile(x.name, x.fresh); e != dos::kOk) return e;
    return RollBack(x, t);
  }
  if (const uint16_t e = platform::ReplaceFile(t.fresh, t.name); e != dos::kOk) return e;
  if (const uint16_t e = platform::CommitDirectory(t.name); e != dos::kOk) return e;
  return RemoveKeptNames(x, t);
}

// Which of the four states a pair is in, by the names left of a
// replacement. The names are looked up together, with one check of the
// directory: after a replacement that ended normally none is there.
enum class PairState { kUncommitted, kCommitted, kKeptNamesLeft, kClean };

uint16_t StateOf(const PairFile& x, const PairFile& t, PairState* state) {
  const platform::SharedListingCheck check;
  const std::string_view fresh_names[] = {x.fresh, t.fresh};
  FileKind fresh[std::size(fresh_names)];
  if (const uint16_t error = platform::QueryFileKinds(fresh_names, fresh); error != dos::kOk) {
    return error;
  }
  if (fresh[0] != FileKind::kMissing) {
    *state = PairState::kUncommitted;
  } else if (fresh[1] != FileKind::kMissing) {
    *state = PairState::kCommitted;
  } else {
    // An error here is left to the removal of the kept names to report.
    const std::string_view kept_names[] = {t.kept, x.kept};
    FileKind kept[std::size(kept_names)];
    const bool none = platform::QueryFileKinds(kept_names, kept) == dos::kOk &&
                      kept[0] == FileKind::kMissing && kept[1] == FileKind::kMissing;
    *state = none ? PairState::kClean : PairState::kKeptNamesLeft;
  }
  return dos::kOk;
}

uint16_t Recover(const PairFile& x, const PairFile& t) {
  PairState state = PairState::kClean;
  if (const uint16_t error = StateOf(x, t, &state); error != dos::kOk) return error;
  switch (state) {
    case PairState::kUncommitted:
      return RollBack(x, t);
    case PairState::kCommitted:
      return RollForward(x, t);
    case PairState::kKeptNamesLeft:
      return RemoveKeptNames(x, t);
    case PairState::kClean:
      break;
  }
  return dos::kOk;
}

// The six names of a replacement must be six files.
bool NamesDistinct(const PairFile& x, const PairFile& t) {
  const std::string* names[] = {&x.name, &x.fresh, &x.kept, &t.name, &t.fresh, &t.kept};
  for (size_t i = 0; i < 6; ++i) {
    for (size_t j = i + 1; j < 6; ++j) {
      if (platform::SameDosName(*names[i], *names[j])) return false;
    }
  }
  return true;
}

using Status = PairReplaceResult::Status;

// Writes one new file whole and commits it to disk.
PairReplaceResult WriteNew(platform::DosFile& file, const PairFile& f,
                           std::span<const uint8_t> bytes) {
  size_t done = 0;
  uint16_t error = file.Write(bytes.data(), bytes.size(), &done);
  if (error == dos::kOk && done != bytes.size()) return {Status::kWriteFailed, f.name, 0};
  if (error == dos::kOk) {
    error = file.CommitAndClose();
  } else {
    file.Close();
  }
  if (error != dos::kOk) return {Status::kWriteFailed, f.name, error};
  return {};
}

}  // namespace

std::string TemporaryName(std::string_view name) { return platform::MarkedName(name, '$'); }
std::string KeptName(std::string_view name) { return platform::MarkedName(name, '~'); }

uint16_t RecoverKeywordPair(std::string_view kdx_name, std::string_view kdt_name) {
  const PairFile x = NamesOf(kdx_name);
  const PairFile t = NamesOf(kdt_name);
  if (!NamesDistinct(x, t)) return dos::kAccessDenied;
  return Recover(x, t);
}

PairReplaceResult ReplaceKeywordPair(std::string_view kdx_name, std::span<const uint8_t> kdx,
                                     std::string_view kdt_name, std::span<const uint8_t> kdt,
                                     WriteOrder write_order) {
  PairFile x = NamesOf(kdx_name);
  PairFile t = NamesOf(kdt_name);
  if (!NamesDistinct(x, t)) return {Status::kCreateFailed, x.name, dos::kAccessDenied};
  // The replacement's lookups share one look at the directory, which the
  // replacement's own changes keep up to date.
  const platform::SharedListingCheck check;
  if (const uint16_t error = Recover(x, t); error != dos::kOk) {
    return {Status::kCreateFailed, x.name, error};
  }

  // An existing file that could not be rewritten in place is not replaced.
  for (PairFile* f : {&x, &t}) {
    uint16_t error = dos::kOk;
    f->existed = KindOf(f->name, &error) != FileKind::kMissing;
    if (error == dos::kOk && f->existed) {
      platform::DosFile existing;
      error = existing.Open(f->name);
    }
    if (error != dos::kOk) return {Status::kCreateFailed, f->name, error};
  }

  // Step 1: the new files, N(X) first.
  const auto give_up = [&](PairReplaceResult result) {
    RollBack(x, t);
    return result;
  };
  platform::DosFile files[2];
  const PairFile* order[2] = {&x, &t};
  const std::span<const uint8_t> images[2] = {kdx, kdt};
  for (int i = 0; i < 2; ++i) {
    if (const uint16_t error = files[i].CreateNew(order[i]->fresh); error != dos::kOk) {
      return give_up({Status::kCreateFailed, order[i]->name, error});
    }
  }
  for (int n = 0; n < 2; ++n) {
    const int i = write_order == WriteOrder::kKdtFirst ? 1 - n : n;
    const PairReplaceResult written = WriteNew(files[i], *order[i], images[i]);
    if (written.status != Status::kReplaced) return give_up(written);
  }

  // Step 2: the old files keep a second name until the end.
  for (const PairFile* f : order) {
    if (!f->existed) continue;
    if (const uint16_t error = platform::LinkFile(f->name, f->kept); error != dos::kOk) {
      return give_up({Status::kReplaceFailed, f->name, error});
    }
  }

  // Step 3: the commit point, then the rest.
  if (const uint16_t error = platform::ReplaceFile(x.fresh, x.name); error != dos::kOk) {
    return give_up({Status::kReplaceFailed, x.name, error});
  }
  const auto undo = [&](PairReplaceResult result) {
    // Back to the uncommitted state, then to the old pair; a file that did
    // not exist before goes again.
    if (platform::ReplaceFile(x.name, x.fresh) == dos::kOk) {
      if (!t.existed && platform::FileExists(t.name) && !platform::FileExists(t.fresh)) {
        platform::EraseFile(t.name);
      }
      RollBack(x, t);
    }
    return result;
  };
  if (const uint16_t error = platform::ReplaceFile(t.fresh, t.name); error != dos::kOk) {
    return undo({Status::kReplaceFailed, t.name, error});
  }
  if (const uint16_t error = platform::CommitDirectory(x.name); error != dos::kOk) {
    return undo({Status::kReplaceFailed, x.name, error});
  }
  // The new pair stands; kept names that cannot be removed now are removed
  // by the next recovery.
  RemoveLeftover(t.kept, true);
  RemoveLeftover(x.kept, true);
  return {};
}

}  // namespace keywords
