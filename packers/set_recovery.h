#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The recovery of a database's file set for QUOMBA and DEQUOMBA: the
// keyword pair's, which recovers the index with it.
namespace packers {

uint16_t RecoverDatabaseSet(std::string_view base, std::vector<std::string>* strays);

}  // namespace packers
