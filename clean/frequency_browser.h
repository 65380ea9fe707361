#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_file.h"
#include "indexpack/index_record.h"
#include "keywords/keyword_files.h"
#include "keywords/keyword_store.h"

// The frequency browser: walks a database's index topic by topic, shows each
// topic's keywords with their frequency ratings in a pick list, lets the
// author change the ratings and writes each topic back into the database's
// own keyword pair before going on to the next. Built twice: the spell build
// rates all keywords of a topic at once, the monster build one at a time.
namespace clean {

// What differs between the two builds.
struct BrowserBuild {
  std::string_view program_name;
  std::string_view first_usage_line;
  std::string_view example_line;
  // The class whose entries give the database number, and the class the
  // rebuild looks the database up in.
  int class_number;
  // A rating key sets every keyword of the topic (spells) or only the
  // highlighted one (monsters).
  bool rates_whole_topic;
};

inline constexpr BrowserBuild kSpellBuild{"clean-spells", "Spell frequency browser/fixer.",
                                          "Example:    CLEAN MUSER", config::kSpells, true};
inline constexpr BrowserBuild kMonsterBuild{"clean-monsters", "Monster frequency browser/fixer.",
                                            "Example:    CLEAN MM", config::kMonsters, false};

// Exit codes of a run that did not do its whole job: the database is not
// listed in its class in ZARN.INI (nothing was changed); one or more topics
// were not written (a box said why; the run went on with the next topic).
inline constexpr uint8_t kNotListedExitCode = 42;
inline constexpr uint8_t kTopicNotSavedExitCode = 43;

// Shown after a keyword for each FrequencyCode.
inline constexpr std::array<std::string_view, 4> kFrequencySuffix = {" c", " u", " r", " v"};

// The keywords one topic's list holds: the per-topic tables have 255 places.
inline constexpr size_t kMaxTopicKeywords = keywords::kMaxKeywords;

// The usage text, line by line (the seventh line holds four line feeds and a
// carriage return, so that the console shows five empty lines there).
std::vector<std::string> UsageLines(const BrowserBuild& build);

// The text --help prints (the Linux user's summary, beside the program's own
// usage text).
std::string HelpText(const BrowserBuild& build);

// The command-line argument upper-cased, followed by a dot, cut to 50.
std::string BaseNameOf(std::string_view argument);

// The FrequencyCodes of the topic's references, in .KDT order. Loads the
// store when it is empty (a failed load gives an empty list, after the
// store's box). Returns every match, so that a caller sees a topic with more
// than kMaxTopicKeywords references.
std::vector<keywords::FrequencyCode> ReadTopicRatings(keywords::KeywordStore& store,
                                                      uint16_t topic_key);
// The TopicTag of the topic's first reference; 0 when it has none or the
// store is empty.
uint8_t ReadTopicTag(const keywords::KeywordStore& store, uint16_t topic_key);

// One pick-list item: the keyword in lower case and its rating suffix. The
// keyword is never cut, so that one of 49 or 50 characters keeps all of
// them beside its suffix.
std::string DecorateItem(std::string_view keyword, keywords::FrequencyCode code);

// The ratings of the topic on screen and their items; items[i] belongs to
// ratings[i].
struct TopicRatings {
  std::vector<std::string> items;
  std::vector<keywords::FrequencyCode> ratings;
};

// Acts on a key (as the list returned it, upper-cased) for the topic: C, U,
// R and V set the rating of every item (whole-topic build) or of item
// `picked` (1-based; no item when outside 1..count) and put the letter at
// the item's end. Returns whether the key was a rating key.
bool ApplyRatingKey(const BrowserBuild& build, uint8_t key, int picked, TopicRatings& topic);

// One topic while it is on screen: its record and key, its TopicTag, its
// keywords (taken out of the store's in-memory pair) and their ratings and
// items, keyword i belonging to rating i and item i.
struct TopicSession {
  indexrec::IndexRecord record;
  uint8_t db_number = 0;  // the database's number in its class
  uint16_t topic_key = 0;
  uint8_t topic_tag = 0;
  keywords::KeywordList keywords;
  TopicRatings topic;
};

// Reads the topic's ratings and tag, takes its keywords out of the store's
// pair and decorates the items. False, after a box, for a topic with more
// than kMaxTopicKeywords references: the store then still holds the pair
// as loaded.
bool OpenTopic(keywords::KeywordStore& store, const indexrec::IndexRecord& record,
               uint8_t db_number, TopicSession& session);
// What ended a topic's list.
enum class TopicEnd { kWriteBack, kStop };
// The topic's list and its rating keys, until F10 (kWriteBack) or F9
// (kStop: the program ends, the topic's changes dropped).
TopicEnd RateTopic(const BrowserBuild& build, TopicSession& session);
// Writes the topic back into the database's pair: its keywords (in upper
// case) refer to it again from the ends of their runs, with their ratings.
// False, after the store's box, when the pair was not changed.
bool WriteBackTopic(keywords::KeywordStore& store, std::string_view base_name,
                    TopicSession& session);

// The program. Never returns.
[[noreturn]] void RunFrequencyBrowser(const BrowserBuild& build, int argc, char** argv);

}  // namespace clean
