#include "keywords/keyword_store.h"

#include <algorithm>

#include "config/config_file.h"
#include "platform/dos_files.h"
#include "platform/process.h"
#include "toolkit/little_endian.h"
#include "toolkit/windows.h"

namespace keywords {
namespace {

using toolkit::LoadU16;
using toolkit::StoreU16;

KeywordText TextAt(const uint8_t* record) {
  KeywordText text;
  text.Load(record);
  return text;
}

void AppendReference(std::vector<uint8_t>& kdt, uint16_t topic_key, uint16_t info) {
  uint8_t bytes[kKeywordReferenceSize];
  StoreU16(bytes + kTopicKeyOffset, topic_key);
  StoreU16(bytes + kReferenceInfoOffset, info);
  kdt.insert(kdt.end(), bytes, bytes + kKeywordReferenceSize);
}

void Box(std::string_view line1, std::string_view line2, std::string_view line3) {
  toolkit::MessageBox(line1, line2, line3, kStorePrompt);
}

void CannotBeLocated(std::string_view name) { Box("The Key file :", name, "cannot be located."); }

void NoHeap(std::string_view what) {
  Box("Insufficient heap space is available", "or heap is too fragmented.", what);
}

// Reads a whole open file into block; returns the bytes read. A read error
// is the run-time's unchecked I/O error.
size_t ReadWhole(platform::DosFile& file, platform::HeapBlock& block, size_t bytes) {
  size_t got = 0;
  const uint16_t error = file.Read(block.data(), bytes, &got);
  platform::CheckIo(error);
  return got;
}

}  // namespace

KeywordText KeywordList::Get(size_t i) const {
  KeywordText text;
  text.Load(strings_[i - 1].data());
  return text;
}

void KeywordList::Set(size_t i, std::string_view text) {
  KeywordText(text).Store(strings_[i - 1].data());
}

bool KeywordList::Append(std::string_view text) {
  if (strings_.size() >= kCapacity) return false;
  platform::HeapBlock block = platform::HeapBlock::Allocate(kStringBytes);
  if (!block) return false;
  KeywordText(text).Store(block.data());
  strings_.push_back(std::move(block));
  return true;
}

void FreeKeywordList(KeywordList& list) { list.Clear(); }

std::string TemporaryName(std::string_view name) {
  const size_t slash = name.find_last_of("\\/");
  const size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  std::string out(name);
  const size_t dot = out.find('.', start);
  if (dot == std::string::npos) return out + ".$";
  if (dot + 1 == out.size()) return out + "$";
  out[dot + 1] = '$';
  return out;
}

PairWriteResult WriteFilePair(std::string_view first_name, std::span<const uint8_t> first,
                              std::string_view second_name, std::span<const uint8_t> second) {
  using Status = PairWriteResult::Status;
  const std::string names[2] = {std::string(first_name), std::string(second_name)};
  const std::span<const uint8_t> contents[2] = {first, second};
  const std::string temps[2] = {TemporaryName(names[0]), TemporaryName(names[1])};

  // An existing file that could not be rewritten in place is not replaced.
  for (const std::string& name : names) {
    if (!platform::FileExists(name)) continue;
    platform::DosFile existing;
    const uint16_t error = existing.Open(name);
    if (error != platform::dos::kOk) return {Status::kCreateFailed, name, error};
    existing.Close();
  }

  platform::DosFile files[2];
  int created = 0;
  auto give_up = [&](Status status, int i, uint16_t error) {
    for (int j = 0; j < created; ++j) {
      files[j].Close();
      platform::EraseFile(temps[j]);
    }
    return PairWriteResult{status, names[i], error};
  };
  for (int i = 0; i < 2; ++i) {
    const uint16_t error = files[i].Create(temps[i]);
    if (error != platform::dos::kOk) return give_up(Status::kCreateFailed, i, error);
    ++created;
  }
  for (int i = 0; i < 2; ++i) {
    size_t done = 0;
    const uint16_t error = files[i].Write(contents[i].data(), contents[i].size(), &done);
    if (error != platform::dos::kOk || done != contents[i].size()) {
      return give_up(Status::kWriteFailed, i, error);
    }
  }
  for (int i = 0; i < 2; ++i) {
    const uint16_t error = files[i].Close();
    if (error != platform::dos::kOk) return give_up(Status::kWriteFailed, i, error);
  }

  // Both new files are complete: put them in place, each under the name its
  // old file had on disk.
  for (int i = 0; i < 2; ++i) {
    const std::string target = platform::ResolveDosPath(names[i]);
    if (platform::FileExists(target)) {
      const uint16_t error = platform::EraseFile(target);
      if (error != platform::dos::kOk) {
        for (int j = i; j < 2; ++j) platform::EraseFile(temps[j]);
        return {Status::kReplaceFailed, names[i], error};
      }
    }
    const uint16_t error = platform::RenameFile(temps[i], target);
    if (error != platform::dos::kOk) return {Status::kReplaceFailed, names[i], error};
  }
  return {};
}

bool KeywordStore::LoadKeywords(std::string_view index_name, std::string_view reference_name) {
  ReleaseKeywords();
  platform::DosFile index;
  if (index.Open(index_name) != platform::dos::kOk) {
    CannotBeLocated(index_name);
    return false;
  }
  platform::DosFile refs;
  if (refs.Open(reference_name) != platform::dos::kOk) {
    index.Close();
    CannotBeLocated(reference_name);
    return false;
  }
  const size_t kdt_bytes = refs.Size();
  const size_t kdx_bytes = index.Size();
  references_ = platform::HeapBlock::Allocate(kdt_bytes + kSpareReferenceBytes);
  if (references_) keywords_ = platform::HeapBlock::Allocate(kdx_bytes + kSpareKeywordBytes);
  if (!Loaded()) {
    ReleaseKeywords();
    NoHeap("Unable to Load KeyWord data.");
    return false;
  }
  reference_count_ = ReadWhole(refs, references_, kdt_bytes) / kKeywordReferenceSize;
  keyword_count_ = ReadWhole(index, keywords_, kdx_bytes) / kKeywordRecordSize;
  refs.Close();
  index.Close();
  if (!StructureSound()) {
    ReleaseKeywords();
    Box("The Key file :", index_name, "is damaged and cannot be used.");
    return false;
  }
  return true;
}

void KeywordStore::ReleaseKeywords() {
  references_.Release();
  keywords_.Release();
  reference_count_ = 0;
  keyword_count_ = 0;
}

bool KeywordStore::StructureSound() const {
  if (keyword_count_ > kMaxKeywords) return false;
  size_t next = 1;  // where the next non-empty run must start
  for (size_t k = 1; k <= keyword_count_; ++k) {
    const uint16_t count = LoadU16(KeywordAt(k) + kReferenceCountOffset);
    if (count == 0) continue;
    if (LoadU16(KeywordAt(k) + kFirstReferenceOffset) != next) return false;
    if (next + count - 1 > reference_count_) return false;
    for (size_t r = next; r < next + count; ++r) {
      if (InfoKeywordNumber(LoadU16(ReferenceAt(r) + kReferenceInfoOffset)) != k) return false;
    }
    next += count;
  }
  return next - 1 == reference_count_;
}

KeywordRecord KeywordStore::Keyword(size_t k) const {
  KeywordRecord record;
  record.Load(KeywordAt(k));
  return record;
}

KeywordReference KeywordStore::Reference(size_t r) const {
  KeywordReference reference;
  reference.Load(ReferenceAt(r));
  return reference;
}

size_t KeywordStore::ExtractTopicKeywords(uint16_t topic_key, KeywordList& list) {
  FreeKeywordList(list);
  if (!Loaded() && !LoadKeywords(KeywordIndexName, KeywordRefName)) return 0;

  std::vector<size_t> taken;  // the topic's references, ascending
  for (size_t r = 1; r <= reference_count_ && taken.size() < KeywordList::kCapacity; ++r) {
    if (LoadU16(ReferenceAt(r) + kTopicKeyOffset) == topic_key) taken.push_back(r);
  }
  // Every string is had before the pair is touched, so that a failure
  // leaves a well-formed pair.
  for (size_t r : taken) {
    const uint8_t k = InfoKeywordNumber(LoadU16(ReferenceAt(r) + kReferenceInfoOffset));
    if (!list.Append(TextAt(KeywordAt(k)))) {
      FreeKeywordList(list);
      NoHeap("Unable to assemble keywords.");
      return 0;
    }
  }

  for (size_t r : taken) {
    const uint8_t k = InfoKeywordNumber(LoadU16(ReferenceAt(r) + kReferenceInfoOffset));
    for (size_t j = k + 1; j <= keyword_count_; ++j) {
      uint8_t* field = KeywordAt(j) + kFirstReferenceOffset;
      StoreU16(field, static_cast<uint16_t>(LoadU16(field) - 1));
    }
    uint8_t* count = KeywordAt(k) + kReferenceCountOffset;
    StoreU16(count, static_cast<uint16_t>(LoadU16(count) - 1));
  }
  // Close the gaps: every later reference moves down past the taken ones.
  size_t to = 1;
  size_t next_taken = 0;
  for (size_t r = 1; r <= reference_count_; ++r) {
    if (next_taken < taken.size() && taken[next_taken] == r) {
      ++next_taken;
      continue;
    }
    if (to != r) std::copy_n(ReferenceAt(r), kKeywordReferenceSize, ReferenceAt(to));
    ++to;
  }
  reference_count_ -= taken.size();
  return taken.size();
}

bool KeywordStore::RebuildKeywordFiles(uint16_t topic_number, std::string_view database_name,
                                       uint8_t topic_tag, KeywordList& list, int class_number) {
  if (!Loaded() && !LoadKeywords(KdxName(database_name), KdtName(database_name))) return false;

  const uint8_t db_number =
      config::FindDbNumber(config::CurrentConfiguration().data.table, class_number, database_name)
          .value_or(0);
  const uint16_t key = static_cast<uint16_t>(topic_number + db_number * kTopicsPerDatabase);
  const uint16_t info = static_cast<uint16_t>((topic_tag & 0x0F) << 8);

  const size_t n = list.count();
  std::vector<KeywordText> texts(n);
  for (size_t i = 1; i <= n; ++i) texts[i - 1] = list.Get(i);
  std::vector<bool> matched(n, false);
  for (size_t j = 1; j <= keyword_count_; ++j) {
    const KeywordText keyword = TextAt(KeywordAt(j));
    for (size_t i = 0; i < n; ++i) {
      if (texts[i] == keyword) matched[i] = true;
    }
  }
  const size_t added = static_cast<size_t>(std::count(matched.begin(), matched.end(), false));
  if (keyword_count_ + added > kMaxKeywords) {
    Box("Too many keywords for", KeywordIndexName, "the keyword file was not changed.");
    ReleaseKeywords();
    return false;
  }

  std::vector<uint8_t> kdx;
  std::vector<uint8_t> kdt;
  kdx.reserve((keyword_count_ + added) * kKeywordRecordSize);
  kdt.reserve((reference_count_ + n) * kKeywordReferenceSize);
  for (size_t j = 1; j <= keyword_count_; ++j) {
    uint8_t record[kKeywordRecordSize];
    std::copy_n(KeywordAt(j), kKeywordRecordSize, record);
    const size_t first = LoadU16(record + kFirstReferenceOffset);
    uint16_t count = LoadU16(record + kReferenceCountOffset);
    // The run's new start: its old one moved by the references added before
    // it. Taken from the new .KDT itself, so that a keyword without
    // references, whose old start nothing checks, gets a right one too.
    StoreU16(record + kFirstReferenceOffset,
             static_cast<uint16_t>(kdt.size() / kKeywordReferenceSize + 1));
    // A sound pair's runs lie inside the .KDT; the test only guards memory.
    if (count > 0 && first >= 1 && first + count - 1 <= reference_count_) {
      kdt.insert(kdt.end(), ReferenceAt(first), ReferenceAt(first) + count * kKeywordReferenceSize);
    }
    const KeywordText keyword = TextAt(record);
    for (size_t i = 0; i < n; ++i) {
      if (texts[i] != keyword) continue;
      ++count;
      AppendReference(kdt, key, WithKeywordNumber(info, static_cast<uint8_t>(j)));
    }
    StoreU16(record + kReferenceCountOffset, count);
    kdx.insert(kdx.end(), record, record + kKeywordRecordSize);
  }
  for (size_t i = 0; i < n; ++i) {
    if (matched[i]) continue;
    KeywordRecord record;
    record.Keyword = texts[i];
    record.KeywordNumber = static_cast<uint16_t>(kdx.size() / kKeywordRecordSize + 1);
    record.FirstReference = static_cast<uint16_t>(kdt.size() / kKeywordReferenceSize + 1);
    record.ReferenceCount = 1;
    kdx.resize(kdx.size() + kKeywordRecordSize);
    record.Store(kdx.data() + kdx.size() - kKeywordRecordSize);
    AppendReference(kdt, key, WithKeywordNumber(info, static_cast<uint8_t>(record.KeywordNumber)));
  }

  const PairWriteResult written = WriteFilePair(KeywordIndexName, kdx, KeywordRefName, kdt);
  ReleaseKeywords();
  switch (written.status) {
    case PairWriteResult::Status::kWritten:
      FreeKeywordList(list);
      return true;
    case PairWriteResult::Status::kCreateFailed:
      CannotBeLocated(written.file);
      return false;
    case PairWriteResult::Status::kWriteFailed:
      Box("The Key file :", written.file, "could not be written; it was not changed.");
      return false;
    case PairWriteResult::Status::kReplaceFailed:
      Box("The Key file :", written.file, "could not be replaced.");
      return false;
  }
  return false;
}

}  // namespace keywords
