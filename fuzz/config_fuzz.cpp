// Any bytes as ZARN.INI through the configuration reader, for both of its
// users. An accepted file must give a table within its limits.
#include <cstddef>
#include <cstdint>
#include <span>

#include "config/config_file.h"
#include "fuzz/fuzz_target.h"

namespace {

// Traps instead of using assert, so the checks also hold in builds with NDEBUG.
void Require(bool condition) {
  if (!condition) __builtin_trap();
}

// A refused file must come with at least one box; an accepted one has its limits checked and its
// entries recounted.
void CheckAccepted(const config::ParseResult& result, config::ConfigUser user) {
  if (!result.data) {
    Require(!result.boxes.empty());
    return;
  }
  const config::ConfigData& data = *result.data;
  size_t total = 0;
  // Classes are numbered from 1, so the last one is kClassCount itself.
  for (int c = 1; c <= config::kClassCount; ++c) {
    Require(data.table.Count(c) <= config::kMaxEntriesPerClass);
    total += data.table.Count(c);
    for (const config::DataFileEntry& entry : data.table.Class(c)) {
      Require(!entry.Title.empty() && !entry.IndexFile.empty());
      // At least one character must stand before the closing dot, as in "MUSER.".
      Require(entry.BaseName.size() >= 2 && entry.BaseName.view().back() == '.');
      Require(entry.DbNumber <= config::kMaxDbNumber);
    }
  }
  // A file without entries must be refused, and the table's own total must match the recount.
  Require(total > 0 && total == data.table.Total());
  Require(data.externals.size() <= config::kMaxExternals);
  if (user == config::ConfigUser::kFrequencyBrowser) Require(data.externals.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> text(data, size);
  for (config::ConfigUser user :
       {config::ConfigUser::kMerger, config::ConfigUser::kFrequencyBrowser}) {
    CheckAccepted(config::ParseConfiguration(text, user), user);
  }
  return 0;
}
