#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/database_lock.h"

// Replacing a keyword pair on disk so that every program finds it whole:
// after a failure the old pair, after a kill the old or the new pair, never
// a new .KDT beside an old .KDX. The routine works on a set of files whose
// first file is the commit file; a pair is the set (X = .KDX, T = .KDT).
//
// For each file F, N(F) is the name with its extension's first character
// replaced by '$' (the new file) and K(F) the same with '~' (the old file,
// kept):
//  1. Recover (below). Create every N(F) exclusively; write, commit to disk
//     and close each. An error of any of these calls is a failure.
//  2. Keep each old F under K(F): a hard link, or, where the file system
//     refuses hard links (EPERM, EXDEV, ENOTSUP, EMLINK), a rename of F to
//     K(F) (F then has no file under its name until step 3).
//  3. Rename N(X) over X: the commit point. Rename the other N(F) over F,
//     commit the directory, remove the kept names.
// A failure before the commit point removes the new names and puts the kept
// files back; a failure after it (a rename, the directory's commit) renames
// X back to N(X), which undoes the commit, and then does the same: the
// caller is told of a failure only with the old files in place.
// So N(X) present means "not committed" and another N(F) without N(X) means
// "committed". Recovery, run before any program opens the files:
//  - N(X) present: every K(F) is put back over F (a kept name of the file
//    still there is just removed), then the new names go, N(X) last.
//  - else an N(F) present: an N(F) beside an F that has no kept name was
//    never part of a replacement (a stray temporary): it is removed and
//    reported. Then, when X and the other new files form a sound set (for a
//    pair: X's runs cover the whole new .KDT exactly) they are renamed into
//    place; else the kept old files are put back; with no kept file to go
//    back to, the new names are strays, removed and reported.
//  - else kept names left over are removed.
// A new name that is not a regular file, or a kept name that is neither a
// regular file nor a link, is never removed: recovery refuses (5) and the
// files are not opened.
//
// A database's other files are replaced as one set with its pair
// (ReplaceDatabaseFiles): X and T first, then its index (.IDX), data file
// (.PAK) and the builder's record (.BLT), whose new and kept names mark the
// extension's last character instead ("MUSER.ID$", "MUSER.ID~"), so as not
// to meet the pair's. Every recovery of a pair recovers these files with
// it: a program that recovers a database's pair before it opens it finds
// the database's old files or its new ones, never a mix.
//
// Recovery and replacement change the names of the files: a program calls
// them only while it holds the database's lock exclusively
// (platform::DatabaseLock); a reader holding it shared recovers through
// RecoverKeywordPairForReading.
namespace keywords {

struct PairReplaceResult {
  enum class Status {
    kReplaced,
    kCreateFailed,   // a file could not be created (or recovery refused); nothing changed
    kWriteFailed,    // short write (full disk) or write error; nothing changed
    kReplaceFailed,  // a link, rename or the directory's commit failed; the
                     // old pair was put back (should that fail too, the
                     // next recovery finds one pair whole)
  };
  Status status = Status::kReplaced;
  std::string file;    // the name (as given) of the file that failed
  uint16_t error = 0;  // the DOS error, 0 for a short write
  // Stray temporaries the recovery before the replacement removed.
  std::vector<std::string> strays;
};

// Replaces the pair kdx_name / kdt_name with the given images by the
// protocol above. Pre: the caller holds the pair's lock exclusively. An
// existing file of the pair that could not be opened for writing (read-only, not a regular file) counts as one that cannot be
// created. The new files are written in the order the program names them
// (the merger writes its .KDT first), which decides the file a full disk
// is reported for.
enum class WriteOrder { kKdxFirst, kKdtFirst };
PairReplaceResult ReplaceKeywordPair(std::string_view kdx_name, std::span<const uint8_t> kdx,
                                     std::string_view kdt_name, std::span<const uint8_t> kdt,
                                     WriteOrder order = WriteOrder::kKdxFirst);

// The extensions of a database's files that are replaced with its pair, in
// set order after the pair.
inline constexpr std::string_view kDatabaseSetExtensions[] = {"IDX", "PAK", "BLT"};

// One file of a database's set and its new bytes; name is the database's
// base name (with its dot) followed by one of kDatabaseSetExtensions.
struct SetImage {
  std::string name;
  std::span<const uint8_t> bytes;
};

// Replaces the pair and the given other files of its database (a subset of
// kDatabaseSetExtensions, in that order; a file of the set not given is
// left as it is) as one set, by the protocol above, the commit file the
// .KDX. The new files are written in set order. Pre: the caller holds the
// database's lock exclusively.
PairReplaceResult ReplaceDatabaseFiles(std::string_view kdx_name, std::span<const uint8_t> kdx,
                                       std::string_view kdt_name, std::span<const uint8_t> kdt,
                                       std::span<const SetImage> others);

// Brings the pair, and with it the other files of its database's set, to
// the old or the new state after an interrupted replacement; 0, or the DOS error that keeps it from being opened. The
// names of the stray temporaries it removed are added to strays when given.
// Pre: the caller holds the pair's lock exclusively.
uint16_t RecoverKeywordPair(std::string_view kdx_name, std::string_view kdt_name,
                            std::vector<std::string>* strays = nullptr);

// For a reader holding the pair's lock shared (or exclusively): when the
// pair shows names of an interrupted replacement, takes the lock
// exclusively (waiting as DatabaseLock::Take does), recovers, and shares it
// again; otherwise changes nothing. A reader cannot open such a pair as it
// stands: in the committed state its .KDT belongs to the old pair. Results
// as RecoverKeywordPair, or the lock's error (dos::kLockViolation when a
// writer holds it); the lock is not held after that error.
uint16_t RecoverKeywordPairForReading(platform::DatabaseLock& lock, std::string_view kdx_name,
                                      std::string_view kdt_name,
                                      std::vector<std::string>* strays = nullptr);

// The name of a pair file's new file: its extension's first character
// replaced by "$" ("MUSER.KDX" gives "MUSER.$DX"); a name without an
// extension gets ".$".
std::string TemporaryName(std::string_view name);
// The name that keeps the old file during a replacement: "MUSER.~DX".
std::string KeptName(std::string_view name);

}  // namespace keywords
