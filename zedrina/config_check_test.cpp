#include "zedrina/config_check.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "config/config_file.h"

namespace zedrina {
namespace {

const std::set<std::string> kFolder = {"MUSER.IDX", "CLERIC.IDX", "MM.IDX", "TOPICS.IDX"};

bool InFolder(std::string_view name) { return kFolder.contains(std::string(name)); }

std::string Listed(const std::vector<ConfigProblem>& problems) {
  std::string out;
  for (const ConfigProblem& p : problems) out += Describe(p) + "\n";
  return out;
}

const std::string kGood =
    "; my databases\n"
    "[SPELLS]\n"
    "1|Mage Spells|MAGE|MUSER|MUSER.IDX\n"
    "2|Cleric Spells|CLRC|CLERIC|CLERIC.IDX\n"
    "\n"
    "[MONSTERS]\n"
    "1|Common Monsters|MM|MM.IDX\n"
    "\n"
    "[TOPICS]\n"
    "General Topics|topics|TOPICS.IDX\n";

TEST(CheckConfigText, AcceptsAGoodFile) { EXPECT_EQ(Listed(CheckConfigText(kGood, InFolder)), ""); }

// Each problem with the line it is on and the words a user acts on.
TEST(CheckConfigText, NamesEachProblemWithItsLine) {
  const struct {
    const char* name;
    std::string text;
    std::string expected;  // a line of the listing
  } kCases[] = {
      {"a field running into the line's end",
       "[SPELLS]\n1|Mage Spells|MAGE|MUSER|MUSER.IDX\n2|Cleric|\n",
       "line 3: the programs would show \"File 'ZARN.INI'is corrupted. Reinstall this program "
       "then try again.\""},
      {"a number over 31", "[MONSTERS]\n40|Big|MM|MM.IDX\n", "is over 31"},
      {"no database at all", "; nothing\n[SPELLS]\n\n",
       "no line ends in \"IDX\": the menu would stop with \"Zarn.Ini contains no databases - "
       "Program Halted\""},
      {"too many of a class",
       [] {
         std::string t = "[MITEMS]\n";
         for (int i = 0; i < 32; ++i) t += std::to_string(i % 31) + "|I|MM|MM.IDX\n";
         return t;
       }(),
       "line 33: the programs would show \"There Are Too Many [MITEMS] Data Files. The program "
       "capacity is31.\""},
      {"an unknown printer port", kGood + "\n[PRINTERPORT]\nLPT7\n",
       "line 13: the programs would show \"Printer definition in ZARN.INI unrecognized. Using "
       "default.\""},
      {"an index file that is missing", kGood + "\n[SPECIALS]\nTraps|traps|TRAPS.IDX\n",
       "line 13: the index file TRAPS.IDX of \"Traps\" is not in this folder"},
      {"two databases with one number",
       "[SPELLS]\n1|Mage Spells|MAGE|MUSER|MUSER.IDX\n1|Cleric|CLRC|CLERIC|CLERIC.IDX\n",
       "line 3: database number 1 of [SPELLS] is given on line 2 too"},
      {"a line the menu skips", "[MONSTERS]\n1|Odd|MM|MY DB.IDX\n2|Common|MM|MM.IDX\n",
       "line 2: the menu skips this line: its index file's name is no plain DOS name"},
      {"lower-case idx", "[TOPICS]\nGeneral|topics|topics.idx\nOther|MM|MM.IDX\n",
       "line 2: ends in \"idx\": the menu lists only lines ending in \"IDX\" in capitals"},
      {"a database line outside the classes", kGood + "\n[EXTERNALS]\nViewer|VIEW.IDX\n",
       "line 13: the menu lists this line as a database, but it stands in no class section"},
      {"menu name and stem disagree", "[MONSTERS]\n1|Common|BEASTS|MM.IDX\n",
       "line 2: the menu names this database MM (after its index file), the other programs "
       "BEASTS (its stem)"},
      {"an empty external name", kGood + "\n[EXTERNALS]\n|value\n",
       "line 13: the programs would show \"File 'ZARN.INI'is corrupted."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string listing = Listed(CheckConfigText(c.text, InFolder));
    EXPECT_NE(listing.find(c.expected), std::string::npos) << listing;
  }
}

// The reader stops at the first line it refuses; the check names that line
// alone, reads on as if it were mended, and still finds what the lines after
// it have wrong. No database line is said to stand outside the classes.
TEST(CheckConfigText, ARefusedLineIsNamedAloneAndTheRestStillChecked) {
  const std::string head = "[SPELLS]\n1|Mage Spells|MAGE|MUSER|MUSER.IDX\n";
  const std::string tail =
      "2|Cleric Spells|CLRC|CLERIC|CLERIC.IDX\n\n[MONSTERS]\n1|Common Monsters|MM|MM.IDX\n";
  const std::string kCorrupted =
      "the programs would show \"File 'ZARN.INI'is corrupted. Reinstall this program then try "
      "again.\"";
  const struct {
    const char* name;
    std::string text;
    std::string expected;  // the whole listing
  } kCases[] = {
      {"a number over 31", head + "99|Bad|XX|NOPE|NOPE.IDX\n" + tail,
       "line 3: " + kCorrupted + ": the database number 99 is over 31\n"},
      {"a code of five letters", head + "5|Dup|DUPLX|MUSER|MUSER.IDX\n" + tail,
       "line 3: " + kCorrupted + ": the code \"DUPLX\" is not four characters\n"},
      {"two refused lines and a repeated number after them",
       head + "5|Dup|DUPLX|MUSER|MUSER.IDX\n40|Far|FARX|FAR|FAR.IDX\n" + tail +
           "1|Twice|MM|MM.IDX\n",
       "line 3: " + kCorrupted + ": the code \"DUPLX\" is not four characters\n" +
           "line 4: with line 3 mended, " + kCorrupted +
           ": the database number 40 is over 31\n"
           "line 9: database number 1 of [MONSTERS] is given on line 8 too\n"},
      {"the only database refused", "[MONSTERS]\n40|Big|MM|MM.IDX\n",
       "line 2: " + kCorrupted + ": the database number 40 is over 31\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Listed(CheckConfigText(c.text, InFolder)), c.expected);
  }
}

// A file of many refused lines is read only so often: the later ones are
// left to the last reading's refusal, and no line is said to stand outside
// the classes.
TEST(CheckConfigText, ManyRefusedLinesAreReadOnlySoOften) {
  std::string text = "[MONSTERS]\n1|Common Monsters|MM|MM.IDX\n\n[EXTERNALS]\n";
  for (int i = 0; i < 5000; ++i) text += "|no name " + std::to_string(i) + "|X.IDX\n";
  std::vector<ConfigProblem> problems = CheckConfigText(text, InFolder);
  std::erase_if(problems, [](const ConfigProblem& p) {
    return p.text.find("the programs would show") == std::string::npos;
  });
  ASSERT_EQ(problems.size(), 21u) << Listed(problems);
  EXPECT_EQ(Describe(problems.back()),
            "line 25: with line 24 mended, the programs would show \"File 'ZARN.INI'is "
            "corrupted. Reinstall this program then try again.\"");
}

// The template offered when there is no ZARN.INI: every section, read by the
// programs without a warning, and lacking only a database.
TEST(ConfigTemplate, HoldsEverySectionAndWantsOnlyADatabase) {
  const std::string text(ConfigTemplate());
  for (const char* header : {"[SPELLS]", "[TOPICS]", "[SPECIALS]", "[MONSTERS]", "[MITEMS]",
                             "[EXTERNALS]", "[BACKKEY]", "[PRINTER]", "[PRINTERPORT]"}) {
    EXPECT_NE(text.find(std::string("\n") + header + "\n"), std::string::npos) << header;
  }
  const std::vector<ConfigProblem> problems = CheckConfigText(text, InFolder);
  ASSERT_EQ(problems.size(), 2u) << Listed(problems);
  EXPECT_EQ(problems[0].line, 0u);
  EXPECT_EQ(problems[1].line, 0u);
  // With a database line after its header it is good.
  std::string filled = text;
  filled.insert(filled.find("[TOPICS]\n") + 9, "General Topics|TOPICS|TOPICS.IDX\n");
  EXPECT_EQ(Listed(CheckConfigText(filled, InFolder)), "");
}

}  // namespace
}  // namespace zedrina
