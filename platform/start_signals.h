#pragma once

#include <csignal>

// The signal dispositions the program was started with, recorded before
// main runs. A signal the user's shell ignored (nohup, trap '' HUP, the
// INT and QUIT of a background job) stays ignored: the program installs no
// handler for it, and its children get it ignored too.
namespace platform {

// Whether sig (1 to NSIG - 1) was ignored when the program started.
bool IgnoredAtStart(int sig);

// The signals a child gets with their default action: every one but those
// ignored at start (a signal the program handles or ignores for its own
// reasons is not the child's business).
sigset_t SignalsToDefaultInChild();

// The signal's default action, now: its handler is put aside and the
// signal unblocked and raised. Returns only when that action does not end
// the process (a stop, then a continue), with the signal unblocked.
void RaiseWithDefaultAction(int sig);

}  // namespace platform
