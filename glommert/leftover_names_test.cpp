/*
 * Checks the sorting of names left beside a database and the grouping of names that differ only in
 * letter case, on entries made in memory. The first test runs a table of single entries through
 * FindLeftovers; the second gives a whole list to FindTwins and words its first group with
 * TwinText.
 */
#include "glommert/leftover_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace glommert {
namespace {

// Each name the programs give a database's files for a moment, by what it
// does to the other programs: blocks every open, a stray to remove, or a
// name of an interrupted replacement.
TEST(FindLeftovers, TellsWhatEachNameDoesToTheOtherPrograms) {
  using K = EntryKind;
  // The last four cases must not be found: two are the database's own files, two belong to other
  // databases. MUSERX.$DT shows that the dot takes part in the match.
  const struct {
    FolderEntry entry;
    bool found, blocks, stray;
    const char* text;  // part of the line
  } kCases[] = {
      {{"MUSER.$DT", K::kLink},
       true,
       true,
       false,
       "is a symbolic link where the pair routine writes the new MUSER.KDT"},
      {{"muser.$dx", K::kDirectory}, true, true, false, "is a directory where"},
      {{"MUSER.$DT", K::kRegular}, true, false, false, "the new MUSER.KDT of an interrupted"},
      {{"MUSER.~DX", K::kLink}, true, false, false, "the old MUSER.KDX kept"},
      {{"MUSER.ID~", K::kOther}, true, true, false, "keeps the old MUSER.IDX"},
      {{"MUSER.BL$", K::kDirectory}, true, true, false, "writes the new MUSER.BLT"},
      {{"MUSER.#DX", K::kRegular},
       true,
       false,
       true,
       "a temporary file of a program that was stopped while it wrote MUSER.IDX"},
      {{"MUSER.#oml", K::kRegular}, true, false, true, "wrote MUSER.toml"},
      {{"MUSER.#DT.BAK", K::kRegular}, true, false, true, "wrote MUSER.KDT.BAK"},
      {{"MUSER.#DX", K::kDirectory}, true, false, false, "cannot write MUSER.IDX while it stands"},
      {{"MUSER.KDX", K::kRegular}, false, false, false, ""},
      {{"MUSER.toml", K::kRegular}, false, false, false, ""},
      {{"MUSERX.$DT", K::kLink}, false, false, false, ""},
      {{"CLERIC.$DT", K::kLink}, false, false, false, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.entry.name);
    const std::vector<Leftover> found = FindLeftovers("MUSER.", {&c.entry, 1});
    ASSERT_EQ(found.size(), c.found ? 1u : 0u);
    // The list is empty for these cases, so found[0] below must not be reached.
    if (!c.found) continue;
    EXPECT_EQ(found[0].name, c.entry.name);
    EXPECT_EQ(found[0].blocks, c.blocks);
    EXPECT_EQ(found[0].stray, c.stray);
    EXPECT_NE(found[0].text.find(c.text), std::string::npos) << found[0].text;
  }
}

TEST(FindTwins, GroupsTheNamesOfOneDosName) {
  // Kinds are left at kRegular, since only names count here. The two CLERIC names are twins as
  // well, but of another database.
  const std::vector<FolderEntry> entries = {{"MUSER.IDX"}, {"MUSER.KDX"}, {"Muser.Kdt"},
                                            {"muser.idx"}, {"MUSER.KDT"}, {"CLERIC.IDX"},
                                            {"cleric.idx"}};
  const std::vector<std::vector<std::string>> twins = FindTwins("MUSER.", entries);
  // .IDX sorts before .KDT; inside a group the folder's order stays, so Muser.Kdt comes before
  // MUSER.KDT. MUSER.KDX has one spelling and forms no group.
  EXPECT_EQ(twins, (std::vector<std::vector<std::string>>{{"MUSER.IDX", "muser.idx"},
                                                          {"Muser.Kdt", "MUSER.KDT"}}));
  EXPECT_EQ(TwinText(twins[0]),
            "one DOS name held by 2 files (MUSER.IDX, muser.idx): every program refuses it (DOS "
            "error 5); rename or remove all but one");
}

}  // namespace
}  // namespace glommert
