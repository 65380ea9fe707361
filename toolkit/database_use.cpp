/*
 * Gives programs one way to take a database lock and one way to end without it: LockDatabaseOrStop
 * hands any error from Take to StopForLock, which tells a lock held elsewhere from other I/O
 * errors.
 */
#include "toolkit/database_use.h"

#include "platform/console.h"
#include "platform/process.h"
#include "toolkit/frame.h"
#include "toolkit/text.h"

namespace toolkit {

std::string DatabaseInUseLine(const platform::DatabaseLock& lock) {
  std::string name = UpperCase(lock.BaseName());
  while (!name.empty() && name.back() == '.') name.pop_back();
  // A process number of 0 or less means that the holder is not known.
  const std::string holder = lock.HolderPid() > 0 ? "process " + std::to_string(lock.HolderPid())
                                                  : std::string("another program");
  return "The database " + name + " is in use by " + holder + ".";
}

platform::DatabaseLock LockDatabaseOrStop(std::string_view base_name, platform::LockMode mode) {
  platform::DatabaseLock lock;
  if (const uint16_t error = lock.Take(base_name, mode); error != platform::dos::kOk) {
    StopForLock(lock, error);
  }
  return lock;
}

std::string StrayRemovedLine(std::string_view name) {
  return "Removed the stray temporary file " + std::string(name) + ".";
}

void StopForLock(const platform::DatabaseLock& lock, uint16_t error) {
  // Relies on RuntimeError not returning; otherwise other errors would also be reported as a
  // database in use.
  if (error != platform::dos::kLockViolation) platform::RuntimeError(error);
  platform::ConsoleWriteLn(DatabaseInUseLine(lock));
  ExitWithCode(kDatabaseInUseExitCode);
}

}  // namespace toolkit
