/*
 * Measures a database's index and keyword pair from bytes in memory and divides what it finds into
 * problems, which make the report unsound, and notes, which do not. ExamineDatabase drives the
 * work: the index is brought to plain form and walked record by record, CheckKeywordFiles judges
 * the pair, and the topic numbers gathered from the index are then matched against the pair's
 * references. The index has to come first, because the matching needs one that could be read.
 * CompareMergedPair stands apart: it balances counted references of a merged pair against those of
 * the databases and touches no report.
 */
#include "glommert/database_check.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include "indexpack/codec.h"
#include "indexpack/decompressor.h"
#include "indexpack/index_record.h"
#include "keywords/keyword_files.h"

namespace glommert {
namespace {

using indexrec::kIndexRecordSize;

// The size_t parameter widens narrow types, so a uint8_t length of 55 prints as "55" and not as a
// character.
std::string Num(size_t n) { return std::to_string(n); }

// Findings of one kind after the first few are summed up in one line, so
// that a badly damaged file still gives a short report.
class Findings {
 public:
  // With 20 findings of one kind, 5 are written out and the summary says "... and 15 more".
  static constexpr size_t kShownPerKind = 5;

  // The vector is held by reference and written to again in the destructor, so it must outlive
  // this object.
  Findings(std::vector<Finding>& out, std::string file) : out_(out), file_(std::move(file)) {}
  // The totals are final only here, so a report lacks its summary lines until the object is gone.
  // The map yields them in alphabetical order of kind, after the single findings added through
  // this object.
  ~Findings() {
    for (const auto& [kind, count] : counts_) {
      if (count > kShownPerKind) {
        out_.push_back({file_, "... and " + Num(count - kShownPerKind) + " more: " + kind});
      }
    }
  }
  // A copy would carry its own counts_, and its destructor would write the summaries a second
  // time.
  Findings(const Findings&) = delete;
  Findings& operator=(const Findings&) = delete;

  // kind is both the key of the count and the wording of the summary, so findings that belong
  // together must pass exactly the same string.
  void Add(const std::string& kind, std::string text) {
    if (++counts_[kind] <= kShownPerKind) out_.push_back({file_, std::move(text)});
  }

 private:
  std::vector<Finding>& out_;
  std::string file_;
  std::map<std::string, size_t> counts_;
};

// Why a file that begins with the format byte is no compressed index to
// decode, in the stream's own terms.
std::string CompressedDamage(std::span<const uint8_t> bytes) {
  // ParseHeader gets a bare pointer and subspan needs an offset inside the span, so a cut file has
  // to be turned away first.
  if (bytes.size() < indexpack::kHeaderSize) {
    return "the compressed index is " + Num(bytes.size()) + " bytes, shorter than its header";
  }
  const indexpack::CompressedIndexHeader header = indexpack::ParseHeader(bytes.data());
  // The buffer has exactly the size the header promises, which lets overflow stand for a stream
  // that is too long and produced for one that is too short.
  std::vector<uint8_t> plain(header.PlainSize);
  const indexpack::DecodeResult decoded =
      indexpack::DecodeIndexStream(plain, bytes.subspan(indexpack::kHeaderSize));
  const std::string stored = "the " + Num(header.PlainSize) + " bytes its header gives";
  if (decoded.overflow) return "the compressed stream decodes to more than " + stored;
  if (decoded.produced != plain.size()) {
    return "the compressed stream decodes to " + Num(decoded.produced) + " bytes, not " + stored;
  }
  // Reached by elimination: the stream fills the promised size, so the size itself is taken to be
  // at fault. A header that gives 187 bytes, for example, is one byte over three 62-byte records.
  return "its header gives a plain size of " + Num(header.PlainSize) +
         " bytes, not a whole number of " + Num(kIndexRecordSize) + "-byte records";
}

// The plain bytes of the index, or nullopt (with the problem added) when
// there are none to read.
std::optional<std::vector<uint8_t>> PlainBytes(std::span<const uint8_t> bytes, IndexFacts& facts,
                                               Findings& problems) {
  const bool whole_records = indexrec::IsPlainIndexLength(bytes.size());
  // The empty test guards bytes[0]. A plain index starts with the length of its first topic name,
  // which may equal the format byte, so a match does not prove compression and ExamineIndexFile
  // decides below.
  if (bytes.empty() || bytes[0] != indexpack::kCompressedFormat) {
    if (whole_records) return std::vector<uint8_t>(bytes.begin(), bytes.end());
    problems.Add("length", "the file is " + Num(bytes.size()) + " bytes, not a whole number of " +
                               Num(kIndexRecordSize) + "-byte records, and is not compressed");
    return std::nullopt;
  }
  using V = indexpack::IndexFileVerdict;
  // The size is clamped before the cast because a plain cast would wrap: a file of 4294967306
  // bytes would pass for one of 10.
  indexpack::IndexFileDecision decision = indexpack::ExamineIndexFile(
      static_cast<uint32_t>(std::min<size_t>(bytes.size(), UINT32_MAX)), bytes);
  switch (decision.verdict) {
    case V::kDecompress:
      facts.compressed = true;
      return std::vector<uint8_t>(decision.plain.data(),
                                  decision.plain.data() + decision.plain.size());
    case V::kAlreadyPlain:
      return std::vector<uint8_t>(bytes.begin(), bytes.end());
    case V::kTooLarge:
      // A long plain index whose first name length equals the format byte can also end here, so a
      // length in whole records is still accepted as plain.
      if (whole_records) return std::vector<uint8_t>(bytes.begin(), bytes.end());
      problems.Add("length", "the file is " + Num(bytes.size()) +
                                 " bytes: not a whole number of records, and too long for a "
                                 "compressed index");
      return std::nullopt;
    case V::kNoMemory:
      facts.compressed = true;
      problems.Add("memory", "the compressed index's plain size cannot be had in memory");
      return std::nullopt;
    default:
      facts.compressed = true;
      // The verdict does not say what is wrong, so CompressedDamage goes through the stream again
      // to put it into words.
      problems.Add("stream", CompressedDamage(bytes));
      return std::nullopt;
  }
}

// The records of a plain index: their facts, problems and notes.
void ExamineRecords(std::span<const uint8_t> plain, IndexFacts& facts, Findings& problems,
                    Findings& notes) {
  // facts.compressed must already be set by PlainBytes, or the record numbers of a decoded index
  // would read as places in the file itself.
  const std::string where = facts.compressed ? " of the decoded index" : "";
  std::map<uint16_t, size_t> first_record;  // TopicNumber -> record
  // The bound keeps a full record inside the span. Records count from 1 in the messages, so offset
  // 124 is record 3.
  for (size_t at = 0; at + kIndexRecordSize <= plain.size(); at += kIndexRecordSize) {
    const size_t n = at / kIndexRecordSize + 1;
    const indexrec::IndexRecord record = indexrec::IndexRecord::Load(plain.data() + at);
    const uint8_t length = plain[at];
    const uint16_t number = record.TopicNumber();
    if (length > indexrec::kTopicNameLength) {
      problems.Add("names longer than 50", "record " + Num(n) + where +
                                               " has a TopicName length of " + Num(length) +
                                               ", more than 50");
    }
    if (length == indexrec::kTopicNameLength) ++facts.full_names;
    // A TopicKey is the database number times 2048 plus the topic number, as in 6145 for database
    // 3, topic 1. By that sum, topic 2048 of database 3 would land on database 4's topic 0.
    if (number >= indexrec::kTopicsPerDatabase) {
      problems.Add("TopicNumbers above 2047",
                   "record " + Num(n) + where + " has TopicNumber " + Num(number) +
                       ", above 2047: its TopicKey would name another database");
    }
    // try_emplace leaves an existing entry alone, so later repeats all point to the first record
    // with the number: if records 2, 3 and 5 share one, 3 and 5 both name record 2 and the count
    // is 2.
    const auto [it, first] = first_record.try_emplace(number, n);
    if (!first) {
      ++facts.repeated_numbers;
      notes.Add("repeated TopicNumbers", "record " + Num(n) + where + " repeats TopicNumber " +
                                             Num(number) + " of record " + Num(it->second));
    }
    // Repeated and out-of-range numbers are kept too, so topics is the number of records, not of
    // distinct topics.
    facts.topic_numbers.push_back(number);
  }
  facts.topics = facts.topic_numbers.size();
  if (facts.topics > 0) {
    // The iterators may be dereferenced only when there is a record; an empty index keeps 0 for
    // both ends.
    const auto [low, high] =
        std::minmax_element(facts.topic_numbers.begin(), facts.topic_numbers.end());
    facts.lowest_topic = *low;
    facts.highest_topic = *high;
  }
}

// The file QUOMBA would write for a plain index: the header and the stream
// of the records with their names cleaned.
size_t QuombaSize(std::span<const uint8_t> plain) {
  // The names are cleaned in parsed copies before encoding, since other bytes may encode to
  // another length. The caller's index is not changed, and the encoded stream is dropped once
  // measured.
  std::vector<indexrec::IndexRecord> records = indexrec::ParseIndex(plain);
  for (indexrec::IndexRecord& record : records) record.CleanTopicName();
  return indexpack::kHeaderSize +
         indexpack::EncodeIndexStream(indexrec::SerializeIndex(records)).size();
}

// Which file of the pair a line of the keyword check is about; a line that
// sums up a kind ("... and 2 more: references naming another keyword") by
// its kind.
std::string PairFileOf(std::string_view base_name, std::string_view line) {
  // For "... and 3 more: references naming another keyword" the text after the colon is what gets
  // tested, and it leads to the .KDT. The choice rests on the wording of CheckKeywordFiles, so a
  // new message about references must match one of the patterns below or it is filed under the
  // .KDX.
  if (const size_t kind = line.find(": "); line.starts_with("... and ") && kind != line.npos) {
    line = line.substr(kind + 2);
  }
  const bool kdt = line.starts_with("reference") || line.starts_with("topics with") ||
                   line.find(".KDT") != std::string_view::npos;
  return kdt ? keywords::KdtName(base_name) : keywords::KdxName(base_name);
}

void CountPerKeyword(std::span<const keywords::KeywordRecord> records, PairFacts& facts) {
  if (records.empty()) return;
  size_t sum = 0;
  facts.least_per_keyword = SIZE_MAX;
  for (const keywords::KeywordRecord& record : records) {
    const size_t count = record.ReferenceCount;
    sum += count;
    facts.least_per_keyword = std::min(facts.least_per_keyword, count);
    facts.most_per_keyword = std::max(facts.most_per_keyword, count);
    if (count == 0) ++facts.keywords_without_references;
  }
  facts.mean_per_keyword = static_cast<double>(sum) / static_cast<double>(records.size());
}

// References against the index's topics: counts in facts, the first few
// references to missing topics as notes.
void MatchTopics(const DatabaseFiles& files, uint8_t db_number, const IndexFacts& index,
                 PairFacts& facts, DatabaseReport& report) {
  // The caller must have made sure that files.kdt is present, and that the index was readable.
  const std::vector<keywords::KeywordReference> references = keywords::ParseKdt(*files.kdt);
  const std::set<uint16_t> topics(index.topic_numbers.begin(), index.topic_numbers.end());
  std::set<uint16_t> referenced;
  size_t missing = 0;
  Findings notes(report.notes, keywords::KdtName(files.base_name));
  for (size_t r = 0; r < references.size(); ++r) {
    const uint16_t key = references[r].TopicKey;
    const uint16_t topic = keywords::TopicKeyTopicNumber(key);
    const uint8_t db = keywords::TopicKeyDbNumber(key);
    // Both halves of the key must fit: topic 0 of database 8 is missing from database 3's index
    // even if that has a topic 0.
    if (db == db_number && topics.contains(topic)) {
      referenced.insert(topic);
      continue;
    }
    ++missing;
    notes.Add("references to topics the index does not have",
              "reference " + Num(r + 1) + " names topic key " + Num(key) + " (database " + Num(db) +
                  ", topic " + Num(topic) + "), which the index does not have");
  }
  facts.references_to_missing_topics = missing;
  // Cannot wrap below zero, because referenced takes in only members of topics. Both are sets, so
  // a repeated TopicNumber counts once here: topics 0, 1, 2 with references to 0 and 1 give 1.
  facts.topics_without_references = topics.size() - referenced.size();
}

using ReferenceKey = std::tuple<std::string, uint16_t, uint16_t>;  // keyword, TopicKey, info

// step is 1 for a database's pair and -1 for the merged one, so equal references cancel out. The
// mask drops the low byte of ReferenceInfo, the keyword's number, since a keyword may be numbered
// differently in each pair; its text stands in for it.
void CountReferences(std::span<const uint8_t> kdx, std::span<const uint8_t> kdt, long step,
                     std::map<ReferenceKey, long>& counts) {
  for (const keywords::KeywordEntry& entry : keywords::PairEntries(kdx, kdt)) {
    for (const keywords::KeywordReference& ref : entry.refs) {
      counts[{entry.keyword, ref.TopicKey, static_cast<uint16_t>(ref.ReferenceInfo & 0xFF00)}] +=
          step;
    }
  }
}

// The info part is left out, so two references that differ only in rating or TopicTag are
// described alike.
std::string DescribeReference(const ReferenceKey& key) {
  return "keyword \"" + std::get<0>(key) + "\", topic key " + Num(std::get<1>(key));
}

}  // namespace

IndexFacts ExamineIndex(std::string_view file, std::span<const uint8_t> bytes,
                        DatabaseReport& report) {
  IndexFacts facts;
  facts.present = true;
  facts.file_size = bytes.size();
  Findings problems(report.problems, std::string(file));
  Findings notes(report.notes, std::string(file));
  const std::optional<std::vector<uint8_t>> plain = PlainBytes(bytes, facts, problems);
  // readable stays false on this path, and ExamineDatabase then skips the matching; otherwise
  // every reference would be noted as pointing to a missing topic.
  if (!plain) return facts;
  facts.readable = true;
  facts.plain_size = plain->size();
  ExamineRecords(*plain, facts, problems, notes);
  if (!facts.compressed) {
    if (plain->size() > indexrec::kMaxPlainIndexSize) {
      notes.Add("size", "the index is " + Num(plain->size()) +
                            " bytes, more than the 65535 that QUOMBA can compress");
    } else {
      facts.quomba_size = QuombaSize(*plain);
    }
  }
  return facts;
}

PairFacts ExaminePair(std::string_view base_name, std::span<const uint8_t> kdx,
                      std::span<const uint8_t> kdt, PairKind kind, DatabaseReport& report) {
  PairFacts facts;
  facts.present = true;
  const std::vector<keywords::KeywordRecord> records = keywords::ParseKdx(kdx);
  const std::vector<keywords::KeywordReference> references = keywords::ParseKdt(kdt);
  facts.keywords = records.size();
  facts.references = references.size();
  CountPerKeyword(records, facts);
  for (const keywords::KeywordReference& ref : references) {
    ++facts.ratings[static_cast<size_t>(keywords::InfoFrequency(ref.ReferenceInfo))];
  }
  keywords::CheckOptions options;
  options.require_sorted = kind == PairKind::kMerged;
  for (std::string& line : keywords::CheckKeywordFiles(kdx, kdt, options)) {
    // The braces evaluate from left to right, so PairFileOf reads the line before its text is
    // moved away. Lines go in directly, not through Findings, because CheckKeywordFiles has
    // already summed up long runs of one kind.
    report.problems.push_back({PairFileOf(base_name, line), std::move(line)});
  }
  if (facts.references > keywords::kMaxMergeReferences) {
    report.notes.push_back({keywords::KdtName(base_name),
                            "the .KDT holds " + Num(facts.references) +
                                " references, more than the 16000 that TALMIRKO can merge"});
  }
  return facts;
}

DatabaseReport ExamineDatabase(const DatabaseFiles& files, std::optional<uint8_t> db_number,
                               PairKind kind) {
  DatabaseReport report;
  const std::string idx_name = files.base_name + "IDX";
  // Compares whole names, so the entries in unreadable must be spelled as they are built here,
  // base name and extension together.
  const auto missing = [&](const std::string& name) {
    return std::find(files.unreadable.begin(), files.unreadable.end(), name) ==
           files.unreadable.end();
  };
  if (files.idx) {
    report.index = ExamineIndex(idx_name, *files.idx, report);
  } else if (kind == PairKind::kDatabase && missing(idx_name)) {
    report.problems.push_back({idx_name, "the index file is missing"});
  }
  // The pairs hold pointers to the optionals, so the file images are not copied just to test for
  // them.
  for (const auto& [file, name] : {std::pair{&files.kdx, keywords::KdxName(files.base_name)},
                                   std::pair{&files.kdt, keywords::KdtName(files.base_name)}}) {
    if (!*file && missing(name)) report.problems.push_back({name, "missing"});
  }
  if (files.kdx && files.kdt) {
    report.pair = ExaminePair(files.base_name, *files.kdx, *files.kdt, kind, report);
    if (db_number && report.index.readable) {
      MatchTopics(files, *db_number, report.index, report.pair, report);
    }
  }
  return report;
}

// Does the full examination, notes and statistics included, and keeps just the problems.
std::vector<Finding> CheckDatabase(const DatabaseFiles& files, std::optional<uint8_t> db_number,
                                   PairKind kind) {
  return ExamineDatabase(files, db_number, kind).problems;
}

std::vector<std::string> CompareMergedPair(std::span<const uint8_t> merged_kdx,
                                           std::span<const uint8_t> merged_kdt,
                                           std::span<const std::span<const uint8_t>> database_kdx,
                                           std::span<const std::span<const uint8_t>> database_kdt) {
  // A count above zero means the databases have more of that reference, one below zero that the
  // merged pair has. Two in the databases against one merged leave 1, so duplicates matter.
  std::map<ReferenceKey, long> counts;
  // Entries pair up by position, and the loop ends with the shorter list.
  for (size_t i = 0; i < database_kdx.size() && i < database_kdt.size(); ++i) {
    CountReferences(database_kdx[i], database_kdt[i], 1, counts);
  }
  CountReferences(merged_kdx, merged_kdt, -1, counts);
  size_t only_databases = 0, only_merged = 0;
  std::optional<ReferenceKey> first_database, first_merged;
  // The map is ordered by keyword text, then by key and info, so "the first" is the lowest in that
  // order and not the first in a file.
  for (const auto& [key, count] : counts) {
    if (count > 0) {
      only_databases += static_cast<size_t>(count);
      if (!first_database) first_database = key;
    } else if (count < 0) {
      only_merged += static_cast<size_t>(-count);
      if (!first_merged) first_merged = key;
    }
  }
  std::vector<std::string> lines;
  if (only_databases > 0) {
    lines.push_back(Num(only_databases) +
                    " references of the class's databases are not in it (the first: " +
                    DescribeReference(*first_database) + ")");
  }
  if (only_merged > 0) {
    lines.push_back(Num(only_merged) + " of its references are in none of the class's databases " +
                    "(the first: " + DescribeReference(*first_merged) + ")");
  }
  return lines;
}

}  // namespace glommert
