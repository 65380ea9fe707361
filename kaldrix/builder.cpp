/*
 * Builds a database's files in memory from a parsed source: the keyword pair, the index and,
 * unless topics carry bytes of their own, the data file. BuildDatabase first checks the topics,
 * settles their numbers and orders the keywords, and the first refusal ends the build. The pair
 * then takes over ratings from the existing pair through OldRatings, and the data file's spans go
 * into the index records. Topic numbers and spans are matched to topics by their place in the
 * source, so these lists must keep its order.
 */
#include "kaldrix/builder.h"

#include <algorithm>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>

#include "indexpack/codec.h"
#include "indexpack/decompressor.h"
#include "indexpack/index_record.h"
#include "kaldrix/data_file.h"

namespace kaldrix {
namespace {

using keywords::FrequencyCode;

// 65535 / 62 gives 1057 records, or 65534 bytes.
constexpr size_t kMaxTopics = indexrec::kMaxPlainIndexSize / indexrec::kIndexRecordSize;

std::string Line(SourceLine line) { return "line " + std::to_string(line); }

// The topic numbers of the source, explicit or assigned.
std::variant<std::vector<uint16_t>, SourceError> TopicNumbers(const Source& source) {
  // Explicit numbers are all gathered before any is assigned, so an unnumbered topic cannot take
  // one that a later topic names. An entry holds the line that named the number, and 0 means free.
  std::vector<SourceLine> named_at(kMaxTopicNumber + 1, 0);
  for (const SourceTopic& t : source.topics) {
    if (!t.number) continue;
    if (*t.number > kMaxTopicNumber) {
      return SourceError{t.number_line, "topic number " + std::to_string(*t.number) + " is above " +
                                            std::to_string(kMaxTopicNumber)};
    }
    if (named_at[*t.number] != 0) {
      return SourceError{t.number_line, "topic number " + std::to_string(*t.number) +
                                            " is taken already, on " + Line(named_at[*t.number])};
    }
    // A topic without a line would store 0 and look free, so 1 stands in.
    named_at[*t.number] = t.number_line ? t.number_line : 1;
  }
  std::vector<uint16_t> numbers;
  std::vector<bool> taken(kMaxTopicNumber + 1, false);
  for (size_t n = 0; n <= kMaxTopicNumber; ++n) taken[n] = named_at[n] != 0;
  // An unnumbered topic gets the first free number after the previous topic's. For topics 5, none,
  // 6, none, the second skips 5 and 6 and gets 7, and the fourth gets 8.
  size_t next = 0;
  for (const SourceTopic& t : source.topics) {
    if (t.number) {
      numbers.push_back(static_cast<uint16_t>(*t.number));
      next = *t.number + 1;
      continue;
    }
    size_t n = next;
    while (n <= kMaxTopicNumber && taken[n]) ++n;
    // Nothing is free from next upwards, so the search starts again at 0. If that finds nothing
    // either, n becomes the vector's size, which is above the maximum, and the next test refuses
    // the topic.
    if (n > kMaxTopicNumber)
      n = static_cast<size_t>(std::find(taken.begin(), taken.end(), false) - taken.begin());
    if (n > kMaxTopicNumber) return SourceError{t.line, "no topic number is free"};
    taken[n] = true;
    numbers.push_back(static_cast<uint16_t>(n));
    next = n + 1;
  }
  return numbers;
}

std::optional<SourceError> CheckTopics(const Source& source, bool carried) {
  for (size_t i = 0; i < source.topics.size(); ++i) {
    const SourceTopic& t = source.topics[i];
    // Index kMaxTopics is the first topic too many, so the error names its line. This limit also
    // keeps the plain index's size within the 16 bits of the compressed header.
    if (i == kMaxTopics) {
      return SourceError{t.line, "more topics than 65,535 bytes of index hold (" +
                                     std::to_string(kMaxTopics) + ")"};
    }
    if (t.name.size() > kMaxNameLength) {
      return SourceError{t.name_line, "a name is longer than 50 characters"};
    }
    // One topic with carried bytes is enough to forbid texts in all of them, because BuildDatabase
    // then makes no data file to hold them.
    if (carried && t.text) {
      return SourceError{t.line,
                         "a text in the source of a database from elsewhere (with carried bytes)"};
    }
    for (const SourceKeyword& k : t.keywords) {
      if (k.text.empty()) return SourceError{k.line, "an empty keyword"};
      if (k.text.size() > keywords::kMaxKeywordLength) {
        return SourceError{k.line, "a keyword is longer than 50 characters"};
      }
    }
  }
  return std::nullopt;
}

// The keyword index's order: keyword_order's keywords that some topic uses,
// then the others in keyword order. Refuses a 256th keyword and a
// 16,001st reference.
std::variant<std::vector<std::string>, SourceError> KeywordIndexOrder(const Source& source) {
  // The value tells whether the keyword has been placed in the order yet.
  std::map<std::string, bool, std::less<>> used;
  size_t references = 0;
  for (const SourceTopic& t : source.topics) {
    for (const SourceKeyword& k : t.keywords) {
      if (++references > kMaxReferences) {
        return SourceError{k.line, "more than 16,000 keyword references"};
      }
      // Only a keyword not seen before can break the limit; a repeated one just counts as a
      // reference.
      if (used.emplace(k.text, false).second && used.size() > keywords::kMaxKeywords) {
        return SourceError{k.line, "more than 255 keywords"};
      }
    }
  }
  std::vector<std::string> order;
  for (const SourceKeyword& k : source.keyword_order) {
    const auto it = used.find(k.text);
    // Skips a listed keyword that no topic uses, and the second listing of one already placed.
    if (it == used.end() || it->second) continue;
    it->second = true;
    order.push_back(k.text);
  }
  std::vector<std::string> rest;
  for (const auto& [text, placed] : used) {
    if (!placed) rest.push_back(text);
  }
  // The map yields its keys in std::string order, so the rest is sorted anew by CompareKeywords.
  std::sort(rest.begin(), rest.end(), [](const std::string& a, const std::string& b) {
    return keywords::CompareKeywords(a, b) < 0;
  });
  order.insert(order.end(), rest.begin(), rest.end());
  return order;
}

// The old pair's ratings by topic key and keyword, in run order, each
// taken once.
class OldRatings {
 public:
  explicit OldRatings(const ExistingFiles& existing) {
    for (const keywords::KeywordEntry& e : keywords::PairEntries(existing.kdx, existing.kdt)) {
      // A keyword met again keeps its first id, since emplace leaves an existing entry alone.
      const uint64_t id = ids_.emplace(e.keyword, ids_.size()).first->second;
      for (const keywords::KeywordReference& r : e.refs) {
        ratings_[Key(r.TopicKey, id)].codes.push_back(keywords::InfoFrequency(r.ReferenceInfo));
      }
    }
  }
  // The next old rating of the keyword for the topic, if one is left.
  std::optional<FrequencyCode> Take(uint16_t topic_key, std::string_view keyword) {
    const auto id = ids_.find(keyword);
    if (id == ids_.end()) return std::nullopt;
    const auto it = ratings_.find(Key(topic_key, id->second));
    if (it == ratings_.end() || it->second.next == it->second.codes.size()) return std::nullopt;
    // Each call uses up one rating. If the old pair lists a keyword twice for a topic, the first
    // two calls return those ratings in order and a third returns nullopt.
    return it->second.codes[it->second.next++];
  }

 private:
  struct Queue {
    std::vector<FrequencyCode> codes;
    size_t next = 0;
  };
  // The topic key sits above bit 31 and the id below it, so different pairs cannot collide while
  // ids stay under 2^32. Key 2049 with id 3 gives 0x80100000003.
  static uint64_t Key(uint16_t topic_key, uint64_t id) { return uint64_t{topic_key} << 32 | id; }
  std::map<std::string, uint64_t, std::less<>> ids_;
  std::unordered_map<uint64_t, Queue> ratings_;
};

keywords::PairImages BuildPairOf(const Source& source, const std::vector<uint16_t>& numbers,
                                 const std::vector<std::string>& order, uint8_t db_number,
                                 OldRatings& old, RatingChoice choice,
                                 std::vector<RatingConflict>* conflicts) {
  // The keys are views into the strings of order, which must stay unchanged while the map is in
  // use.
  std::unordered_map<std::string_view, size_t> position;
  std::vector<keywords::KeywordEntry> entries(order.size());
  for (size_t k = 0; k < order.size(); ++k) {
    position[order[k]] = k;
    entries[k].keyword = order[k];
  }
  for (size_t i = 0; i < source.topics.size(); ++i) {
    const SourceTopic& t = source.topics[i];
    const uint16_t key = keywords::MakeTopicKey(db_number, numbers[i]);
    for (const SourceKeyword& k : t.keywords) {
      // The old rating is taken even when the source gives one, so that the
      // n-th unrated listing takes the n-th old reference's.
      const std::optional<FrequencyCode> kept = old.Take(key, k.text);
      // A conflict is noted whichever side wins; choice only decides the rating written below.
      if (k.rating && kept && *k.rating != *kept) {
        conflicts->push_back({t.name, k.text, *k.rating, *kept, k.line});
      }
      // With kPair an old rating wins over the source's. Otherwise the source's comes first, then
      // the old one, and kCommon when neither exists.
      const FrequencyCode rating = choice == RatingChoice::kPair && kept
                                       ? *kept
                                       : k.rating.value_or(kept.value_or(FrequencyCode::kCommon));
      // at() finds every keyword here, because KeywordIndexOrder placed each one that a topic
      // uses.
      entries[position.at(k.text)].refs.push_back(
          {key, keywords::MakeReferenceInfo(0, t.tag, rating)});
    }
  }
  return keywords::BuildPair(entries);
}

std::vector<uint8_t> IndexImage(const Source& source, const std::vector<uint16_t>& numbers,
                                const std::vector<TextSpan>& spans) {
  std::vector<uint8_t> index(source.topics.size() * indexrec::kIndexRecordSize, 0);
  for (size_t i = 0; i < source.topics.size(); ++i) {
    const SourceTopic& t = source.topics[i];
    indexrec::IndexRecord record;
    record.SetTopicName(t.name);
    record.SetTopicNumber(numbers[i]);
    uint8_t* raw = record.raw().data();
    // Eight of the nine carried bytes go to 51..58 and the last to 61, stepping over the topic
    // number at 59 and 60, which was set above.
    if (t.carried) {
      std::copy_n(t.carried->begin(), 8, raw + 51);
      // When any topic is carried, spans is empty, so a topic without carried bytes in such a
      // source keeps zeros in these fields.
      raw[61] = (*t.carried)[8];
    } else if (i < spans.size()) {
      // Both values are stored low byte first: an offset of 0x1234 becomes 34 12 00 00.
      for (int b = 0; b < 4; ++b) {
        raw[kTextOffsetField + b] = static_cast<uint8_t>(spans[i].offset >> (8 * b));
        raw[kTextLengthField + b] = static_cast<uint8_t>(spans[i].length >> (8 * b));
      }
    }
    record.Store(index.data() + i * indexrec::kIndexRecordSize);
  }
  return index;
}

// Puts the header, with the plain size, in front of the encoded stream. The cast to 16 bits loses
// nothing, since CheckTopics allows at most 65534 bytes of index.
std::variant<std::vector<uint8_t>, SourceError> CompressedImage(std::span<const uint8_t> plain) {
  std::vector<uint8_t> out(indexpack::kHeaderSize);
  indexpack::StoreHeader({indexpack::kCompressedFormat, static_cast<uint16_t>(plain.size())},
                         out.data());
  const std::vector<uint8_t> stream = indexpack::EncodeIndexStream(plain);
  out.insert(out.end(), stream.begin(), stream.end());
  // Uses the same bound as ExamineIndexFile, which refuses a file of exactly this size too. The
  // line is 0 because no single source line is at fault.
  if (out.size() >= indexpack::kMaxCompressedFileSize) {
    return SourceError{0, "the compressed index would be too large for DEQUOMBA"};
  }
  return out;
}

}  // namespace

bool IsCompressedIndex(std::span<const uint8_t> index) {
  // The first byte alone does not settle it: a plain index whose first name has six characters
  // also begins with 6. Only a full trial decoding tells the two apart.
  if (index.empty() || index[0] != indexpack::kCompressedFormat) return false;
  return indexpack::ExamineIndexFile(static_cast<uint32_t>(index.size()), index).verdict ==
         indexpack::IndexFileVerdict::kDecompress;
}

std::variant<BuiltDatabase, SourceError> BuildDatabase(const Source& source, uint8_t db_number,
                                                       const ExistingFiles& existing,
                                                       RatingChoice choice) {
  const bool carried = std::any_of(source.topics.begin(), source.topics.end(),
                                   [](const SourceTopic& t) { return t.carried.has_value(); });
  if (auto e = CheckTopics(source, carried)) return *e;
  auto numbers = TopicNumbers(source);
  if (auto* e = std::get_if<SourceError>(&numbers)) return *e;
  auto order = KeywordIndexOrder(source);
  if (auto* e = std::get_if<SourceError>(&order)) return *e;

  BuiltDatabase built;
  const auto& topic_numbers = std::get<std::vector<uint16_t>>(numbers);
  OldRatings old(existing);
  built.pair = BuildPairOf(source, topic_numbers, std::get<std::vector<std::string>>(order),
                           db_number, old, choice, &built.conflicts);
  std::vector<TextSpan> spans;
  if (!carried) {
    std::vector<std::string> texts;
    // A topic without a text adds an empty one, which keeps texts in step with the topics.
    for (const SourceTopic& t : source.topics) texts.push_back(t.text.value_or(std::string()));
    DataFileImage data = MakeDataFile(texts);
    spans = std::move(data.spans);
    built.data_file = std::move(data.bytes);
  }
  built.index = IndexImage(source, topic_numbers, spans);
  // The new index keeps the form of the existing one; where there is none, it stays plain.
  built.compressed = existing.index && IsCompressedIndex(*existing.index);
  if (built.compressed) {
    auto compressed = CompressedImage(built.index);
    if (auto* e = std::get_if<SourceError>(&compressed)) return *e;
    built.index = std::move(std::get<std::vector<uint8_t>>(compressed));
  }
  built.topics = source.topics.size();
  // The counts are taken from the finished images, so they give what was written rather than what
  // the source lists.
  built.keywords = built.pair.kdx.size() / keywords::kKeywordRecordSize;
  built.references = built.pair.kdt.size() / keywords::kKeywordReferenceSize;
  return built;
}

}  // namespace kaldrix
