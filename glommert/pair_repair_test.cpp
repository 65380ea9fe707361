/*
 * Checks RepairPair on small pairs that BuildPair makes from three keywords and five references
 * and that are then damaged by hand. Reversed runs must come back as the sound pair, references
 * that name nothing must be dropped, and damage that needs a guess must be refused. The byte edits
 * rest on the layout: four bytes for a reference, with the keyword number in the third, and 57 for
 * a keyword record, which begins with the length.
 */
#include "glommert/pair_repair.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "keywords/keyword_files.h"

namespace glommert {
namespace {

using Bytes = std::vector<uint8_t>;
using keywords::FrequencyCode;
using keywords::KeywordEntry;
using keywords::KeywordRecord;
using keywords::KeywordReference;

// The info word is made with the same numbers under every keyword, so the tests rely on BuildPair
// to put in the number of the keyword that owns the reference.
KeywordReference Ref(uint16_t topic, FrequencyCode code = FrequencyCode::kCommon) {
  return {keywords::MakeTopicKey(2, topic), keywords::MakeReferenceInfo(0, 1, code)};
}

// Once built, the runs are COLD 1+2, FIRE 3+1 and MIND 4+2. COLD and FIRE share topic 0, which the
// TopicTag case below needs.
const std::vector<KeywordEntry> kEntries = {
    {"COLD", {Ref(0), Ref(1, FrequencyCode::kRare)}},
    {"FIRE", {Ref(0, FrequencyCode::kUncommon)}},
    {"MIND", {Ref(1), Ref(2, FrequencyCode::kVeryRare)}},
};

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// The pair with its runs stored in the reverse of .KDX order: MIND's
// references first, then FIRE's, then COLD's, each record pointing at them.
keywords::PairImages RunsOutOfOrder() {
  const keywords::PairImages sound = keywords::BuildPair(kEntries);
  std::vector<KeywordRecord> kdx = keywords::ParseKdx(sound.kdx);
  std::vector<KeywordReference> kdt = keywords::ParseKdt(sound.kdt);
  // Indexes count from 0 here but FirstReference from 1: MIND's kdt[3] and kdt[4] become
  // references 1 and 2, FIRE's kdt[2] becomes 3, and COLD's two become 4 and 5.
  std::vector<KeywordReference> reordered = {kdt[3], kdt[4], kdt[2], kdt[0], kdt[1]};
  kdx[2].FirstReference = 1;
  kdx[1].FirstReference = 3;
  kdx[0].FirstReference = 4;
  return {keywords::SerializeKdx(kdx), keywords::SerializeKdt(reordered)};
}

TEST(RepairPair, RebuildsRunsOutOfOrderIntoTheSoundPair) {
  const keywords::PairImages damaged = RunsOutOfOrder();
  ASSERT_FALSE(keywords::PairRunsSound(damaged.kdx, damaged.kdt));
  const PairRepair repair = RepairPair(damaged.kdx, damaged.kdt);
  ASSERT_EQ(repair.outcome, PairRepair::Outcome::kRepaired) << Joined(repair.reasons);
  EXPECT_EQ(repair.images, keywords::BuildPair(kEntries));
  EXPECT_NE(
      Joined(repair.changes).find("keyword 1 \"COLD\": run 4+2 (KeywordNumber 1) rebuilt as 1+2"),
      std::string::npos)
      << Joined(repair.changes);
}

TEST(RepairPair, LeavesASoundPairAlone) {
  const keywords::PairImages sound = keywords::BuildPair(kEntries);
  const PairRepair repair = RepairPair(sound.kdx, sound.kdt);
  EXPECT_EQ(repair.outcome, PairRepair::Outcome::kNothingToDo);
  EXPECT_EQ(repair.images, sound);
}

TEST(RepairPair, DropsWhatNamesNothingAndListsIt) {
  keywords::PairImages damaged = keywords::BuildPair(kEntries);
  // FIRE's only reference names keyword 9, and a stray reference naming
  // keyword 0 follows the runs.
  damaged.kdt[2 * 4 + 2] = 9;
  // Four bytes make one whole reference, number 6 after the five built, so the size rule still
  // holds and the stray is dropped, not refused.
  damaged.kdt.insert(damaged.kdt.end(), {0, 0, 0, 1});
  const PairRepair repair = RepairPair(damaged.kdx, damaged.kdt);
  ASSERT_EQ(repair.outcome, PairRepair::Outcome::kRepaired) << Joined(repair.reasons);
  const std::string changes = Joined(repair.changes);
  EXPECT_NE(changes.find("reference 3 (topic key 4096) named keyword 9, which does not exist: "
                         "dropped"),
            std::string::npos)
      << changes;
  EXPECT_NE(changes.find("reference 6 (topic key 0) named keyword 0"), std::string::npos)
      << changes;
  EXPECT_NE(changes.find("keyword 2 \"FIRE\" had no reference: dropped"), std::string::npos)
      << changes;
  // Without FIRE, MIND becomes keyword 2 and its run moves from 4+2 to 3+2.
  const std::vector<KeywordEntry> expected = {kEntries[0], kEntries[2]};
  EXPECT_EQ(repair.images, keywords::BuildPair(expected));
}

// What the runs cannot explain needs a guess: nothing is changed.
TEST(RepairPair, RefusesWhatWouldNeedAGuess) {
  // The damage goes on top of the reversed runs: reference 2 is MIND's, and references 3 and 4 are
  // FIRE's and COLD's for the same topic, so a tag bit flipped in 4 clashes with 3. The partial
  // record is a 21st byte after five references of four.
  const struct Case {
    const char* name;
    std::function<void(keywords::PairImages&)> damage;
    const char* reason;
  } kCases[] = {
      {"a reference in one run naming another keyword",
       [](keywords::PairImages& p) { p.kdt[4 + 2] = 1; },
       "reference 2 names keyword 1 but lies in the run of keyword 3"},
      {"a partial record", [](keywords::PairImages& p) { p.kdt.push_back(0); },
       "the .KDT is 21 bytes"},
      {"a lower-case keyword", [](keywords::PairImages& p) { p.kdx[1] = 'c'; },
       "keyword 1 \"cOLD\" is not upper case"},
      {"bits 14-15", [](keywords::PairImages& p) { p.kdt[3] |= 0x80; },
       "reference 1 has bits 14-15 set"},
      {"two TopicTags", [](keywords::PairImages& p) { p.kdt[4 * 3 + 3] ^= 0x02; },
       "reference 4 gives its topic another TopicTag than reference 3"},
      {"a keyword length above 50", [](keywords::PairImages& p) { p.kdx[57] = 51; },
       "keyword 2 has a length above 50"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so that the damage of one does not reach the next.
    keywords::PairImages damaged = RunsOutOfOrder();
    c.damage(damaged);
    const PairRepair repair = RepairPair(damaged.kdx, damaged.kdt);
    EXPECT_EQ(repair.outcome, PairRepair::Outcome::kGuessNeeded);
    EXPECT_NE(Joined(repair.reasons).find(c.reason), std::string::npos) << Joined(repair.reasons);
    EXPECT_TRUE(repair.changes.empty()) << Joined(repair.changes);
    // Compared with the damaged pair, not the sound one: a refusal must not change a byte.
    EXPECT_EQ(repair.images, damaged);
  }
}

}  // namespace
}  // namespace glommert
