/*
 * Records which signals were ignored when the process began and derives from that the set a child
 * gets back at default. The record is filled once and only read afterwards. Raising a signal with
 * its default action does not use it.
 */
#include "platform/start_signals.h"

#include <array>

namespace platform {
namespace {

struct StartDispositions {
  std::array<bool, NSIG> ignored{};
  StartDispositions() {
    for (int sig = 1; sig < NSIG; ++sig) {
      struct sigaction old {};
      // A null new action makes this a pure query; numbers it rejects stay false.
      if (sigaction(sig, nullptr, &old) == 0) {
        ignored[static_cast<size_t>(sig)] = old.sa_handler == SIG_IGN;
      }
    }
  }
};

// Read during static initialisation, before any handler of this program
// is installed.
const StartDispositions& Dispositions() {
  static const StartDispositions dispositions;
  return dispositions;
}
[[maybe_unused]] const StartDispositions& kRecordedBeforeMain = Dispositions();

}  // namespace

bool IgnoredAtStart(int sig) {
  return sig > 0 && sig < NSIG && Dispositions().ignored[static_cast<size_t>(sig)];
}

sigset_t SignalsToDefaultInChild() {
  sigset_t set;
  sigfillset(&set);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (IgnoredAtStart(sig)) sigdelset(&set, sig);
  }
  return set;
}

void RaiseWithDefaultAction(int sig) {
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
  // While blocked, a raised signal would only stay pending.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
}

}  // namespace platform
