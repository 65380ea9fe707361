/*
 * Converts keyword pairs between file bytes, records and keyword entries, and checks that the
 * index and its references agree. Parsing and serialising go through the Load and Store of the two
 * record types; BuildPair numbers keywords and lays out their runs, and PairEntries follows the
 * runs back. The checks come in two strengths: CheckKeywordFiles inspects the raw bytes, parses
 * them and hands the records to CheckKeywordPair for a report of readable lines, while
 * PairRunsSound and KeywordLengthsSound give a plain yes or no straight from the bytes. Stated
 * positions of keywords and references are 1-based, vector indexes 0-based.
 */
#include "keywords/keyword_files.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "formats/little_endian.h"

namespace keywords {
namespace {

using formats::LoadU16;
using formats::StoreU16;

// Quoted keyword for messages; bytes outside printable ASCII as \xNN.
std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out + "\"";
}

std::string Num(size_t n) { return std::to_string(n); }

// Collects violations, keeping the first few of each kind and summarising the
// rest, so that a badly damaged pair still gives a short report.
class Report {
 public:
  static constexpr size_t kShownPerKind = 5;

  // kind is both the key that counts and the label of the summary line, so it must be the same
  // text for each violation of a kind. Later ones are counted but not kept.
  void Add(const std::string& kind, std::string line) {
    size_t& seen = seen_[kind];
    if (seen++ < kShownPerKind) lines_.push_back(std::move(line));
  }

  // Summaries follow the shown lines, sorted by kind as the map is: 8 violations of a kind give 5
  // lines and "... and 3 more". The lines are moved out, so call it once, last.
  std::vector<std::string> Finish() {
    for (const auto& [kind, seen] : seen_) {
      if (seen > kShownPerKind) {
        lines_.push_back("... and " + Num(seen - kShownPerKind) + " more: " + kind);
      }
    }
    return std::move(lines_);
  }

 private:
  std::vector<std::string> lines_;
  std::map<std::string, size_t> seen_;
};

// Looks at ASCII letters only; accented letters of the code page pass.
bool HasLowerCase(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

}  // namespace

// The words lie at odd offsets right behind the 51 bytes of the keyword, so they are loaded one by
// one and not through a struct laid over p.
void KeywordRecord::Load(const uint8_t* p) {
  Keyword.Load(p);
  KeywordNumber = LoadU16(p + kKeywordNumberOffset);
  FirstReference = LoadU16(p + kFirstReferenceOffset);
  ReferenceCount = LoadU16(p + kReferenceCountOffset);
}

void KeywordRecord::Store(uint8_t* p) const {
  Keyword.Store(p);
  StoreU16(p + kKeywordNumberOffset, KeywordNumber);
  StoreU16(p + kFirstReferenceOffset, FirstReference);
  StoreU16(p + kReferenceCountOffset, ReferenceCount);
}

void KeywordReference::Load(const uint8_t* p) {
  TopicKey = LoadU16(p + kTopicKeyOffset);
  ReferenceInfo = LoadU16(p + kReferenceInfoOffset);
}

void KeywordReference::Store(uint8_t* p) const {
  StoreU16(p + kTopicKeyOffset, TopicKey);
  StoreU16(p + kReferenceInfoOffset, ReferenceInfo);
}

char FrequencyLetter(FrequencyCode code) {
  return kFrequencyLetters[static_cast<size_t>(code) & 0x03];
}

std::optional<FrequencyCode> FrequencyFromLetter(char letter) {
  const char lower =
      (letter >= 'A' && letter <= 'Z') ? static_cast<char>(letter - 'A' + 'a') : letter;
  const size_t at = kFrequencyLetters.find(lower);
  if (at == std::string_view::npos) return std::nullopt;
  // The position in kFrequencyLetters is the code: 'R' becomes 'r', found at 2, which is kRare.
  // The letters must stay in the order of the enum.
  return static_cast<FrequencyCode>(at);
}

std::string KdxName(std::string_view base_name) { return std::string(base_name) + "KDX"; }
std::string KdtName(std::string_view base_name) { return std::string(base_name) + "KDT"; }

std::string_view MergedBaseName(int class_number) {
  switch (class_number) {
    case 1:
      return kMergedSpellsBase;
    case 4:
      return kMergedMonstersBase;
    case 5:
      return kMergedItemsBase;
    default:
      return {};
  }
}

std::vector<KeywordRecord> ParseKdx(std::span<const uint8_t> bytes) {
  // The division drops a partial last record: 120 bytes give 2 records and the last 6 bytes are
  // ignored.
  std::vector<KeywordRecord> records(bytes.size() / kKeywordRecordSize);
  for (size_t i = 0; i < records.size(); ++i)
    records[i].Load(bytes.data() + i * kKeywordRecordSize);
  return records;
}

std::vector<KeywordReference> ParseKdt(std::span<const uint8_t> bytes) {
  std::vector<KeywordReference> references(bytes.size() / kKeywordReferenceSize);
  for (size_t i = 0; i < references.size(); ++i) {
    references[i].Load(bytes.data() + i * kKeywordReferenceSize);
  }
  return references;
}

std::vector<uint8_t> SerializeKdx(std::span<const KeywordRecord> records) {
  std::vector<uint8_t> bytes(records.size() * kKeywordRecordSize);
  for (size_t i = 0; i < records.size(); ++i)
    records[i].Store(bytes.data() + i * kKeywordRecordSize);
  return bytes;
}

std::vector<uint8_t> SerializeKdt(std::span<const KeywordReference> references) {
  std::vector<uint8_t> bytes(references.size() * kKeywordReferenceSize);
  for (size_t i = 0; i < references.size(); ++i) {
    references[i].Store(bytes.data() + i * kKeywordReferenceSize);
  }
  return bytes;
}

PairImages BuildPair(std::span<const KeywordEntry> entries) {
  std::vector<KeywordRecord> kdx;
  std::vector<KeywordReference> kdt;
  kdx.reserve(entries.size());
  for (const KeywordEntry& entry : entries) {
    KeywordRecord record;
    record.Keyword = entry.keyword;
    // Both numbers are taken before the pushes, so they are the 1-based positions about to be
    // filled. Entries with 2, 0 and 3 references start at 1, 3 and 3: an empty run names the place
    // where the next begins, as CheckRecord expects.
    record.KeywordNumber = static_cast<uint16_t>(kdx.size() + 1);
    record.FirstReference = static_cast<uint16_t>(kdt.size() + 1);
    record.ReferenceCount = static_cast<uint16_t>(entry.refs.size());
    // ref is a copy, so the caller's entry keeps its own keyword number.
    for (KeywordReference ref : entry.refs) {
      ref.ReferenceInfo =
          WithKeywordNumber(ref.ReferenceInfo, static_cast<uint8_t>(record.KeywordNumber));
      kdt.push_back(ref);
    }
    kdx.push_back(record);
  }
  return {SerializeKdx(kdx), SerializeKdt(kdt)};
}

std::vector<KeywordEntry> PairEntries(std::span<const uint8_t> kdx, std::span<const uint8_t> kdt) {
  const std::vector<KeywordRecord> records = ParseKdx(kdx);
  const std::vector<KeywordReference> references = ParseKdt(kdt);
  std::vector<KeywordEntry> entries;
  entries.reserve(records.size());
  for (const KeywordRecord& record : records) {
    KeywordEntry entry{record.Keyword.str(), {}};
    // 1-based, in 64 bits so that damaged fields cannot wrap around.
    const uint64_t end = uint64_t{record.FirstReference} + record.ReferenceCount;
    // A run stated as starting at 0 with 3 references has end 3 and yields references 1 and 2; one
    // that passes the .KDT stops at its last. Damaged runs may overlap, and a reference then
    // appears in several entries.
    for (uint64_t r = std::max<uint64_t>(record.FirstReference, 1);
         r < end && r <= references.size(); ++r) {
      entry.refs.push_back(references[r - 1]);
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

int CompareKeywords(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // Where char is signed, 0x82 would be negative and sort before 'A'; the casts make it 130.
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

namespace {

// The checks of record i (from 0) and of the run it states, clipped to the
// .KDT; *expected_first is where the run must start, and where the next one
// must afterwards.
void CheckRecord(std::span<const KeywordRecord> kdx, size_t i,
                 std::span<const KeywordReference> kdt, CheckOptions options,
                 uint64_t* expected_first, Report& report) {
  const KeywordRecord& record = kdx[i];
  const size_t k = i + 1;
  const std::string name = "keyword " + Num(k) + " " + Quote(record.Keyword.view());

  if (HasLowerCase(record.Keyword.view())) {
    report.Add("keywords not upper case", name + " is not upper case");
  }
  if (record.KeywordNumber != k) {
    report.Add("wrong KeywordNumber",
               name + " has KeywordNumber " + Num(record.KeywordNumber) + ", expected " + Num(k));
  }
  if (record.ReferenceCount == 0)
    report.Add("keywords without reference", name + " has no reference");
  // The expected start comes from the previous record's stated start plus its count, not from a
  // running total. One shifted run thus does not make the later ones count as wrong when they
  // follow on from it.
  if (record.FirstReference != *expected_first) {
    report.Add("runs not contiguous", name + " starts its run at reference " +
                                          Num(record.FirstReference) + ", expected " +
                                          Num(*expected_first));
  }
  if (options.require_sorted && i > 0) {
    // Neighbours suffice: if each keyword sorts after the one before it, the whole list is sorted
    // and unique.
    const int order = CompareKeywords(kdx[i - 1].Keyword.view(), record.Keyword.view());
    if (order == 0) {
      report.Add("keywords repeated", name + " repeats keyword " + Num(k - 1));
    } else if (order > 0) {
      report.Add("keywords out of order", name + " sorts before keyword " + Num(k - 1) + " " +
                                              Quote(kdx[i - 1].Keyword.view()));
    }
  }

  // Counted in 64 bits, so that damaged counts cannot wrap around.
  const uint64_t first = record.FirstReference;
  const uint64_t end = first + record.ReferenceCount;  // one past the last, 1-based
  // The count is tested first because an empty run has no last reference. With first 9, count 3
  // and 10 references, end - 1 is 11 and the run is reported; the loop below then checks just 9
  // and 10.
  if (record.ReferenceCount > 0 && (first == 0 || end - 1 > kdt.size())) {
    report.Add("runs outside the .KDT", name + " has references " + Num(first) + ".." +
                                            Num(end - 1) + ", but the .KDT holds " +
                                            Num(kdt.size()));
  }
  // A reference names its keyword by position, as the readers take it: a
  // wrong KeywordNumber is the record's fault alone, reported above.
  for (uint64_t r = std::max<uint64_t>(first, 1); r < end && r <= kdt.size(); ++r) {
    // Eight bits against the full position: past keyword 255 no reference can match, so each one
    // in such a run is reported.
    const uint8_t named = InfoKeywordNumber(kdt[r - 1].ReferenceInfo);
    if (named != k) {
      report.Add("references naming another keyword", "reference " + Num(r) + " names keyword " +
                                                          Num(named) + " but lies in the run of " +
                                                          name);
    }
  }
  *expected_first = first + record.ReferenceCount;
}

// Whether the runs, ending at reference `covered`, hold the .KDT exactly.
void CheckCoverage(std::span<const KeywordRecord> kdx, std::span<const KeywordReference> kdt,
                   uint64_t covered, Report& report) {
  if (kdx.empty()) {
    if (!kdt.empty()) {
      report.Add("references outside the runs",
                 "the .KDX is empty but the .KDT holds " + Num(kdt.size()) + " references");
    }
    return;
  }
  uint64_t total = 0;
  for (const KeywordRecord& record : kdx) total += record.ReferenceCount;
  // Both figures are needed. Runs 1..2 and 4..5 in a .KDT of 5 end at 5 but total 4, so reference
  // 3 belongs to no keyword; overlapping runs can total 5 and end short of it.
  if (total != kdt.size() || covered != kdt.size()) {
    report.Add("references outside the runs",
               "the runs hold " + Num(total) + " references in all and end at reference " +
                   Num(covered) + ", but the .KDT holds " + Num(kdt.size()));
  }
}

// The checks of each reference on its own: bits 14-15, and one TopicTag per
// topic when required.
void CheckReferences(std::span<const KeywordReference> kdt, CheckOptions options, Report& report) {
  std::map<uint16_t, std::pair<uint8_t, size_t>> tags;  // TopicKey -> (tag, first reference)
  for (size_t i = 0; i < kdt.size(); ++i) {
    const KeywordReference& ref = kdt[i];
    if (InfoReservedBits(ref.ReferenceInfo) != 0) {
      report.Add("references with bits 14-15 set", "reference " + Num(i + 1) +
                                                       " has bits 14-15 set (ReferenceInfo " +
                                                       Num(ref.ReferenceInfo) + ")");
    }
    if (!options.require_consistent_tags) continue;
    const uint8_t tag = InfoTopicTag(ref.ReferenceInfo);
    // try_emplace keeps the first entry of a topic key, so later references are compared with the
    // first tag seen, and the message can name the reference that set it.
    const auto [it, inserted] = tags.try_emplace(ref.TopicKey, tag, i + 1);
    if (!inserted && it->second.first != tag) {
      report.Add("topics with several TopicTags", "reference " + Num(i + 1) + " gives topic key " +
                                                      Num(ref.TopicKey) + " TopicTag " + Num(tag) +
                                                      ", reference " + Num(it->second.second) +
                                                      " gave it " + Num(it->second.first));
    }
  }
}

}  // namespace

std::vector<std::string> CheckKeywordPair(std::span<const KeywordRecord> kdx,
                                          std::span<const KeywordReference> kdt,
                                          CheckOptions options) {
  Report report;
  if (kdx.size() > kMaxKeywords) {
    report.Add("too many keywords",
               "the .KDX holds " + Num(kdx.size()) + " keywords, more than " + Num(kMaxKeywords));
  }
  // Where the next run must start.
  uint64_t expected_first = 1;
  // expected_first is carried from record to record, so the records must be visited in file order.
  // Too many keywords do not end the check.
  for (size_t i = 0; i < kdx.size(); ++i) {
    CheckRecord(kdx, i, kdt, options, &expected_first, report);
  }
  CheckCoverage(kdx, kdt, expected_first - 1, report);
  CheckReferences(kdt, options, report);
  return report.Finish();
}

std::vector<std::string> CheckKeywordFiles(std::span<const uint8_t> kdx_bytes,
                                           std::span<const uint8_t> kdt_bytes,
                                           CheckOptions options) {
  std::vector<std::string> lines;
  // These checks need the raw bytes: ParseKdx and ParseKdt drop a partial record and Load cuts a
  // long length to 50, so CheckKeywordPair cannot see either.
  if (kdx_bytes.size() % kKeywordRecordSize != 0) {
    lines.push_back("the .KDX is " + Num(kdx_bytes.size()) + " bytes long, not a multiple of " +
                    Num(kKeywordRecordSize));
  }
  if (kdt_bytes.size() % kKeywordReferenceSize != 0) {
    lines.push_back("the .KDT is " + Num(kdt_bytes.size()) + " bytes long, not a multiple of " +
                    Num(kKeywordReferenceSize));
  }
  size_t long_lengths = 0;
  for (size_t i = 0; i + kKeywordRecordSize <= kdx_bytes.size(); i += kKeywordRecordSize) {
    const uint8_t length = kdx_bytes[i];
    // The counter rises only when the length is too long, as && stops before it otherwise; it ends
    // as the total of long ones, of which the first five are shown.
    if (length > kMaxKeywordLength && long_lengths++ < Report::kShownPerKind) {
      lines.push_back("keyword " + Num(i / kKeywordRecordSize + 1) + " has length " + Num(length) +
                      ", more than " + Num(kMaxKeywordLength));
    }
  }
  if (long_lengths > Report::kShownPerKind) {
    lines.push_back("... and " + Num(long_lengths - Report::kShownPerKind) +
                    " more: keyword lengths above " + Num(kMaxKeywordLength));
  }
  const std::vector<KeywordRecord> kdx = ParseKdx(kdx_bytes);
  const std::vector<KeywordReference> kdt = ParseKdt(kdt_bytes);
  for (std::string& line : CheckKeywordPair(kdx, kdt, options)) lines.push_back(std::move(line));
  return lines;
}

bool PairRunsSound(std::span<const uint8_t> kdx, std::span<const uint8_t> kdt) {
  const size_t keywords = kdx.size() / kKeywordRecordSize;
  const size_t references = kdt.size() / kKeywordReferenceSize;
  if (keywords > kMaxKeywords) return false;
  size_t next = 1;  // where the next non-empty run must start
  for (size_t k = 1; k <= keywords; ++k) {
    const uint8_t* record = kdx.data() + (k - 1) * kKeywordRecordSize;
    const uint16_t count = LoadU16(record + kReferenceCountOffset);
    // An empty run is passed over whatever FirstReference it states, whereas CheckKeywordPair
    // reports it.
    if (count == 0) continue;
    if (LoadU16(record + kFirstReferenceOffset) != next) return false;
    // Tested before the loop, so that r - 1 stays inside the .KDT. Counts 2, 0 and 3 move next
    // from 1 to 3, 3 and 6, which covers 5 references.
    if (next + count - 1 > references) return false;
    for (size_t r = next; r < next + count; ++r) {
      const uint8_t* reference = kdt.data() + (r - 1) * kKeywordReferenceSize;
      if (InfoKeywordNumber(LoadU16(reference + kReferenceInfoOffset)) != k) return false;
    }
    next += count;
  }
  // Catches references left over behind the last run; an empty pair gives 0 == 0 and passes.
  return next - 1 == references;
}

bool KeywordLengthsSound(std::span<const uint8_t> kdx) {
  for (size_t at = 0; at + kKeywordRecordSize <= kdx.size(); at += kKeywordRecordSize) {
    // Reads the byte in the image, as a loaded record already has its length cut to 50.
    if (kdx[at] > kMaxKeywordLength) return false;
  }
  return true;
}

}  // namespace keywords
