#include "bench/index_data.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>

namespace bench {

// Plain index records as a database editor leaves them: a topic name, then
// what was in the name field before (older, longer names and stray bytes),
// a 32-bit offset and 16-bit size into the data file, a spare word, the
// topic number and a flag byte, numbers little-endian.
std::vector<uint8_t> IndexRecords(size_t count, uint32_t seed) {
  static constexpr std::array<std::string_view, 24> kFirst = {
      "Cure",   "Detect", "Greater", "Lesser", "Summon", "Protection", "Wall",  "Magic",
      "Hold",   "Charm",  "Dispel",  "Remove", "Speak",  "Create",     "Giant", "Dire",
      "Silver", "Shadow", "Ancient", "Young",  "Elder",  "Fire",       "Frost", "Storm"};
  static constexpr std::array<std::string_view, 24> kSecond = {
      "Light Wounds", "Evil",           "Missile",  "Person", "Monster I", "from Evil",
      "of Fire",      "of Stone",       "Dragon",   "Golem",  "Wolf",      "Spider",
      "Curse",        "Undead",         "Magic",    "Water",  "Animals",   "Food",
      "Ring",         "Wand of Wonder", "Sword +1", "Troll",  "Wyvern",    "Elemental"};
  std::mt19937 rng(seed);
  std::vector<uint8_t> out;
  out.reserve(count * 62);
  uint8_t record[62] = {};
  uint32_t offset = 0;
  for (size_t n = 0; n < count; ++n) {
    // The name field keeps the previous record's bytes past the new name.
    std::string name(kFirst[rng() % kFirst.size()]);
    name += ' ';
    name += kSecond[rng() % kSecond.size()];
    if (rng() % 4 == 0) name += " (" + std::to_string(1 + rng() % 9) + ")";
    record[0] = static_cast<uint8_t>(name.size());
    std::memcpy(record + 1, name.data(), name.size());
    if (rng() % 8 == 0) {
      for (size_t k = 1 + name.size(); k <= 50; ++k) record[k] = static_cast<uint8_t>(rng());
    }
    const uint16_t size = static_cast<uint16_t>(200 + rng() % 3000);
    for (int k = 0; k < 4; ++k) record[51 + k] = static_cast<uint8_t>(offset >> (8 * k));
    record[55] = static_cast<uint8_t>(size);
    record[56] = static_cast<uint8_t>(size >> 8);
    record[57] = 0;
    record[58] = 0;
    record[59] = static_cast<uint8_t>(n);
    record[60] = static_cast<uint8_t>(n >> 8);
    record[61] = static_cast<uint8_t>(rng() % 3);
    offset += size;
    out.insert(out.end(), record, record + 62);
  }
  return out;
}

std::vector<uint8_t> CleanedNames(std::vector<uint8_t> records) {
  for (size_t at = 0; at + 62 <= records.size(); at += 62) {
    const size_t length = std::min<size_t>(records[at], 50);
    std::fill(records.begin() + at + 1 + length, records.begin() + at + 51, uint8_t{0});
  }
  return records;
}

const std::vector<uint8_t>* NamedInput(std::string_view name) {
  static const std::vector<uint8_t> index64k = IndexRecords(1057, 1);
  static const std::vector<uint8_t> index1m = [] {
    std::vector<uint8_t> b = IndexRecords((1 << 20) / 62 + 1, 2);
    b.resize(1 << 20);
    return b;
  }();
  static const std::vector<uint8_t> zeros1m(1 << 20, 0);
  static const std::vector<uint8_t> index64kClean = CleanedNames(index64k);
  if (name == "index_64k") return &index64k;
  if (name == "index_64k_clean") return &index64kClean;
  if (name == "index_1m") return &index1m;
  if (name == "zeros_1m") return &zeros1m;
  return nullptr;
}

}  // namespace bench
