#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/short_string.h"
#include "keywords/keyword_files.h"
#include "platform/memory.h"

// The keyword store: one keyword pair held in memory while the frequency
// browser re-rates one topic. ExtractTopicKeywords takes the topic's
// keywords out of the in-memory pair; RebuildKeywordFiles writes the pair
// anew with them put back for the topic, as the last reference of each
// keyword's run.
namespace keywords {

// A list of keywords, numbered from 1. Each entry owns a 51-byte heap block
// holding the text in its stored form (length byte, 50 characters), so that
// entries come from the program's heap as every other block does.
class KeywordList {
 public:
  static constexpr size_t kCapacity = kMaxKeywords;
  static constexpr size_t kStringBytes = KeywordText::kStoredSize;

  size_t count() const { return strings_.size(); }
  // Entry i. Pre: 1 <= i <= count().
  KeywordText Get(size_t i) const;
  void Set(size_t i, std::string_view text);
  // Takes a block for a new last entry holding text (cut to 50 characters).
  // False, with the list unchanged, when the list is full or the heap
  // cannot supply the block.
  bool Append(std::string_view text);
  // Frees every entry's block.
  void Clear() { strings_.clear(); }

 private:
  std::vector<platform::HeapBlock> strings_;
};

// Frees the strings of the list's entries; the list is empty afterwards.
void FreeKeywordList(KeywordList& list);

// The prompt of the store's message boxes.
inline constexpr std::string_view kStorePrompt = "Press any key to continue";

// One keyword pair in memory: the .KDT image in the reference block and the
// .KDX image in the keyword block, each with room for 64 records more than
// the files hold. Empty or loaded; operations that need the pair load it
// when the store is empty.
//
// A pair whose records do not describe its references (runs not contiguous
// in .KDX order, not covering the .KDT exactly, references naming another
// keyword, more than 255 keywords) is refused at load time with a message,
// so that no operation reads or writes outside the images and no rebuild
// garbles it further.
class KeywordStore {
 public:
  static constexpr size_t kSpareReferenceBytes = 256;  // 64 references
  static constexpr size_t kSpareKeywordBytes = 3648;   // 64 keyword records

  formats::ShortString<67> KeywordIndexName{"Merged.KDX"};
  formats::ShortString<67> KeywordRefName{"Merged.KDT"};

  // Loads the pair (replacing a loaded one), after recovering it from an
  // interrupted replacement (RecoverKeywordPair; a stray temporary it
  // removes is shown in a box). On failure shows the message box (file
  // missing, heap too small, pair damaged: runs that do not describe the
  // references, a keyword length byte above 50, a file that changed while
  // it was read), leaves the store empty and returns false. A read error
  // ends the program with its runtime error. Pre: the program holds the
  // pair's database lock exclusively (the store's operations recover and
  // replace the pair).
  bool LoadKeywords(std::string_view index_name, std::string_view reference_name);
  // What LoadKeywords does once it has the files' bytes, for a pair held in
  // memory: takes copies of the images (replacing a loaded pair). Shows no
  // box; kNoHeap and kDamaged leave the store empty.
  enum class ImageLoad { kLoaded, kNoHeap, kDamaged };
  ImageLoad LoadImages(std::span<const uint8_t> kdx, std::span<const uint8_t> kdt);
  // Frees both blocks. Harmless when empty.
  void ReleaseKeywords();
  bool Loaded() const { return static_cast<bool>(references_) && static_cast<bool>(keywords_); }
  // Whether the last load refused the pair as damaged (its box shown).
  bool LastLoadFoundDamage() const { return found_damage_; }

  // Takes the references whose TopicKey is topic_key out of the in-memory
  // pair and puts their keywords into list (cleared first), in .KDT order;
  // returns how many. At most KeywordList::kCapacity are taken; further
  // references of the topic stay in place. When a string cannot be had
  // the store is left as it was, the message box is shown and 0 returned.
  size_t ExtractTopicKeywords(uint16_t topic_key, KeywordList& list);

  // Writes the pair anew under KeywordIndexName and KeywordRefName with one
  // reference (TopicKey from topic_number and db_number, the database's
  // number in its class; TopicTag topic_tag; rating 0) for each list entry,
  // placed last in the run of every keyword equal to it; an entry equal to
  // no keyword becomes a new keyword at the end. On success frees the list and
  // returns true. On failure (pair cannot be loaded, more than 255
  // keywords would result, a file cannot be created or written) shows the
  // message box and returns false with the files on disk unchanged and the
  // list not freed. The store is empty afterwards either way.
  // With ratings, entry i's references carry ratings[i] instead of rating 0
  // (entries past the span's end keep 0): the frequency browser's ratings
  // go into the new pair before it replaces the old one.
  bool RebuildKeywordFiles(uint16_t topic_number, std::string_view database_name, uint8_t topic_tag,
                           KeywordList& list, uint8_t db_number,
                           std::span<const FrequencyCode> ratings = {});
  // The images of the pair RebuildKeywordFiles writes, the store and the
  // list left as they are. False when more than 255 keywords would result.
  // Pre: Loaded().
  bool RebuiltImages(uint16_t topic_number, uint8_t topic_tag, const KeywordList& list,
                     uint8_t db_number, std::span<const FrequencyCode> ratings,
                     std::vector<uint8_t>* kdx, std::vector<uint8_t>* kdt) const;

  // The in-memory pair. Pre: Loaded(); 1 <= k <= KeywordCount(),
  // 1 <= r <= ReferenceCount().
  size_t KeywordCount() const { return keyword_count_; }
  size_t ReferenceCount() const { return reference_count_; }
  KeywordRecord Keyword(size_t k) const;
  KeywordReference Reference(size_t r) const;

 private:
  uint8_t* KeywordAt(size_t k) { return keywords_.data() + (k - 1) * kKeywordRecordSize; }
  const uint8_t* KeywordAt(size_t k) const {
    return keywords_.data() + (k - 1) * kKeywordRecordSize;
  }
  uint8_t* ReferenceAt(size_t r) { return references_.data() + (r - 1) * kKeywordReferenceSize; }
  const uint8_t* ReferenceAt(size_t r) const {
    return references_.data() + (r - 1) * kKeywordReferenceSize;
  }
  bool StructureSound() const;
  // Takes the blocks for images of these sizes with their spare room;
  // false, with the store empty, when the heap cannot supply them.
  bool TakeBlocks(size_t kdx_bytes, size_t kdt_bytes);

  platform::HeapBlock references_;
  platform::HeapBlock keywords_;
  size_t reference_count_ = 0;
  size_t keyword_count_ = 0;
  bool found_damage_ = false;
};

}  // namespace keywords
