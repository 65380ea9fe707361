/*
 * Rebuilds a damaged keyword pair in memory from the keyword numbers its references carry.
 * RepairPair checks the pair, lets FindGuesses look for damage a rebuild cannot mend, then has
 * AssignReferences hand the references to the keywords they name. KeepReferencedKeywords drops the
 * keywords left empty, BuildPair makes new images, and ListRunChanges compares old and new records
 * for the report. The order matters, because the later steps rely on the refusals of the earlier
 * ones. The new pair is checked again before it takes the place of the input in the result.
 */
#include "glommert/pair_repair.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <utility>

namespace glommert {
namespace {

using keywords::KeywordRecord;
using keywords::KeywordReference;

std::string Num(size_t n) { return std::to_string(n); }

// Lines of one kind beyond the first few are counted in a last line.
class Lines {
 public:
  static constexpr size_t kShown = 8;
  explicit Lines(std::vector<std::string>& out) : out_(out) {}
  // The closing line is written on destruction, so the object must go out of scope before anything
  // else is added to the same list. Ten calls of Add give eight lines and "... and 2 more".
  ~Lines() {
    if (count_ > kShown) out_.push_back("... and " + Num(count_ - kShown) + " more");
  }
  // A copy would write the closing count a second time.
  Lines(const Lines&) = delete;
  Lines& operator=(const Lines&) = delete;
  void Add(std::string line) {
    if (++count_ <= kShown) out_.push_back(std::move(line));
  }

 private:
  std::vector<std::string>& out_;
  size_t count_ = 0;
};

bool HasLowerCase(std::string_view text) {
  for (char c : text) {
    if (c >= 'a' && c <= 'z') return true;
  }
  return false;
}

// The rules that rebuilding the runs cannot mend without a guess.
void FindGuesses(std::span<const uint8_t> kdx, std::span<const uint8_t> kdt,
                 std::vector<std::string>& reasons) {
  if (kdx.size() % keywords::kKeywordRecordSize != 0) {
    reasons.push_back("the .KDX is " + Num(kdx.size()) + " bytes, not a whole number of records");
  }
  if (kdt.size() % keywords::kKeywordReferenceSize != 0) {
    reasons.push_back("the .KDT is " + Num(kdt.size()) + " bytes, not a whole number of records");
  }
  const std::vector<KeywordRecord> records = keywords::ParseKdx(kdx);
  if (records.size() > keywords::kMaxKeywords) {
    reasons.push_back("the .KDX holds " + Num(records.size()) + " keywords, more than 255");
  }
  Lines lines(reasons);
  for (size_t k = 1; k <= records.size(); ++k) {
    // The length is the first byte of the raw record. A keyword that is too long gets this one
    // line and is not tested for lower case.
    if (kdx[(k - 1) * keywords::kKeywordRecordSize] > keywords::kMaxKeywordLength) {
      lines.Add("keyword " + Num(k) + " has a length above 50");
    } else if (HasLowerCase(records[k - 1].Keyword.view())) {
      lines.Add("keyword " + Num(k) + " \"" + records[k - 1].Keyword.str() +
                "\" is not upper case (upper-casing it could make it another keyword)");
    }
  }
  std::map<uint16_t, std::pair<uint8_t, size_t>> tags;  // TopicKey -> (tag, reference)
  const std::vector<KeywordReference> references = keywords::ParseKdt(kdt);
  for (size_t r = 1; r <= references.size(); ++r) {
    const uint16_t info = references[r - 1].ReferenceInfo;
    if (keywords::InfoReservedBits(info) != 0) {
      lines.Add("reference " + Num(r) + " has bits 14-15 set");
    }
    // try_emplace keeps the first tag seen for a topic, so later conflicts are all reported
    // against that first reference.
    const auto [it, first] =
        tags.try_emplace(references[r - 1].TopicKey, keywords::InfoTopicTag(info), r);
    if (!first && it->second.first != keywords::InfoTopicTag(info)) {
      lines.Add("reference " + Num(r) + " gives its topic another TopicTag than reference " +
                Num(it->second.second));
    }
  }
}

// The keywords whose stated run (clipped to the .KDT) holds reference r,
// for every r: runs[r - 1].
std::vector<std::vector<size_t>> StatedRuns(std::span<const KeywordRecord> records,
                                            size_t reference_count) {
  std::vector<std::vector<size_t>> runs(reference_count);
  for (size_t k = 1; k <= records.size(); ++k) {
    // Reference numbers count from 1. A run 4+2 covers 4 and 5; a damaged run 0+2 covers only 1,
    // because its end is still reckoned from the stated start.
    const size_t first = std::max<size_t>(records[k - 1].FirstReference, 1);
    const size_t end = size_t{records[k - 1].FirstReference} + records[k - 1].ReferenceCount;
    for (size_t r = first; r < end && r <= reference_count; ++r) runs[r - 1].push_back(k);
  }
  return runs;
}

// Each reference given to the keyword it names; false (with the reasons)
// when a reference's run and its name disagree.
bool AssignReferences(std::span<const KeywordRecord> records,
                      std::span<const KeywordReference> references,
                      std::vector<keywords::KeywordEntry>& entries, PairRepair& result) {
  const std::vector<std::vector<size_t>> runs = StatedRuns(records, references.size());
  Lines reasons(result.reasons);
  Lines dropped(result.changes);
  for (size_t r = 1; r <= references.size(); ++r) {
    const KeywordReference& ref = references[r - 1];
    const size_t named = keywords::InfoKeywordNumber(ref.ReferenceInfo);
    const std::vector<size_t>& in = runs[r - 1];
    // Tested before the runs, so a reference that names no existing keyword is dropped even when
    // it lies in a run. This also keeps named - 1 a valid index below.
    if (named == 0 || named > records.size()) {
      dropped.Add("reference " + Num(r) + " (topic key " + Num(ref.TopicKey) + ") named keyword " +
                  Num(named) + ", which does not exist: dropped");
      continue;
    }
    // A reference outside every run is taken at its word, and where runs overlap it is enough that
    // one of them belongs to the keyword named.
    if (!in.empty() && std::find(in.begin(), in.end(), named) == in.end()) {
      reasons.Add("reference " + Num(r) + " names keyword " + Num(named) +
                  " but lies in the run of keyword " + Num(in.front()));
      continue;
    }
    entries[named - 1].refs.push_back(ref);
  }
  // The list was empty on entry, so a line in it comes from the loop above. Add writes the first
  // lines at once, so the test need not wait for the destructors.
  return result.reasons.empty();
}

// The keywords that keep references, in .KDX order; the others dropped.
std::vector<keywords::KeywordEntry> KeepReferencedKeywords(
    std::vector<keywords::KeywordEntry> entries, std::vector<std::string>& changes) {
  std::vector<keywords::KeywordEntry> kept;
  Lines lines(changes);
  for (size_t k = 1; k <= entries.size(); ++k) {
    if (entries[k - 1].refs.empty()) {
      lines.Add("keyword " + Num(k) + " \"" + entries[k - 1].keyword +
                "\" had no reference: dropped");
    } else {
      kept.push_back(std::move(entries[k - 1]));
    }
  }
  return kept;
}

// What the rebuilt runs changed, keyword by keyword.
void ListRunChanges(std::span<const KeywordRecord> before, std::span<const uint8_t> new_kdx,
                    std::vector<std::string>& changes) {
  const std::vector<KeywordRecord> after = keywords::ParseKdx(new_kdx);
  Lines lines(changes);
  // One walk through both lists is enough, since the kept keywords stay in their old order and the
  // dropped ones are passed over. If FIRE goes from COLD, FIRE, MIND, then MIND is listed as
  // keyword 2, run 4+2 (KeywordNumber 3) rebuilt as 3+2.
  size_t k_before = 0;
  for (const KeywordRecord& now : after) {
    while (k_before < before.size() && before[k_before].Keyword != now.Keyword) ++k_before;
    if (k_before == before.size()) break;
    const KeywordRecord& old = before[k_before++];
    if (old.FirstReference == now.FirstReference && old.ReferenceCount == now.ReferenceCount &&
        old.KeywordNumber == now.KeywordNumber) {
      continue;
    }
    lines.Add("keyword " + Num(now.KeywordNumber) + " \"" + now.Keyword.str() + "\": run " +
              Num(old.FirstReference) + "+" + Num(old.ReferenceCount) + " (KeywordNumber " +
              Num(old.KeywordNumber) + ") rebuilt as " + Num(now.FirstReference) + "+" +
              Num(now.ReferenceCount));
  }
}

}  // namespace

PairRepair RepairPair(std::span<const uint8_t> kdx, std::span<const uint8_t> kdt) {
  PairRepair result;
  // Starting from a copy of the input lets the early returns below hand back the pair unchanged.
  result.images.kdx.assign(kdx.begin(), kdx.end());
  result.images.kdt.assign(kdt.begin(), kdt.end());
  keywords::CheckOptions options;
  // The rebuild keeps the .KDX order of the keywords, so sorting is not required, here or in the
  // second check.
  options.require_sorted = false;
  if (keywords::CheckKeywordFiles(kdx, kdt, options).empty()) return result;

  // Set in advance, so that each return before the last one reports a refusal.
  result.outcome = PairRepair::Outcome::kGuessNeeded;
  FindGuesses(kdx, kdt, result.reasons);
  if (!result.reasons.empty()) return result;
  const std::vector<KeywordRecord> records = keywords::ParseKdx(kdx);
  const std::vector<KeywordReference> references = keywords::ParseKdt(kdt);
  std::vector<keywords::KeywordEntry> entries(records.size());
  for (size_t k = 0; k < records.size(); ++k) entries[k].keyword = records[k].Keyword.str();
  if (!AssignReferences(records, references, entries, result)) {
    // The drops noted so far did not take place, since the input images are returned.
    result.changes.clear();
    return result;
  }
  keywords::PairImages repaired =
      keywords::BuildPair(KeepReferencedKeywords(std::move(entries), result.changes));
  ListRunChanges(records, repaired.kdx, result.changes);
  // The rebuilt pair must pass the check; anything it still breaks is not
  // the runs' doing.
  for (std::string& line : keywords::CheckKeywordFiles(repaired.kdx, repaired.kdt, options)) {
    result.reasons.push_back(std::move(line));
  }
  if (!result.reasons.empty()) {
    result.changes.clear();
    return result;
  }
  result.outcome = PairRepair::Outcome::kRepaired;
  result.images = std::move(repaired);
  return result;
}

}  // namespace glommert
