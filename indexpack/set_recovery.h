#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The index programs bring a database's files to a whole set before they
// touch its index: a build or a write-back killed halfway leaves the set
// half replaced (a new index beside the old pair, or the other way round).
// The recovery belongs to the keyword pair's module, which this one may not
// use; the program hands it in.
namespace indexpack {

// Recovers the set of the database with the given base name (its folder
// and name, without the dot): 0, or the DOS error that keeps it from being
// used. The names of the stray temporaries it removed are added to strays.
using SetRecovery = uint16_t (*)(std::string_view base, std::vector<std::string>* strays);

// Runs recover (nothing when it is null) on the database, whose lock the
// caller holds exclusively, and names each stray it removed on the
// console: 0 or the DOS error.
uint16_t RecoverBeforeUse(SetRecovery recover, std::string_view base);

}  // namespace indexpack
