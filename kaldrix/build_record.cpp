/*
 * Writes and reads the text record of a database's hashes, and computes those hashes. RecordText
 * and ReadRecord share the two prefixes and the fixed line form, so a change to either side must
 * be made to both.
 */
#include "kaldrix/build_record.h"

#include <cstdio>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace kaldrix {
namespace {

constexpr std::string_view kSourcePrefix = "kaldrix source xxh3 ";
constexpr std::string_view kPairPrefix = "kaldrix pair xxh3 ";

std::string HashLine(std::string_view prefix, uint64_t hash) {
  char hex[17];
  // The zero padding gives exactly 16 digits, the width TakeHashLine counts on.
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return std::string(prefix) + hex + "\n";
}

// Reads the line "PREFIX" + 16 hex digits + "\n" from the front of *text.
std::optional<uint64_t> TakeHashLine(std::string_view prefix, std::string_view* text) {
  // The 17 are the digits and the newline. The size is tested first, so the newline's index lies
  // within the text.
  if (text->size() < prefix.size() + 17 || !text->starts_with(prefix) ||
      (*text)[prefix.size() + 16] != '\n') {
    return std::nullopt;
  }
  uint64_t hash = 0;
  for (char c : text->substr(prefix.size(), 16)) {
    // Only lower-case digits pass, as HashLine writes them.
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return std::nullopt;
    hash = hash * 16 + static_cast<uint64_t>(digit);
  }
  // The text moves on only after success; what is left is the next line.
  text->remove_prefix(prefix.size() + 17);
  return hash;
}

}  // namespace

uint64_t SourceHash(std::span<const uint8_t> source) {
  return XXH3_64bits(source.data(), source.size());
}

uint64_t PairHash(std::span<const uint8_t> kdx, std::span<const uint8_t> kdt) {
  // The first file's hash seeds the second's, so a change in either one changes the result.
  return XXH3_64bits_withSeed(kdt.data(), kdt.size(), XXH3_64bits(kdx.data(), kdx.size()));
}

std::string RecordText(uint64_t source_hash, uint64_t pair_hash) {
  return HashLine(kSourcePrefix, source_hash) + HashLine(kPairPrefix, pair_hash);
}

std::optional<BuildRecord> ReadRecord(std::span<const uint8_t> record) {
  std::string_view text(reinterpret_cast<const char*>(record.data()), record.size());
  const auto source = TakeHashLine(kSourcePrefix, &text);
  if (!source) return std::nullopt;
  BuildRecord read{*source, std::nullopt};
  if (text.empty()) return read;
  read.pair_hash = TakeHashLine(kPairPrefix, &text);
  // A broken second line, or anything after it, voids the whole record, the first hash included.
  if (!read.pair_hash || !text.empty()) return std::nullopt;
  return read;
}

std::string SourceName(std::string_view base_name) { return std::string(base_name) + "toml"; }
std::string RecordName(std::string_view base_name) { return std::string(base_name) + "BLT"; }

}  // namespace kaldrix
