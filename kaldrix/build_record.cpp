#include "kaldrix/build_record.h"

#include <cstdio>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace kaldrix {
namespace {

constexpr std::string_view kPrefix = "kaldrix source xxh3 ";

}  // namespace

uint64_t SourceHash(std::span<const uint8_t> source) {
  return XXH3_64bits(source.data(), source.size());
}

std::string RecordText(uint64_t source_hash) {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(source_hash));
  return std::string(kPrefix) + hex + "\n";
}

std::optional<uint64_t> RecordedHash(std::span<const uint8_t> record) {
  const std::string_view text(reinterpret_cast<const char*>(record.data()), record.size());
  if (text.size() != kPrefix.size() + 17 || !text.starts_with(kPrefix) || text.back() != '\n') {
    return std::nullopt;
  }
  uint64_t hash = 0;
  for (char c : text.substr(kPrefix.size(), 16)) {
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return std::nullopt;
    hash = hash * 16 + static_cast<uint64_t>(digit);
  }
  return hash;
}

std::string SourceName(std::string_view base_name) { return std::string(base_name) + "toml"; }
std::string RecordName(std::string_view base_name) { return std::string(base_name) + "BLT"; }

}  // namespace kaldrix
