#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// The inputs the codec is measured on, the same bytes on every run.
namespace bench {

// `count` plain index records (62 bytes each) as a database editor leaves
// them, from a seed.
std::vector<uint8_t> IndexRecords(size_t count, uint32_t seed);

// The same records with each name field zero-filled after the name, as the
// index compressor always receives them.
std::vector<uint8_t> CleanedNames(std::vector<uint8_t> records);

// The measured inputs by name: "index_64k" (1,057 records, 65,534 bytes),
// "index_1m" (1 MiB of records), "zeros_1m" (1 MiB of zero bytes),
// "index_64k_clean" (index_64k with its name fields cleaned). An unknown
// name gives nullptr.
const std::vector<uint8_t>* NamedInput(std::string_view name);

}  // namespace bench
