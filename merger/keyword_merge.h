#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "keywords/keyword_files.h"
#include "platform/memory.h"

// The keyword merger's working sets and merges, apart from the program:
// nothing here touches a file or the console.
namespace merger {

// A working pair: up to 255 .KDX records, kept as their 57-byte images so
// that every byte of a record is carried over, and a heap block of 64000
// bytes for up to 16000 .KDT records.
// Invariant: keyword_count <= kMaxKeywords; reference_count <=
// kMaxMergeReferences, and 0 while the set has no block.
struct KeywordSet {
  static constexpr size_t kReferenceBlockBytes =
      keywords::kMaxMergeReferences * keywords::kKeywordReferenceSize;

  // Takes the reference block from the heap; false when it cannot be had.
  bool TakeBlock();

  // Record k and reference r, 1-based. Pre: k <= kMaxKeywords; r <=
  // kMaxMergeReferences and the set has its block.
  uint8_t* KeywordAt(size_t k) { return keywords.data() + (k - 1) * keywords::kKeywordRecordSize; }
  const uint8_t* KeywordAt(size_t k) const {
    return keywords.data() + (k - 1) * keywords::kKeywordRecordSize;
  }
  uint8_t* ReferenceAt(size_t r) {
    return references.data() + (r - 1) * keywords::kKeywordReferenceSize;
  }
  const uint8_t* ReferenceAt(size_t r) const {
    return references.data() + (r - 1) * keywords::kKeywordReferenceSize;
  }

  // Fills the set with the whole records of two file images (a partial last
  // record is left out). False, with the set unchanged, when they hold more
  // than 255 keywords or 16000 references. Pre: the set has its block.
  bool Assign(std::span<const uint8_t> kdx, std::span<const uint8_t> kdt);

  // The set's records as file images.
  std::span<const uint8_t> KdxImage() const {
    return {keywords.data(), keyword_count * keywords::kKeywordRecordSize};
  }
  std::span<const uint8_t> KdtImage() const {
    return {references.data(), reference_count * keywords::kKeywordReferenceSize};
  }

  std::array<uint8_t, keywords::kMaxKeywords * keywords::kKeywordRecordSize> keywords{};
  size_t keyword_count = 0;
  platform::HeapBlock references;
  size_t reference_count = 0;
};

// Why a set cannot be merged: its keywords must be sorted and unique, each
// with at least one reference, their runs contiguous in keyword order from
// reference 1 and covering the references exactly. Empty when it can.
std::string CheckMergeInput(const KeywordSet& set);
// The part of CheckMergeInput that does not look at the keywords' order:
// each keyword has a reference, the runs are contiguous in keyword order
// from reference 1 and cover the references exactly.
bool MergeRunsSound(const KeywordSet& set);

// Puts a set whose runs are sound into merge order: keywords sorted, each
// once (a repeated keyword's runs joined in file order), keywords without
// references left out, then renumbered with their references. Such sets
// come from databases whose keyword files were edited in place (new keywords
// appended at the end). False, with the set unchanged, when its runs are not
// contiguous from reference 1 or do not cover the references exactly. A set
// that passes CheckMergeInput is left byte for byte as it is.
bool SortMergeInput(KeywordSet& set);

enum class MergeOutcome {
  kMerged,
  kTooManyKeywords,    // the result would need a 256th keyword
  kTooManyReferences,  // the result would need a 16001st reference
};

struct MergeResult {
  MergeOutcome outcome = MergeOutcome::kMerged;
  // The 256th keyword came from the input left over after the other ran
  // out (the program writes "Oh Oh" before its range error then).
  bool oh_oh = false;
};

// Merges two sets sorted by keyword into output: the sorted union, equal
// keywords joined into one record (input 1's) whose run holds input 1's
// references, then input 2's; keywords renumbered from 1, every reference's
// low ReferenceInfo byte its keyword's new number, everything else of the
// records and references copied unchanged. An empty input contributes
// nothing. Pre: the three sets have their blocks; output is neither input.
// On inputs that do not pass CheckMergeInput the result is not meaningful,
// but nothing outside the sets is read or written. When the result would
// exceed the limits, output holds what was merged so far.
MergeResult MergeKeywordSets(const KeywordSet& input1, const KeywordSet& input2,
                             KeywordSet& output);

// The merge of a series of sets, as MergeKeywordSets gives it when each set
// in turn is merged with the result so far (the first with an empty set),
// without moving the references of the result at every step: each keyword
// is kept once, with the runs of every set that has it, and the result is
// built only when asked for. The copies of the sets' references and of the
// result's records live in a store set given at construction; its contents
// belong to the series for as long as the series is used.
// Invariant: keyword_count_ <= kMaxKeywords; reference_count_ <=
// kMaxMergeReferences; every run holds a reference, so runs_ has at most
// kMaxMergeReferences entries.
class MergedSeries {
 public:
  // Pre: store has its block.
  explicit MergedSeries(KeywordSet& store) : store_(store) {
    runs_.reserve(keywords::kMaxMergeReferences);
  }

  // Merges set (copied into the store) into the result; false, with the
  // result unchanged, when it would need a 256th keyword or a 16001st
  // reference. Pre: set passes CheckMergeInput and is not the store.
  bool Add(const KeywordSet& set) { return AddInOrder(set) == Added::kAdded; }
  // The same for a set whose order is not known: its keywords' order is
  // checked as the merge goes, mostly from the comparisons the merge makes
  // anyway (a keyword the result has, or one above the result's next, is
  // above the one before it). kNotInOrder, with the result unchanged, when
  // they are not sorted and unique; a set found too large may be out of
  // order too. Pre: MergeRunsSound(set); set is not the store.
  enum class Added { kAdded, kTooLarge, kNotInOrder };
  Added AddInOrder(const KeywordSet& set);
  // Writes the result into out. Pre: out has its block and is not the store.
  void Build(KeywordSet& out) const;

 private:
  // Positions are 1-based record numbers in the store; runs are numbered
  // from 0 in runs_.
  struct Run {
    uint16_t first;  // the run's first reference
    uint16_t count;
    uint16_t next;  // the next set's run of the keyword, up to its last_run
  };
  struct Keyword {
    uint16_t record;  // the first set's with the keyword
    uint16_t first_run, last_run;
    uint16_t reference_count;
  };

  KeywordSet& store_;
  // The result's keywords in order: tables_[current_], keyword_count_ of
  // them; a merge fills the other table.
  std::array<Keyword, keywords::kMaxKeywords> tables_[2];
  size_t current_ = 0;
  size_t keyword_count_ = 0;
  std::vector<Run> runs_;
  size_t reference_count_ = 0;
};

}  // namespace merger
