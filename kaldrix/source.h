#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "keywords/keyword_files.h"

// The text source of a database, STEM.toml: its topics in index order, each
// with its name, topic number, TopicTag and keywords, and either its text (a
// database whose data file the builder writes) or the bytes of the index
// record that the suite only carries (a database that came from elsewhere).
// Strings are UTF-8 in the file and code page 437 here. This module reads
// and writes the text; it does no file I/O.
namespace kaldrix {

// Bytes 51..58 and 61 of an index record.
inline constexpr size_t kCarriedBytes = 9;
using CarriedBytes = std::array<uint8_t, kCarriedBytes>;

// A line of the source (1-based); 0 when a value has none (made in memory).
using SourceLine = uint32_t;

struct SourceKeyword {
  std::string text;  // code page 437, upper-cased
  std::optional<keywords::FrequencyCode> rating;
  SourceLine line = 0;
  friend bool operator==(const SourceKeyword&, const SourceKeyword&) = default;
};

struct SourceTopic {
  std::string name;                // code page 437, as written (at most 50 characters when valid)
  std::optional<uint32_t> number;  // nullopt: the next free one
  uint8_t tag = 0;                 // 0..15
  std::vector<SourceKeyword> keywords;
  std::optional<std::string> text;  // code page 437; line breaks as CR LF
  std::optional<CarriedBytes> carried;
  SourceLine line = 0;         // the [[topic]] header
  SourceLine name_line = 0;    // the name's line (its header's when missing)
  SourceLine number_line = 0;  // the number's line (its header's when missing)
  friend bool operator==(const SourceTopic&, const SourceTopic&) = default;
};

struct Source {
  std::vector<SourceTopic> topics;
  // The keyword index's order, when it is not the keyword order
  // (keywords::CompareKeywords); keywords not listed follow in that order.
  std::vector<SourceKeyword> keyword_order;
  friend bool operator==(const Source&, const Source&) = default;
};

// A refusal: the line it concerns (0 when none) and what is wrong.
struct SourceError {
  SourceLine line = 0;
  std::string message;
  friend bool operator==(const SourceError&, const SourceError&) = default;
};

// Reads a source's bytes: TOML syntax, the fields (unknown ones refused), their
// types and ranges (tag 0..15, a rating c, u, r or v in either case, carried
// bytes as 18 hex digits), and every string's characters (each must exist in
// code page 437). Limits that concern the database as a whole (names,
// numbers, counts) are the builder's. Accepts any bytes; never throws.
std::variant<Source, SourceError> ReadSource(std::string_view bytes);

// The source as TOML text that ReadSource reads back to the same Source
// (lines aside). Every topic gets its number and tag; a keyword its rating
// unless it is common. `title` goes into the heading comment.
std::string WriteSource(const Source& source, std::string_view title);

// UTF-8 to code page 437. In a text, a line break (LF: TOML reads a CR LF
// line end as one) becomes CR LF; any other control character, and every
// one outside a text, is its own byte. Returns the index in
// the input of the first character without a byte, or nullopt when every
// character converted. Pre: utf8 is valid UTF-8.
std::optional<size_t> ToCp437(std::string_view utf8, bool text, std::string* out);
// Code page 437 to the UTF-8 of a TOML basic string's content (escapes
// included, no quotes); in a text, CR LF becomes a line break. ToCp437 of
// what TOML reads back gives the bytes again.
std::string EscapedUtf8(std::string_view cp437, bool text);

}  // namespace kaldrix
