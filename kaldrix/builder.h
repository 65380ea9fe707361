#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "kaldrix/source.h"
#include "keywords/keyword_files.h"

// Building a database's files from its source. Pure: the files' old bytes
// in, the new images (or the refusal naming a line of the source) out.
namespace kaldrix {

// The limits a source is held to.
inline constexpr size_t kMaxTopicNumber = 2047;
inline constexpr size_t kMaxNameLength = 50;
inline constexpr size_t kMaxReferences = 16000;

// What the database's files hold before the build; empty vectors for files
// that are missing.
struct ExistingFiles {
  std::optional<std::vector<uint8_t>> index;  // either form
  std::vector<uint8_t> kdx, kdt;
};

struct BuiltDatabase {
  std::vector<uint8_t> index;  // compressed when the old index was
  bool compressed = false;
  keywords::PairImages pair;
  // The data file, for a database of the suite's own; nullopt for one from
  // elsewhere (a source with carried bytes), whose data file stays.
  std::optional<std::vector<uint8_t>> data_file;
  size_t topics = 0, keywords = 0, references = 0;
};

// Whether an index file's bytes are the compressed form.
bool IsCompressedIndex(std::span<const uint8_t> index);

// Builds the database numbered db_number in its class from source:
//  - the index: one record per topic in source order, the name's bytes
//    after the name 0, bytes 51..58 and 61 carried or the text's place in
//    the data file; a topic without a number gets the lowest one above the
//    previous topic's that no topic names (else the lowest free one);
//  - the pair: keywords in the order of keyword_order, then the others in
//    keyword order; each keyword's run in index order, each reference with
//    its topic's TopicTag and its rating: the source's, else the one the old
//    pair gives the same topic and keyword (the n-th unrated listing of a
//    keyword in a topic takes the n-th old reference's), else common.
// Refused, naming the line: a name or keyword over 50 characters, an empty
// keyword, a topic number over 2047 or named twice, more than 255 keywords,
// 16,000 references or 65,535 bytes of plain index, a text in a source with
// carried bytes, a compressed index too large for the decompressor.
std::variant<BuiltDatabase, SourceError> BuildDatabase(const Source& source, uint8_t db_number,
                                                       const ExistingFiles& existing);

}  // namespace kaldrix
