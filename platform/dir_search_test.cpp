/*
 * Checks DOS-style file searching against a real directory: which names count as DOS names, how
 * wildcard patterns match them, and what a search returns for an attribute mask. The name and
 * pattern tests are plain tables. The others share a fixture that fills a temporary directory and
 * makes it the current directory, so patterns can be relative; that setting belongs to the whole
 * process, so these tests cannot run side by side in threads. A helper collects a search's records
 * in the order returned, so the expected lists check order as well as content.
 */
#include "platform/dir_search.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dos_files.h"

namespace platform {

// Found by argument-dependent lookup from GoogleTest messages.
static std::ostream& operator<<(std::ostream& out, const SearchRec& rec) {
  // The attributes are a uint8_t, which a stream would print as a character, hence the conversion
  // to int. std::dec is needed because std::hex would otherwise stay in force for the size.
  return out << rec.name << " attr=0x" << std::hex << int{rec.attributes} << std::dec
             << " size=" << rec.size;
}

namespace {

namespace fs = std::filesystem;

// The table sits on the limits: ABCDEFGH.IJK has 8 and 3 characters and passes, while a ninth or a
// fourth fails. Either part may be empty, as in "NAME." and ".hid", but a name of dots alone is
// refused.
TEST(IsDosName, AcceptsOnlyTheEightDotThreeForm) {
  const struct {
    const char* name;
    bool dos;
  } kCases[] = {
      {"MUSER.IDX", true},
      {"muser.idx", true},
      {"ABCDEFGH.IJK", true},
      {"README", true},
      {"SWAP.$$$", true},
      {"NAME.", true},
      {".hid", true},
      {"ABCDEFGHI.IDX", false},
      {"MUSER.IDXX", false},
      {"muser.idx.bak", false},
      {"MY FILE.TXT", false},
      {"A*B.IDX", false},
      {"A?.IDX", false},
      {"A+B", false},
      {"", false},
      {".", false},
      {"..", false},
      {"...", false},
      {"tab\t.x", false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(IsDosName(c.name), c.dos) << "name: \"" << c.name << "\"";
  }
}

// The two parts are matched independently. With M?SER against MSER, '?' takes the S, and the
// pattern's S then meets E, so the match fails.
TEST(MatchDosPattern, MatchesNameAndExtensionSeparatelyWithDosWildcards) {
  const struct {
    const char* pattern;
    const char* name;
    bool match;
  } kCases[] = {
      {"*.IDX", "muser.idx", true},
      {"*.IDX", "MUSER.KDX", false},
      {"*.IDX", "MUSER", false},
      {"*.*", "MUSER.IDX", true},
      {"*.*", "README", true},  // also names without an extension
      {"*.", "README", true},
      {"*.", "MUSER.IDX", false},
      {"*", "README", true},  // no dot: no extension
      {"*", "MUSER.IDX", false},
      {"QUOMBA.EXE", "quomba.exe", true},
      {"QUOMBA.EXE", "quomba.ex", false},
      {"M?SER.IDX", "MUSER.IDX", true},
      {"M?SER.IDX", "MSER.IDX", false},    // '?' inside a part needs a character
      {"MUSER??.IDX", "MUSER.IDX", true},  // '?' at the end also matches none
      {"MUSER.I??", "MUSER.I", true},
      {"MU*ER.IDX", "MUXYZ.IDX", true},  // text after '*' in a part is ignored
      {"*.I*", "A.INI", true},
      {"*.I*", "A.KDX", false},
      {"ABCDEFGHIJ.IDX", "ABCDEFGH.IDX", true},  // a long pattern part is cut to 8
      {"*.IDX", "muser.idx.bak", false},         // not a DOS name
      {"*.*", ".hid", true},
      {"MUSER.IDX.BAK", "MUSER.IDX", false},  // a second dot: no DOS pattern
      {"", "MUSER.IDX", false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(MatchDosPattern(c.pattern, c.name), c.match)
        << "pattern \"" << c.pattern << "\", name \"" << c.name << "\"";
  }
}

// A directory with one entry of every kind a search tells apart.
class DirSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/dir_search_test.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // Saved before the change of directory, so that TearDown can return there.
    old_cwd_ = fs::current_path();
    fs::current_path(dir_);
    // The 124 bytes give this file a size that no other entry has, except the link that points to
    // it.
    Put("MUSER.IDX", std::string(124, 'x'));
    Put("spell.idx", "");
    Put("readme", "");
    // With every write permission removed below, this file is the one expected to carry the
    // read-only attribute.
    Put("RO.IDX", "");
    ::chmod("RO.IDX", 0444);
    // The leading dot is what makes an entry hidden.
    Put(".hdn", "");
    // This name has two dots and the next has eleven characters before its dot. Neither is a DOS
    // name, so no expected list holds them.
    Put("muser.idx.bak", "");
    Put("toolongname.idx", "");
    fs::create_directory("SUBDIR");
    Put("SUBDIR/inner.idx", "");
    fs::create_symlink("MUSER.IDX", "LINK.IDX");
    // A link without a target: no expected list holds it, not even the one for *.IDX.
    fs::create_symlink("nowhere", "DEAD.IDX");
    // A pipe is neither a file nor a directory; searches report it as a system entry.
    ASSERT_EQ(::mkfifo("PIPE.IDX", 0644), 0);
  }
  void TearDown() override {
    // Leaves the temporary directory before deleting it, so the process is not left in a directory
    // that no longer exists.
    fs::current_path(old_cwd_);
    fs::remove_all(dir_);
  }

  static void Put(const std::string& path, const std::string& content) {
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before Put returns.
    std::ofstream(path, std::ios::binary) << content;
  }

  // Every entry of one search, in the order returned, and the error that
  // ended it.
  static std::vector<SearchRec> All(const std::string& pattern, uint8_t attributes,
                                    uint16_t* first_error = nullptr) {
    std::vector<SearchRec> found;
    DirSearch search;
    SearchRec rec;
    // first_error receives the result of this call alone, so it is kOk whenever something matched,
    // whatever ends the walk later.
    uint16_t error = search.FindFirst(pattern, attributes, &rec);
    if (first_error != nullptr) *first_error = error;
    while (error == dos::kOk) {
      found.push_back(rec);
      error = search.FindNext(&rec);
    }
    // Once a record was found, running out of files is the only accepted end. An empty result is
    // not checked here, since FindFirst may have failed for another reason, which the caller can
    // read from first_error.
    if (!found.empty()) {
      EXPECT_EQ(error, dos::kNoMoreFiles);
    }
    return found;
  }
  static std::vector<std::string> NamesOf(const std::vector<SearchRec>& recs) {
    std::vector<std::string> names;
    for (const SearchRec& rec : recs) names.push_back(rec.name);
    return names;
  }

  std::string dir_;
  fs::path old_cwd_;
};

TEST_F(DirSearchTest, HiddenSystemAndDirectoryEntriesNeedTheirBitInTheMask) {
  using Names = std::vector<std::string>;
  // Entries that need no bit in the mask; the read-only file is among them even for mask 0. Order
  // is by byte value, so RO.IDX comes before readme.
  const Names ordinary = {"LINK.IDX", "MUSER.IDX", "RO.IDX", "readme", "spell.idx"};
  const struct {
    uint8_t mask;
    Names names;
  } kCases[] = {
      {0x00, ordinary},
      {attr::kArchive, ordinary},
      {attr::kReadOnly, ordinary},
      {attr::kDirectory, {"LINK.IDX", "MUSER.IDX", "RO.IDX", "SUBDIR", "readme", "spell.idx"}},
      {attr::kHidden, {".hdn", "LINK.IDX", "MUSER.IDX", "RO.IDX", "readme", "spell.idx"}},
      {attr::kSystem, {"LINK.IDX", "MUSER.IDX", "PIPE.IDX", "RO.IDX", "readme", "spell.idx"}},
      {attr::kHidden | attr::kSystem | attr::kDirectory | attr::kArchive,
       {".hdn", "LINK.IDX", "MUSER.IDX", "PIPE.IDX", "RO.IDX", "SUBDIR", "readme", "spell.idx"}},
      {attr::kVolume, {}},
      {attr::kVolume | attr::kArchive, ordinary},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(NamesOf(All("*.*", c.mask)), c.names) << "mask 0x" << std::hex << int{c.mask};
  }
}

TEST_F(DirSearchTest, EntriesCarryDosAttributesAndSize) {
  const struct {
    const char* name;
    uint8_t attributes;
    uint32_t size;
  } kExpected[] = {
      {".hdn", attr::kHidden | attr::kArchive, 0},
      {"LINK.IDX", attr::kArchive, 124},  // a link is the file it points to
      {"MUSER.IDX", attr::kArchive, 124},
      {"PIPE.IDX", attr::kSystem, 0},
      {"RO.IDX", attr::kArchive | attr::kReadOnly, 0},
      {"SUBDIR", attr::kDirectory, 0},
  };
  const std::vector<SearchRec> all = All("*.*", 0x37);
  // Guards the indexing below. More records are allowed because readme and spell.idx sort after
  // the six listed.
  ASSERT_GE(all.size(), std::size(kExpected));
  for (size_t i = 0; i < std::size(kExpected); ++i) {
    EXPECT_EQ(all[i].name, kExpected[i].name);
    EXPECT_EQ(all[i].attributes, kExpected[i].attributes) << all[i];
    EXPECT_EQ(all[i].size, kExpected[i].size) << all[i];
  }
}

TEST_F(DirSearchTest, PatternSelectsNamesAndOnlyDosNamesAreSeen) {
  using Names = std::vector<std::string>;
  const struct {
    const char* pattern;
    Names names;
  } kCases[] = {
      {"*.IDX", {"LINK.IDX", "MUSER.IDX", "RO.IDX", "spell.idx"}},
      {"*.", {"readme"}},
      {"m*.*", {"MUSER.IDX"}},
      {"SPELL.IDX", {"spell.idx"}},
      {"subdir\\*.IDX", {"inner.idx"}},
      {"./SubDir/*.*", {"inner.idx"}},
      {"muser.idx.bak", {}},
      {"toolongname.idx", {}},
      {"*.bak", {}},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(NamesOf(All(c.pattern, attr::kArchive)), c.names) << "pattern " << c.pattern;
  }
  // An absolute path is followed although the temporary directory's own name is too long for a DOS
  // name.
  EXPECT_EQ(NamesOf(All(dir_ + "/*.IDX", 0)),
            (Names{"LINK.IDX", "MUSER.IDX", "RO.IDX", "spell.idx"}));
}

TEST_F(DirSearchTest, FailuresGiveDosErrors) {
  uint16_t error = 0;
  All("NODIR\\*.*", 0x37, &error);
  EXPECT_EQ(error, dos::kPathNotFound);
  // A regular file used as a directory gives the same error as a missing directory.
  All("MUSER.IDX\\*.*", 0x37, &error);
  EXPECT_EQ(error, dos::kPathNotFound);
  // The directory exists but nothing matches, which is reported as no more files and not as a bad
  // path.
  All("*.XYZ", 0x37, &error);
  EXPECT_EQ(error, dos::kNoMoreFiles);

  DirSearch search;
  SearchRec rec;
  EXPECT_EQ(search.FindNext(&rec), dos::kNoMoreFiles);  // no search begun
  ASSERT_EQ(search.FindFirst("MUSER.IDX", 0, &rec), dos::kOk);
  // The end is repeatable: further calls keep giving the same error.
  EXPECT_EQ(search.FindNext(&rec), dos::kNoMoreFiles);
  EXPECT_EQ(search.FindNext(&rec), dos::kNoMoreFiles);
  EXPECT_EQ(search.FindFirst("*.XYZ", 0, &rec), dos::kNoMoreFiles);
  EXPECT_EQ(search.FindNext(&rec), dos::kNoMoreFiles);  // the failed search left nothing
}

TEST_F(DirSearchTest, WalkIsASnapshotSoRewrittenFilesAreNotMetAgain) {
  DirSearch search;
  SearchRec rec;
  std::vector<std::string> seen;
  for (uint16_t error = search.FindFirst("*.IDX", attr::kArchive, &rec); error == dos::kOk;
       error = search.FindNext(&rec)) {
    seen.push_back(rec.name);
    // Rewrite the file the way the compressor does: new file, new name.
    ASSERT_EQ(RenameFile(rec.name, "WORK.BAK"), dos::kOk);
    // The new names, ZZ1.IDX onwards, match the pattern and sort before spell.idx, so a walk that
    // read the directory afresh would meet them.
    Put("ZZ" + std::to_string(seen.size()) + ".IDX", "");
    ASSERT_EQ(RenameFile("WORK.BAK", rec.name), dos::kOk);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"LINK.IDX", "MUSER.IDX", "RO.IDX", "spell.idx"}));
}

TEST_F(DirSearchTest, TimeIsThePackedDosDateAndTimeOfTheModification) {
  struct tm local = {};
  local.tm_year = 1994 - 1900;
  local.tm_mon = 5 - 1;
  local.tm_mday = 17;
  local.tm_hour = 13;
  local.tm_min = 45;
  local.tm_sec = 31;
  // -1 lets mktime work out whether daylight saving applies, so the stamp reads 13:45:31 in local
  // time in any zone.
  local.tm_isdst = -1;
  // The first element is the access time, the second the modification time that the search
  // reports.
  const struct timespec times[2] = {{std::mktime(&local), 0}, {std::mktime(&local), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, "MUSER.IDX", times, 0), 0);
  const struct timespec old_times[2] = {{0, 0}, {0, 0}};  // 1970: before DOS dates begin
  ASSERT_EQ(::utimensat(AT_FDCWD, "spell.idx", old_times, 0), 0);

  // Years count from 1980: 14 << 9 | 5 << 5 | 17 is 0x1CB1.
  const uint32_t date = (1994 - 1980) << 9 | 5 << 5 | 17;
  // Seconds are stored in steps of two, so 31 becomes 15 and the odd second is lost: the result is
  // 0x6DAF, and the whole value 0x1CB16DAF.
  const uint32_t time = 13 << 11 | 45 << 5 | 31 / 2;
  EXPECT_EQ(All("MUSER.IDX", 0).at(0).time, date << 16 | time);
  // A time before 1980 comes back as the earliest DOS date, 1 January 1980 at midnight:
  // 0x00210000.
  EXPECT_EQ(All("SPELL.IDX", 0).at(0).time, (0u << 9 | 1 << 5 | 1) << 16);
}

}  // namespace
}  // namespace platform
