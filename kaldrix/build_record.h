#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The record of what a database was last built or exported from, kept in
// STEM.BLT beside the database: the content hash (XXH3, 64 bits) of its
// source and that of its keyword pair as the build or export left it, as
// two text lines "kaldrix source xxh3 0123456789abcdef" and "kaldrix pair
// xxh3 0123456789abcdef" (a record of the first line alone, from before the
// pair was recorded, still reads). A build without names rebuilds the
// databases whose source's hash differs from the one recorded: file times
// cannot tell, since the menu rewrites the indexes just before it starts the
// builder. A pair whose hash differs from the recorded one was rated since
// (by the frequency browser).
namespace kaldrix {

uint64_t SourceHash(std::span<const uint8_t> source);
uint64_t PairHash(std::span<const uint8_t> kdx, std::span<const uint8_t> kdt);
std::string RecordText(uint64_t source_hash, uint64_t pair_hash);

struct BuildRecord {
  uint64_t source_hash = 0;
  std::optional<uint64_t> pair_hash;  // nullopt in a record of one line
};
// What a record's bytes hold; nullopt when they are no record.
std::optional<BuildRecord> ReadRecord(std::span<const uint8_t> record);

// The names of a database's files for its base name (which ends in a dot).
std::string SourceName(std::string_view base_name);  // "MUSER.toml"
std::string RecordName(std::string_view base_name);  // "MUSER.BLT"

}  // namespace kaldrix
