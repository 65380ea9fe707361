/*
 * Runs the recovery handed in by the program and prints its strays, even when it also returned an
 * error.
 */
#include "indexpack/set_recovery.h"

#include "platform/console.h"
#include "toolkit/database_use.h"

namespace indexpack {

uint16_t RecoverBeforeUse(SetRecovery recover, std::string_view base) {
  if (recover == nullptr) return 0;
  std::vector<std::string> strays;
  const uint16_t error = recover(base, &strays);
  for (const std::string& name : strays) platform::ConsoleWriteLn(toolkit::StrayRemovedLine(name));
  return error;
}

}  // namespace indexpack
