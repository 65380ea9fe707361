#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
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

// A keyword the source rates otherwise than the old pair gives it for that
// topic.
struct RatingConflict {
  std::string topic, keyword;  // code page 437
  keywords::FrequencyCode source, pair;
  SourceLine line = 0;
  friend bool operator==(const RatingConflict&, const RatingConflict&) = default;
};

// Which rating a keyword the source rates gets when the old pair rates it
// otherwise.
enum class RatingChoice { kSource, kPair };

struct BuiltDatabase {
  std::vector<uint8_t> index;  // compressed when the old index was
  bool compressed = false;
  keywords::PairImages pair;
  // The data file, for a database of the suite's own; nullopt for one from
  // elsewhere (a source with carried bytes), whose data file stays.
  std::optional<std::vector<uint8_t>> data_file;
  size_t topics = 0, keywords = 0, references = 0;
  std::vector<RatingConflict> conflicts;  // in source order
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
//    pair gives the same topic and keyword (the n-th listing of a keyword
//    in a topic takes the n-th old reference's), else common; with
//    RatingChoice::kPair the old pair's rating comes before the source's.
//    Each rating of the source that the old pair gives otherwise is listed
//    in conflicts, whichever wins.
// Refused, naming the line: a name or keyword over 50 characters, an empty
// keyword, a topic number over 2047 or named twice, more than 255 keywords,
// 16,000 references or 65,535 bytes of plain index, a text in a source with
// carried bytes, a compressed index too large for the decompressor.
std::variant<BuiltDatabase, SourceError> BuildDatabase(const Source& source, uint8_t db_number,
                                                       const ExistingFiles& existing,
                                                       RatingChoice choice = RatingChoice::kSource);

}  // namespace kaldrix
