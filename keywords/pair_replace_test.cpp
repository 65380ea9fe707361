/*
 * Checks how a keyword pair is replaced and how an interrupted replacement is recovered, with each
 * fixture test in a throwaway current directory. The tests write file images under real, temporary
 * ($) and kept (~) names, call the replacing or recovering function, and compare a snapshot of the
 * directory with a map of expected names and bytes. Interrupted states are built by hand rather
 * than by stopping a real replacement, so each one is exact and repeatable.
 */
#include "keywords/pair_replace.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "keywords/keyword_files.h"
#include "platform/dos_files.h"

namespace keywords {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Files = std::map<std::string, Bytes>;

KeywordReference Ref(uint16_t topic) {
  return {MakeTopicKey(1, topic), MakeReferenceInfo(0, 2, FrequencyCode::kCommon)};
}

const PairImages kOld = BuildPair(std::vector<KeywordEntry>{{"OLD", {Ref(1), Ref(2)}}});
const PairImages kNew =
    BuildPair(std::vector<KeywordEntry>{{"NEW", {Ref(1)}}, {"NEWER", {Ref(3), Ref(4)}}});

// Each test in a fresh current directory.
class PairReplaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/pair_replace_test.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    old_cwd_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(old_cwd_);
    fs::remove_all(dir_);
  }

  static void Put(const std::string& name, const Bytes& bytes) {
    // The unnamed stream is closed before Put returns, so the next call sees the whole file. An
    // existing file is rewritten in place, which would change a hard link to it too; the cases
    // therefore make a link only after the last Put to its file.
    std::ofstream(name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  static Files Dir() {
    Files files;
    for (const auto& e : fs::directory_iterator(".")) {
      const std::string name = e.path().filename().string();
      // Links are tested first because is_regular_file follows them. Anything that is no plain
      // file shows as the single byte '/', so a link replaced by a real file is noticed, while the
      // contents of a directory are not.
      if (e.is_symlink() || !e.is_regular_file()) {
        files[name] = Bytes{'/'};
        continue;
      }
      std::ifstream in(e.path(), std::ios::binary);
      files[name] = Bytes(std::istreambuf_iterator<char>(in), {});
    }
    return files;
  }
  static Files Pair(const PairImages& p) { return {{"DB.KDX", p.kdx}, {"DB.KDT", p.kdt}}; }

  fs::path dir_;
  fs::path old_cwd_;
};

// The states a replacement passes through, as a kill leaves them, and what
// recovery makes of each.
TEST_F(PairReplaceTest, RecoveryGivesTheOldOrTheNewPairFromEveryState) {
  const Bytes part(10, 'p');
  struct Case {
    const char* name;
    std::function<void()> arrange;
    Files expected;
    std::vector<std::string> strays = {};  // the stray temporaries removed
  };
  // The new .KDT without its last reference: whole records, but not the
  // pair's.
  const Bytes cut_kdt(kNew.kdt.begin(), kNew.kdt.end() - 4);
  const Case cases[] = {
      {"new files being written",
       [&] {
         // No kept names exist and .KDX is still the old one, so nothing was committed: the
         // finished $DX is dropped along with the partial $DT.
         Put("DB.KDX", kOld.kdx), Put("DB.KDT", kOld.kdt), Put("DB.$DX", kNew.kdx);
         Put("DB.$DT", part);
       },
       Pair(kOld)},
      {"only the new .KDX begun",
       [&] { Put("DB.KDX", kOld.kdx), Put("DB.KDT", kOld.kdt), Put("DB.$DX", part); }, Pair(kOld)},
      {"old files kept, not committed",
       [&] {
         Put("DB.KDX", kOld.kdx), Put("DB.KDT", kOld.kdt), Put("DB.$DX", kNew.kdx);
         Put("DB.$DT", kNew.kdt);
         // Even with both new files complete and both old ones kept, the old pair wins, because
         // the rename of $DX to .KDX is what commits.
         fs::create_hard_link("DB.KDX", "DB.~DX"), fs::create_hard_link("DB.KDT", "DB.~DT");
       },
       Pair(kOld)},
      {"committed, .KDT not yet renamed",
       [&] {
         // $DX is gone and .KDX holds new bytes beside a kept ~DX, so the commit has happened.
         // Recovery goes forward: the complete $DT takes the place of the old .KDT and the kept
         // names go.
         Put("DB.~DX", kOld.kdx), Put("DB.KDX", kNew.kdx), Put("DB.KDT", kOld.kdt);
         fs::create_hard_link("DB.KDT", "DB.~DT"), Put("DB.$DT", kNew.kdt);
       },
       Pair(kNew)},
      {"both renamed, kept names left",
       [&] {
         Put("DB.~DX", kOld.kdx), Put("DB.~DT", kOld.kdt), Put("DB.KDX", kNew.kdx);
         Put("DB.KDT", kNew.kdt);
       },
       Pair(kNew)},
      {"a commit being undone",
       [&] {
         // With .KDX missing the state is not committed, although .KDT is already new; both files
         // come back from their kept names.
         Put("DB.~DX", kOld.kdx), Put("DB.~DT", kOld.kdt), Put("DB.$DX", kNew.kdx);
         Put("DB.KDT", kNew.kdt);
       },
       Pair(kOld)},
      {"committed beside a .KDT that does not fit it",
       [&] {
         // The commit cannot be finished because $DT is only ten filler bytes, so recovery goes
         // back: ~DX replaces the new .KDX.
         Put("DB.~DX", kOld.kdx), Put("DB.KDX", kNew.kdx), Put("DB.KDT", kOld.kdt);
         fs::create_hard_link("DB.KDT", "DB.~DT"), Put("DB.$DT", part);
       },
       Pair(kOld)},
      {"a first pair, not committed",
       [&] { Put("DB.$DX", kNew.kdx), Put("DB.$DT", kNew.kdt); },
       {}},
      {"a first pair, committed", [&] { Put("DB.KDX", kNew.kdx), Put("DB.$DT", kNew.kdt); },
       Pair(kNew)},
      {"committed beside a new .KDT cut to whole records",
       [&] {
         // cut_kdt is a whole number of records long, so its length alone looks plausible; only a
         // comparison with the new .KDX can tell that a reference is lacking.
         Put("DB.~DX", kOld.kdx), Put("DB.KDX", kNew.kdx), Put("DB.KDT", kOld.kdt);
         fs::create_hard_link("DB.KDT", "DB.~DT"), Put("DB.$DT", cut_kdt);
       },
       Pair(kOld)},
      // Where hard links are refused, the old files are kept by renames.
      {"kept by renames, not committed",
       [&] {
         // The renames leave neither .KDX nor .KDT in place, so the kept names hold the only old
         // copies and must be put back, not cleaned up.
         Put("DB.~DX", kOld.kdx), Put("DB.~DT", kOld.kdt), Put("DB.$DX", kNew.kdx);
         Put("DB.$DT", kNew.kdt);
       },
       Pair(kOld)},
      {"kept by renames, .KDX kept, .KDT not yet",
       [&] {
         Put("DB.~DX", kOld.kdx), Put("DB.KDT", kOld.kdt), Put("DB.$DX", kNew.kdx);
         Put("DB.$DT", kNew.kdt);
       },
       Pair(kOld)},
      {"kept by renames, committed",
       [&] {
         Put("DB.~DX", kOld.kdx), Put("DB.~DT", kOld.kdt), Put("DB.KDX", kNew.kdx);
         Put("DB.$DT", kNew.kdt);
       },
       Pair(kNew)},
      {"kept by renames, committed beside a .KDT that does not fit it",
       [&] {
         Put("DB.~DX", kOld.kdx), Put("DB.~DT", kOld.kdt), Put("DB.KDX", kNew.kdx);
         Put("DB.$DT", cut_kdt);
       },
       Pair(kOld)},
      // Temporaries that are no replacement's never keep a whole pair from
      // opening.
      {"a lone new .KDT beside the pair",
       [&] { Put("DB.KDX", kOld.kdx), Put("DB.KDT", kOld.kdt), Put("DB.$DT", kNew.kdt); },
       Pair(kOld),
       {"DB.$DT"}},
      {"a lone new .KDT that fits the .KDX",
       [&] { Put("DB.KDX", kNew.kdx), Put("DB.KDT", kOld.kdt), Put("DB.$DT", kNew.kdt); },
       {{"DB.KDX", kNew.kdx}, {"DB.KDT", kOld.kdt}},
       {"DB.$DT"}},
      {"a first pair's new .KDT that does not fit",
       [&] { Put("DB.KDX", kNew.kdx), Put("DB.$DT", part); },
       {{"DB.KDX", kNew.kdx}},
       {"DB.$DT"}},
  };
  // The last three cases turn on what stands beside a lone $DT. Without a .KDT, a fitting $DT
  // completes a first pair. With a .KDT present and no kept names, even a fitting $DT is removed
  // and reported, and the other two files stay as they are.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& e : fs::directory_iterator(".")) fs::remove_all(e.path());
    c.arrange();
    std::vector<std::string> strays;
    EXPECT_EQ(RecoverKeywordPair("DB.KDX", "DB.KDT", &strays), platform::dos::kOk);
    EXPECT_EQ(Dir(), c.expected);
    EXPECT_EQ(strays, c.strays);
    // Recovery may be called again at any later opening, so a second run on its own result must
    // succeed and change nothing.
    EXPECT_EQ(RecoverKeywordPair("DB.KDX", "DB.KDT"), platform::dos::kOk) << "a second time";
    EXPECT_EQ(Dir(), c.expected);
  }
}

TEST_F(PairReplaceTest, RecoveryRefusesToRemoveWhatItDidNotWrite) {
  fs::create_directory("outside");
  Put("outside/victim", kNew.kdx);
  const struct {
    const char* name;
    std::function<void()> arrange;
  } cases[] = {
      {"a link as the new .KDX", [] { fs::create_symlink("outside/victim", "DB.$DX"); }},
      {"a link as the new .KDT", [] { fs::create_symlink("outside/victim", "DB.$DT"); }},
      {"a directory as the new .KDT", [] { fs::create_directory("DB.$DT"); }},
      {"a directory as a kept name", [] { fs::create_directory("DB.~DX"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& e : fs::directory_iterator(".")) {
      if (e.path().filename() != "outside") fs::remove_all(e.path());
    }
    Put("DB.KDX", kOld.kdx);
    Put("DB.KDT", kOld.kdt);
    c.arrange();
    const Files before = Dir();
    EXPECT_EQ(RecoverKeywordPair("DB.KDX", "DB.KDT"), platform::dos::kAccessDenied);
    EXPECT_EQ(Dir(), before);
    const PairReplaceResult r = ReplaceKeywordPair("DB.KDX", kNew.kdx, "DB.KDT", kNew.kdt);
    EXPECT_EQ(r.status, PairReplaceResult::Status::kCreateFailed);
    EXPECT_EQ(Dir(), before);
  }
}

TEST_F(PairReplaceTest, ReplacesThePairAndLeavesNoOtherName) {
  Put("DB.KDX", kOld.kdx);
  Put("DB.KDT", kOld.kdt);
  EXPECT_EQ(ReplaceKeywordPair("DB.KDX", kNew.kdx, "DB.KDT", kNew.kdt).status,
            PairReplaceResult::Status::kReplaced);
  EXPECT_EQ(Dir(), Pair(kNew));
  // A first pair, names in another case on disk.
  for (const auto& e : fs::directory_iterator(".")) fs::remove_all(e.path());
  // With nothing on disk the names are created as given, in lower case. The second call asks for
  // upper case and must find those files, or the directory would end with four names instead of
  // two.
  EXPECT_EQ(ReplaceKeywordPair("db.kdx", kOld.kdx, "db.kdt", kOld.kdt).status,
            PairReplaceResult::Status::kReplaced);
  EXPECT_EQ(ReplaceKeywordPair("DB.KDX", kNew.kdx, "DB.KDT", kNew.kdt).status,
            PairReplaceResult::Status::kReplaced);
  EXPECT_EQ(Dir(), (Files{{"db.kdx", kNew.kdx}, {"db.kdt", kNew.kdt}}));
}

// A database's index, data file and record go with its pair: replaced
// together, and recovered by every recovery of the pair, from the states a
// kill leaves.
TEST_F(PairReplaceTest, ADatabasesOtherFilesAreReplacedAndRecoveredWithItsPair) {
  const Bytes old_idx(62, 'i'), new_idx(124, 'I'), old_pak(5, 'p'), new_pak(7, 'P');
  const Bytes record = {'r'};
  const Files old_set = {
      {"DB.KDX", kOld.kdx}, {"DB.KDT", kOld.kdt}, {"DB.IDX", old_idx}, {"DB.PAK", old_pak}};
  Files new_set = {{"DB.KDX", kNew.kdx},
                   {"DB.KDT", kNew.kdt},
                   {"DB.IDX", new_idx},
                   {"DB.PAK", new_pak},
                   {"DB.BLT", record}};
  for (const auto& [name, bytes] : old_set) Put(name, bytes);
  const SetImage others[] = {{"DB.IDX", new_idx}, {"DB.PAK", new_pak}, {"DB.BLT", record}};
  ASSERT_EQ(ReplaceDatabaseFiles("DB.KDX", kNew.kdx, "DB.KDT", kNew.kdt, others).status,
            PairReplaceResult::Status::kReplaced);
  EXPECT_EQ(Dir(), new_set);

  struct Case {
    const char* name;
    Files files;
    Files recovered;
  };
  // The pair's own files are marked in the first character of the extension ($DX), these others in
  // the last (ID$). ID$ replaces .IDX, and BL$ becomes .BLT although no earlier record was kept;
  // no .PAK file is put there, so none is expected.
  const Files committed_half = {{"DB.KDX", kNew.kdx}, {"DB.~DX", kOld.kdx}, {"DB.KDT", kNew.kdt},
                                {"DB.~DT", kOld.kdt}, {"DB.IDX", old_idx},  {"DB.ID~", old_idx},
                                {"DB.ID$", new_idx},  {"DB.BL$", record}};
  // .KDX is missing, so everything goes back: .IDX and .PAK return from ID~ and PA~, and the $
  // files are dropped.
  Files uncommitted = {{"DB.$DX", kNew.kdx}, {"DB.~DX", kOld.kdx}, {"DB.$DT", kNew.kdt},
                       {"DB.~DT", kOld.kdt}, {"DB.ID$", new_idx},  {"DB.ID~", old_idx},
                       {"DB.KDT", kOld.kdt}, {"DB.PA~", old_pak},  {"DB.PA$", new_pak}};
  const Case cases[] = {
      {"uncommitted, the old files moved to their kept names", uncommitted, old_set},
      {"committed, the index not yet renamed",
       committed_half,
       {{"DB.KDX", kNew.kdx}, {"DB.KDT", kNew.kdt}, {"DB.IDX", new_idx}, {"DB.BLT", record}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& e : fs::directory_iterator(".")) fs::remove_all(e.path());
    for (const auto& [name, bytes] : c.files) Put(name, bytes);
    EXPECT_EQ(RecoverKeywordPair("DB.KDX", "DB.KDT"), 0);
    EXPECT_EQ(Dir(), c.recovered);
  }
}

TEST_F(PairReplaceTest, APairReadThroughLinksIsReplacedBesideTheirTargets) {
  fs::create_directory("outside");
  Put("outside/x", kOld.kdx);
  Put("outside/t", kOld.kdt);
  fs::create_symlink("outside/x", "DB.KDX");
  fs::create_symlink("outside/t", "DB.KDT");
  EXPECT_EQ(ReplaceKeywordPair("DB.KDX", kNew.kdx, "DB.KDT", kNew.kdt).status,
            PairReplaceResult::Status::kReplaced);
  // Dir would show '/' for a link, so finding the new bytes proves that both names are now real
  // files. The check made within outside then shows that the link targets still hold the old pair.
  EXPECT_EQ(Dir(), (Files{{"DB.KDX", kNew.kdx}, {"DB.KDT", kNew.kdt}, {"outside", {'/'}}}));
  fs::current_path("outside");
  EXPECT_EQ(Dir(), (Files{{"x", kOld.kdx}, {"t", kOld.kdt}}));
  fs::current_path(dir_);
}

TEST_F(PairReplaceTest, AReaderRecoversUnderTheLockTakenExclusivelyAndSharesItAgain) {
  platform::DatabaseLock lock;
  ASSERT_EQ(lock.Take("DB", platform::LockMode::kShared), platform::dos::kOk);
  // This is the committed state in which .KDT is not yet renamed; finishing it changes files, so
  // the shared lock does not suffice for it.
  Put("DB.KDX", kNew.kdx);
  Put("DB.KDT", kOld.kdt);
  Put("DB.~DX", kOld.kdx);
  fs::create_hard_link("DB.KDT", "DB.~DT");
  Put("DB.$DT", kNew.kdt);
  EXPECT_EQ(RecoverKeywordPairForReading(lock, "DB.KDX", "DB.KDT"), platform::dos::kOk);
  Files expected = Pair(kNew);
  expected[".DB.lock"] = {};
  EXPECT_EQ(Dir(), expected);
  EXPECT_TRUE(lock.Held());
  EXPECT_EQ(lock.Mode(), platform::LockMode::kShared);
  // Another reader shares it again: the lock was given back shared.
  platform::DatabaseLock other;
  EXPECT_EQ(other.Take("DB", platform::LockMode::kShared, std::chrono::milliseconds{0}),
            platform::dos::kOk);
}

TEST(PairNames, MarkTheExtensionsFirstCharacter) {
  EXPECT_EQ(TemporaryName("MUSER.KDX"), "MUSER.$DX");
  // The dot in the directory's name is passed over. Further down, a name without an extension and
  // one ending in a dot share the same temporary name.
  EXPECT_EQ(TemporaryName("dir.d/Merged.KDT"), "dir.d/Merged.$DT");
  EXPECT_EQ(TemporaryName("NAME"), "NAME.$");
  EXPECT_EQ(TemporaryName("NAME."), "NAME.$");
  EXPECT_EQ(KeptName("MUSER.KDT"), "MUSER.~DT");
}

}  // namespace
}  // namespace keywords
