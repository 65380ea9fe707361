#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos_files.h"

namespace platform {

// How a program works on a database's files: readers share a lock, a writer
// holds it alone.
enum class LockMode { kShared, kExclusive };

namespace dos {
// The DOS error "lock violation": Take gives it when another process holds
// the lock and the wait ran out.
inline constexpr uint16_t kLockViolation = 33;
}  // namespace dos

// How long Take waits for a lock that another process holds. A write-back
// of a keyword pair takes milliseconds; a program that holds a database for
// its whole run (the frequency browser) is not waited out.
inline constexpr std::chrono::milliseconds kDatabaseLockWait{2000};

// The lock of one database (its index, keyword pair and data file) or of
// one merged pair, named by its base name ("MUSER", "muser." and "MUSER"
// are one lock). It is an open file description lock (F_OFD_SETLK) on a
// hidden, empty lock file beside the database: "." + the base name in upper
// case + ".lock" (.MUSER.lock), created when missing (never through a
// symbolic link) and never removed. Such a lock belongs to this object's
// open file, not to the process: it vanishes when the object is released or
// the process ends however it ends, it is not passed to child processes,
// and two objects of one process on one database conflict as two processes
// do (take each database's lock once per program).
//
// The system does not tell the owner of such a lock, so a holder also puts
// a classic record lock of its kind on the file's second byte, whose owner
// the system tells (HolderPid).
//
// Invariant: Held() is true exactly when this object holds the lock, in
// Mode().
class DatabaseLock {
 public:
  DatabaseLock() = default;
  DatabaseLock(const DatabaseLock&) = delete;
  DatabaseLock& operator=(const DatabaseLock&) = delete;
  DatabaseLock(DatabaseLock&& other) noexcept;
  DatabaseLock& operator=(DatabaseLock&& other) noexcept;
  ~DatabaseLock();

  // Takes the lock of base_name (a bare name, or one with a directory in
  // front, the lock file then living in that directory), releasing any lock
  // this object held. Waits up to `wait` while another process holds a
  // lock that conflicts, then gives dos::kLockViolation, with HolderPid()
  // telling the holder when known. Other results: 0, or the DOS error of
  // opening or creating the lock file (5 for a link or a non-regular file
  // under its name, or two names of different case). In shared mode a lock
  // file that cannot be created because its directory is read-only is no
  // error: no program can write that database there, so there is nothing
  // to lock against, and Take gives 0 with Held() false.
  uint16_t Take(std::string_view base_name, LockMode mode,
                std::chrono::milliseconds wait = kDatabaseLockWait);

  // Changes the mode of a held lock. To shared: at once, without a moment in
  // which another process could take it. To exclusive: at once when no
  // other process shares it; otherwise the shared lock is given up and the
  // exclusive one waited for as Take does (so another writer may work on the
  // files in between). On failure (the results of Take) the lock is no
  // longer held. On a lock not held: 103 (file not open).
  uint16_t ChangeMode(LockMode mode, std::chrono::milliseconds wait = kDatabaseLockWait);

  // Gives the lock up; harmless when none is held.
  void Release();

  bool Held() const { return held_; }
  LockMode Mode() const { return mode_; }
  // The base name given to the last Take, as given (for messages).
  const std::string& BaseName() const { return base_name_; }
  // After Take or ChangeMode gave dos::kLockViolation: the process id of a
  // process holding the lock in a conflicting way (the writer, or one of the
  // readers), when the system tells; 0 when not known (a holder on another
  // machine of a network file system, or one just taking it).
  int HolderPid() const { return holder_pid_; }

  // The lock file's name for a base name: "data/muser." gives
  // "data/.MUSER.lock".
  static std::string LockFileName(std::string_view base_name);

 private:
  uint16_t Wait(short type, std::chrono::milliseconds wait);

  int fd_ = -1;
  bool held_ = false;
  LockMode mode_ = LockMode::kShared;
  int holder_pid_ = 0;
  std::string base_name_;
};

}  // namespace platform
