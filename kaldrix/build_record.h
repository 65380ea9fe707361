#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The record of what a database was last built or exported from: the
// content hash (XXH3, 64 bits) of its source, kept in STEM.BLT beside the
// database as one text line "kaldrix source xxh3 0123456789abcdef". A build
// without names rebuilds the databases whose source's hash differs from the
// one recorded: file times cannot tell, since the menu rewrites the indexes
// just before it starts the builder.
namespace kaldrix {

uint64_t SourceHash(std::span<const uint8_t> source);
std::string RecordText(uint64_t source_hash);
// The hash a record's bytes hold; nullopt when they are no record.
std::optional<uint64_t> RecordedHash(std::span<const uint8_t> record);

// The names of a database's files for its base name (which ends in a dot).
std::string SourceName(std::string_view base_name);  // "MUSER.toml"
std::string RecordName(std::string_view base_name);  // "MUSER.BLT"

}  // namespace kaldrix
