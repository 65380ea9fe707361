#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kaldrix/source.h"

// Exporting a database: the source that builds its files back. Pure: the
// files' bytes in, the source (or why there is none) out.
namespace kaldrix {

struct DatabaseFiles {
  std::vector<uint8_t> index;  // either form
  std::vector<uint8_t> kdx, kdt;
  std::optional<std::vector<uint8_t>> data_file;
};

// The source of the database numbered db_number in its class: its topics in
// index order with their names, numbers and TopicTags (a topic's TopicTag is
// that of its first reference; 0 without one), their keywords in the order
// the references come (with their ratings), and their texts when the data
// file has the layout kaldrix writes, else their carried bytes. The keyword
// index's order is given when it is not the keyword order. Refused: an index
// that is neither form, a reference to a topic key no topic has.
std::variant<Source, std::string> ExportDatabase(const DatabaseFiles& files, uint8_t db_number);

}  // namespace kaldrix
