/*
 * Feeds ParseConfiguration small ZARN.INI texts held in memory and checks what comes back. Dump
 * flattens a ParseResult into one string, so the table-driven test can compare messages, entries,
 * settings and externals in a single step. The other tests check what Dump leaves out: the counts
 * and lookups of DataFileTable, and the line numbers reported for messages and entries. The tests
 * share only constant strings and the helper Lines, so their order does not matter.
 */
#include "config/config_file.h"

#include <gtest/gtest.h>

#include <string>

namespace config {
namespace {

// The parse result as text: the message boxes in order, then the table
// (header, number, title, code, base name, index file), the settings and the
// externals.
std::string Dump(const ParseResult& result) {
  std::string out;
  for (const BoxLines& b : result.boxes) {
    out += "box " + b.line1 + " / " + b.line2 + " / " + b.line3 + " / " + b.prompt + "\n";
  }
  // A refused text dumps as its boxes alone, even when valid entries came before the line that
  // refused it, as in "sections not separated".
  if (!result.data) return out;
  const ConfigData& d = *result.data;
  // Walks by class number, so a [SPELLS] entry is printed before a [MITEMS] one that the file gave
  // earlier.
  for (int c = 1; c <= kClassCount; ++c) {
    for (const DataFileEntry& e : d.table.Class(c)) {
      out += std::string(kClassHeaders[c - 1]) + " " + std::to_string(e.DbNumber) + " '" +
             e.Title.str() + "' '" + e.ShortCode.str() + "' '" + e.BaseName.str() + "' '" +
             e.IndexFile.str() + "'\n";
    }
  }
  const Settings& s = d.settings;
  // Default settings print nothing, so a case that expects no settings line checks that a rejected
  // value left the defaults standing: after a back key of 65, BackKey must still be 196.
  if (!(s == Settings{})) {
    out += "settings " + std::to_string(s.BackKey) + " '" + s.PrinterName.str() + "' " +
           std::to_string(s.PrinterPort) + " '" + s.PrinterPortName.str() + "'\n";
  }
  for (const ExternalEntry& x : d.externals) {
    out += "external '" + x.Name.str() + "' '" + x.Value.str() + "'\n";
  }
  return out;
}

// Equals Dump's output including the final line end, so expectations can be joined with + in the
// order of the messages: kPrinterBox + kCorrupted is a warning followed by a refusal.
const std::string kCorrupted =
    "box File 'ZARN.INI'is corrupted. / Reinstall this program then try again.  /  / Press any "
    "key to continue\n";
const std::string kPrinterBox =
    "box Printer definition in ZARN.INI unrecognized. / Using default. /  / Press any key to "
    "continue\n";

// One valid entry, for cases about the other sections.
const std::string kItem = "[MITEMS]\n1|Magic Items|items|ITEMS.IDX\n\n";
const std::string kItemDump = "[MITEMS] 1 'Magic Items' '' 'ITEMS.' 'ITEMS.IDX'\n";

// Numbers lines from 1 to n: Lines("X", 2, "|v") gives "X1|v" and "X2|v", each with a line end.
// With an empty prefix the counter becomes the database number, so a 32nd line carries 32, which
// is over kMaxDbNumber as well; the capacity cases still expect the capacity message.
std::string Lines(const std::string& prefix, int n, const std::string& suffix) {
  std::string out;
  for (int i = 1; i <= n; ++i) out += prefix + std::to_string(i) + suffix + "\n";
  return out;
}

// One text and the dump it must give. user comes last with a default, so only the cases that need
// the merger name it.
struct Case {
  const char* name;
  std::string text;
  std::string expected;
  ConfigUser user = ConfigUser::kFrequencyBrowser;
};

// Compares the complete dump, so an extra message, entry or setting fails a case as surely as a
// wrong one. Cases about settings include kItem because a text without any entry is refused and
// would show no settings.
TEST(ParseConfiguration, FileTextGivesTheTableOrTheMessage) {
  // Field widths show in the expected strings. The stem "abcdefghijklmn" keeps 11 letters so that
  // its dot still fits ShortString<12>, and "INDEXFILE.IDX.OLD" stops after 12 characters as
  // "INDEXFILE.ID". The class picks the layout, not the line: under [MONSTERS] a line with a code
  // is split as number, title, stem and rest, so "CLRC" becomes the stem and the index file is the
  // first 12 characters of "cleric|CLERIC.IDX". A header standing where a value is expected is
  // consumed as that value.
  const Case cases[] = {
      {"only one magic item", "[MITEMS]\n1|Magic Items|items|ITEMS.IDX\n", kItemDump},
      {"empty file", "", kCorrupted},
      {"headers with empty sections", "[SPELLS]\n\n[MONSTERS]\n\n[MITEMS]\n", kCorrupted},
      {"31 lines are accepted", "[TOPICS]\n" + Lines("T", 31, "|t|T.IDX"),
       Lines("[TOPICS] 0 'T", 31, "' '' 'T.' 'T.IDX'")},
      {"32 lines name the class",
       "[SPELLS]\n1|a|b|c|d\n\n[MONSTERS]\n" + Lines("", 32, "|M|m|M.IDX"),
       "box There Are Too Many [MONSTERS] Data Files. / The program capacity is31. /  / Press any "
       "key to continue\n"},
      {"capacity counts a section given twice",
       "[MITEMS]\n" + Lines("", 16, "|I|i|I.IDX") + "\n[MITEMS]\n" + Lines("", 16, "|I|i|I.IDX"),
       "box There Are Too Many [MITEMS] Data Files. / The program capacity is31. /  / Press any "
       "key to continue\n"},
      {"sections not separated",
       "[SPELLS]\n1|Mage|MAGE|muser|MUSER.IDX\n[MONSTERS]\n1|M|mm|MM.IDX\n", kCorrupted},
      {"headers with a leading space or in lower case are not headers",
       kItem + " [SPELLS]\n1|Mage|MAGE|muser|MUSER.IDX\n[spells]\n1|Mage|MAGE|muser|MUSER.IDX\n",
       kItemDump},
      {"a space-led line ends a section",
       "[MITEMS]\n1|Magic Items|items|ITEMS.IDX\n 2|More|more|MORE.IDX\n", kItemDump},
      {"layout 3", "[TOPICS]\nGeneral Topics|topics|TOPICS.IDX\n",
       "[TOPICS] 0 'General Topics' '' 'TOPICS.' 'TOPICS.IDX'\n"},
      {"layout 1", "[SPELLS]\n3|Cleric Spells|CLRC|cleric|CLERIC.IDX\n",
       "[SPELLS] 3 'Cleric Spells' 'CLRC' 'CLERIC.' 'CLERIC.IDX'\n"},
      {"a layout 1 line under a layout 2 header",
       "[MONSTERS]\n3|Cleric Spells|CLRC|cleric|CLERIC.IDX\n",
       "[MONSTERS] 3 'Cleric Spells' '' 'CLRC.' 'cleric|CLERI'\n"},
      {"the four characters are taken whatever they are", "[SPELLS]\n1|T|A|B||stem|S.IDX\n",
       "[SPELLS] 1 'T' 'A|B|' 'STEM.' 'S.IDX'\n"},
      {"a line ending after the title's bar", "[SPELLS]\n3|Cleric Spells|\n", kCorrupted},
      {"a line ending inside the four characters", "[SPELLS]\n3|Cleric Spells|CL\n", kCorrupted},
      {"a line ending at the separator", "[SPELLS]\n3|Cleric Spells|CLRC|\n", kCorrupted},
      {"a line without the index file", "[MITEMS]\n1|Items|items|\n", kCorrupted},
      {"a line with no bar", "[MITEMS]\nItems\n", kCorrupted},
      {"an empty title", "[MITEMS]\n1||items|ITEMS.IDX\n", kCorrupted},
      {"an empty stem", "[MITEMS]\n1|Items||ITEMS.IDX\n", kCorrupted},
      {"an empty title in layout 3", "[TOPICS]\n|t|T.IDX\n", kCorrupted},
      {"long fields are cut and the line read on",
       "[SPELLS]\n1|" + std::string(60, 't') + "|ABCD|abcdefghijklmn|INDEXFILE.IDX.OLD\n",
       "[SPELLS] 1 '" + std::string(50, 't') + "' 'ABCD' 'ABCDEFGHIJK.' 'INDEXFILE.ID'\n"},
      {"only a..z are upper-cased", "[MITEMS]\n1|T|\x82t\xe9-9|I.IDX\n",
       "[MITEMS] 1 'T' '' '\x82T\xe9-9.' 'I.IDX'\n"},
      {"number fields",
       "[MITEMS]\n7x|A|a|A.IDX\nx7|B|b|B.IDX\n5 |C|c|C.IDX\n|D|d|D.IDX\n31|E|e|E.IDX\n",
       "[MITEMS] 7 'A' '' 'A.' 'A.IDX'\n[MITEMS] 0 'B' '' 'B.' 'B.IDX'\n"
       "[MITEMS] 5 'C' '' 'C.' 'C.IDX'\n[MITEMS] 0 'D' '' 'D.' 'D.IDX'\n"
       "[MITEMS] 31 'E' '' 'E.' 'E.IDX'\n"},
      {"a number above 31", "[MITEMS]\n32|A|a|A.IDX\n", kCorrupted},
      {"a number that would wrap to a small one", "[MITEMS]\n257|A|a|A.IDX\n", kCorrupted},
      {"a section given twice is read in order",
       "[MITEMS]\n1|A|a|A.IDX\n\n[SPELLS]\n2|S|SSSS|s|S.IDX\n\n[MITEMS]\n2|B|b|B.IDX\n",
       "[SPELLS] 2 'S' 'SSSS' 'S.' 'S.IDX'\n[MITEMS] 1 'A' '' 'A.' 'A.IDX'\n"
       "[MITEMS] 2 'B' '' 'B.' 'B.IDX'\n"},
      {"a counted section whose header is taken as a value",
       kItem + "[BACKKEY]\n[SPELLS]\n1|S|SSSS|s|S.IDX\n", kCorrupted},
      {"a section read that was not counted",
       kItem + "[PRINTER]\n[SPELLS]\n[MONSTERS]\n1|M|m|M.IDX\n", kCorrupted},
      {"back key values", kItem + "[BACKKEY]\n200\n", kItemDump + "settings 200 '' 1 ''\n"},
      {"back key of a letter", kItem + "[BACKKEY]\n65\n", kItemDump},
      {"back key of 255", kItem + "[BACKKEY]\n255\n", kItemDump},
      {"back key not a number", kItem + "[BACKKEY]\nF10\n", kItemDump},
      {"back key with a sign or a blank", kItem + "[BACKKEY]\n-5\n[BACKKEY]\n 200\n", kItemDump},
      {"back key 0", kItem + "[BACKKEY]\n0\n", kItemDump + "settings 0 '' 1 ''\n"},
      {"printer trimmed and cut", kItem + "[PRINTER]\n   LINEPRINTER-2000  \n",
       kItemDump + "settings 196 'LINEPRINTER-' 1 ''\n"},
      {"printer port lpt2 with spaces", kItem + "[PRINTERPORT]\n  lpt2 \n",
       kItemDump + "settings 196 '' 2 'LPT2'\n"},
      {"printer port FILE", kItem + "[PRINTERPORT]\nFile\n",
       kItemDump + "settings 196 '' 70 'FILE'\n"},
      {"printer port LPT1", kItem + "[PRINTERPORT]\nLPT1\n",
       kItemDump + "settings 196 '' 1 'LPT1'\n"},
      {"an unknown printer port warns and reading goes on",
       "[PRINTERPORT]\nCOM1\n" + kItem + "[PRINTERPORT]\nLPT3\n",
       kPrinterBox + kItemDump + "settings 196 '' 3 'LPT3'\n"},
      {"a value header at the end of the file", kItem + "[PRINTERPORT]",
       kPrinterBox + kItemDump + "settings 196 '' 1 'LPT1'\n"},
      {"a warning before a refusal", "[PRINTERPORT]\nCOM1\n[MITEMS]\n1|Items|\n",
       kPrinterBox + kCorrupted},
      {"the browser drops the externals unread", kItem + "[EXTERNALS]\nno bar here\n|empty name\n",
       kItemDump},
      {"the merger reads the externals",
       kItem + "[EXTERNALS]\nViewer|C:\\TOOLS\\VIEW.EXE\nEmpty|\n[SPELLS]|x\n",
       kItemDump + "external 'Viewer' 'C:\\TOOLS\\VIEW.EXE'\nexternal 'Empty' ''\n"
                   "external '[SPELLS]' 'x'\n",
       ConfigUser::kMerger},
      {"an external line that is a header stays an external line",
       kItem + "[EXTERNALS]\nA|a\n[SPELLS]\n1|Mage|MAGE|muser|MUSER.IDX\n", kCorrupted,
       ConfigUser::kMerger},
      {"the browser drops such a line as well",
       kItem + "[EXTERNALS]\nA|a\n[SPELLS]\n1|Mage|MAGE|muser|MUSER.IDX\n", kItemDump},
      {"the merger keeps nine externals and reads the rest",
       kItem + "[EXTERNALS]\n" + Lines("X", 10, "|v"), kItemDump + Lines("external 'X", 9, "' 'v'"),
       ConfigUser::kMerger},
      {"an external after the ninth must still be whole",
       kItem + "[EXTERNALS]\n" + Lines("X", 9, "|v") + "no bar\n", kCorrupted, ConfigUser::kMerger},
      {"an external without a bar", kItem + "[EXTERNALS]\nViewer\n", kCorrupted,
       ConfigUser::kMerger},
      {"an external with an empty name", kItem + "[EXTERNALS]\n|C:\\VIEW.EXE\n", kCorrupted,
       ConfigUser::kMerger},
      {"externals cut",
       kItem + "[EXTERNALS]\n" + std::string(55, 'n') + "|" + std::string(90, 'v') + "\n",
       kItemDump + "external '" + std::string(50, 'n') + "' '" + std::string(79, 'v') + "'\n",
       ConfigUser::kMerger},
      {"CR LF, lone CR and lone LF all end lines",
       "[MITEMS]\r\n1|A|a|A.IDX\r2|B|b|B.IDX\n3|C|c|C.IDX\r\n\r\n[TOPICS]\rT|t|T.IDX",
       "[TOPICS] 0 'T' '' 'T.' 'T.IDX'\n[MITEMS] 1 'A' '' 'A.' 'A.IDX'\n"
       "[MITEMS] 2 'B' '' 'B.' 'B.IDX'\n[MITEMS] 3 'C' '' 'C.' 'C.IDX'\n"},
      {"Ctrl-Z ends the text", kItem + "\x1A[SPELLS]\n1|a|b|c|d\n", kItemDump},
      {"a file without a line end after the last entry", "[MITEMS]\n1|Magic Items|items|ITEMS.IDX",
       kItemDump},
      {"a long value line is cut before trimming",
       kItem + "[PRINTER]\n" + std::string(130, ' ') + "LP\n", kItemDump},
  };
  for (const Case& c : cases) {
    // EXPECT lets the remaining cases run after a failure, and the streamed name tells which text
    // failed.
    EXPECT_EQ(Dump(ParseConfiguration(c.text, c.user)), c.expected) << c.name;
  }
}

// The text gives the classes in the order 5, 1, 4; the table must hold them as 1, 4, 5, with
// counts and lookups to match.
TEST(ParseConfiguration, ClassesFollowEachOtherInTheTable) {
  const ParseResult r = ParseConfiguration(
      "[MITEMS]\n1|I|items|I.IDX\n\n[SPELLS]\n1|A|AAAA|a|A.IDX\n2|B|BBBB|b|B.IDX\n\n"
      "[MONSTERS]\n4|M|mm|MM.IDX\n7|N|mm|MM.IDX\n",
      ConfigUser::kFrequencyBrowser);
  // Stops the test on a refused text, since the next line dereferences data.
  ASSERT_TRUE(r.data);
  const DataFileTable& t = r.data->table;
  EXPECT_EQ(t.Total(), 5u);
  EXPECT_EQ(t.Count(kSpells), 2u);
  EXPECT_EQ(t.Count(kTopics), 0u);
  EXPECT_EQ(t.Count(kMonsters), 2u);
  // 0 and 6 lie just outside the classes 1..5 and must give a count of 0 rather than index the
  // count array.
  EXPECT_EQ(t.Count(0), 0u);
  EXPECT_EQ(t.Count(6), 0u);
  EXPECT_EQ(t.Entry(kSpells, 2).Title, "B");
  EXPECT_EQ(t.Entry(kMagicItems, 1).Title, "I");
  // The lowest class number decides, not the file's order: "items" comes first in the text, but
  // [SPELLS] is class 1.
  EXPECT_EQ(FirstBaseName(t), "A.");
  // The last entry with the base name gives the database number.
  EXPECT_EQ(FindDbNumber(t, kMonsters, "MM."), 7);
  EXPECT_EQ(FindDbNumber(t, kSpells, "MM."), std::nullopt);
  // Names are compared exactly. The stem "mm" is stored as "MM.", so a caller has to pass the
  // upper-cased form with its dot.
  EXPECT_EQ(FindDbNumber(t, kMonsters, "mm."), std::nullopt);
}

// Classes 1 and 2 are empty here, so the search has to pass over them to [SPECIALS], class 3, and
// not take the [MITEMS] entry that the file gives first.
TEST(ParseConfiguration, FirstBaseNameTakesTheFirstClassWithEntries) {
  const ParseResult r = ParseConfiguration(
      "[MITEMS]\n1|I|items|I.IDX\n\n[SPECIALS]\nS|abil|S.IDX\n", ConfigUser::kFrequencyBrowser);
  ASSERT_TRUE(r.data);
  EXPECT_EQ(FirstBaseName(r.data->table), "ABIL.");
}

}  // namespace
}  // namespace config

namespace config {
namespace {

// The line each message is about, and the line of each entry, so that a
// checker can point at the line to mend.
TEST(ParseConfiguration, SaysWhichLineEachMessageAndEntryIsAbout) {
  const struct {
    const char* name;
    std::string text;
    std::vector<size_t> box_lines;
    std::vector<size_t> entry_lines;
  } kCases[] = {
      {"accepted", "; c\n[SPELLS]\n1|A|AAAA|a|A.IDX\n\n[TOPICS]\nT|t|T.IDX\n", {}, {3, 6}},
      {"corrupt entry", "[SPELLS]\n1|A|AAAA|a|A.IDX\n2|B|\n", {3}, {}},
      {"number over 31", "\n[MITEMS]\n40|Big|big|BIG.IDX\n", {3}, {}},
      {"no entry at all", "[SPELLS]\n\n", {0}, {}},
      {"32nd entry over capacity", "[MITEMS]\n" + Lines("1|I|i|I", 32, ".IDX"), {33}, {}},
      {"printer warning, then accepted", kItem + "[PRINTERPORT]\nLPT9\n", {5}, {2}},
      {"empty external name", kItem + "[EXTERNALS]\n|x\n", {5}, {}},
      {"header taken as a value line", "[PRINTER]\n[MITEMS]\n1|I|i|I.IDX\n", {2}, {}},
      {"CR LF lines count once", "[TOPICS]\r\nT|t|T.IDX\r\nU|u\r\n", {3}, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The merger is needed here because the browser skips the externals, and the empty external
    // name would then draw no message.
    const ParseResult r = ParseConfiguration(c.text, ConfigUser::kMerger);
    EXPECT_EQ(r.box_lines, c.box_lines) << Dump(r);
    // The two lists are read by the same index, so a box without a line number would shift the
    // pairs after it.
    EXPECT_EQ(r.box_lines.size(), r.boxes.size());
    EXPECT_EQ(r.entry_lines, c.entry_lines) << Dump(r);
  }
}

}  // namespace
}  // namespace config
