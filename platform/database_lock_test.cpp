/*
 * Exercises DatabaseLock against real lock files, both between objects of one process and between
 * processes. The fixture gives each of its tests an empty current directory, so bare names such as
 * "MUSER" put their lock files there. Conflicts within the process use two lock objects; those
 * needing another owner fork a child that reports through a pipe once it has the lock, so a test
 * goes on only when the conflict is in place. Child pids are collected for TearDown, which kills
 * and reaps them before removing the directory.
 */
#include "platform/database_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/dos_files.h"

extern char** environ;

namespace platform {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
constexpr milliseconds kNoWait{0};

// Each test runs in a fresh scratch directory that is also the current
// directory.
class DatabaseLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name over the X's, so this must be a writable array, not a
    // pointer to a literal.
    char tmpl[] = "/tmp/database_lock_test.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    old_cwd_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    for (const pid_t pid : children_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    // Leave the directory before deleting it: the next SetUp asks for the current path, which
    // fails when that directory is gone.
    fs::current_path(old_cwd_);
    fs::remove_all(dir_);
  }

  // A child process that takes the lock of name in mode, says so through a
  // pipe and then holds it until it is killed (or, with hold_ms, for that
  // long). Returns its pid once it holds the lock.
  pid_t HoldInChild(const char* name, LockMode mode, int hold_ms = -1) {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      DatabaseLock lock;
      const char result = lock.Take(name, mode) == dos::kOk ? 'y' : 'n';
      // The child leaves through _exit, so it never returns into the test runner copied by fork
      // and runs none of its exit handlers.
      if (::write(ready[1], &result, 1) != 1) ::_exit(2);
      if (hold_ms >= 0) {
        ::usleep(static_cast<useconds_t>(hold_ms) * 1000);
        ::_exit(0);
      }
      for (;;) ::pause();
    }
    // Recorded before the result is checked, so TearDown ends the child even when its Take failed.
    // The parent then closes its write end; otherwise the read below would block forever if the
    // child died without writing.
    children_.push_back(pid);
    ::close(ready[1]);
    char result = 0;
    EXPECT_EQ(::read(ready[0], &result, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(result, 'y');
    return pid;
  }

  static std::string Get(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string dir_;
  fs::path old_cwd_;
  // Children still to be killed and reaped; a test that reaps one itself must take it out, or
  // TearDown would signal a pid that may be in use again.
  std::vector<pid_t> children_;
};

TEST(DatabaseLockName, IsOneHiddenFilePerDosName) {
  const struct {
    const char* base;
    const char* lock;
  } kCases[] = {
      {"MUSER", ".MUSER.lock"},
      {"muser.", ".MUSER.lock"},
      {"Merged", ".MERGED.lock"},
      {"data/mm", "data/.MM.lock"},
      {"DATA\\Sub\\mm.", "DATA\\Sub\\.MM.lock"},
  };
  for (const auto& c : kCases) EXPECT_EQ(DatabaseLock::LockFileName(c.base), c.lock) << c.base;
}

TEST_F(DatabaseLockTest, ReadersShareAndAWriterIsAlone) {
  // Two locks of one process conflict as two processes' would.
  const struct {
    LockMode first;
    LockMode second;
    uint16_t result;
  } kCases[] = {
      {LockMode::kShared, LockMode::kShared, dos::kOk},
      {LockMode::kShared, LockMode::kExclusive, dos::kLockViolation},
      {LockMode::kExclusive, LockMode::kShared, dos::kLockViolation},
      {LockMode::kExclusive, LockMode::kExclusive, dos::kLockViolation},
  };
  for (const auto& c : kCases) {
    DatabaseLock a;
    DatabaseLock b;
    ASSERT_EQ(a.Take("MUSER", c.first, kNoWait), dos::kOk);
    // "muser." and "MUSER" must meet on one lock file. In the three conflicting cases the 30 ms
    // run out; both objects end with the loop pass, which frees the lock for the next case.
    EXPECT_EQ(b.Take("muser.", c.second, milliseconds{30}), c.result);
    EXPECT_EQ(b.Held(), c.result == dos::kOk);
    // Another database's lock is free.
    DatabaseLock other;
    EXPECT_EQ(other.Take("MM", LockMode::kExclusive, kNoWait), dos::kOk);
  }
  EXPECT_TRUE(fs::is_regular_file(".MUSER.lock"));
}

TEST_F(DatabaseLockTest, TellsTheHoldersProcessAndFreesItsLockWhenItDies) {
  for (const LockMode held : {LockMode::kExclusive, LockMode::kShared}) {
    SCOPED_TRACE(held == LockMode::kShared ? "a reader" : "a writer");
    const pid_t holder = HoldInChild("MUSER", held);
    DatabaseLock lock;
    // An exclusive request conflicts with a reader as well as a writer, so one call serves both
    // passes.
    EXPECT_EQ(lock.Take("MUSER", LockMode::kExclusive, milliseconds{50}), dos::kLockViolation);
    EXPECT_EQ(lock.HolderPid(), holder);
    EXPECT_FALSE(lock.Held());

    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    children_.clear();
    // No wait is needed: waitpid has returned, so the holder has ended and its descriptors are
    // closed.
    ASSERT_EQ(lock.Take("MUSER", LockMode::kExclusive, kNoWait), dos::kOk);
    EXPECT_EQ(lock.HolderPid(), 0);
  }
  // The lock file stays empty: it takes no room on a full disk.
  EXPECT_EQ(Get(".MUSER.lock"), "");
}

TEST_F(DatabaseLockTest, WaitsForAHolderThatFinishesInTime) {
  HoldInChild("MUSER", LockMode::kExclusive, 150);
  DatabaseLock lock;
  // The child holds for 150 ms after reporting; the 10 s limit leaves ample room on a slow
  // machine, and Take returns once the lock is free.
  EXPECT_EQ(lock.Take("MUSER", LockMode::kExclusive, milliseconds{10000}), dos::kOk);
  EXPECT_TRUE(lock.Held());
}

TEST_F(DatabaseLockTest, ChangesModeBothWays) {
  DatabaseLock lock;
  EXPECT_EQ(lock.ChangeMode(LockMode::kExclusive), dos::kFileNotOpen);
  ASSERT_EQ(lock.Take("MUSER", LockMode::kShared, kNoWait), dos::kOk);
  ASSERT_EQ(lock.ChangeMode(LockMode::kExclusive, kNoWait), dos::kOk);
  DatabaseLock reader;
  EXPECT_EQ(reader.Take("MUSER", LockMode::kShared, kNoWait), dos::kLockViolation);
  ASSERT_EQ(lock.ChangeMode(LockMode::kShared), dos::kOk);
  EXPECT_EQ(lock.Mode(), LockMode::kShared);
  ASSERT_EQ(reader.Take("MUSER", LockMode::kShared, kNoWait), dos::kOk);

  // Another reader keeps the lock from becoming exclusive; the failed change
  // leaves nothing held.
  EXPECT_EQ(lock.ChangeMode(LockMode::kExclusive, milliseconds{30}), dos::kLockViolation);
  EXPECT_FALSE(lock.Held());
  reader.Release();
  // The failed change also gave up the shared lock, so a new Take is needed, and it succeeds at
  // once with the reader gone.
  EXPECT_EQ(lock.Take("MUSER", LockMode::kExclusive, kNoWait), dos::kOk);
}

TEST_F(DatabaseLockTest, IsNotPassedToAChildProgram) {
  DatabaseLock lock;
  ASSERT_EQ(lock.Take("MUSER", LockMode::kExclusive, kNoWait), dos::kOk);
  pid_t child = 0;
  char sleep_name[] = "sleep";
  char seconds[] = "30";
  char* argv[] = {sleep_name, seconds, nullptr};
  // With no file actions the child inherits each descriptor not marked close-on-exec. An inherited
  // lock descriptor would refer to the same open file and could keep the lock alive in sleep after
  // this process closes its own.
  ASSERT_EQ(::posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);
  children_.push_back(child);
  lock.Release();
  DatabaseLock again;
  EXPECT_EQ(again.Take("MUSER", LockMode::kExclusive, kNoWait), dos::kOk);
}

TEST_F(DatabaseLockTest, MovesWithItsObject) {
  DatabaseLock moved;
  {
    DatabaseLock lock;
    ASSERT_EQ(lock.Take("MUSER", LockMode::kExclusive, kNoWait), dos::kOk);
    moved = std::move(lock);
    // The moved-from object must hold nothing, since its destructor runs at the end of this block
    // and must not free the lock now owned by moved.
    EXPECT_FALSE(lock.Held());  // NOLINT(bugprone-use-after-move)
  }
  EXPECT_TRUE(moved.Held());
  DatabaseLock other;
  EXPECT_EQ(other.Take("MUSER", LockMode::kShared, kNoWait), dos::kLockViolation);
  // Assigning an empty object releases the lock held by the target, which lets the reader in.
  moved = DatabaseLock();
  EXPECT_EQ(other.Take("MUSER", LockMode::kShared, kNoWait), dos::kOk);
}

TEST_F(DatabaseLockTest, RefusesALinkOrADirectoryUnderTheLockName) {
  fs::create_symlink("target", ".MUSER.lock");
  fs::create_directory(".MM.lock");
  // Two files that differ only in case make the name ambiguous, so "twin" is refused instead of
  // one being picked.
  std::ofstream(".twin.lock") << "";
  std::ofstream(".TWIN.lock") << "";
  DatabaseLock lock;
  for (const char* name : {"MUSER", "MM", "twin"}) {
    EXPECT_EQ(lock.Take(name, LockMode::kExclusive, kNoWait), dos::kAccessDenied) << name;
    EXPECT_FALSE(lock.Held());
  }
  // The link dangles, so following it while creating the lock file would have made "target".
  EXPECT_FALSE(fs::exists("target"));
}

TEST_F(DatabaseLockTest, FindsALockFileOfAnotherCase) {
  std::ofstream(".Muser.LOCK") << "";
  DatabaseLock lock;
  ASSERT_EQ(lock.Take("MUSER", LockMode::kExclusive, kNoWait), dos::kOk);
  // The existing file is used under its own spelling; a second file would let two programs lock
  // different files for one database.
  EXPECT_FALSE(fs::exists(".MUSER.lock"));
  DatabaseLock other;
  EXPECT_EQ(other.Take("muser", LockMode::kShared, kNoWait), dos::kLockViolation);
}

}  // namespace
}  // namespace platform
