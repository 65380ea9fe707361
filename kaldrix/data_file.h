#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "indexpack/index_record.h"

// The data file (.PAK) of a database built by kaldrix, a layout of the
// suite's own (not the reference product's): the topics' texts in index
// order, one after the other from the file's first byte, then a trailer of
// 16 bytes: the mark "QBTEXTS" and 0x1A at 0, the number of topics (32 bits)
// at 8 and the texts' total length (32 bits) at 12. A topic's index record
// says where its text is: its offset in the file (32 bits) in bytes 51..54,
// its length (32 bits) in bytes 55..58; byte 61 is 0. The first text starts
// the file, so the first record's bytes 51..54 are 0.
namespace kaldrix {

inline constexpr size_t kDataTrailerSize = 16;
inline constexpr size_t kTextOffsetField = 51;
inline constexpr size_t kTextLengthField = 55;

struct TextSpan {
  uint32_t offset = 0;
  uint32_t length = 0;
};

struct DataFileImage {
  std::vector<uint8_t> bytes;
  std::vector<TextSpan> spans;  // one per text, in order
};

// The data file holding texts (code page 437 bytes) in order.
// Pre: the texts add up to less than 4 GB.
DataFileImage MakeDataFile(std::span<const std::string> texts);

// The texts of a data file of this layout whose index is records: nullopt
// when the file is not one (no trailer, another count or length, or a
// record whose bytes 51..58 and 61 are not the next text's place and 0).
std::optional<std::vector<std::string>> ReadDataFileTexts(
    std::span<const uint8_t> data_file, std::span<const indexrec::IndexRecord> records);

}  // namespace kaldrix
