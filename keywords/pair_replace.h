#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Replacing a keyword pair on disk so that every program finds it whole:
// after a failure the old pair, after a kill the old or the new pair, never
// a new .KDT beside an old .KDX.
//
// For the pair X (.KDX) and T (.KDT), N(name) is the name with its
// extension's first character replaced by '$' (the new file) and K(name)
// the same with '~' (the old file, kept):
//  1. Recover (below). Create N(X), then N(T), both exclusively; write,
//     commit to disk and close both.
//  2. Give the old X and T the second names K(X) and K(T) (hard links).
//  3. Rename N(X) over X: the commit point. Rename N(T) over T, commit the
//     directory, remove K(T) and K(X).
// A failure before the commit point removes N(T), N(X) and the kept names;
// a failure after it renames X back to N(X), which undoes the commit, and
// then recovers. So N(X) present means "not committed" and N(T) without
// N(X) means "committed". Recovery, run before any program opens a pair:
//  - N(X) present: K(X) and K(T) are put back over X and T (a kept name of
//    the file still there is just removed), then N(T) and N(X) go, N(X) last.
//  - else N(T) present: when X and N(T) form a sound pair (runs covering
//    the references) N(T) is renamed over T, else the kept old pair is put
//    back; then the kept names go.
//  - else kept names left over are removed.
// A new name that is not a regular file, or a kept name that is neither a
// regular file nor a link, is never removed: recovery refuses (5) and the
// pair is not opened.
namespace keywords {

struct PairReplaceResult {
  enum class Status {
    kReplaced,
    kCreateFailed,   // a file could not be created (or recovery refused); nothing changed
    kWriteFailed,    // short write (full disk) or write error; nothing changed
    kReplaceFailed,  // a rename failed; the old pair was put back (should
                     // that fail too, the next recovery finds one pair whole)
  };
  Status status = Status::kReplaced;
  std::string file;    // the name (as given) of the file that failed
  uint16_t error = 0;  // the DOS error, 0 for a short write
};

// Replaces the pair kdx_name / kdt_name with the given images by the
// protocol above. An existing file of the pair that could not be opened for
// writing (read-only, not a regular file) counts as one that cannot be
// created. The new files are written in the order the program names them
// (the merger writes its .KDT first), which decides the file a full disk
// is reported for.
enum class WriteOrder { kKdxFirst, kKdtFirst };
PairReplaceResult ReplaceKeywordPair(std::string_view kdx_name, std::span<const uint8_t> kdx,
                                     std::string_view kdt_name, std::span<const uint8_t> kdt,
                                     WriteOrder order = WriteOrder::kKdxFirst);

// Brings the pair to the old or the new state after an interrupted
// replacement; 0, or the DOS error that keeps it from being opened.
uint16_t RecoverKeywordPair(std::string_view kdx_name, std::string_view kdt_name);

// The name of a pair file's new file: its extension's first character
// replaced by "$" ("MUSER.KDX" gives "MUSER.$DX"); a name without an
// extension gets ".$".
std::string TemporaryName(std::string_view name);
// The name that keeps the old file during a replacement: "MUSER.~DX".
std::string KeptName(std::string_view name);

}  // namespace keywords
