/*
 * Builds a database's two keyword file names, MUSER giving MUSER.KDX and MUSER.KDT, and passes
 * them to the pair's recovery.
 */
#include "packers/set_recovery.h"

#include "keywords/pair_replace.h"

namespace packers {

uint16_t RecoverDatabaseSet(std::string_view base, std::vector<std::string>* strays) {
  const std::string stem(base);
  return keywords::RecoverKeywordPair(stem + ".KDX", stem + ".KDT", strays);
}

}  // namespace packers
