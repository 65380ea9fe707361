#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/database_lock.h"

// How a program takes the lock of a database it works on, and what it says
// when another program holds it.
namespace toolkit {

// The exit code of a program that ended because a database it needs is in
// use by another program (the wait for its lock ran out).
inline constexpr uint8_t kDatabaseInUseExitCode = 75;

// "The database MUSER is in use by process 1234." (or "by another program."
// when the holder is not known): the base name in upper case, without a
// trailing dot.
std::string DatabaseInUseLine(const platform::DatabaseLock& lock);

// Takes the lock of base_name in mode, waiting as DatabaseLock::Take does.
// When another program holds it, writes DatabaseInUseLine on the console and
// ends the program with kDatabaseInUseExitCode; any other failure of the
// lock file ends it with the run-time's I/O error report.
platform::DatabaseLock LockDatabaseOrStop(std::string_view base_name, platform::LockMode mode);

// The line a line program writes for a stray temporary file that a recovery
// removed: "Removed the stray temporary file MUSER.$DT.".
std::string StrayRemovedLine(std::string_view name);

// The same end, for a lock whose Take or ChangeMode gave error (not 0).
[[noreturn]] void StopForLock(const platform::DatabaseLock& lock, uint16_t error);

}  // namespace toolkit
