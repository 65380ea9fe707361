#include "merger/keyword_merge.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "formats/little_endian.h"

namespace merger {
namespace {
using keywords::kKeywordRecordSize;
using keywords::kKeywordReferenceSize;
using keywords::kMaxKeywords;
using keywords::kMaxMergeReferences;

using formats::LoadU16;
using formats::StoreU16;
using keywords::kFirstReferenceOffset;
using keywords::kKeywordNumberOffset;
using keywords::kReferenceCountOffset;
using keywords::kReferenceInfoOffset;

// The keyword of a record image, its length byte cut to 50.
std::string_view KeywordOf(const uint8_t* record) {
  const size_t length = std::min<size_t>(record[0], keywords::kMaxKeywordLength);
  return {reinterpret_cast<const char*>(record + 1), length};
}

// The order of the keywords of two record images, as CompareKeywords gives
// it (unsigned bytes, a prefix first), a chunk of bytes at a time: the first
// differing byte of a chunk is found from the chunks' difference. The chunks
// stay inside the records: 16-byte chunks start at bytes 1, 17 and 33 and
// end at byte 48 at the latest, the last 8-byte one starts at byte 49 and
// ends at byte 56, the record's last.
inline int CompareRecordKeywords(const uint8_t* a, const uint8_t* b) {
  static_assert(1 + 48 + 8 <= kKeywordRecordSize && keywords::kMaxKeywordLength <= 56);
  const size_t length_a = std::min<size_t>(a[0], keywords::kMaxKeywordLength);
  const size_t length_b = std::min<size_t>(b[0], keywords::kMaxKeywordLength);
  const size_t common = std::min(length_a, length_b);
  // Equal up to the shorter length: the shorter first.
  const int by_length = length_a == length_b ? 0 : length_a < length_b ? -1 : 1;
  size_t i = 0;
#if defined(__SSE2__)
  for (; i < common && i + 16 <= 48; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 1 + i));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 1 + i));
    const auto equal = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)));
    if (equal == 0xFFFF) continue;
    const size_t at = 1 + i + static_cast<size_t>(std::countr_zero(~equal));
    if (at > common) return by_length;  // the first difference lies past the shorter keyword
    return a[at] < b[at] ? -1 : 1;
  }
#endif
  for (; i < common; i += 8) {
    uint64_t x;
    uint64_t y;
    std::memcpy(&x, a + 1 + i, sizeof x);
    std::memcpy(&y, b + 1 + i, sizeof y);
    const uint64_t difference = x ^ y;
    if (difference == 0) continue;
    const int bit = std::endian::native == std::endian::little ? std::countr_zero(difference)
                                                               : std::countl_zero(difference);
    const size_t at = 1 + i + static_cast<size_t>(bit / 8);
    if (at > common) return by_length;  // the first difference lies past the shorter keyword
    return a[at] < b[at] ? -1 : 1;
  }
  return by_length;
}

// Copies count references from from to to, a reference at a time as one
// 32-bit word, each with its keyword number byte set to keyword_number.
void CopyReferences(const uint8_t* from, size_t count, size_t keyword_number, uint8_t* to) {
  static_assert(kKeywordReferenceSize == 4 && kReferenceInfoOffset == 2);
  constexpr int kShift = std::endian::native == std::endian::little ? 16 : 8;
  constexpr uint32_t kKeep = ~(uint32_t{0xFF} << kShift);
  const uint32_t number = static_cast<uint32_t>(keyword_number & 0xFF) << kShift;
  for (size_t i = 0; i < count * kKeywordReferenceSize; i += kKeywordReferenceSize) {
    uint32_t reference;
    std::memcpy(&reference, from + i, sizeof reference);
    reference = (reference & kKeep) | number;
    std::memcpy(to + i, &reference, sizeof reference);
  }
}

// Stores a merged keyword's record as keyword p of out, its run starting at
// reference q.
void StoreRecord(KeywordSet& out, const uint8_t* record, size_t p, size_t q, size_t count) {
  uint8_t* stored = out.KeywordAt(p);
  std::memcpy(stored, record, kKeywordRecordSize);
  StoreU16(stored + kKeywordNumberOffset, static_cast<uint16_t>(p));
  StoreU16(stored + kFirstReferenceOffset, static_cast<uint16_t>(q));
  StoreU16(stored + kReferenceCountOffset, static_cast<uint16_t>(count));
}

// Reading position in one input of a merge.
struct Cursor {
  const KeywordSet& set;
  size_t keyword = 1;    // next record to take
  size_t reference = 1;  // first reference of that record's run
  bool Done() const { return keyword > set.keyword_count; }
};

// The output of a merge, filled from position 1.
class Appender {
 public:
  explicit Appender(KeywordSet& out) : out_(out) {
    out_.keyword_count = 0;
    out_.reference_count = 0;
  }

  size_t next_keyword() const { return out_.keyword_count + 1; }

  // Appends record (from input a) with the runs of a and then of b (count
  // references each, taken at the cursors, which move past them). A run
  // that would reach past its input's references is cut there.
  MergeOutcome Append(const uint8_t* record, Cursor& a, size_t a_count, Cursor* b, size_t b_count) {
    a_count = Available(a, a_count);
    if (b != nullptr) b_count = Available(*b, b_count);
    const size_t total = a_count + (b != nullptr ? b_count : 0);
    if (out_.reference_count + total > kMaxMergeReferences) {
      return MergeOutcome::kTooManyReferences;
    }
    if (out_.keyword_count + 1 > kMaxKeywords) return MergeOutcome::kTooManyKeywords;
    const size_t p = out_.keyword_count + 1;
    const size_t q = out_.reference_count + 1;
    CopyRun(a, a_count, p);
    if (b != nullptr) CopyRun(*b, b_count, p);
    StoreRecord(out_, record, p, q, total);
    out_.keyword_count = p;
    return MergeOutcome::kMerged;
  }

 private:
  static size_t Available(const Cursor& c, size_t count) {
    const size_t left =
        c.reference <= c.set.reference_count ? c.set.reference_count - c.reference + 1 : 0;
    return std::min(count, left);
  }

  void CopyRun(Cursor& c, size_t count, size_t keyword_number) {
    if (count == 0) return;
    CopyReferences(c.set.ReferenceAt(c.reference), count, keyword_number,
                   out_.ReferenceAt(out_.reference_count + 1));
    out_.reference_count += count;
    c.reference += count;
  }

  KeywordSet& out_;
};

// AppendKeyword: the cursor's record with its own run.
MergeOutcome AppendKeyword(Appender& out, Cursor& c) {
  const uint8_t* record = c.set.KeywordAt(c.keyword++);
  return out.Append(record, c, LoadU16(record + kReferenceCountOffset), nullptr, 0);
}

// AppendRemaining: the input's records left, until its references run out.
MergeResult AppendRemaining(Appender& out, Cursor& c) {
  while (!c.Done() && c.reference <= c.set.reference_count) {
    if (out.next_keyword() > kMaxKeywords) return {MergeOutcome::kTooManyKeywords, true};
    const MergeOutcome outcome = AppendKeyword(out, c);
    if (outcome != MergeOutcome::kMerged) return {outcome, false};
  }
  return {};
}

}  // namespace

bool KeywordSet::TakeBlock() {
  references = platform::HeapBlock::Allocate(kReferenceBlockBytes);
  reference_count = 0;
  return static_cast<bool>(references);
}

bool KeywordSet::Assign(std::span<const uint8_t> kdx, std::span<const uint8_t> kdt) {
  const size_t records = kdx.size() / kKeywordRecordSize;
  const size_t refs = kdt.size() / kKeywordReferenceSize;
  if (records > kMaxKeywords || refs > kMaxMergeReferences) return false;
  std::copy_n(kdx.data(), records * kKeywordRecordSize, keywords.data());
  std::copy_n(kdt.data(), refs * kKeywordReferenceSize, references.data());
  keyword_count = records;
  reference_count = refs;
  return true;
}

std::string CheckMergeInput(const KeywordSet& set) {
  size_t next = 1;
  for (size_t k = 1; k <= set.keyword_count; ++k) {
    const uint8_t* record = set.KeywordAt(k);
    const uint16_t count = LoadU16(record + kReferenceCountOffset);
    const char* problem = nullptr;
    const int order = k > 1 ? CompareRecordKeywords(set.KeywordAt(k - 1), record) : -1;
    if (order == 0) {
      problem = " repeats the keyword before it";
    } else if (order > 0) {
      problem = " is out of keyword order";
    } else if (count == 0) {
      problem = " has no reference";
    } else if (LoadU16(record + kFirstReferenceOffset) != next) {
      problem = " does not start its references where the keyword before it ends";
    }
    if (problem != nullptr) return "keyword " + std::to_string(k) + problem;
    next += count;
  }
  if (next - 1 != set.reference_count) {
    return "its keywords have " + std::to_string(next - 1) + " references, the .KDT " +
           std::to_string(set.reference_count);
  }
  return {};
}

bool MergeRunsSound(const KeywordSet& set) {
  size_t next = 1;
  for (size_t k = 1; k <= set.keyword_count; ++k) {
    const uint8_t* record = set.KeywordAt(k);
    const uint16_t count = LoadU16(record + kReferenceCountOffset);
    if (count == 0 || LoadU16(record + kFirstReferenceOffset) != next) return false;
    next += count;
  }
  return next - 1 == set.reference_count;
}

bool SortMergeInput(KeywordSet& set) {
  if (CheckMergeInput(set).empty()) return true;
  // The runs must be sound: contiguous in file order and covering the
  // references (a keyword without references may stand anywhere).
  size_t next = 1;
  std::vector<size_t> order;
  for (size_t k = 1; k <= set.keyword_count; ++k) {
    const uint8_t* record = set.KeywordAt(k);
    const uint16_t count = LoadU16(record + kReferenceCountOffset);
    if (count == 0) continue;
    if (LoadU16(record + kFirstReferenceOffset) != next) return false;
    next += count;
    order.push_back(k);
  }
  if (next - 1 != set.reference_count) return false;

  std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) {
    return CompareRecordKeywords(set.KeywordAt(x), set.KeywordAt(y)) < 0;
  });
  std::vector<uint8_t> records(order.size() * kKeywordRecordSize);
  std::vector<uint8_t> references(set.reference_count * kKeywordReferenceSize);
  size_t p = 0;  // keywords stored
  size_t q = 0;  // references stored
  for (size_t i = 0; i < order.size(); ++i) {
    const uint8_t* record = set.KeywordAt(order[i]);
    const bool repeat = i > 0 && KeywordOf(record) == KeywordOf(set.KeywordAt(order[i - 1]));
    uint8_t* stored = records.data() + (repeat ? p - 1 : p) * kKeywordRecordSize;
    if (!repeat) {
      ++p;
      std::copy_n(record, kKeywordRecordSize, stored);
      StoreU16(stored + kKeywordNumberOffset, static_cast<uint16_t>(p));
      StoreU16(stored + kFirstReferenceOffset, static_cast<uint16_t>(q + 1));
      StoreU16(stored + kReferenceCountOffset, 0);
    }
    const uint16_t first = LoadU16(record + kFirstReferenceOffset);
    const uint16_t count = LoadU16(record + kReferenceCountOffset);
    for (uint16_t r = 0; r < count; ++r) {
      uint8_t* to = references.data() + q++ * kKeywordReferenceSize;
      std::copy_n(set.ReferenceAt(first + r), kKeywordReferenceSize, to);
      to[kReferenceInfoOffset] = static_cast<uint8_t>(p);
    }
    StoreU16(stored + kReferenceCountOffset,
             static_cast<uint16_t>(LoadU16(stored + kReferenceCountOffset) + count));
  }
  std::copy(records.begin(), records.end(), set.keywords.begin());
  std::copy(references.begin(), references.end(), set.references.data());
  set.keyword_count = p;
  return true;
}

MergeResult MergeKeywordSets(const KeywordSet& input1, const KeywordSet& input2,
                             KeywordSet& output) {
  Appender out(output);
  Cursor a{input1};
  Cursor b{input2};
  while (!a.Done() && !b.Done()) {
    const uint8_t* ra = input1.KeywordAt(a.keyword);
    const uint8_t* rb = input2.KeywordAt(b.keyword);
    const int order = CompareRecordKeywords(ra, rb);
    MergeOutcome outcome;
    if (order < 0) {
      outcome = AppendKeyword(out, a);
    } else if (order > 0) {
      outcome = AppendKeyword(out, b);
    } else {
      ++a.keyword;
      ++b.keyword;
      outcome = out.Append(ra, a, LoadU16(ra + kReferenceCountOffset), &b,
                           LoadU16(rb + kReferenceCountOffset));
    }
    if (outcome != MergeOutcome::kMerged) return {outcome, false};
  }
  return a.Done() ? AppendRemaining(out, b) : AppendRemaining(out, a);
}

MergedSeries::Added MergedSeries::AddInOrder(const KeywordSet& set) {
  const size_t base = reference_count_;  // the set's reference r is the store's base + r
  if (base + set.reference_count > kMaxMergeReferences) return Added::kTooLarge;
  if (set.reference_count > 0) {
    std::memcpy(store_.ReferenceAt(base + 1), set.references.data(),
                set.reference_count * kKeywordReferenceSize);
  }

  // A two-way merge of the keywords so far with the set's. A run added to a
  // keyword is linked from its last run; should the merge fail, the links
  // past a keyword's last_run are never followed, and the runs added are
  // dropped (every run kept holds a reference, so there are at most 16000).
  // A keyword new to the result takes the next free record of the store.
  //
  // The set's order: when record j is first compared, record j - 1 lies
  // below the result's keyword i (it was keyword i - 1, or was put before
  // keyword i), and the result's keywords are sorted and unique. So record
  // j is above record j - 1 when it is not below keyword i; only otherwise
  // (or when the result has no keyword i) are the two compared.
  const size_t runs_before = runs_.size();
  size_t runs_used = runs_before;
  const Keyword* keywords = tables_[current_].data();
  Keyword* next = tables_[1 - current_].data();
  size_t n = 0;                       // in next
  size_t i = 0;                       // in keywords
  size_t j = 1;                       // in the set
  const uint8_t* previous = nullptr;  // the set's record j - 1
  bool first_look = true;             // at record j
  while (i < keyword_count_ || j <= set.keyword_count) {
    const uint8_t* record = j <= set.keyword_count ? set.KeywordAt(j) : nullptr;
    int order = -1;
    if (i == keyword_count_) {
      order = 1;
    } else if (record != nullptr) {
      order = CompareRecordKeywords(store_.KeywordAt(keywords[i].record), record);
    }
    if (record != nullptr && first_look) {
      first_look = false;
      if (previous != nullptr && order > 0 && CompareRecordKeywords(previous, record) >= 0) {
        runs_.resize(runs_before);
        return Added::kNotInOrder;
      }
    }
    if (order < 0) {
      next[n++] = keywords[i++];
      continue;
    }
    const auto count = static_cast<uint16_t>(LoadU16(record + kReferenceCountOffset));
    const auto run = static_cast<uint16_t>(runs_used++);
    runs_.push_back(
        {static_cast<uint16_t>(base + LoadU16(record + kFirstReferenceOffset)), count, run});
    if (order == 0) {
      Keyword keyword = keywords[i++];
      runs_[keyword.last_run].next = run;
      keyword.last_run = run;
      keyword.reference_count = static_cast<uint16_t>(keyword.reference_count + count);
      next[n++] = keyword;
    } else {
      // Records 1 .. keyword_count_ of the store are the result's; the new
      // ones of this merge follow them.
      const size_t slot = keyword_count_ + (n - i) + 1;
      if (slot > kMaxKeywords) {
        runs_.resize(runs_before);
        return Added::kTooLarge;
      }
      std::memcpy(store_.KeywordAt(slot), record, kKeywordRecordSize);
      next[n++] = {static_cast<uint16_t>(slot), run, run, count};
    }
    previous = record;
    first_look = true;
    ++j;
  }
  current_ = 1 - current_;
  keyword_count_ = n;
  reference_count_ = base + set.reference_count;
  return Added::kAdded;
}

void MergedSeries::Build(KeywordSet& out) const {
  size_t q = 1;
  for (size_t k = 0; k < keyword_count_; ++k) {
    const Keyword& keyword = tables_[current_][k];
    const size_t p = k + 1;
    StoreRecord(out, store_.KeywordAt(keyword.record), p, q, keyword.reference_count);
    for (size_t r = keyword.first_run;; r = runs_[r].next) {
      CopyReferences(store_.ReferenceAt(runs_[r].first), runs_[r].count, p, out.ReferenceAt(q));
      q += runs_[r].count;
      if (r == keyword.last_run) break;
    }
  }
  out.keyword_count = keyword_count_;
  out.reference_count = q - 1;
}

}  // namespace merger
