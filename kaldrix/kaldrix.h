#pragma once

#include <cstdint>

// KALDRIX, the database builder: builds databases from their sources
// (STEM.toml), and exports a database's files to its source.
namespace kaldrix {

// Exit codes.
inline constexpr uint8_t kExitDone = 0;
inline constexpr uint8_t kExitUsage = 10;          // usage shown, unknown database, no ZARN.INI
inline constexpr uint8_t kExitSourceRefused = 11;  // a source or database refused: nothing written
inline constexpr uint8_t kExitFileFailed = 12;     // a file could not be read or written
// The pair was rated since the last build and the source rates some of the
// same references otherwise: nothing written.
inline constexpr uint8_t kExitRatingsConflict = 13;
// A database in use by another program: toolkit::kDatabaseInUseExitCode (75).

// The whole program: `kaldrix [--source-ratings | --pair-ratings] [NAME ...]`
// or `kaldrix --export NAME`. Never
// returns.
[[noreturn]] void RunKaldrix(int argc, char** argv);

}  // namespace kaldrix
