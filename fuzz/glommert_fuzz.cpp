// Any bytes as a database's index and keyword pair through the checker, and
// the pair through the repair. Nothing may crash or hang; a repaired pair
// must pass the check and need no second repair.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "glommert/database_check.h"
#include "glommert/pair_repair.h"
#include "keywords/keyword_files.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  glommert::DatabaseFiles files;
  files.base_name = "MUSER.";
  const auto db = in.ConsumeIntegralInRange<int>(-1, 31);
  const bool merged = in.ConsumeBool();
  files.kdx = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 60 * 57));
  files.kdt = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 600));
  if (in.ConsumeBool()) files.idx = in.ConsumeRemainingBytes<uint8_t>();
  const glommert::DatabaseReport report = glommert::ExamineDatabase(
      files, db < 0 ? std::nullopt : std::optional<uint8_t>(static_cast<uint8_t>(db)),
      merged ? glommert::PairKind::kMerged : glommert::PairKind::kDatabase);
  Require(report.index.topics == report.index.topic_numbers.size());

  const std::vector<std::span<const uint8_t>> kdx = {*files.kdx}, kdt = {*files.kdt};
  Require(glommert::CompareMergedPair(*files.kdx, *files.kdt, kdx, kdt).empty());

  const glommert::PairRepair repair = glommert::RepairPair(*files.kdx, *files.kdt);
  if (repair.outcome == glommert::PairRepair::Outcome::kRepaired) {
    keywords::CheckOptions options;
    options.require_sorted = false;
    Require(keywords::CheckKeywordFiles(repair.images.kdx, repair.images.kdt, options).empty());
    Require(glommert::RepairPair(repair.images.kdx, repair.images.kdt).outcome ==
            glommert::PairRepair::Outcome::kNothingToDo);
  }
  return 0;
}
