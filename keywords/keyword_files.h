#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/short_string.h"

// The keyword pair of a database: the keyword index (.KDX, 57-byte
// KeywordRecords) and the keyword references (.KDT, 4-byte
// KeywordReferences). Both files are bare sequences of little-endian records
// without header or trailer. This module does no file I/O: it converts
// between file images and records and checks that a pair is well formed.
namespace keywords {

inline constexpr size_t kKeywordRecordSize = 57;
inline constexpr size_t kKeywordReferenceSize = 4;
// Field offsets within a KeywordRecord image and a KeywordReference image,
// for code that works on the file images in place.
inline constexpr size_t kKeywordNumberOffset = 51;
inline constexpr size_t kFirstReferenceOffset = 53;
inline constexpr size_t kReferenceCountOffset = 55;
inline constexpr size_t kTopicKeyOffset = 0;
inline constexpr size_t kReferenceInfoOffset = 2;
// A reference names its keyword in eight bits.
inline constexpr size_t kMaxKeywords = 255;
// The merger's reference tables hold 64000 bytes.
inline constexpr size_t kMaxMergeReferences = 16000;
inline constexpr size_t kMaxKeywordLength = 50;

// TopicKey = DbNumber * kTopicsPerDatabase + TopicNumber: the database number
// in bits 11-15, the topic number in bits 0-10.
inline constexpr uint16_t kTopicsPerDatabase = 2048;
inline constexpr uint8_t kMaxDbNumber = 31;

// Base names (with their dot) of the merged pairs of the three merged classes.
inline constexpr std::string_view kMergedSpellsBase = "MERGED.";
inline constexpr std::string_view kMergedMonstersBase = "MONSTERS.";
inline constexpr std::string_view kMergedItemsBase = "MITEMS.";

using KeywordText = formats::ShortString<kMaxKeywordLength>;

// One record of a .KDX file. On disk: the length of Keyword at 0, its
// characters at 1..50, KeywordNumber at 51, FirstReference at 53,
// ReferenceCount at 55.
// Invariant of a well-formed pair: KeywordNumber is the record's 1-based
// position, and .KDT records FirstReference .. FirstReference +
// ReferenceCount - 1 (1-based) are the keyword's references.
struct KeywordRecord {
  KeywordText Keyword;
  uint16_t KeywordNumber = 0;
  uint16_t FirstReference = 0;
  uint16_t ReferenceCount = 0;

  // Pre: p points at kKeywordRecordSize readable bytes. A length byte above
  // 50 is cut to 50; bytes after the last character are ignored.
  void Load(const uint8_t* p);
  // Pre: p points at kKeywordRecordSize writable bytes. The Keyword bytes
  // after the last character are written as 0.
  void Store(uint8_t* p) const;

  friend bool operator==(const KeywordRecord&, const KeywordRecord&) = default;
};

// One record of a .KDT file. On disk: TopicKey at 0, ReferenceInfo at 2.
struct KeywordReference {
  uint16_t TopicKey = 0;
  // Bits 0-7 KeywordNumber, 8-11 TopicTag, 12-13 FrequencyCode, 14-15 zero.
  uint16_t ReferenceInfo = 0;

  // Pre: p points at kKeywordReferenceSize readable / writable bytes.
  void Load(const uint8_t* p);
  void Store(uint8_t* p) const;

  friend bool operator==(const KeywordReference&, const KeywordReference&) = default;
};

// How often a keyword applies to a topic; shown and typed as c, u, r, v.
enum class FrequencyCode : uint8_t {
  kCommon = 0,
  kUncommon = 1,
  kRare = 2,
  kVeryRare = 3,
};

// The letters of the codes, indexed by code.
inline constexpr std::string_view kFrequencyLetters = "curv";

// 'c', 'u', 'r' or 'v'.
char FrequencyLetter(FrequencyCode code);
// The code of a rating letter, in either case; nullopt for any other char.
std::optional<FrequencyCode> FrequencyFromLetter(char letter);

// Fields of a ReferenceInfo word.
constexpr uint8_t InfoKeywordNumber(uint16_t info) { return static_cast<uint8_t>(info & 0xFF); }
constexpr uint8_t InfoTopicTag(uint16_t info) { return static_cast<uint8_t>((info >> 8) & 0x0F); }
constexpr FrequencyCode InfoFrequency(uint16_t info) {
  return static_cast<FrequencyCode>((info >> 12) & 0x03);
}
// Bits 14-15 as a value 0..3; 0 in every well-formed reference.
constexpr uint8_t InfoReservedBits(uint16_t info) { return static_cast<uint8_t>(info >> 14); }

// Each returns info with one field replaced and every other bit kept.
constexpr uint16_t WithKeywordNumber(uint16_t info, uint8_t keyword_number) {
  return static_cast<uint16_t>((info & 0xFF00) | keyword_number);
}
// Pre: tag <= 15 (higher bits are dropped).
constexpr uint16_t WithTopicTag(uint16_t info, uint8_t tag) {
  return static_cast<uint16_t>((info & ~0x0F00) | ((tag & 0x0F) << 8));
}
constexpr uint16_t WithFrequency(uint16_t info, FrequencyCode code) {
  return static_cast<uint16_t>((info & ~0x3000) | ((static_cast<unsigned>(code) & 0x03) << 12));
}
// A ReferenceInfo with bits 14-15 zero. Pre: tag <= 15.
constexpr uint16_t MakeReferenceInfo(uint8_t keyword_number, uint8_t tag, FrequencyCode code) {
  return WithFrequency(WithTopicTag(keyword_number, tag), code);
}

// Computed in 16 bits, as stored. Pre: db_number <= 31, topic_number <= 2047.
constexpr uint16_t MakeTopicKey(uint8_t db_number, uint16_t topic_number) {
  return static_cast<uint16_t>(db_number * kTopicsPerDatabase + topic_number);
}
constexpr uint8_t TopicKeyDbNumber(uint16_t key) { return static_cast<uint8_t>(key >> 11); }
constexpr uint16_t TopicKeyTopicNumber(uint16_t key) { return key & (kTopicsPerDatabase - 1); }

// The pair's file names for a base name that ends in a dot ("MUSER." gives
// "MUSER.KDX" and "MUSER.KDT").
std::string KdxName(std::string_view base_name);
std::string KdtName(std::string_view base_name);
// Base name of the merged pair of class 1 (spells), 4 (monsters) or 5 (magic
// items); empty for the classes that are not merged.
std::string_view MergedBaseName(int class_number);

// File images to records, in file order. A partial last record is ignored.
std::vector<KeywordRecord> ParseKdx(std::span<const uint8_t> bytes);
std::vector<KeywordReference> ParseKdt(std::span<const uint8_t> bytes);
std::vector<uint8_t> SerializeKdx(std::span<const KeywordRecord> records);
std::vector<uint8_t> SerializeKdt(std::span<const KeywordReference> references);

// A pair by content: one keyword with the references of its run, in run
// order.
struct KeywordEntry {
  std::string keyword;
  std::vector<KeywordReference> refs;
};

// The file images of a keyword pair.
struct PairImages {
  std::vector<uint8_t> kdx, kdt;
  bool operator==(const PairImages&) const = default;
};

// The pair holding entries in the given order: keyword k (from 1) gets
// KeywordNumber k and the next contiguous run of the .KDT, and the low byte of
// each of its references' ReferenceInfo is set to k; all other bits are kept.
// Nothing is checked: an entry list beyond the file limits gives numbers and
// counts cut to their field widths.
PairImages BuildPair(std::span<const KeywordEntry> entries);
// The entries of a pair, in .KDX order, each with the references its record's
// run names. A run is clipped to the .KDT (a run starting at 0 starts at 1),
// so no reference outside kdt is read whatever the records claim; the
// ReferenceInfo words are returned as stored.
std::vector<KeywordEntry> PairEntries(std::span<const uint8_t> kdx, std::span<const uint8_t> kdt);

// Whether the runs of a pair's records describe its references: at most 255
// keywords; the runs of the keywords that have references contiguous in
// .KDX order from reference 1 and covering the .KDT exactly; each reference
// naming its run's keyword. The structure every reader relies on to stay
// inside the pair. A partial last record of either image is left out.
bool PairRunsSound(std::span<const uint8_t> kdx, std::span<const uint8_t> kdt);

// Whether every keyword's length byte in a .KDX image is at most 50 (a
// partial last record is left out). A longer one is no keyword the
// programs may copy: its record would be read as 50 characters and written
// back with the length it claims.
bool KeywordLengthsSound(std::span<const uint8_t> kdx);

// The keyword order: bytes compared as unsigned values; when one text is a
// prefix of the other, the shorter comes first. Returns <0, 0 or >0.
int CompareKeywords(std::string_view a, std::string_view b);

struct CheckOptions {
  // Keywords sorted by CompareKeywords and unique, as in every file the
  // merger reads or writes. Off for a pair that the frequency browser may
  // have appended keywords to.
  bool require_sorted = true;
  // All references of one TopicKey carry the same TopicTag.
  bool require_consistent_tags = true;
};

// Checks that kdx and kdt form a well-formed pair: upper-case keywords; record
// k has KeywordNumber k; runs contiguous in .KDX order from reference 1 and
// covering exactly the .KDT; every keyword with at least one reference; at
// most kMaxKeywords records; sorted and unique keywords when required; the
// low byte of ReferenceInfo of every reference equal to the position of its
// run's record (a wrong KeywordNumber is reported once, at its record); bits
// 14-15 zero; and, when required, one TopicTag per topic.
// Returns one readable line per violation (repeated violations of one kind
// are summarised after the first few); empty when the pair is well formed.
// Reads no reference outside kdt whatever the records claim.
std::vector<std::string> CheckKeywordPair(std::span<const KeywordRecord> kdx,
                                          std::span<const KeywordReference> kdt,
                                          CheckOptions options = {});
// The same on file images; also reports a file length that is not a whole
// number of records and a keyword length byte above 50.
std::vector<std::string> CheckKeywordFiles(std::span<const uint8_t> kdx_bytes,
                                           std::span<const uint8_t> kdt_bytes,
                                           CheckOptions options = {});

}  // namespace keywords
