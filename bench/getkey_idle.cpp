// Measures the CPU time a program uses while it waits in GetKey: starts the
// toolkit probe in a real pseudo-terminal, lets it wait at its message box
// for two seconds, and reads the child's CPU time and wake-ups before and
// after.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "tests/pty_harness.h"
#include "tests/support.h"

namespace {

// CPU time of a process in milliseconds: the scheduler's run time (ns) from
// /proc/PID/schedstat, finer than the clock ticks of /proc/PID/stat.
double CpuMs(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  unsigned long long run_ns = 0;
  in >> run_ns;
  return static_cast<double>(run_ns) / 1e6;
}

// Times the process was woken up and gave the processor back (each return
// from a blocking system call counts one).
long Wakeups(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
  }
  return -1;
}

}  // namespace

int main() {
  testing_support::PtyProgram p;
  testing_support::PtyOptions o;
  o.argv = {testing_support::BuiltProgram("screen_probe"), "box"};
  if (!p.Start(o) || !p.WaitForText("Press any key to continue")) {
    std::fprintf(stderr, "the probe did not start\n%s\n", p.Dump().c_str());
    return 1;
  }
  p.WaitQuiet();
  const double before = CpuMs(p.Pid());
  const long woken_before = Wakeups(p.Pid());
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(2))
    p.Pump(std::chrono::milliseconds(100));
  const double after = CpuMs(p.Pid());
  const long woken_after = Wakeups(p.Pid());
  p.SendText("x");
  p.WaitExit();
  std::printf("GetKey waiting 2 s: %.3f ms of CPU, %ld wake-ups\n", after - before,
              woken_after - woken_before);
  return 0;
}
