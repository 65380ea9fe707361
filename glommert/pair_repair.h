#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "keywords/keyword_files.h"

// Putting a damaged keyword pair right where that needs no guess. Pure: the
// program writes the result through the keyword layer's pair routine.
namespace glommert {

struct PairRepair {
  enum class Outcome {
    kNothingToDo,  // nothing to repair; images unchanged
    kRepaired,     // images hold the repaired pair; changes lists what was done
    kGuessNeeded   // putting it right would need a guess; reasons say which
  };
  Outcome outcome = Outcome::kNothingToDo;
  keywords::PairImages images;
  std::vector<std::string> changes;
  std::vector<std::string> reasons;
};

// Each reference belongs to the keyword its ReferenceInfo names: the runs
// are rebuilt from the references they hold, in .KDX order, each keeping the
// .KDT order of its references; KeywordNumber, FirstReference and
// ReferenceCount are recomputed. A reference naming a keyword that does not
// exist is dropped; a keyword left without any reference is dropped and the
// later ones renumbered. Each of these is listed in changes.
//
// A guess would be needed, and nothing is changed, when a reference lies in
// the stated run of some keywords but names another that exists (is the run
// or the reference wrong?), or when the pair breaks a rule that its runs do
// not explain: a file that is not a whole number of records, a keyword
// length above 50, more than 255 keywords, a keyword not in upper case,
// bits 14-15 of a reference set, two TopicTags for one topic.
PairRepair RepairPair(std::span<const uint8_t> kdx, std::span<const uint8_t> kdt);

}  // namespace glommert
