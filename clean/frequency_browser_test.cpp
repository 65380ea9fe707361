/*
 * Pins down the browser's text and rating helpers by passing in plain values and comparing the
 * results, with no keyword store or index record set up. The table-driven tests walk a list of
 * cases and name the current one in a trace, so a failure inside the loop can be told apart.
 * Rating changes are checked on both halves of a topic, the visible items and the stored codes,
 * since the two must stay in step.
 */
#include "clean/frequency_browser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace clean {
namespace {

using keywords::FrequencyCode;

TEST(BaseNameOf, UpperCasesAddsTheDotAndCutsTo50) {
  EXPECT_EQ(BaseNameOf("muser"), "MUSER.");
  EXPECT_EQ(BaseNameOf("Mm"), "MM.");
  // The cut comes after the dot is added: 60 letters lose their dot along with the excess, while
  // 49 letters plus the dot just fit in 50.
  EXPECT_EQ(BaseNameOf(std::string(60, 'a')), std::string(50, 'A'));
  EXPECT_EQ(BaseNameOf(std::string(49, 'b')), std::string(49, 'B') + ".");
}

TEST(DecorateItem, KeywordInLowerCaseWithItsRatingWhateverItsLength) {
  struct Case {
    std::string keyword;
    FrequencyCode code;
    std::string item;
  };
  const std::string k49(49, 'X'), k50(50, 'Y');
  // The bytes above 0x7F must come through unchanged while the T between them is lowered. The two
  // longest keywords give items of 51 and 52 characters.
  const Case cases[] = {
      {"FIRE", FrequencyCode::kCommon, "fire c"},
      {"COLD-2", FrequencyCode::kUncommon, "cold-2 u"},
      {"\x82T\xE0", FrequencyCode::kRare, "\x82t\xE0 r"},
      {"", FrequencyCode::kVeryRare, " v"},
      {k49, FrequencyCode::kRare, std::string(49, 'x') + " r"},
      {k50, FrequencyCode::kVeryRare, std::string(50, 'y') + " v"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyword);
    EXPECT_EQ(DecorateItem(c.keyword, c.code), c.item);
  }
}

TEST(ApplyRatingKey, SpellBuildRatesTheWholeTopicMonsterBuildThePickedKeyword) {
  struct Case {
    const char* name;
    const BrowserBuild* build;
    uint8_t key;
    int picked;
    bool rating_key;
    std::vector<std::string> items;
  };
  const Case cases[] = {
      {"spell V", &kSpellBuild, 'V', 2, true, {"acid v", "fire v", "zap v"}},
      {"spell C ignores the bar", &kSpellBuild, 'C', 0, true, {"acid c", "fire c", "zap c"}},
      {"monster U on the second", &kMonsterBuild, 'U', 2, true, {"acid c", "fire u", "zap r"}},
      {"monster R on the last", &kMonsterBuild, 'R', 3, true, {"acid c", "fire r", "zap r"}},
      {"monster outside the list", &kMonsterBuild, 'V', 4, true, {"acid c", "fire r", "zap r"}},
      {"a digit is no rating key", &kSpellBuild, '2', 1, false, {"acid c", "fire r", "zap r"}},
      {"F10 is no rating key", &kMonsterBuild, 196, 1, false, {"acid c", "fire r", "zap r"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built afresh for each case, because ApplyRatingKey changes it in place.
    TopicRatings topic;
    topic.items = {"acid c", "fire r", "zap r"};
    topic.ratings = {FrequencyCode::kCommon, FrequencyCode::kRare, FrequencyCode::kRare};
    EXPECT_EQ(ApplyRatingKey(*c.build, c.key, c.picked, topic), c.rating_key);
    EXPECT_EQ(topic.items, c.items);
    // The letter ending each item must match its code, so updating only one of the two vectors
    // fails here.
    for (size_t i = 0; i < topic.items.size(); ++i) {
      EXPECT_EQ(keywords::FrequencyLetter(topic.ratings[i]), topic.items[i].back()) << i;
    }
  }
}

TEST(ApplyRatingKey, AnEmptyTopicTakesRatingKeysAndChangesNothing) {
  for (const BrowserBuild* build : {&kSpellBuild, &kMonsterBuild}) {
    TopicRatings topic;
    // With no items, even position 1 is out of range, yet the key still counts as a rating key.
    EXPECT_TRUE(ApplyRatingKey(*build, 'V', 1, topic));
    EXPECT_TRUE(topic.items.empty());
    EXPECT_TRUE(topic.ratings.empty());
  }
}

TEST(UsageLines, TheBuildsDifferInTheirFirstAndExampleLines) {
  const std::vector<std::string> spells = UsageLines(kSpellBuild);
  const std::vector<std::string> monsters = UsageLines(kMonsterBuild);
  // Stops the test on a wrong size, as the indexing below would otherwise run past the end.
  ASSERT_EQ(spells.size(), 8u);
  ASSERT_EQ(monsters.size(), 8u);
  EXPECT_EQ(spells[0], "Spell frequency browser/fixer.");
  EXPECT_EQ(monsters[0], "Monster frequency browser/fixer.");
  EXPECT_EQ(spells[5], "Example:    CLEAN MUSER");
  EXPECT_EQ(monsters[5], "Example:    CLEAN MM");
  // Indexes 0 and 5 are left out because those lines differ between the builds.
  for (size_t i : {1u, 2u, 3u, 4u, 6u, 7u}) EXPECT_EQ(spells[i], monsters[i]) << i;
  EXPECT_EQ(spells[3], "Syntax is:  CLEAN <database name>");
  EXPECT_EQ(spells[6], "\n\n\n\n\r");
}

}  // namespace
}  // namespace clean
