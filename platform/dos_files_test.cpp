/*
 * Exercises the DOS file layer against the real file system: name lookup without regard to case,
 * handles, renames, links, attributes and the directory listings the lookups keep. The fixture
 * gives each of its tests an empty current directory, and its helpers reach the files through the
 * standard library, so the layer is not told of what they do. That split drives the later tests,
 * where a change made around the layer may show only through directory stamps or after the
 * listings are forgotten, while a change made through it must show at once. Tests that need
 * unmoving stamps swap in a stamper for the whole process, which the fixture takes out again
 * afterwards.
 */
#include "platform/dos_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <span>
#include <vector>

namespace platform {
namespace {

namespace fs = std::filesystem;

// Stamps of a file system whose directory times lag behind every change:
// a kept listing stays current while its directory is the same one.
DirectoryStamp IdentityOnlyStamp(const struct stat& st) {
  // Only the device and inode come from the stat. The other fields are the same for every
  // directory, so adding or removing a file leaves the directory's stamp as it was.
  return {st.st_dev, st.st_ino, 0, {}, {}};
}

// The stamper stays installed after this returns, so a loop over several stamp modes has to call
// it for every mode, the unfrozen ones too.
void FreezeDirectoryTimes(bool frozen) {
  SetDirectoryStamper(frozen ? IdentityOnlyStamp : nullptr);
}

// Each test runs in a fresh scratch directory that is also the current
// directory, so bare DOS names address files in it.
class DosFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X's, so this has to be a writable array and not
    // a pointer to a literal.
    char tmpl[] = "/tmp/dos_files_test.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // Saved before the change of directory, since TearDown needs it to get out of the scratch
    // directory again.
    old_cwd_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    // Undone here and not in the tests, so that a test that ends early on a failed ASSERT does not
    // leave frozen stamps to the next one.
    SetDirectoryStamper(nullptr);
    // Leaving comes before deleting, so that the process never has a removed directory as its
    // current one.
    fs::current_path(old_cwd_);
    fs::remove_all(dir_);
  }

  // The temporary stream is closed at the end of the statement, so the content is in the file when
  // this returns. An existing file of exactly this name is truncated; one of another case is left
  // alone, which is how the tests make twins.
  static void Put(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }
  // A file that cannot be opened also reads as an empty string, so comparing with "" does not by
  // itself show that the file is there.
  static std::string Get(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Reads the directory itself, not the layer's listing, and so shows the exact case on disk. The
  // set makes comparisons independent of the order in which the directory gives its entries.
  static std::set<std::string> Names(const std::string& dir = ".") {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  // An absolute path, so tests can build names from it whatever their current directory is.
  std::string dir_;
  fs::path old_cwd_;
};

// The tree holds names that are unique but for case beside twins at both levels: two files at the
// top and two directories inside Twins. The order of the rules shows in Twins: "dir" matches Dir
// and DIR and is refused, while "Dir" is an exact directory name and passes.
TEST_F(DosFilesTest, ResolvesEachComponentIgnoringCaseAndRefusesTwins) {
  fs::create_directories("Data/Sub");
  fs::create_directories("Twins/Dir");
  fs::create_directories("Twins/DIR");
  Put("muser.kdx", "");
  Put("Data/Sub/file.TXT", "");
  Put("Twin.dat", "");
  Put("TWIN.DAT", "");
  const struct {
    const char* name;
    const char* path;
    uint16_t error;
  } kCases[] = {
      {"MUSER.KDX", "muser.kdx", dos::kOk},
      {"muser.kdx", "muser.kdx", dos::kOk},
      {"DATA\\SUB\\FILE.txt", "Data/Sub/file.TXT", dos::kOk},
      {"data/sub/NEW.TXT", "Data/Sub/NEW.TXT", dos::kOk},  // missing last part kept as given
      {"Twin.dat", "", dos::kAccessDenied},                // one DOS name, two files
      {"twin.DAT", "", dos::kAccessDenied},
      {"TWINS/dir/X.Y", "", dos::kAccessDenied},             // also for a directory on the way
      {"twins/Dir/X.Y", "Twins/Dir/X.Y", dos::kOk},          // unless it is named exactly
      {"Data/Sub/FILE.txt", "Data/Sub/file.TXT", dos::kOk},  // the way exists as given
      {"Data/../twin.dat", "", dos::kAccessDenied},
      {"NODIR\\X.Y", "NODIR/X.Y", dos::kOk},
      {".\\data\\\\sub\\", "./Data/Sub/", dos::kOk},
      {"", "", dos::kOk},
  };
  // The string is new for each case, so the empty path expected beside error 5 means that a
  // refused name hands out no partly resolved path.
  for (const auto& c : kCases) {
    std::string path;
    EXPECT_EQ(ResolveDosPath(c.name, &path), c.error) << "name: " << c.name;
    EXPECT_EQ(path, c.path) << "name: " << c.name;
  }
  std::string path;
  // Absolute names take the same matching. The scratch directory's own part comes back unchanged
  // and only DATA/sub turns into Data/Sub.
  ASSERT_EQ(ResolveDosPath(dir_ + "/DATA/sub", &path), dos::kOk);
  EXPECT_EQ(path, dir_ + "/Data/Sub");
  ASSERT_EQ(ResolveDosPath(dir_ + "/Data/Sub/FILE.txt", &path), dos::kOk);
  EXPECT_EQ(path, dir_ + "/Data/Sub/file.TXT");
}

TEST_F(DosFilesTest, OpensAFileWhoseNameOnDiskHasAnotherCase) {
  Put("muser.kdx", "keywords");
  DosFile file;
  ASSERT_EQ(file.Open("MUSER.KDX"), dos::kOk);
  // The handle keeps the name the caller used, not the spelling found on disk.
  EXPECT_EQ(file.Name(), "MUSER.KDX");
  EXPECT_EQ(file.Size(), 8u);
  char buffer[16] = {};
  size_t done = 0;
  EXPECT_EQ(file.Read(buffer, sizeof buffer, &done), dos::kOk);
  // The buffer is larger than the file, so done (8 here) decides how much of it is valid.
  EXPECT_EQ(std::string(buffer, done), "keywords");
}

// The lengths are chosen so that a missing truncation shows: writing "new" over the start of "old
// contents" would leave "new contents".
TEST_F(DosFilesTest, CreateReusesTheExistingNameInsteadOfMakingATwin) {
  Put("muser.kdx", "old contents");
  DosFile file;
  ASSERT_EQ(file.Create("MUSER.KDX"), dos::kOk);
  size_t done = 0;
  ASSERT_EQ(file.Write("new", 3, &done), dos::kOk);
  ASSERT_EQ(file.Close(), dos::kOk);
  EXPECT_EQ(Names(), std::set<std::string>{"muser.kdx"});
  EXPECT_EQ(Get("muser.kdx"), "new");

  // With no entry to match in any case, the name on disk takes the letters as given. The handle
  // was closed above and is used again.
  ASSERT_EQ(file.Create("Fresh.Idx"), dos::kOk);
  EXPECT_EQ(Names(), (std::set<std::string>{"Fresh.Idx", "muser.kdx"}));
}

// Separates a missing file (2) from a missing way to it (3). A plain file used as a directory
// counts as a missing way, and creating does not make the missing directory.
TEST_F(DosFilesTest, OpenAndCreateFailuresCarryDosErrors) {
  Put("ro.idx", "keep");
  ::chmod("ro.idx", 0444);
  fs::create_directory("SUB");
  Put("plain", "");
  const struct {
    const char* name;
    bool create;
    uint16_t error;
  } kCases[] = {
      {"MISSING.IDX", false, dos::kFileNotFound},
      {"NODIR\\MUSER.IDX", false, dos::kPathNotFound},
      {"NODIR\\MUSER.IDX", true, dos::kPathNotFound},
      {"PLAIN\\MUSER.IDX", false, dos::kPathNotFound},  // a file used as directory
      {"RO.IDX", false, dos::kAccessDenied},
      {"RO.IDX", true, dos::kAccessDenied},
      {"sub", false, dos::kAccessDenied},
      {"sub", true, dos::kAccessDenied},
  };
  for (const auto& c : kCases) {
    // A new handle for each case, so that IsOpen below speaks of this attempt alone.
    DosFile file;
    EXPECT_EQ(c.create ? file.Create(c.name) : file.Open(c.name), c.error)
        << (c.create ? "create " : "open ") << c.name;
    EXPECT_FALSE(file.IsOpen()) << c.name;
  }
  EXPECT_EQ(Get("ro.idx"), "keep");  // a refused create truncates nothing
}

// Follows one position through the calls: 10 after the write, 4 after the seek, 10 again after
// reading the six bytes that are left.
TEST_F(DosFilesTest, ReadWriteSeekAndSizeOnAnOpenFile) {
  DosFile file;
  ASSERT_EQ(file.Create("DATA.BIN"), dos::kOk);
  size_t done = 0;
  ASSERT_EQ(file.Write("0123456789", 10, &done), dos::kOk);
  EXPECT_EQ(done, 10u);
  EXPECT_EQ(file.Position(), 10u);
  EXPECT_EQ(file.Size(), 10u);
  EXPECT_TRUE(file.Eof());

  ASSERT_EQ(file.Seek(4), dos::kOk);
  EXPECT_FALSE(file.Eof());
  char buffer[10] = {};
  ASSERT_EQ(file.Read(buffer, sizeof buffer, &done), dos::kOk);
  EXPECT_EQ(std::string(buffer, done), "456789");  // short count at the end
  // Reading at the end is no error: the result is 0 and only the count of 0 tells the caller to
  // stop.
  ASSERT_EQ(file.Read(buffer, sizeof buffer, &done), dos::kOk);
  EXPECT_EQ(done, 0u);

  // Writing in the middle replaces bytes in place and neither inserts nor cuts: bytes 2 and 3
  // become "ab", the other eight stay.
  ASSERT_EQ(file.Seek(2), dos::kOk);
  ASSERT_EQ(file.Write("ab", 2, &done), dos::kOk);
  ASSERT_EQ(file.Close(), dos::kOk);
  EXPECT_EQ(Get("DATA.BIN"), "01ab456789");
}

TEST_F(DosFilesTest, ClosedHandleGivesFileNotOpen) {
  Put("A.DAT", "x");
  DosFile never_opened;
  DosFile closed;
  ASSERT_EQ(closed.Open("a.dat"), dos::kOk);
  ASSERT_EQ(closed.Close(), dos::kOk);
  // A handle that was never opened and one that was closed again must behave alike, a second Close
  // included.
  for (DosFile* file : {&never_opened, &closed}) {
    char buffer[4];
    // Starts at a value no call here would give, so the 0 below proves that a refused read still
    // sets the count.
    size_t done = 99;
    EXPECT_FALSE(file->IsOpen());
    EXPECT_EQ(file->Read(buffer, 1, &done), dos::kFileNotOpen);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(file->Write("y", 1, &done), dos::kFileNotOpen);
    EXPECT_EQ(file->Seek(0), dos::kFileNotOpen);
    EXPECT_EQ(file->Close(), dos::kFileNotOpen);
  }
}

// Covers both moves: construction into a new handle, and assignment to one that already holds
// another open file.
TEST_F(DosFilesTest, MovingAHandleTransfersTheOpenFile) {
  Put("A.DAT", "a");
  Put("B.DAT", "b");
  DosFile a;
  ASSERT_EQ(a.Open("A.DAT"), dos::kOk);
  DosFile moved(std::move(a));
  EXPECT_FALSE(a.IsOpen());  // NOLINT(bugprone-use-after-move): moved-from state is defined
  ASSERT_TRUE(moved.IsOpen());
  EXPECT_EQ(moved.Name(), "A.DAT");

  DosFile b;
  ASSERT_EQ(b.Open("B.DAT"), dos::kOk);
  // b still has B.DAT open here. The name alone could be right with the old descriptor kept, so
  // the byte read below has to be 'a' from A.DAT and not 'b'.
  b = std::move(moved);
  EXPECT_EQ(b.Name(), "A.DAT");
  char c = 0;
  size_t done = 0;
  ASSERT_EQ(b.Read(&c, 1, &done), dos::kOk);
  EXPECT_EQ(c, 'a');
}

// A tmpfs of 64 KB fills up for real; mounting needs root.
TEST_F(DosFilesTest, FullDiskStopsAWriteShortAndReportsNoFreeSpace) {
  fs::create_directory("disk");
  // The mount is tried and its failure skips the test, so no check for root is needed and other
  // reasons for refusal are covered too.
  if (::mount("tmpfs", "disk", "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno)
                 << "); the full-disk test needs root";
  }
  // A destructor, so that the unmount also happens when an ASSERT returns early. It must come
  // before TearDown, as a mount point cannot be removed with the scratch directory. MNT_DETACH
  // takes the mount out of the tree even when something on it is still in use.
  struct Unmount {
    ~Unmount() { ::umount2("disk", MNT_DETACH); }
  } unmount;

  const uint64_t free_before = FreeDiskSpace("DISK");
  EXPECT_GT(free_before, 0u);
  EXPECT_LE(free_before, 64u * 1024);

  DosFile file;
  ASSERT_EQ(file.Create("DISK\\BIG.DAT"), dos::kOk);
  // Four times the size of the disk, so the write must stop part of the way.
  const std::vector<uint8_t> data(256 * 1024, 0x5A);
  size_t done = 0;
  // The full disk shows only in the count: the result is 0 while done lies between 0 and 262144. A
  // caller that tests the result alone would miss the lost bytes.
  EXPECT_EQ(file.Write(data.data(), data.size(), &done), dos::kOk);
  EXPECT_GT(done, 0u);
  EXPECT_LT(done, data.size());
  EXPECT_EQ(file.Size(), done);
  EXPECT_EQ(FreeDiskSpace("disk"), 0u);

  // With nothing left, even a small write succeeds with a count of 0.
  EXPECT_EQ(file.Write(data.data(), 100, &done), dos::kOk);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(file.Close(), dos::kOk);
}

// Every way of making a file, with a file, a link, a directory or a twin
// already under the name: a link is never followed and a twin never
// touched; only a temporary that is a plain file is replaced.
TEST_F(DosFilesTest, CreatingNeverFollowsALinkNorTouchesATwin) {
  enum How { kCreate, kCreateNew, kCreateTemporary };
  const struct {
    const char* name;
    const char* in_the_way;  // "file", "link", "dir", "twin" or ""
    How how;
    uint16_t error;
  } kCases[] = {
      {"create over a link", "link", kCreate, dos::kAccessDenied},
      {"create over a twin", "twin", kCreate, dos::kAccessDenied},
      {"create over a file", "file", kCreate, dos::kOk},
      {"new over a file", "file", kCreateNew, dos::kAccessDenied},
      {"new over a link", "link", kCreateNew, dos::kAccessDenied},
      {"new on a free name", "", kCreateNew, dos::kOk},
      {"temporary over a stale file", "file", kCreateTemporary, dos::kOk},
      {"temporary over a link", "link", kCreateTemporary, dos::kAccessDenied},
      {"temporary over a directory", "dir", kCreateTemporary, dos::kAccessDenied},
      {"temporary over a twin", "twin", kCreateTemporary, dos::kAccessDenied},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Empties the scratch directory between cases. remove_all deletes a link itself and not its
    // target, so the order in which the entries come does not matter.
    for (const auto& e : fs::directory_iterator(".")) fs::remove_all(e.path());
    fs::create_directory("outside");
    Put("outside/target", "outside");
    const std::string way = c.in_the_way;
    if (way == "file") Put("NEW.TMP", "stale");
    if (way == "link") fs::create_symlink("outside/target", "NEW.TMP");
    if (way == "dir") fs::create_directory("NEW.TMP");
    // The comma keeps both writes under the one if; a semicolon there would make the second file
    // in every case.
    if (way == "twin") Put("NEW.TMP", "one"), Put("new.tmp", "two");
    DosFile file;
    const uint16_t error = c.how == kCreate      ? file.Create("NEW.TMP")
                           : c.how == kCreateNew ? file.CreateNew("NEW.TMP")
                                                 : file.CreateTemporary("NEW.TMP");
    EXPECT_EQ(error, c.error);
    // A create that followed the link would have truncated the target, and this would read as
    // empty.
    EXPECT_EQ(Get("outside/target"), "outside");
    if (way == "twin") {
      // Each twin must keep its own content, so neither was truncated, removed or overwritten by
      // the other.
      EXPECT_EQ(Get("NEW.TMP") + Get("new.tmp"), "onetwo");
    }
    if (error == dos::kOk) {
      // In the cases that began with a file, its "stale" must be gone, by truncation or by
      // removal.
      EXPECT_EQ(Get("NEW.TMP"), "");
    }
  }
}

TEST_F(DosFilesTest, OnlyRegularFilesOpen) {
  ASSERT_EQ(::mkfifo("PIPE.KDX", 0644), 0);
  // The link leads to a device, so what counts is the kind of the target: the same sort of link to
  // a regular file opens below.
  fs::create_symlink("/dev/zero", "ZERO.KDX");
  Put("real", "data");
  fs::create_symlink("real", "LINK.KDX");
  DosFile file;
  EXPECT_EQ(file.Open("PIPE.KDX"), dos::kAccessDenied);  // without waiting for a writer
  EXPECT_EQ(file.Open("ZERO.KDX"), dos::kAccessDenied);
  ASSERT_EQ(file.Open("LINK.KDX"), dos::kOk);  // read through a link
  EXPECT_EQ(file.Size(), 4u);
}

TEST(StandardDescriptors, AClosedOneGetsTheNullDevice) {
  // Descriptors 0 and 1 are closed in a child process, so the test runner keeps its own input and
  // output.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(0);
    ::close(1);
    MakeStandardDescriptorsValid();
    struct stat out;
    struct stat null;
    // Descriptor 0 only has to be open, as out is filled again by the second fstat. Descriptor 1
    // is compared with the null device by device number, and descriptor 2, which was not closed,
    // must still be valid.
    const bool ok = ::fstat(0, &out) == 0 && ::fstat(1, &out) == 0 &&
                    ::stat("/dev/null", &null) == 0 && out.st_rdev == null.st_rdev &&
                    ::fcntl(2, F_GETFD) != -1;
    // Leaves at once with the verdict as exit code: returning would run the rest of the tests a
    // second time in the child, and a normal exit would flush output buffers copied from the
    // parent.
    std::_Exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // WIFEXITED comes first because the exit code has a meaning only for a child that was not ended
  // by a signal.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The expected numbers are written out instead of taken from the dos constants, so a changed
// constant fails here. EIO stands twice because the direction decides it: 100 reading, 101
// writing. ENOSPC maps to 101 here, although a DosFile write that meets a full disk reports a
// short count instead.
TEST(DosErrorFromErrno, MapsPosixErrorsToDosNumbers) {
  const struct {
    int err;
    bool writing;
    uint16_t dos;
  } kCases[] = {
      {0, false, 0},      {ENOENT, false, 2},   {ENOTDIR, true, 3},  {EMFILE, false, 4},
      {ENFILE, true, 4},  {EACCES, false, 5},   {EPERM, true, 5},    {EROFS, true, 5},
      {EISDIR, false, 5}, {ETXTBSY, true, 5},   {EBADF, false, 6},   {EIO, false, 100},
      {EIO, true, 101},   {EINVAL, false, 100}, {ENOSPC, true, 101}, {EFBIG, true, 101},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(DosErrorFromErrno(c.err, c.writing), c.dos)
        << std::strerror(c.err) << (c.writing ? " writing" : " reading");
  }
}

// POSIX rename replaces an existing target silently, and renaming a name to itself succeeds, so
// both refusals are rules of this layer. A missing source gives 2, a missing directory on either
// side gives 3.
TEST_F(DosFilesTest, RenameNeverReplacesAnExistingFile) {
  Put("muser.idx", "index");
  Put("muser.bak", "old backup");
  Put("OTHER.BAK", "other");
  fs::create_directory("Backups");
  const struct {
    const char* from;
    const char* to;
    uint16_t error;
  } kCases[] = {
      {"MUSER.IDX", "MUSER.BAK", dos::kAccessDenied},  // target exists in another case
      {"MUSER.IDX", "muser.bak", dos::kAccessDenied},  // target exists in the same case
      {"MUSER.IDX", "MUSER.IDX", dos::kAccessDenied},  // onto itself
      {"MISSING.IDX", "NEW.IDX", dos::kFileNotFound},
      {"NODIR\\MUSER.IDX", "NEW.IDX", dos::kPathNotFound},
      {"MUSER.IDX", "NODIR\\MUSER.IDX", dos::kPathNotFound},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(RenameFile(c.from, c.to), c.error) << c.from << " -> " << c.to;
  }
  EXPECT_EQ(Get("muser.idx"), "index");
  EXPECT_EQ(Get("muser.bak"), "old backup");

  // Once the old target is erased the same rename goes through. The new name on disk takes the
  // case given, MUSER.BAK, and not that of the erased muser.bak.
  ASSERT_EQ(EraseFile("MUSER.BAK"), dos::kOk);
  ASSERT_EQ(RenameFile("MUSER.IDX", "MUSER.BAK"), dos::kOk);
  // Moves into another directory: BACKUPS is matched to the existing Backups, while the new last
  // part keeps its own letters.
  ASSERT_EQ(RenameFile("other.bak", "BACKUPS\\Other.Bak"), dos::kOk);
  EXPECT_EQ(Names(), (std::set<std::string>{"Backups", "MUSER.BAK"}));
  EXPECT_EQ(Get("MUSER.BAK"), "index");
  EXPECT_EQ(Names("Backups"), std::set<std::string>{"Other.Bak"});
}

TEST_F(DosFilesTest, EraseDeletesFilesButNotDirectoriesOrReadOnlyFiles) {
  Put("muser.bak", "");
  Put("ro.bak", "");
  ::chmod("ro.bak", 0444);
  fs::create_directory("SUB");
  EXPECT_EQ(EraseFile("MISSING.BAK"), dos::kFileNotFound);
  EXPECT_EQ(EraseFile("NODIR\\MUSER.BAK"), dos::kPathNotFound);
  EXPECT_EQ(EraseFile("SUB"), dos::kAccessDenied);
  // On POSIX the directory's permissions decide whether a file can be deleted, not those of the
  // file, so the refusal has to come from the layer.
  EXPECT_EQ(EraseFile("RO.BAK"), dos::kAccessDenied);
  EXPECT_EQ(EraseFile("MUSER.BAK"), dos::kOk);
  EXPECT_EQ(Names(), (std::set<std::string>{"SUB", "ro.bak"}));
}

TEST_F(DosFilesTest, ReadOnlyAttributeControlsWhetherAFileOpens) {
  Put("muser.idx", "");
  DosFile file;
  ASSERT_EQ(SetFileAttributes("MUSER.IDX", attr::kReadOnly | attr::kArchive), dos::kOk);
  // Only the write bits go. With the common umask 022 the file starts as 0644 and ends as 0444;
  // the archive bit passed along changes nothing.
  EXPECT_EQ(fs::status("muser.idx").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(file.Open("MUSER.IDX"), dos::kAccessDenied);

  // These bits have no effect of their own. The missing read-only bit is what gives the write
  // permission back and lets the open below succeed.
  ASSERT_EQ(SetFileAttributes("MUSER.IDX", attr::kHidden | attr::kSystem), dos::kOk);
  EXPECT_EQ(file.Open("MUSER.IDX"), dos::kOk);
  EXPECT_EQ(Names(), std::set<std::string>{"muser.idx"});  // hidden is no rename
  EXPECT_EQ(SetFileAttributes("MISSING.IDX", 0), dos::kFileNotFound);
}

// TOOLS does match the directory on disk, so the false comes from its kind and not from a failed
// match.
TEST_F(DosFilesTest, FileExistsFindsFilesOfAnyCaseButNotDirectories) {
  Put("quomba.exe", "");
  fs::create_directory("Tools");
  EXPECT_TRUE(FileExists("QUOMBA.EXE"));
  EXPECT_FALSE(FileExists("TOOLS"));
  EXPECT_FALSE(FileExists("DEQUOMBA.EXE"));
}

// What a DOS name stands for after a change: the path it resolves to (or
// the error) and whether FileExists finds it.
struct Lookup {
  const char* name;
  // Compared only when error is 0, so a case that expects an error can leave it empty.
  const char* path;
  uint16_t error;
  bool exists;
};

// Asks by both ways, the path and the existence, because a missing last component also resolves
// with 0: only FileExists tells it from a file whose name has the same case.
void ExpectLookup(const Lookup& want) {
  std::string path;
  EXPECT_EQ(ResolveDosPath(want.name, &path), want.error) << want.name;
  if (want.error == dos::kOk) {
    EXPECT_EQ(path, want.path) << want.name;
  }
  EXPECT_EQ(FileExists(want.name), want.exists) << want.name;
}

// Puts the path and the error into one string, so that answers before and after a change can be
// compared even when one of them is an error.
std::string Resolved(const char* name) {
  std::string path;
  const uint16_t error = ResolveDosPath(name, &path);
  return error == dos::kOk ? path : "error " + std::to_string(error);
}

// Waits until the coarse clock, which stamps directory changes, has passed
// the current directory's stamps: a change from now on moves them.
void WaitForTheNextClockTick() {
  struct stat st;
  ASSERT_EQ(::stat(".", &st), 0);
  // Bounds the wait, so a clock that stands still fails the test instead of hanging it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    // Strictly later: an equal time still belongs to the tick of the stamps, and a change made
    // then could leave them as they are.
    const auto after = [&](const timespec& t) {
      return now.tv_sec > t.tv_sec || (now.tv_sec == t.tv_sec && now.tv_nsec > t.tv_nsec);
    };
    if (after(st.st_mtim) && after(st.st_ctim)) return;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the coarse clock does not move";
    const timespec pause{0, 500'000};
    ::nanosleep(&pause, nullptr);
  }
}

// A change made by another program between two lookups: the second lookup
// sees it whether the directory's stamps moved (a later clock tick, or the
// same tick as the listing was read in) or not (times frozen, as on a file
// system with coarse stamps: then after ForgetDirectoryListings).
TEST_F(DosFilesTest, ChangesByOtherProgramsAreSeenByTheNextLookup) {
  const struct {
    const char* name;
    std::vector<std::string> files;
    const char* looked_up;
    // Gives 0 when the change was made. close(open(...)) covers both calls, because a failed open
    // hands -1 to close, which then fails as well.
    std::function<int()> change;
    Lookup after;
  } kCases[] = {
      {"a twin made beside a file",
       {"MUSER.IDX"},
       "muser.idx",
       [] { return ::close(::open("muser.idx", O_CREAT | O_EXCL | O_WRONLY, 0644)); },
       {"MUSER.IDX", "", dos::kAccessDenied, false}},
      {"a file removed",
       {"muser.idx"},
       "MUSER.IDX",
       [] { return ::unlink("muser.idx"); },
       {"MUSER.IDX", "MUSER.IDX", dos::kOk, false}},
      {"a file renamed to another case",
       {"muser.idx"},
       "MUSER.IDX",
       [] { return ::rename("muser.idx", "Muser.Idx"); },
       {"MUSER.IDX", "Muser.Idx", dos::kOk, true}},
      {"a file made",
       {"other.idx"},
       "NEW.IDX",
       [] { return ::close(::open("new.idx", O_CREAT | O_EXCL | O_WRONLY, 0644)); },
       {"NEW.IDX", "new.idx", dos::kOk, true}},
  };
  enum Stamps { kSameTick, kLaterTick, kFrozen };
  for (const Stamps stamps : {kSameTick, kLaterTick, kFrozen}) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(c.name) + (stamps == kSameTick    ? ", same clock tick"
                                          : stamps == kLaterTick ? ", later clock tick"
                                                                 : ", times frozen"));
      FreezeDirectoryTimes(stamps == kFrozen);
      fs::current_path(dir_);
      // The removal and the rename to another case both start from muser.idx and so share one
      // directory. create_directory accepts the existing one, and the removal has left it empty by
      // then.
      const std::string case_dir = dir_ + "/case" + std::to_string(stamps) + c.files[0];
      fs::create_directory(case_dir);
      fs::current_path(case_dir);
      for (const std::string& f : c.files) Put(f, "");
      if (stamps == kLaterTick) WaitForTheNextClockTick();
      // The lookups before the change are what put a listing in place; without them the later
      // lookup would read the directory afresh and prove nothing.
      const std::string before = Resolved(c.looked_up);
      FileExists(c.looked_up);
      // The change uses plain system calls, so the layer can learn of it only from the directory.
      ASSERT_EQ(c.change(), 0) << std::strerror(errno);
      if (stamps == kFrozen) {
        // The listing is kept, so only forgetting it shows the change.
        EXPECT_EQ(Resolved(c.after.name), before);
        ForgetDirectoryListings();
      }
      ExpectLookup(c.after);
    }
  }
}

// More directories than listings kept, looked up in turn: each answer
// comes from its own directory.
TEST_F(DosFilesTest, ListingsOfManyDirectoriesAreKeptApart) {
  FreezeDirectoryTimes(true);
  for (int d = 0; d < 7; ++d) {
    fs::create_directory("Dir" + std::to_string(d));
    // The file follows the directory's number modulo 3, so Dir4 holds file1.idx. Neighbouring
    // directories differ, and an answer taken from the wrong one shows.
    Put("Dir" + std::to_string(d) + "/file" + std::to_string(d % 3) + ".idx", "");
  }
  // The second round comes back to directories after all the others were looked up, when their
  // listings may have been given up for newer ones.
  for (int round = 0; round < 2; ++round) {
    for (int d = 0; d < 7; ++d) {
      const std::string dir = "Dir" + std::to_string(d);
      for (int f = 0; f < 3; ++f) {
        const std::string name = "FILE" + std::to_string(f) + ".IDX";
        const bool there = f == d % 3;
        SCOPED_TRACE(dir + "/" + name);
        std::string path;
        ASSERT_EQ(ResolveDosPath(dir + "\\" + name, &path), dos::kOk);
        // In Dir4, FILE1.IDX gives Dir4/file1.idx from the disk, while FILE2.IDX is missing there
        // and comes back as asked.
        EXPECT_EQ(path, dir + "/" + (there ? "file" + std::to_string(f) + ".idx" : name));
        EXPECT_EQ(FileExists(dir + "/" + name), there);
      }
    }
  }
}

// A folder of thousands of names: every name is found in any case, a twin
// among them refuses its name, and own changes inside a shared check (which
// move names around in the kept listing) leave every other name found.
TEST_F(DosFilesTest, LookupsInALargeFolderFindEveryNameAndEveryTwin) {
  // With stamps that do not move, the layer's own changes below have to reach the kept listing by
  // the layer's own doing.
  FreezeDirectoryTimes(true);
  constexpr int kNames = 3000;
  for (int k = 0; k < kNames; ++k) Put("name" + std::to_string(k) + ".dat", "");
  Put("twin.kdx", "");
  Put("TWIN.KDX", "");
  const auto expect_all = [](int skipped) {
    for (int k = 0; k < kNames; ++k) {
      if (k == skipped) continue;
      std::string path;
      ASSERT_EQ(ResolveDosPath("NAME" + std::to_string(k) + ".DAT", &path), dos::kOk) << k;
      ASSERT_EQ(path, "name" + std::to_string(k) + ".dat");
    }
    std::string path;
    EXPECT_EQ(ResolveDosPath("Twin.Kdx", &path), dos::kAccessDenied);
    // The files end at name2999, so this is the first number that is missing. It must come back as
    // given and not match a neighbour.
    ASSERT_EQ(ResolveDosPath("NAME3000.DAT", &path), dos::kOk);
    EXPECT_EQ(path, "NAME3000.DAT");
  };
  expect_all(-1);
  {
    // The same questions again, now under one shared check, must have the same answers.
    const SharedListingCheck check;
    expect_all(-1);
    // Removing a name from the middle, adding and renaming ones.
    ASSERT_EQ(EraseFile("NAME17.DAT"), dos::kOk);
    DosFile file;
    ASSERT_EQ(file.CreateNew("ADDED.KDX"), dos::kOk);
    ASSERT_EQ(file.Close(), dos::kOk);
    ASSERT_EQ(RenameFile("NAME0.DAT", "Moved.Dat"), dos::kOk);
    EXPECT_FALSE(FileExists("name17.dat"));
    EXPECT_TRUE(FileExists("added.kdx"));
    EXPECT_TRUE(FileExists("MOVED.DAT"));
    EXPECT_FALSE(FileExists("NAME0.DAT"));
    // Number 0 was renamed and 17 erased; the other 2998 must still be found in the edited
    // listing.
    for (int k = 1; k < kNames; ++k) {
      if (k == 17) continue;
      ASSERT_TRUE(FileExists("Name" + std::to_string(k) + ".Dat")) << k;
    }
    // Adding and removing names must not have lost the twins: the name is still held by two files
    // and refuses a new one.
    EXPECT_EQ(file.CreateNew("twin.KDX"), dos::kAccessDenied);
  }
  // Drops the edited listing, so the answers below come from the directory itself and confirm that
  // the edits agreed with it.
  ForgetDirectoryListings();
  EXPECT_FALSE(FileExists("NAME17.DAT"));
  EXPECT_TRUE(FileExists("MOVED.DAT"));
}

// A shared check trusts a listing only while it lives and until this layer
// changes a directory: a change by other means made during it is seen by
// the first lookup after it, an own change at once.
TEST_F(DosFilesTest, ASharedCheckEndsWithItsScopeAndWithOwnChanges) {
  enum Stamps { kSameTick, kLaterTick, kFrozen };
  for (const Stamps stamps : {kSameTick, kLaterTick, kFrozen}) {
    SCOPED_TRACE(stamps == kSameTick    ? "same clock tick"
                 : stamps == kLaterTick ? "later clock tick"
                                        : "times frozen");
    FreezeDirectoryTimes(stamps == kFrozen);
    fs::current_path(dir_);
    const std::string case_dir = dir_ + "/case" + std::to_string(stamps);
    fs::create_directory(case_dir);
    fs::current_path(case_dir);
    Put("muser.kdx", "");
    if (stamps == kLaterTick) WaitForTheNextClockTick();
    {
      // Two checks are nested to show that the end of the inner one leaves the outer one working.
      const SharedListingCheck outer;
      {
        const SharedListingCheck inner;
        // Puts the directory's listing in place, with MUSER.KDT missing from it, before that file
        // is made behind the layer's back.
        EXPECT_TRUE(FileExists("MUSER.KDX"));
        EXPECT_FALSE(FileExists("MUSER.KDT"));
      }
      EXPECT_FALSE(FileExists("MUSER.KDT"));
      // Made by other means while the scope lives.
      ASSERT_EQ(::close(::open("muser.kdt", O_CREAT | O_EXCL | O_WRONLY, 0644)), 0);
    }
    // Frozen stamps cannot show the new file to the next scope either, so the listing has to be
    // dropped by hand. In the other two modes the stamps must be enough.
    if (stamps == kFrozen) ForgetDirectoryListings();
    {
      const SharedListingCheck next;
      ExpectLookup({"MUSER.KDT", "muser.kdt", dos::kOk, true});
    }
    // An own change is seen by the next lookup in the scope.
    const SharedListingCheck last;
    EXPECT_FALSE(FileExists("NEW.KDX"));
    DosFile file;
    ASSERT_EQ(file.CreateNew("NEW.KDX"), dos::kOk);
    ExpectLookup({"new.kdx", "NEW.KDX", dos::kOk, true});
  }
}

// The layer's own changes are seen at once, even when the directory's
// stamps would not show them (times frozen), and inside a shared check,
// where the trusted listing follows them: each lookup after a change
// answers as the directory does.
TEST_F(DosFilesTest, OwnChangesAreSeenByTheNextLookup) {
  // One handle for all cases, captured by reference by the creating ones, so it has to outlive the
  // table and be closed after each change.
  DosFile file;
  const struct {
    const char* name;
    std::vector<std::string> files;
    std::function<uint16_t()> change;
    std::vector<Lookup> after;
  } kCases[] = {
      {"create",
       {"old.idx"},
       [&] { return file.Create("new.idx"); },
       {{"NEW.IDX", "new.idx", dos::kOk, true}, {"OLD.IDX", "old.idx", dos::kOk, true}}},
      {"create over a file of another case",
       {"New.Idx"},
       [&] { return file.Create("NEW.IDX"); },
       {{"new.idx", "New.Idx", dos::kOk, true}}},
      {"create new",
       {},
       [&] { return file.CreateNew("New.Idx"); },
       {{"NEW.IDX", "New.Idx", dos::kOk, true}}},
      {"create temporary over a file",
       {"new.idx"},
       [&] { return file.CreateTemporary("NEW.IDX"); },
       {{"new.idx", "NEW.IDX", dos::kOk, true}}},
      {"rename",
       {"old.idx"},
       [] { return RenameFile("OLD.IDX", "new.idx"); },
       {{"NEW.IDX", "new.idx", dos::kOk, true}, {"OLD.IDX", "OLD.IDX", dos::kOk, false}}},
      {"replace",
       {"new.idx", "OLD.IDX"},
       [] { return ReplaceFile("NEW.IDX", "old.idx"); },
       {{"NEW.IDX", "NEW.IDX", dos::kOk, false}, {"old.idx", "OLD.IDX", dos::kOk, true}}},
      {"replace to a new name",
       {"new.idx"},
       [] { return ReplaceFile("NEW.IDX", "Old.Idx"); },
       {{"NEW.IDX", "NEW.IDX", dos::kOk, false}, {"OLD.IDX", "Old.Idx", dos::kOk, true}}},
      {"replace a name by another of the same file",
       {"old.idx"},
       [] {
         // A failed link is passed on as the result, so the case stops at its ASSERT instead of
         // testing a replacement that had no second name.
         const uint16_t linked = LinkFile("OLD.IDX", "new.idx");
         return linked != dos::kOk ? linked : ReplaceFile("NEW.IDX", "OLD.IDX");
       },
       // rename() leaves both names of one file in place.
       {{"NEW.IDX", "new.idx", dos::kOk, true}, {"OLD.IDX", "old.idx", dos::kOk, true}}},
      {"link",
       {"old.idx"},
       [] { return LinkFile("OLD.IDX", "new.idx"); },
       {{"NEW.IDX", "new.idx", dos::kOk, true}, {"OLD.IDX", "old.idx", dos::kOk, true}}},
      {"erase",
       {"old.idx", "new.idx"},
       [] { return EraseFile("OLD.IDX"); },
       {{"OLD.IDX", "OLD.IDX", dos::kOk, false}, {"NEW.IDX", "new.idx", dos::kOk, true}}},
      {"a failed rename",
       {"old.idx", "new.idx"},
       [] { return RenameFile("OLD.IDX", "NEW.IDX") == dos::kAccessDenied ? dos::kOk : 1; },
       {{"OLD.IDX", "old.idx", dos::kOk, true}, {"NEW.IDX", "new.idx", dos::kOk, true}}},
  };
  enum Mode { kFrozen, kSharedCheck, kSharedCheckFrozen };
  for (const Mode mode : {kFrozen, kSharedCheck, kSharedCheckFrozen}) {
    // Only the plain shared check runs with real stamps; the other two modes take away the help
    // that moving stamps could give.
    const bool frozen = mode != kSharedCheck;
    const char* const mode_name = mode == kFrozen        ? "times frozen"
                                  : mode == kSharedCheck ? "shared check"
                                                         : "shared check, times frozen";
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(c.name) + ", " + mode_name);
      FreezeDirectoryTimes(frozen);
      fs::current_path(dir_);
      const std::string case_dir = dir_ + "/" + c.name + " " + std::to_string(mode);
      fs::create_directory(case_dir);
      fs::current_path(case_dir);
      for (const std::string& f : c.files) Put(f, "");
      // Optional, because one mode runs without a check. Being local to the loop body, it ends
      // with its case and none reaches into the next.
      std::optional<SharedListingCheck> check;
      if (mode != kFrozen) check.emplace();
      // The answers are dropped; the calls only bring in a listing from before the change, which
      // the layer then has to keep right.
      for (const Lookup& l : c.after) FileExists(l.name);
      // A result of 0 means that the change went as planned: the case of the failed rename turns
      // its expected 5 into 0.
      ASSERT_EQ(c.change(), dos::kOk);
      // The result is not tested, since the cases that rename, link or erase never opened the
      // handle and get 103 here.
      file.Close();
      for (const Lookup& l : c.after) ExpectLookup(l);
      // And a second change after the first, seen as well.
      ASSERT_EQ(file.CreateNew("LAST.IDX"), dos::kOk);
      file.Close();
      ExpectLookup({"last.idx", "LAST.IDX", dos::kOk, true});
      // The second change must not disturb what the first one left, so all the earlier answers are
      // asked for again.
      for (const Lookup& l : c.after) ExpectLookup(l);
      EXPECT_EQ(EraseFile("last.idx"), dos::kOk);
      ExpectLookup({"LAST.IDX", "LAST.IDX", dos::kOk, false});
    }
  }
}

TEST_F(DosFilesTest, QueryFileKindsAnswersEachNameAndStopsAtAnError) {
  Put("muser.kdx", "1234567");
  Put("Twin.KDT", "");
  Put("twin.kdt", "");
  fs::create_directory("Sub");
  fs::create_symlink("muser.kdx", "link.kdx");
  const std::string_view names[] = {"MUSER.KDX", "NONE.KDX", "LINK.KDX",
                                    "sub",       "TWIN.KDT", "MUSER.KDX"};
  FileKind kinds[std::size(names)];
  // Filled with a kind that is wrong for the missing names, so each kMissing below must have been
  // written by the call.
  std::fill(std::begin(kinds), std::end(kinds), FileKind::kRegular);
  // Stops short of the twin, so this call succeeds.
  EXPECT_EQ(QueryFileKinds(std::span(names).first(4), std::span(kinds).first(4)), dos::kOk);
  // The twin at index 4 ends the call with 5. MUSER.KDX at index 5 exists but is not reached and
  // so must read as kMissing, although the same name at index 0 is kRegular.
  EXPECT_EQ(QueryFileKinds(names, kinds), dos::kAccessDenied);
  const FileKind want[] = {FileKind::kRegular, FileKind::kMissing, FileKind::kLink,
                           FileKind::kOther,   FileKind::kMissing, FileKind::kMissing};
  EXPECT_TRUE(std::equal(std::begin(kinds), std::end(kinds), std::begin(want)));

  // An open that gives the size it found.
  DosFile file;
  uint32_t size = 99;
  ASSERT_EQ(file.Open("Muser.Kdx", &size), dos::kOk);
  EXPECT_EQ(size, 7u);
  EXPECT_EQ(file.Size(), 7u);
  // The size still holds 7 from the open above, so the 0 below shows that a failed open resets it.
  EXPECT_EQ(file.Open("NONE.KDX", &size), dos::kFileNotFound);
  EXPECT_EQ(size, 0u);
}

// The position is the handle's own; the size and the end are the file's as
// it is now, also when another handle has made it longer.
TEST_F(DosFilesTest, EndOfFileFollowsTheFileAsAnotherHandleWritesIt) {
  Put("LOG.DAT", "0123");
  DosFile reader;
  DosFile writer;
  ASSERT_EQ(reader.Open("log.dat"), dos::kOk);
  ASSERT_EQ(writer.Open("LOG.DAT"), dos::kOk);
  char buffer[8];
  size_t done = 0;
  ASSERT_EQ(reader.Read(buffer, sizeof buffer, &done), dos::kOk);
  EXPECT_EQ(done, 4u);
  EXPECT_EQ(reader.Position(), 4u);
  EXPECT_TRUE(reader.Eof());
  ASSERT_EQ(writer.Seek(4), dos::kOk);
  ASSERT_EQ(writer.Write("45", 2, &done), dos::kOk);
  EXPECT_EQ(writer.Position(), 6u);
  // The reader has not moved from 4, but the file now has 6 bytes, so the end found before no
  // longer holds.
  EXPECT_FALSE(reader.Eof());
  EXPECT_EQ(reader.Size(), 6u);
  // A seek beyond the last byte is allowed: position 9 in a file of 6 bytes is kept as it is and
  // counts as the end.
  ASSERT_EQ(reader.Seek(9), dos::kOk);  // past the end
  EXPECT_EQ(reader.Position(), 9u);
  EXPECT_TRUE(reader.Eof());
  DosFile moved(std::move(reader));
  // The position moves along with the descriptor; a handle that began again at 0 would disagree
  // with the file's real offset.
  EXPECT_EQ(moved.Position(), 9u);
  bool eof = false;
  EXPECT_EQ(reader.QueryEof(&eof), dos::kFileNotOpen);  // NOLINT(bugprone-use-after-move)
}

}  // namespace
}  // namespace platform
