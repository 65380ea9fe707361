/*
 * Turns a database's file images back into a source. The index is brought to plain form and gives
 * the topics, whose keys then lead each keyword reference to its topic. Texts are used if the data
 * file matches the records; otherwise the raw record bytes are carried.
 */
#include "kaldrix/exporter.h"

#include <map>

#include "indexpack/decompressor.h"
#include "indexpack/index_record.h"
#include "kaldrix/builder.h"
#include "kaldrix/data_file.h"
#include "keywords/keyword_files.h"

namespace kaldrix {
namespace {

std::optional<std::vector<uint8_t>> PlainIndex(const std::vector<uint8_t>& index) {
  if (IsCompressedIndex(index)) {
    auto decision = indexpack::ExamineIndexFile(static_cast<uint32_t>(index.size()), index);
    const uint8_t* plain = decision.plain.data();
    return std::vector<uint8_t>(plain, plain + decision.plain.size());
  }
  if (!indexrec::IsPlainIndexLength(index.size())) return std::nullopt;
  return index;
}

// Equal neighbours count as out of order too; an empty or single-entry list is in order.
bool InKeywordOrder(const std::vector<keywords::KeywordEntry>& entries) {
  for (size_t k = 1; k < entries.size(); ++k) {
    if (keywords::CompareKeywords(entries[k - 1].keyword, entries[k].keyword) >= 0) return false;
  }
  return true;
}

// Adds each reference to its topic's keywords; the first one gives the tag.
std::optional<std::string> AddReferences(const std::vector<keywords::KeywordEntry>& entries,
                                         const std::map<uint16_t, size_t>& topic_of_key,
                                         Source* source) {
  // A separate flag is needed because 0 is also a valid tag and cannot mean "not set yet".
  std::vector<bool> tagged(source->topics.size(), false);
  for (const keywords::KeywordEntry& e : entries) {
    for (const keywords::KeywordReference& r : e.refs) {
      const auto it = topic_of_key.find(r.TopicKey);
      if (it == topic_of_key.end()) {
        return "the keyword " + e.keyword + " has a reference to topic key " +
               std::to_string(r.TopicKey) + ", which no topic of the index has";
      }
      SourceTopic& topic = source->topics[it->second];
      if (!tagged[it->second]) topic.tag = keywords::InfoTopicTag(r.ReferenceInfo);
      tagged[it->second] = true;
      topic.keywords.push_back({e.keyword, keywords::InfoFrequency(r.ReferenceInfo), 0});
    }
  }
  return std::nullopt;
}

}  // namespace

std::variant<Source, std::string> ExportDatabase(const DatabaseFiles& files, uint8_t db_number) {
  const auto plain = PlainIndex(files.index);
  if (!plain) return std::string("the index is neither a plain nor a compressed index");
  const std::vector<indexrec::IndexRecord> records = indexrec::ParseIndex(*plain);
  // Stays empty both without a data file and with one of another layout; the two cases are
  // exported alike.
  std::optional<std::vector<std::string>> texts;
  if (files.data_file) texts = ReadDataFileTexts(*files.data_file, records);

  Source source;
  std::map<uint16_t, size_t> topic_of_key;
  for (size_t i = 0; i < records.size(); ++i) {
    const indexrec::IndexRecord& r = records[i];
    SourceTopic& t = source.topics.emplace_back();
    t.name = r.TopicName().str();
    t.number = r.TopicNumber();
    // emplace keeps the first entry, so if two records share a number the references go to the
    // earlier topic.
    topic_of_key.emplace(keywords::MakeTopicKey(db_number, r.TopicNumber()), i);
    if (texts) {
      // The index is in range because ReadDataFileTexts returns exactly one text per record.
      t.text = (*texts)[i];
    } else {
      CarriedBytes& c = t.carried.emplace();
      // Bytes 51..58 fill slots 0 to 7 and byte 61 slot 8; 59 and 60 are left out.
      std::copy_n(r.raw().begin() + 51, 8, c.begin());
      c[8] = r.raw()[61];
    }
  }
  const std::vector<keywords::KeywordEntry> entries = keywords::PairEntries(files.kdx, files.kdt);
  if (auto e = AddReferences(entries, topic_of_key, &source)) return *e;
  if (!InKeywordOrder(entries)) {
    for (const keywords::KeywordEntry& e : entries)
      source.keyword_order.push_back({e.keyword, {}, 0});
  }
  return source;
}

}  // namespace kaldrix
