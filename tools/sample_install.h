#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// A sample installation: ZARN.INI and a set of realistic databases of all
// five classes, generated from a seed. The same seed gives the same bytes on
// every machine and library version (the generator uses its own random
// numbers, never std distributions).
namespace tools {

inline constexpr uint64_t kDefaultSampleSeed = 1;

// One database of the sample. The catalogue is fixed; the seed only chooses
// the topics' names, keywords, ratings and carried bytes.
struct SampleDatabase {
  int class_number;        // 1 spells, 2 topics, 3 specials, 4 monsters, 5 magic items
  uint8_t db_number;       // 1.. within its class; 0 for topics and specials (no number field)
  std::string title;       // as in ZARN.INI
  std::string short_code;  // spells only: the four characters
  std::string stem;        // as written in ZARN.INI (may be lower case)
  std::string base;        // file stem on disk, upper case, at most 8 characters
  size_t topics;           // records of base.IDX
  size_t keywords;         // records of base.KDX
};

// The databases in ZARN.INI order (class by class).
const std::vector<SampleDatabase>& SampleDatabases();

// One file of the installation.
struct SampleFile {
  std::string name;  // the stem upper case, e.g. "MUSER.KDX", "MUSER.toml"
  std::vector<uint8_t> bytes;
};

// Every file of the installation for a seed: ZARN.INI first, then for each
// database its .IDX, .KDX, .KDT and .PAK, its source (.toml, as kaldrix
// exports it) and the record of that source as built (.BLT). Each keyword pair has passed
// keywords::CheckKeywordPair with keywords sorted and unique.
std::vector<SampleFile> BuildSampleInstallation(uint64_t seed);

// Writes BuildSampleInstallation(seed) into dir, creating it if missing. A
// dir that already holds anything is refused unless force is set (then the
// sample's files are overwritten and other files left alone). Returns an
// empty string on success, else a one-line reason.
std::string WriteSampleInstallation(const std::filesystem::path& dir, uint64_t seed, bool force);

}  // namespace tools
