#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The statistics and the health of one database, from its files' bytes: the
// index (plain or compressed) and the keyword pair. Pure: nothing here opens
// a file, so the checker can be given any bytes (a fuzz target does), and a
// program that builds databases can check what it built before it writes it.
namespace glommert {

// One finding. file is the file it is about ("MUSER.KDX"); text names the
// record ("keyword 4 ...", "reference 17 ...", "record 3 ...") where there is
// one.
struct Finding {
  std::string file;
  std::string text;
  friend bool operator==(const Finding&, const Finding&) = default;
};

// The files of one database as read; nullopt for a file that is missing.
struct DatabaseFiles {
  std::string base_name;  // with its dot: "MUSER."
  std::optional<std::vector<uint8_t>> idx, kdx, kdt;
  // Files that exist but could not be read: not reported as missing (the
  // caller says why they cannot be read).
  std::vector<std::string> unreadable;
};

// What the index holds.
struct IndexFacts {
  bool present = false;
  bool compressed = false;
  bool readable = false;  // plain, or compressed and decoded whole
  size_t file_size = 0;
  size_t plain_size = 0;              // the plain index's bytes (decoded when compressed)
  std::optional<size_t> quomba_size;  // plain only: the file QUOMBA would write
  size_t topics = 0;
  uint16_t lowest_topic = 0, highest_topic = 0;  // when topics > 0
  std::vector<uint16_t> topic_numbers;           // in record order
  size_t repeated_numbers = 0;                   // records whose TopicNumber an earlier record has
  size_t full_names = 0;                         // names of 50 characters
};

// What the keyword pair holds.
struct PairFacts {
  bool present = false;  // both files
  size_t keywords = 0, references = 0;
  size_t least_per_keyword = 0, most_per_keyword = 0;
  double mean_per_keyword = 0;
  std::array<size_t, 4> ratings{};  // references per FrequencyCode c, u, r, v
  size_t keywords_without_references = 0;
  // With an index and a database number: references whose TopicKey is no
  // topic of the index, and the index's topics that no reference names.
  std::optional<size_t> references_to_missing_topics;
  std::optional<size_t> topics_without_references;
};

struct DatabaseReport {
  IndexFacts index;
  PairFacts pair;
  // Broken invariants of the formats: the database is damaged.
  std::vector<Finding> problems;
  // What is worth knowing but breaks no invariant (repeated topic numbers,
  // references to topics the index does not have).
  std::vector<Finding> notes;
  bool sound() const { return problems.empty(); }
};

// How the pair is checked. A database's own pair may have keywords out of
// order (the frequency browser appends new ones at the end); a merged pair
// must be sorted, each keyword once.
enum class PairKind { kDatabase, kMerged };

// The whole check of one database. db_number is its number in ZARN.INI
// (nullopt when it is not listed or has none): with it, references are
// matched against the index's topics. A missing index or pair file is a
// problem. Never reads outside the images, whatever they hold.
DatabaseReport ExamineDatabase(const DatabaseFiles& files, std::optional<uint8_t> db_number,
                               PairKind kind = PairKind::kDatabase);

// The problems alone, for a program that only needs to know whether the
// database is sound: empty when it is.
std::vector<Finding> CheckDatabase(const DatabaseFiles& files, std::optional<uint8_t> db_number,
                                   PairKind kind = PairKind::kDatabase);

// The index alone: its facts, and its problems and notes added to report.
IndexFacts ExamineIndex(std::string_view file, std::span<const uint8_t> bytes,
                        DatabaseReport& report);
// The pair alone (both present): its facts; problems added to report.
PairFacts ExaminePair(std::string_view base_name, std::span<const uint8_t> kdx,
                      std::span<const uint8_t> kdt, PairKind kind, DatabaseReport& report);

// A merged pair against the pairs of its class's databases: stale when the
// references do not agree (each reference counted with its keyword's text,
// TopicKey, TopicTag and rating), which means the merger has not been run
// since a database changed. Returns the lines that say how they differ
// (empty when they agree).
std::vector<std::string> CompareMergedPair(std::span<const uint8_t> merged_kdx,
                                           std::span<const uint8_t> merged_kdt,
                                           std::span<const std::span<const uint8_t>> database_kdx,
                                           std::span<const std::span<const uint8_t>> database_kdt);

}  // namespace glommert
