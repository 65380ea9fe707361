#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_file.h"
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
  std::string_view first_usage_line;
  std::string_view example_line;
  // The class whose entries give the database number, and the class the
  // rebuild looks the database up in.
  int class_number;
  // A rating key sets every keyword of the topic (spells) or only the
  // highlighted one (monsters).
  bool rates_whole_topic;
};

inline constexpr BrowserBuild kSpellBuild{"Spell frequency browser/fixer.",
                                          "Example:    CLEAN MUSER", config::kSpells, true};
inline constexpr BrowserBuild kMonsterBuild{"Monster frequency browser/fixer.",
                                            "Example:    CLEAN MM", config::kMonsters, false};

// Shown after a keyword for each FrequencyCode.
inline constexpr std::array<std::string_view, 4> kFrequencySuffix = {" c", " u", " r", " v"};

// The topics a pick list holds: a reference names its keyword in eight bits.
inline constexpr size_t kMaxTopicKeywords = keywords::kMaxKeywords;

// The usage text, line by line (the sixth line holds four line feeds and a
// carriage return, so that the console shows five empty lines there).
std::vector<std::string> UsageLines(const BrowserBuild& build);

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

// The program. Never returns.
[[noreturn]] void RunFrequencyBrowser(const BrowserBuild& build, int argc, char** argv);

}  // namespace clean
