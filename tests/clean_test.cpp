// The frequency browser as a user runs it: in a real pseudo-terminal (the
// screen read back) and without a terminal (keys as bytes on standard
// input). Every run's keyword pair is compared byte for byte with the pair
// worked out here from the topics' contents and the keys typed.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/clean_support.h"
#include "tests/pty_harness.h"
#include "tests/support.h"

namespace clean_testing {
namespace {

using testing_support::Describe;
using testing_support::PtyProgram;
using testing_support::RunResult;
using testing_support::ScreenPos;
using FC = FrequencyCode;

constexpr uint8_t kScrollBoth = 18, kScrollUp = 24, kScrollDown = 25;

const std::string kSpellsIni = "[SPELLS]\n1|Mage Spells|MAGE|muser|MUSER.IDX\n";
const std::string kMonstersIni = "[MONSTERS]\n1|Common Monsters|MM|MM.IDX\n";

uint16_t Key(uint8_t db, uint16_t topic) { return keywords::MakeTopicKey(db, topic); }

// Four topics of database 1: the first rated c, r, r; the second shares
// ACID with it; the third shares FIRE with the second; the fourth has no
// keyword.
const std::vector<Topic> kTopics = {
    {"Acid Arrow", 5}, {"Fire Ball", 7}, {"Ice Storm", 9}, {"Empty Topic", 11}};
Model FourTopics(uint8_t db) {
  return {
      {"ACID", {Ref(db, 5, FC::kCommon, 3), Ref(db, 7, FC::kVeryRare, 5)}},
      {"ARROW", {Ref(db, 5, FC::kRare, 3)}},
      {"BOLT", {Ref(db, 5, FC::kRare, 3)}},
      {"COLD", {Ref(db, 9, FC::kRare)}},
      {"FIRE", {Ref(db, 7, FC::kUncommon, 5), Ref(db, 9, FC::kCommon)}},
  };
}

struct DiskCase {
  const char* name;
  bool monsters;
  std::vector<Step> steps;
  Model expected;
};

std::vector<DiskCase> DiskCases() {
  const Model m = FourTopics(1);
  return {
      {"spell build: c, r, r then v gives 3, 3, 3",
       false,
       {{"Acid Arrow", {'v', kF10}}, {"Fire Ball", {kF9}}},
       AfterTopicAll(m, Key(1, 5), FC::kVeryRare)},
      {"monster build: u with the bar on the second keyword gives 0, 1, 2",
       true,
       {{"Acid Arrow", {kDown, 'u', kF10}}, {"Fire Ball", {kF9}}},
       AfterTopic(m, Key(1, 5), {FC::kCommon, FC::kUncommon, FC::kRare})},
      {"monster build: a rating key after another, a lower-case and an upper-case key",
       true,
       {{"Acid Arrow", {'V', kDown, kDown, 'c', kUp, 'R', kF10}}, {"Fire Ball", {kF9}}},
       AfterTopic(m, Key(1, 5), {FC::kVeryRare, FC::kRare, FC::kCommon})},
      {"F9 in the third topic keeps the first two topics' changes",
       false,
       {{"Acid Arrow", {'u', kF10}}, {"Fire Ball", {'r', kF10}}, {"Ice Storm", {'v', kF9}}},
       AfterTopicAll(AfterTopicAll(m, Key(1, 5), FC::kUncommon), Key(1, 7), FC::kRare)},
      {"a shared keyword keeps its other topics' references and ratings",
       true,
       {{"Acid Arrow", {kF10}}, {"Fire Ball", {kDown, 'c', kF10}}, {"Ice Storm", {kF9}}},
       AfterTopic(AfterTopic(m, Key(1, 5)), Key(1, 7), {FC::kVeryRare, FC::kCommon})},
      {"F10 alone moves each topic's references to the ends of their runs; the empty topic "
       "takes rating keys and changes nothing",
       false,
       {{"Acid Arrow", {kF10}},
        {"Fire Ball", {kF10}},
        {"Ice Storm", {kF10}},
        {"Empty Topic", {'v', 'u', kDown, kF10}}},
       AfterTopic(AfterTopic(AfterTopic(m, Key(1, 5)), Key(1, 7)), Key(1, 9))},
  };
}

Installation FourTopicInstallation(bool monsters) {
  Installation inst(monsters ? kMonstersIni : kSpellsIni);
  const std::string base = monsters ? "MM" : "MUSER";
  inst.Index(base, kTopics);
  inst.Put(base, FourTopics(1));
  return inst;
}

TEST(CleanInTerminal, EachTopicsRatingsReachTheDiskByteForByte) {
  for (const DiskCase& c : DiskCases()) {
    SCOPED_TRACE(c.name);
    const Installation inst = FourTopicInstallation(c.monsters);
    PtyProgram p;
    inst.Start(p, c.monsters ? "clean-monsters" : "clean-spells", {c.monsters ? "mm" : "muser"});
    ASSERT_TRUE(RunSteps(p, c.steps));
    const auto code = p.WaitExit();
    ASSERT_TRUE(code.has_value()) << p.Dump();
    EXPECT_EQ(*code, 0) << p.Dump();
    EXPECT_EQ(inst.Get(c.monsters ? "MM" : "MUSER"), Serialize(c.expected));
  }
}

TEST(CleanWithoutTerminal, KeysOnStandardInputGiveTheSameDiskResults) {
  for (const DiskCase& c : DiskCases()) {
    SCOPED_TRACE(c.name);
    const Installation inst = FourTopicInstallation(c.monsters);
    const RunResult r = inst.Run(c.monsters ? "clean-monsters" : "clean-spells",
                                 {c.monsters ? "MM" : "Muser"}, AllKeys(c.steps));
    EXPECT_EQ(r.exit_code, 0) << Describe(r);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(inst.Get(c.monsters ? "MM" : "MUSER"), Serialize(c.expected));
  }
}

// MUSER listed twice among the spells, as database 1 and as database 3.
const std::string kTwiceListedIni =
    "[SPELLS]\n1|Mage Spells|MAGE|MUSER|MUSER.IDX\n2|Other|OTHR|OTHER|OTHER.IDX\n"
    "3|Mage Spells Again|MAG2|MUSER|MUSER.IDX\n";
// Database 1's topic 5 must not be the one shown and rewritten.
const Model kTwiceListedPair = {
    {"ACID", {Ref(3, 5, FC::kCommon, 2)}},
    {"DECOY", {Ref(1, 5, FC::kRare, 1)}},
    {"FIRE", {Ref(3, 5, FC::kUncommon, 2)}},
};

TEST(CleanWithoutTerminal, TheLaterOfTwoMatchingEntriesGivesTheDatabaseNumber) {
  Installation inst(kTwiceListedIni);
  inst.Index("MUSER", {{"Acid Arrow", 5}});
  inst.Put("MUSER", kTwiceListedPair);
  const RunResult r = inst.Run("clean-spells", {"muser"}, StdinBytes({'r', kF10}));
  EXPECT_EQ(r.exit_code, 0) << Describe(r);
  EXPECT_EQ(inst.Get("MUSER"), Serialize(AfterTopicAll(kTwiceListedPair, Key(3, 5), FC::kRare)));
}

TEST(CleanInTerminal, TheLaterOfTwoMatchingEntriesGivesTheDatabaseNumber) {
  Installation inst(kTwiceListedIni);
  inst.Index("MUSER", {{"Acid Arrow", 5}});
  inst.Put("MUSER", kTwiceListedPair);
  PtyProgram p;
  inst.Start(p, "clean-spells", {"muser"});
  ASSERT_TRUE(WaitForList(p, "Acid Arrow")) << p.Dump();
  EXPECT_EQ(p.RowCp437(2).substr(0, 9), "\xBA acid c ");
  EXPECT_EQ(p.RowCp437(3).substr(0, 9), "\xBA fire u ");
  EXPECT_FALSE(p.ScreenContains("decoy")) << p.Dump();
  SendKeys(p, {'r', kF10});
  const auto code = p.WaitExit();
  ASSERT_TRUE(code.has_value()) << p.Dump();
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(inst.Get("MUSER"), Serialize(AfterTopicAll(kTwiceListedPair, Key(3, 5), FC::kRare)));
}

TEST(CleanWithoutTerminal, ATopicReferringTwiceToAKeywordKeepsEachReferencesRating) {
  Installation inst(kMonstersIni);
  inst.Index("MM", {{"Twice Fire", 3}});
  const Model m = {
      {"FIRE", {Ref(1, 3, FC::kCommon, 2), Ref(1, 4, FC::kRare), Ref(1, 3, FC::kCommon, 2)}},
      {"ICE", {Ref(1, 3, FC::kRare, 2)}},
  };
  inst.Put("MM", m);
  const RunResult r = inst.Run("clean-monsters", {"MM"}, StdinBytes({'u', kDown, 'r', kF10}));
  EXPECT_EQ(r.exit_code, 0) << Describe(r);
  // Each of the topic's two new references to FIRE carries its own item's
  // rating.
  EXPECT_EQ(inst.Get("MM"),
            Serialize(AfterTopic(m, Key(1, 3), {FC::kUncommon, FC::kRare, FC::kRare})));
}

TEST(CleanWithoutTerminal, AnEmptyIndexEndsAtOnceWithTheHelpTextDrawn) {
  Installation inst(kSpellsIni);
  inst.Index("MUSER", {});
  inst.Put("MUSER", FourTopics(1));
  const RunResult r = inst.Run("clean-spells", {"MUSER"}, "");
  EXPECT_EQ(r.exit_code, 0) << Describe(r);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(inst.Get("MUSER"), Serialize(FourTopics(1)));
}

TEST(CleanInTerminal, AnEmptyIndexShowsTheHelpTextAndGivesTheTerminalBack) {
  Installation inst(kSpellsIni);
  inst.Index("MUSER", {});
  PtyProgram p;
  inst.Start(p, "clean-spells", {"MUSER"});
  const auto code = p.WaitExit();
  ASSERT_TRUE(code.has_value()) << p.Dump();
  EXPECT_EQ(*code, 0);
  EXPECT_FALSE(p.AltScreen());
  EXPECT_TRUE(p.CursorVisible());
}

const std::string kUsageSpells =
    "Spell frequency browser/fixer.\n"
    "Database tools for the QUORBEL reference, free to use and share.\n"
    "\n"
    "Syntax is:  CLEAN <database name>\n"
    "\n"
    "Example:    CLEAN MUSER\n"
    "\n\n\n\n\n"
    "Recommendation:  Run this program on a RAMDISK if you can.\n";

TEST(CleanWithoutTerminal, UsageAndIndexFailuresEndWithTheirLinesAndCode10) {
  struct Case {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    std::string index;  // written as MUSER.IDX unless empty
    std::string out;
  };
  std::string usage_monsters = kUsageSpells;
  usage_monsters.replace(0, 5, "Monster");
  usage_monsters.replace(usage_monsters.find("CLEAN MUSER"), 11, "CLEAN MM");
  const std::string one_topic = IndexBytes({{"Acid Arrow", 5}});
  const Case cases[] = {
      {"no argument", "clean-spells", {}, one_topic, kUsageSpells},
      {"two arguments", "clean-spells", {"MUSER", "MM"}, one_topic, kUsageSpells},
      {"monster build's usage", "clean-monsters", {}, one_topic, usage_monsters},
      {"no index file",
       "clean-spells",
       {"nosuch"},
       one_topic,
       "Unable to open the index fileNOSUCH.IDX\n"},
      {"61 bytes",
       "clean-spells",
       {"muser"},
       one_topic.substr(0, 61),
       "This program does not recognize the format of the index file:\n  MUSER.IDX\n"},
      {"63 bytes",
       "clean-spells",
       {"muser"},
       one_topic + "x",
       "This program does not recognize the format of the index file:\n  MUSER.IDX\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installation inst(kSpellsIni);
    testing_support::WriteFile(inst / "MUSER.IDX", c.index);
    inst.Put("MUSER", FourTopics(1));
    const RunResult r = inst.Run(c.program, c.args, "");
    EXPECT_EQ(r.exit_code, 10) << Describe(r);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(inst.Get("MUSER"), Serialize(FourTopics(1)));
  }
}

TEST(CleanWithoutTerminal, TheConfigurationIsReadBeforeTheArguments) {
  // Without ZARN.INI beside the program the reader's box ends the run, with
  // or without an argument, before any database file is opened.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"MUSER"}}) {
    SCOPED_TRACE(args.size());
    Installation inst(kSpellsIni);
    std::filesystem::remove(inst / "ZARN.INI");
    inst.Index("MUSER", kTopics);
    inst.Put("MUSER", FourTopics(1));
    const RunResult r = inst.Run("clean-spells", args, " ");
    EXPECT_EQ(r.exit_code, 40) << Describe(r);
    EXPECT_EQ(r.out,
              "Could not locate 'ZARN.INI' file.\nMake sure the program has been\n"
              "installed correctly (see manual).\nPress any key to continue\n");
    EXPECT_EQ(inst.Get("MUSER"), Serialize(FourTopics(1)));
  }
}

TEST(CleanWithoutTerminal, AReadOnlyIndexCannotBeOpened) {
  Installation inst(kSpellsIni);
  inst.Index("MUSER", kTopics);
  std::filesystem::permissions(inst / "MUSER.IDX", std::filesystem::perms::owner_read);
  const RunResult r = inst.Run("clean-spells", {"MUSER"}, "");
  EXPECT_EQ(r.exit_code, 10) << Describe(r);
  EXPECT_EQ(r.out, "Unable to open the index fileMUSER.IDX\n");
}

TEST(CleanInTerminal, HelpTextListAndItemsAtTheirCells) {
  const Installation inst = FourTopicInstallation(false);
  PtyProgram p;
  inst.Start(p, "clean-spells", {"muser"});
  ASSERT_TRUE(WaitForList(p, "Acid Arrow")) << p.Dump();
  EXPECT_TRUE(p.AltScreen());
  const struct {
    int col, row;
    const char* text;
  } help[] = {
      {47, 2, "Checking Frequencies for File:"},
      {52, 3, "MUSER."},
      {47, 5, "Press:"},
      {47, 6, " c - common"},
      {47, 7, " u - uncommon"},
      {47, 8, " r - rare"},
      {47, 9, " v - very rare"},
      {47, 10, " to change frequency."},
      {47, 11, "Press <F10> to leave freq. as is."},
      {47, 12, "Press <F9> to end the program."},
  };
  for (const auto& h : help) {
    const std::string row = p.RowText(h.row);
    ASSERT_GE(row.size(), static_cast<size_t>(h.col - 1)) << p.Dump();
    // Columns 1-46 are the list's; the help text starts right after them.
    EXPECT_EQ(p.RowCp437(h.row).substr(h.col - 1, std::string(h.text).size()), h.text) << p.Dump();
    EXPECT_EQ(p.AttrAt(h.col + 1, h.row), 0x07) << p.AttrDump();
  }
  // The frame: columns 1 to 46, rows 1 to 25, light grey on black, the
  // title centred on the top line.
  EXPECT_EQ(p.Cp437At(1, 1), 201) << p.Dump();
  EXPECT_EQ(p.Cp437At(46, 1), 187);
  EXPECT_EQ(p.Cp437At(1, 25), 200);
  EXPECT_EQ(p.Cp437At(46, 25), 188);
  EXPECT_EQ(p.Cp437At(1, 12), 186);
  EXPECT_EQ(p.AttrAt(1, 1), 0x07) << p.AttrDump();
  EXPECT_EQ(p.Find(" Acid Arrow "), (ScreenPos{1 + 46 / 2 - 10 / 2 - 1, 1}));
  // Items from column 3, lower case with their rating letters; the bar
  // (black on light grey) on the first, 44 cells wide.
  EXPECT_EQ(p.RowCp437(2).substr(0, 10), "\xBA acid c  ");
  EXPECT_EQ(p.RowCp437(3).substr(0, 10), "\xBA arrow r ");
  EXPECT_EQ(p.RowCp437(4).substr(0, 10), "\xBA bolt r  ");
  EXPECT_EQ(p.AttrAt(2, 2), 0x70) << p.AttrDump();
  EXPECT_EQ(p.AttrAt(45, 2), 0x70) << p.AttrDump();
  EXPECT_EQ(p.AttrAt(2, 3), 0x07) << p.AttrDump();
  // Three items: no scroll mark.
  EXPECT_EQ(p.Cp437At(43, 25), 205) << p.Dump();
  EXPECT_FALSE(p.CursorVisible());

  p.SendChar('r');
  ASSERT_TRUE(p.WaitFor([&] { return p.RowText(2).find("acid r") != std::string::npos; }))
      << p.Dump();
  EXPECT_EQ(p.RowCp437(3).substr(0, 10), "\xBA arrow r ");
  p.SendKey(kF9);
  const auto code = p.WaitExit();
  ASSERT_TRUE(code.has_value()) << p.Dump();
  EXPECT_EQ(*code, 0);
  EXPECT_FALSE(p.AltScreen());
  EXPECT_EQ(inst.Get("MUSER"), Serialize(FourTopics(1)));
}

// Thirty keywords: more than the 23 rows.
Model LongTopic() {
  Model m;
  for (int i = 1; i <= 30; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "KW%02d", i);
    m.push_back({name, {Ref(1, 1, FC::kCommon, 4)}});
  }
  return m;
}

TEST(CleanInTerminal, ALongListScrollsWithItsMarksAndRatesThePickedKeyword) {
  Installation inst(kMonstersIni);
  inst.Index("MM", {{"Many Keywords", 1}});
  inst.Put("MM", LongTopic());
  PtyProgram p;
  inst.Start(p, "clean-monsters", {"MM"});
  ASSERT_TRUE(WaitForList(p, "Many Keywords")) << p.Dump();
  auto mark_is = [&](uint8_t mark) { return p.WaitFor([&] { return p.Cp437At(43, 25) == mark; }); };
  auto row_is = [&](int row, const std::string& text) {
    return p.WaitFor([&] { return p.RowText(row).find(text) != std::string::npos; });
  };
  auto bar_on = [&](int row) { return p.WaitFor([&] { return p.AttrAt(10, row) == 0x70; }); };
  ASSERT_TRUE(mark_is(kScrollDown)) << p.Dump();
  EXPECT_EQ(p.AttrAt(43, 25), 0x70) << p.AttrDump();
  ASSERT_TRUE(row_is(24, "kw23 c")) << p.Dump();

  // PgDn from the top shows items 8 to 30; the bar stays on the first row.
  SendKeys(p, {kPgDn});
  ASSERT_TRUE(mark_is(kScrollUp)) << p.Dump();
  ASSERT_TRUE(row_is(2, "kw08 c")) << p.Dump();
  ASSERT_TRUE(bar_on(2)) << p.AttrDump();
  SendKeys(p, {'u'});
  ASSERT_TRUE(row_is(2, "kw08 u")) << p.Dump();
  // PgUp back to the top; End puts the bar on the last item.
  SendKeys(p, {kPgUp});
  ASSERT_TRUE(mark_is(kScrollDown)) << p.Dump();
  SendKeys(p, {kEnd});
  ASSERT_TRUE(mark_is(kScrollUp)) << p.Dump();
  ASSERT_TRUE(bar_on(24)) << p.AttrDump();
  SendKeys(p, {'v'});
  ASSERT_TRUE(row_is(24, "kw30 v")) << p.Dump();
  // Home; then down past the last row scrolls by one.
  SendKeys(p, {kHome});
  ASSERT_TRUE(mark_is(kScrollDown)) << p.Dump();
  ASSERT_TRUE(bar_on(2)) << p.AttrDump();
  std::vector<KeyTok> downs(23, kDown);
  SendKeys(p, downs);
  ASSERT_TRUE(mark_is(kScrollBoth)) << p.Dump();
  ASSERT_TRUE(row_is(24, "kw24 c")) << p.Dump();
  ASSERT_TRUE(bar_on(24)) << p.AttrDump();
  // A digit is a hot key: the list returns at once and is shown again as it
  // was scrolled, the bar inside the window (on the last row: the last exit
  // key had left it on item 30), with no rating changed.
  SendKeys(p, {'7'});
  ASSERT_TRUE(p.WaitQuiet());
  ASSERT_TRUE(row_is(2, "kw02 c")) << p.Dump();
  ASSERT_TRUE(row_is(24, "kw24 c")) << p.Dump();
  ASSERT_TRUE(bar_on(24)) << p.AttrDump();
  SendKeys(p, {'r', kF10});
  const auto code = p.WaitExit();
  ASSERT_TRUE(code.has_value()) << p.Dump();
  EXPECT_EQ(*code, 0);
  std::vector<FC> ratings(30, FC::kCommon);
  ratings[23] = FC::kRare;
  ratings[7] = FC::kUncommon;
  ratings[29] = FC::kVeryRare;
  EXPECT_EQ(inst.Get("MM"), Serialize(AfterTopic(LongTopic(), Key(1, 1), ratings)));
}

TEST(CleanInTerminal, KeywordsOf49And50CharactersSurviveDisplayAndWriteBack) {
  const std::string k49 = std::string(48, 'L') + "9";
  const std::string k50 = std::string(49, 'M') + "0";
  const Model m = {
      {k49, {Ref(1, 2, FC::kRare, 1)}},
      {k50, {Ref(1, 2, FC::kCommon, 1)}},
      {"SHORT", {Ref(1, 2, FC::kCommon, 1)}},
  };
  Installation inst(kSpellsIni);
  inst.Index("MUSER", {{"Long Words", 2}});
  inst.Put("MUSER", m);
  PtyProgram p;
  inst.Start(p, "clean-spells", {"MUSER"});
  ASSERT_TRUE(WaitForList(p, "Long Words")) << p.Dump();
  // The row shows as much of the keyword as the window holds.
  ASSERT_TRUE(p.WaitFor([&] {
    return p.RowText(2).find(std::string(43, 'l')) != std::string::npos;
  })) << p.Dump();
  SendKeys(p, {'u', kF10});
  const auto code = p.WaitExit();
  ASSERT_TRUE(code.has_value()) << p.Dump();
  EXPECT_EQ(*code, 0);
  const Pair after = inst.Get("MUSER");
  EXPECT_EQ(after, Serialize(AfterTopicAll(m, Key(1, 2), FC::kUncommon)));
  EXPECT_EQ(Parse(after).size(), 3u) << "no keyword was cut into a new one";
}

TEST(CleanInTerminal, ATopicNameOf45To50CharactersIsCutInTheTitle) {
  for (size_t length : {45u, 50u}) {
    SCOPED_TRACE(length);
    std::string name;
    for (size_t i = 0; i < length; ++i) name.push_back(static_cast<char>('A' + i % 26));
    const Model m = {{"ACID", {Ref(1, 1, FC::kRare)}}, {"FIRE", {Ref(1, 1, FC::kRare)}}};
    Installation inst(kMonstersIni);
    inst.Index("MM", {{name, 1}});
    inst.Put("MM", m);
    PtyProgram p;
    inst.Start(p, "clean-monsters", {"MM"});
    // The title keeps its first 44 characters.
    ASSERT_TRUE(WaitForList(p, name.substr(0, 44))) << p.Dump();
    EXPECT_FALSE(p.ScreenContains(name.substr(0, 45))) << p.Dump();
    // The title with its spaces fills the top line from corner to corner.
    EXPECT_EQ(p.Find(name.substr(0, 44)), (ScreenPos{2, 1}));
    EXPECT_EQ(p.Cp437At(1, 1), ' ') << p.Dump();
    EXPECT_EQ(p.Cp437At(46, 1), ' ') << p.Dump();
    EXPECT_EQ(p.Cp437At(1, 2), 186) << p.Dump();
    SendKeys(p, {kDown, 'v', kF10});
    const auto code = p.WaitExit();
    ASSERT_TRUE(code.has_value()) << p.Dump();
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(inst.Get("MM"), Serialize(AfterTopic(m, Key(1, 1), {FC::kRare, FC::kVeryRare})));
  }
}

TEST(CleanInTerminal, ATopicWithMoreThan255KeywordsIsLeftAsItIs) {
  // 200 keywords; the first topic refers to the first 56 twice: 256
  // references.
  Model m;
  for (int i = 1; i <= 200; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "K%03d", i);
    Entry e{name, {Ref(1, 1, FC::kRare)}};
    if (i <= 56) e.refs.push_back(Ref(1, 1, FC::kUncommon));
    if (i == 200) e.refs.push_back(Ref(1, 2, FC::kUncommon, 6));
    m.push_back(e);
  }
  Installation inst(kSpellsIni);
  inst.Index("MUSER", {{"Crowded", 1}, {"Sparse", 2}});
  inst.Put("MUSER", m);
  PtyProgram p;
  inst.Start(p, "clean-spells", {"MUSER"});
  ASSERT_TRUE(WaitForBox(p, "has more than 255 keywords; it is left as it is.")) << p.Dump();
  EXPECT_TRUE(p.ScreenContains("Crowded")) << p.Dump();
  SendKeys(p, {' '});
  ASSERT_TRUE(p.WaitForText("Sparse")) << p.Dump();
  ASSERT_TRUE(p.WaitFor([&] { return p.RowText(2).find("k200 u") != std::string::npos; }))
      << p.Dump();
  SendKeys(p, {'c', kF10});
  const auto code = p.WaitExit();
  ASSERT_TRUE(code.has_value()) << p.Dump();
  // The crowded topic was not saved: the run says so by its code.
  EXPECT_EQ(*code, 43);
  EXPECT_EQ(inst.Get("MUSER"), Serialize(AfterTopicAll(m, Key(1, 2), FC::kCommon)));
}

TEST(CleanInTerminal, ADatabaseNotListedInItsClassIsRefusedBeforeAnyKeywordFile) {
  struct Case {
    const char* program;
    const char* header;
  };
  for (const Case& c : {Case{"clean-spells", "[SPELLS]"}, Case{"clean-monsters", "[MONSTERS]"}}) {
    SCOPED_TRACE(c.program);
    // MUSER is listed, but as a monster database for the spell build and as
    // a spell database for the monster build.
    Installation inst(std::string(c.header) == "[SPELLS]"
                          ? "[MONSTERS]\n1|Mage Spells|MUSER|MUSER.IDX\n"
                          : "[SPELLS]\n1|Mage Spells|MAGE|MUSER|MUSER.IDX\n");
    inst.Index("MUSER", kTopics);
    inst.Put("MUSER", FourTopics(1));
    PtyProgram p;
    inst.Start(p, c.program, {"MUSER"});
    const std::string line3 = std::string("is not listed under ") + c.header + " in ZARN.INI.";
    ASSERT_TRUE(WaitForBox(p, line3)) << p.Dump();
    EXPECT_TRUE(p.ScreenContains("The database :"));
    EXPECT_TRUE(p.ScreenContains("MUSER."));
    SendKeys(p, {' '});
    const auto code = p.WaitExit();
    ASSERT_TRUE(code.has_value()) << p.Dump();
    EXPECT_EQ(*code, 42);
    EXPECT_EQ(inst.Get("MUSER"), Serialize(FourTopics(1)));
  }
}

// Answers the boxes that come until the list titled `title` is up, and
// returns how many were answered (-1 when the list did not come). A key
// sent while the program is still busy answers the next box, or reaches an
// empty list, where a space does nothing.
int AnswerBoxesUntil(PtyProgram& p, const std::string& title, const std::string& box_line) {
  int answered = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    p.WaitQuiet(std::chrono::milliseconds(50), std::chrono::seconds(2));
    if (p.ScreenContains(title) && !p.ScreenContains(box_line)) return answered;
    if (p.Exited()) return -1;
    if (p.ScreenContains(box_line)) {
      SendKeys(p, {' '});
      ++answered;
    }
  }
  return -1;
}

// The store's boxes on a real screen; after each the user goes on with F10
// or stops with F9.
TEST(CleanInTerminal, AMissingPairShowsTheStoresBoxAtEachStepAndTheUserGoesOn) {
  Installation inst(kSpellsIni);
  inst.Index("MUSER", kTopics);
  PtyProgram p;
  inst.Start(p, "clean-spells", {"MUSER"});
  ASSERT_TRUE(WaitForBox(p, "cannot be located.")) << p.Dump();
  EXPECT_TRUE(p.ScreenContains("The Key file :")) << p.Dump();
  EXPECT_TRUE(p.ScreenContains("MUSER.KDX")) << p.Dump();
  EXPECT_TRUE(p.ScreenContains("Press any key to continue")) << p.Dump();
  EXPECT_EQ(p.Find("The Key file :")->row, 8);
  EXPECT_GE(AnswerBoxesUntil(p, "Acid Arrow", "cannot be located."), 1) << p.Dump();
  ASSERT_TRUE(WaitForList(p, "Acid Arrow")) << p.Dump();
  // The empty list, its bar on the first row.
  EXPECT_EQ(p.RowText(2),
            "║                                            ║Checking Frequencies for File:")
      << p.Dump();
  EXPECT_EQ(p.AttrAt(2, 2), 0x70) << p.AttrDump();
  // F10 goes on to the next topic through the write-back's boxes.
  SendKeys(p, {'v', kF10});
  EXPECT_GE(AnswerBoxesUntil(p, "Fire Ball", "cannot be located."), 1) << p.Dump();
  SendKeys(p, {kF9});
  const auto code = p.WaitExit();
  ASSERT_TRUE(code.has_value()) << p.Dump();
  EXPECT_EQ(*code, 43);
  EXPECT_EQ(inst.Files(), (std::vector<std::string>{"MUSER.IDX", "ZARN.INI"}));
}

// A file another program makes in the folder while a topic's list waits for
// keys is seen by that topic's write-back: a second name of the pair's index
// in another letter case makes the name one DOS name of two files, which the
// write-back refuses, replacing nothing.
TEST(CleanInTerminal, ATwinMadeWhileAListWaitsIsSeenByItsWriteBack) {
  const Installation inst = FourTopicInstallation(false);
  const Pair before = inst.Get("MUSER");
  PtyProgram p;
  inst.Start(p, "clean-spells", {"MUSER"});
  ASSERT_TRUE(WaitForList(p, "Acid Arrow")) << p.Dump();
  std::filesystem::copy_file(inst / "MUSER.KDX", inst / "muser.kdx");
  SendKeys(p, {'v', kF10});
  ASSERT_TRUE(WaitForBox(p, "cannot be located.")) << p.Dump();
  EXPECT_TRUE(p.ScreenContains("MUSER.KDX")) << p.Dump();
  EXPECT_GE(AnswerBoxesUntil(p, "Fire Ball", "cannot be located."), 1) << p.Dump();
  SendKeys(p, {kF9});
  const auto code = p.WaitExit();
  ASSERT_TRUE(code.has_value()) << p.Dump();
  EXPECT_EQ(*code, 43);
  EXPECT_EQ(inst.Get("MUSER"), before);
  EXPECT_TRUE(std::filesystem::exists(inst / "muser.kdx"));
}

TEST(CleanInTerminal, APairTooLargeForTheHeapShowsTheAllocationBox) {
  // A .KDT of 16,320 references (65,280 bytes): with the 256 spare bytes it
  // needs a block above 65,535 bytes.
  Model m;
  for (int k = 1; k <= 64; ++k) {
    char name[8];
    std::snprintf(name, sizeof name, "W%02d", k);
    Entry e{name, {}};
    for (int t = 0; t < 255; ++t) e.refs.push_back(Ref(1, static_cast<uint16_t>(t), FC::kRare));
    m.push_back(e);
  }
  Installation inst(kSpellsIni);
  inst.Index("MUSER", {{"Acid Arrow", 5}});
  inst.Put("MUSER", m);
  const Pair before = inst.Get("MUSER");
  ASSERT_EQ(before.kdt.size(), 65280u);
  PtyProgram p;
  inst.Start(p, "clean-spells", {"MUSER"});
  ASSERT_TRUE(WaitForBox(p, "Unable to Load KeyWord data.")) << p.Dump();
  EXPECT_TRUE(p.ScreenContains("Insufficient heap space is available")) << p.Dump();
  EXPECT_TRUE(p.ScreenContains("or heap is too fragmented.")) << p.Dump();
  EXPECT_GE(AnswerBoxesUntil(p, "Acid Arrow", "Unable to Load KeyWord data."), 1) << p.Dump();
  SendKeys(p, {kF9});
  const auto code = p.WaitExit();
  ASSERT_TRUE(code.has_value()) << p.Dump();
  // The pair could not be used: the run did not do its job.
  EXPECT_EQ(*code, 43);
  EXPECT_EQ(inst.Get("MUSER"), before);
}

}  // namespace
}  // namespace clean_testing
