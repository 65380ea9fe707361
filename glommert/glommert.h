#pragma once

#include <cstdint>

#include "toolkit/database_use.h"

// GLOMMERT: the statistics and the health of a database, every database of
// ZARN.INI with --all, and the repair of a damaged keyword pair with
// --repair. Writes console lines; never returns.
namespace glommert {

// Exit codes. Where several apply, the first in this order wins: in use,
// cannot read, damaged, stale.
inline constexpr uint8_t kSound = 0;
inline constexpr uint8_t kUsage = 20;
inline constexpr uint8_t kDamaged = 21;     // a broken invariant found
inline constexpr uint8_t kCannotRead = 22;  // a file missing or not readable; ZARN.INI refused
// Another program holds the database: the suite's code for that.
inline constexpr uint8_t kInUse = toolkit::kDatabaseInUseExitCode;
inline constexpr uint8_t kNeedsGuess = 24;    // --repair: nothing changed, a guess would be needed
inline constexpr uint8_t kRepairFailed = 25;  // --repair: the pair could not be written; unchanged
inline constexpr uint8_t kStale = 26;         // --all: a merged pair disagrees with its databases

[[noreturn]] void RunGlommert(int argc, char** argv);

}  // namespace glommert
