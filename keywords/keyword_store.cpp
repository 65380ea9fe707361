/*
 * Keeps one .KDX/.KDT pair as raw byte images on the heap and moves a topic's references out of
 * and back into them. LoadKeywords or LoadImages fills the two blocks and sets the record counts
 * before the structure check, which reads through those counts. ExtractTopicKeywords then edits
 * the images in place, while RebuiltImages composes a new pair in vectors, which
 * RebuildKeywordFiles hands to ReplaceKeywordPair before it empties the store. Keywords and
 * references are numbered from 1 throughout.
 */
#include "keywords/keyword_store.h"

#include <algorithm>

#include "formats/little_endian.h"
#include "keywords/pair_replace.h"
#include "platform/dos_files.h"
#include "platform/process.h"
#include "toolkit/windows.h"

namespace keywords {
namespace {

using formats::LoadU16;
using formats::StoreU16;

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
  toolkit::FailureBox(line1, line2, line3, kStorePrompt);
}

void CannotBeLocated(std::string_view name) { Box("The Key file :", name, "cannot be located."); }

void NoHeap(std::string_view what) {
  Box("Insufficient heap space is available", "or heap is too fragmented.", what);
}

// Reads a whole open file of the given size into block (which has room for
// more); false when the file holds another number of bytes than its size
// said (it changed while it was read). A read error is the run-time's
// unchecked I/O error.
bool ReadWhole(platform::DosFile& file, platform::HeapBlock& block, size_t bytes) {
  size_t got = 0;
  // One byte more than expected is asked for, so that a file that has grown shows itself: with
  // bytes at 285, a grown file gives 286 and a shortened one fewer than 285. The block's spare
  // room takes the extra byte.
  const uint16_t error = file.Read(block.data(), bytes + 1, &got);
  platform::CheckIo(error);
  return got == bytes;
}

// Recovers the pair from an interrupted replacement; a stray temporary it
// removes is shown in a box.
bool Recover(std::string_view index_name, std::string_view reference_name) {
  std::vector<std::string> strays;
  const uint16_t error = RecoverKeywordPair(index_name, reference_name, &strays);
  for (const std::string& stray : strays) {
    Box("The Key file :", stray, "was a stray temporary file; removed.");
  }
  return error == platform::dos::kOk;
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

bool KeywordStore::LoadKeywords(std::string_view index_name, std::string_view reference_name) {
  ReleaseKeywords();
  found_damage_ = false;
  platform::DosFile index;
  platform::DosFile refs;
  uint32_t kdx_size = 0;
  uint32_t kdt_size = 0;
  {
    // The pair's names are looked up with one check of the directory,
    // which the recovery's own changes keep current.
    const platform::SharedListingCheck check;
    // Recovery comes before the first Open, so that the sizes are those of the pair it leaves
    // behind. A failed recovery is reported in the same words as an index that does not open.
    if (!Recover(index_name, reference_name) ||
        index.Open(index_name, &kdx_size) != platform::dos::kOk) {
      CannotBeLocated(index_name);
      return false;
    }
    if (refs.Open(reference_name, &kdt_size) != platform::dos::kOk) {
      index.Close();
      CannotBeLocated(reference_name);
      return false;
    }
  }
  const size_t kdt_bytes = kdt_size;
  const size_t kdx_bytes = kdx_size;
  if (!TakeBlocks(kdx_bytes, kdt_bytes)) {
    NoHeap("Unable to Load KeyWord data.");
    return false;
  }
  const bool whole =
      ReadWhole(refs, references_, kdt_bytes) && ReadWhole(index, keywords_, kdx_bytes);
  reference_count_ = kdt_bytes / kKeywordReferenceSize;
  // Whole records only: five keyword records and 20 stray bytes are 305 bytes, and 305 / 57 gives
  // 5, so the tail is not counted.
  keyword_count_ = kdx_bytes / kKeywordRecordSize;
  refs.Close();
  index.Close();
  // whole is tested first, so a block that was only partly filled is not examined.
  if (!whole || !StructureSound()) {
    ReleaseKeywords();
    found_damage_ = true;
    Box("The Key file :", index_name, "is damaged and cannot be used.");
    return false;
  }
  return true;
}

// The spans must not point into this store's own blocks, because those are released before the
// copy is made.
KeywordStore::ImageLoad KeywordStore::LoadImages(std::span<const uint8_t> kdx,
                                                 std::span<const uint8_t> kdt) {
  ReleaseKeywords();
  found_damage_ = false;
  if (!TakeBlocks(kdx.size(), kdt.size())) return ImageLoad::kNoHeap;
  std::copy(kdt.begin(), kdt.end(), references_.data());
  std::copy(kdx.begin(), kdx.end(), keywords_.data());
  reference_count_ = kdt.size() / kKeywordReferenceSize;
  keyword_count_ = kdx.size() / kKeywordRecordSize;
  if (!StructureSound()) {
    ReleaseKeywords();
    found_damage_ = true;
    return ImageLoad::kDamaged;
  }
  return ImageLoad::kLoaded;
}

bool KeywordStore::TakeBlocks(size_t kdx_bytes, size_t kdt_bytes) {
  // The spare bytes also make an empty pair loadable: with both sizes 0 the blocks still take 256
  // and 3648 bytes, so Loaded() is true with both counts 0.
  references_ = platform::HeapBlock::Allocate(kdt_bytes + kSpareReferenceBytes);
  if (references_) keywords_ = platform::HeapBlock::Allocate(kdx_bytes + kSpareKeywordBytes);
  if (Loaded()) return true;
  ReleaseKeywords();
  return false;
}

void KeywordStore::ReleaseKeywords() {
  references_.Release();
  keywords_.Release();
  reference_count_ = 0;
  keyword_count_ = 0;
}

bool KeywordStore::StructureSound() const {
  const std::span<const uint8_t> kdx{keywords_.data(), keyword_count_ * kKeywordRecordSize};
  return PairRunsSound(kdx, {references_.data(), reference_count_ * kKeywordReferenceSize}) &&
         KeywordLengthsSound(kdx);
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

// Works in three steps: collect the numbers of the topic's references, copy their keywords into
// list, then correct the records and close the gaps. A pair already loaded is used as it stands,
// earlier extractions included. A keyword with two references of the topic is listed twice.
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
    // taken holds no more than kCapacity numbers and the list started empty, so a refusal here
    // means that the heap had no block.
    if (!list.Append(TextAt(KeywordAt(k)))) {
      FreeKeywordList(list);
      NoHeap("Unable to assemble keywords.");
      return 0;
    }
  }

  for (size_t r : taken) {
    const uint8_t k = InfoKeywordNumber(LoadU16(ReferenceAt(r) + kReferenceInfoOffset));
    // Each reference taken lowers the start of all later runs by one. If references 2, 3 and 5
    // belong to keywords 1, 2 and 3, a third run starting at 4 is lowered twice, to 2, and its
    // count once. The references must still be in their old places here, as r is an old number.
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
    // taken is ascending, so one cursor is enough. With 2, 3 and 5 taken out of 8, references 4,
    // 6, 7 and 8 move to 2, 3, 4 and 5. The target is at or before the source, so no reference is
    // overwritten before it has been moved.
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

bool KeywordStore::RebuiltImages(uint16_t topic_number, uint8_t topic_tag, const KeywordList& list,
                                 uint8_t db_number, std::span<const FrequencyCode> ratings,
                                 std::vector<uint8_t>* kdx_out,
                                 std::vector<uint8_t>* kdt_out) const {
  const uint16_t key = static_cast<uint16_t>(topic_number + db_number * kTopicsPerDatabase);
  // The tag's low four bits go to bits 8 to 11: tag 4 gives 0x0400. The keyword number is added
  // later, once it is known.
  const uint16_t info = static_cast<uint16_t>((topic_tag & 0x0F) << 8);
  // Entry i's reference, with its rating when one is given.
  auto entry_info = [&](size_t i, size_t keyword_number) {
    const uint16_t rated = i < ratings.size() ? WithFrequency(info, ratings[i]) : info;
    return WithKeywordNumber(rated, static_cast<uint8_t>(keyword_number));
  };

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
  // Checked before the output vectors are touched, so a refusal leaves them as they were. A
  // keyword number has to fit in one byte: 255 keywords and one unmatched entry would make 256.
  if (keyword_count_ + added > kMaxKeywords) return false;

  std::vector<uint8_t>& kdx = *kdx_out;
  std::vector<uint8_t>& kdt = *kdt_out;
  kdx.clear();
  kdt.clear();
  kdx.reserve((keyword_count_ + added) * kKeywordRecordSize);
  kdt.reserve((reference_count_ + n) * kKeywordReferenceSize);
  for (size_t j = 1; j <= keyword_count_; ++j) {
    uint8_t record[kKeywordRecordSize];
    // The record is copied whole and only its start and count are changed, so its number and the
    // bytes after the text's last character pass through unaltered.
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
      AppendReference(kdt, key, entry_info(i, j));
    }
    StoreU16(record + kReferenceCountOffset, count);
    kdx.insert(kdx.end(), record, record + kKeywordRecordSize);
  }
  for (size_t i = 0; i < n; ++i) {
    if (matched[i]) continue;
    KeywordRecord record;
    record.Keyword = texts[i];
    // Number and start are taken before either image grows: with five records, 285 / 57 + 1 gives
    // number 6. New keywords follow the old ones, so the numbers in existing references stay
    // valid.
    record.KeywordNumber = static_cast<uint16_t>(kdx.size() / kKeywordRecordSize + 1);
    record.FirstReference = static_cast<uint16_t>(kdt.size() / kKeywordReferenceSize + 1);
    record.ReferenceCount = 1;
    kdx.resize(kdx.size() + kKeywordRecordSize);
    record.Store(kdx.data() + kdx.size() - kKeywordRecordSize);
    AppendReference(kdt, key, entry_info(i, record.KeywordNumber));
  }
  return true;
}

bool KeywordStore::RebuildKeywordFiles(uint16_t topic_number, std::string_view database_name,
                                       uint8_t topic_tag, KeywordList& list, uint8_t db_number,
                                       std::span<const FrequencyCode> ratings) {
  // database_name matters only when the store is empty. After an extraction the pair in memory has
  // to be the one used, since the files still hold the topic's references.
  if (!Loaded() && !LoadKeywords(KdxName(database_name), KdtName(database_name))) return false;
  std::vector<uint8_t> kdx;
  std::vector<uint8_t> kdt;
  if (!RebuiltImages(topic_number, topic_tag, list, db_number, ratings, &kdx, &kdt)) {
    Box("Too many keywords for", KeywordIndexName, "the keyword file was not changed.");
    ReleaseKeywords();
    return false;
  }

  const PairReplaceResult written = ReplaceKeywordPair(KeywordIndexName, kdx, KeywordRefName, kdt);
  ReleaseKeywords();
  switch (written.status) {
    case PairReplaceResult::Status::kReplaced:
      // The list is freed on success alone, so after a failure the caller still has the keywords
      // that were taken out of the discarded pair.
      FreeKeywordList(list);
      return true;
    case PairReplaceResult::Status::kCreateFailed:
      CannotBeLocated(written.file);
      return false;
    case PairReplaceResult::Status::kWriteFailed:
      Box("The Key file :", written.file, "could not be written; it was not changed.");
      return false;
    case PairReplaceResult::Status::kReplaceFailed:
      Box("The Key file :", written.file, "could not be replaced.");
      return false;
  }
  return false;
}

}  // namespace keywords
