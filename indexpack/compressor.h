#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "indexpack/set_recovery.h"
#include "platform/dir_search.h"

// QUOMBA, the index compressor: cleans the name fields of a plain index's
// records and compresses the file, one database or every index file of the
// current directory. Each of the two passes moves the file to its backup
// name (".BAK"), writes the new file under a temporary name beside it
// (IndexTemporaryName), gives it the index name once it is whole on disk
// and then deletes the backup: the data survives under one name or the
// other, and no partial file ever has the index name.
namespace indexpack {

// How CompressIndexFile treats a file that looks compressed (a question in
// the one-file mode, a skip in the all-files mode) and an index too large
// for the compressed form, or whose compressed form would be too large for
// the decompressor (an end with code 8, or a skip).
enum class CompressMode { kOneFile, kAllFiles };

// Called with each directory entry found and the directory text its name is
// to be appended to.
using FileProcedure =
    std::function<void(const platform::SearchRec& entry, std::string_view directory)>;

// Searches the directory part of pattern for its name part with the given
// attribute byte and calls procedure with each entry, in the order the
// search returns them. The directory is listed once, before the first call,
// so a file the procedure rewrites is not met again. Returns the DOS error
// of the first search when it fails (18 when nothing matches), else 0 once
// the walk has run out of entries, or any other error of a later search.
uint16_t ForEachFile(std::string_view pattern, uint8_t attributes, const FileProcedure& procedure);

// The DOS error of deleting the file (0 when it was deleted).
uint16_t DeleteFileNamed(std::string_view name);

// The line QUOMBA shows after a walk that ended with DOS error code (not 0).
std::string WalkErrorLine(uint16_t code);

// Whether argument is a bare database name of 1 to 8 characters: no path
// separator, drive colon, dot, wildcard or blank.
bool IsBareDatabaseName(std::string_view argument);

// Cleans and compresses the index file directory + entry.name, or skips it
// with a message, holding the database's lock (platform::DatabaseLock)
// exclusively while it works. Returns when the file was compressed or
// skipped: false only when it was skipped because another program holds the
// database (all-files mode; the one-file mode then ends with
// toolkit::kDatabaseInUseExitCode). Ends the program (code 6 or 8, or a
// runtime error) when a step fails. A failed write, or an index that is not
// the length checked any more when a pass reads it, puts the data that pass
// read back under the index name. After any end, the plain or cleaned data
// is under the index name or the backup name.
// The database's set is recovered with recover first.
bool CompressIndexFile(const platform::SearchRec& entry, std::string_view directory,
                       CompressMode mode, SetRecovery recover);

// The whole program: start-up frame, banner and usage, then the one-file or
// all-files mode. Never returns.
[[noreturn]] void RunCompressor(int argc, char** argv, SetRecovery recover);

}  // namespace indexpack
