// Any bytes as a database source through the source reader. An accepted
// source must write back to a source that reads the same, and must build
// or be refused without harm.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "fuzz/fuzz_target.h"
#include "kaldrix/builder.h"
#include "kaldrix/source.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

// The source without its line numbers.
kaldrix::Source WithoutLines(kaldrix::Source s) {
  for (kaldrix::SourceKeyword& k : s.keyword_order) k.line = 0;
  for (kaldrix::SourceTopic& t : s.topics) {
    t.line = t.name_line = t.number_line = 0;
    for (kaldrix::SourceKeyword& k : t.keywords) k.line = 0;
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto read = kaldrix::ReadSource(text);
  const auto* source = std::get_if<kaldrix::Source>(&read);
  if (!source) return 0;
  const auto again = kaldrix::ReadSource(kaldrix::WriteSource(*source, "FUZZ"));
  const auto* back = std::get_if<kaldrix::Source>(&again);
  Require(back != nullptr);
  Require(WithoutLines(*back) == WithoutLines(*source));
  const auto built = kaldrix::BuildDatabase(*source, 1, {});
  if (const auto* b = std::get_if<kaldrix::BuiltDatabase>(&built)) {
    Require(b->index.size() % 62 == 0 && b->index.size() <= 65535);
  }
  return 0;
}
