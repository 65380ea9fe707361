#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support.h"

// Sweeps of faults over every system call of a program: the program is run
// once under strace to list its calls, then once for each call with that
// call failing (EIO, ENOSPC) or the process killed there (SIGKILL), each run
// in a fresh directory. The runs of a sweep go in parallel, one per
// processor.
namespace testing_support::sweep {

// The n-th call (from 1) of one system call gets the fault.
struct Fault {
  std::string call;
  int n = 0;
  std::string kind;  // "EIO", "ENOSPC" or "SIGKILL"
};
std::string Describe(const Fault& fault);

// The strace program, when installed.
std::optional<std::string> Strace();

// Faults injected into every call of a run besides the one of the sweep:
// strace -e inject= arguments such as "link:error=EPERM" (a file system
// that refuses hard links).
using StandingFaults = std::vector<std::string>;
inline const StandingFaults kNoHardLinks = {"link:error=EPERM", "linkat:error=EPERM"};

// Runs argv (argv[0] a path) in dir under strace; with a fault, that fault
// is injected, and the standing faults throughout. Standard input carries
// stdin_bytes (keys), then ends.
RunResult RunTraced(const std::string& strace, const std::filesystem::path& dir,
                    const std::vector<std::string>& argv, const Fault* fault = nullptr,
                    const std::string& stdin_bytes = "", const StandingFaults& standing = {});

// How often each system call is made by one run of argv in dir (the process
// start and end, execve and exit_group, left out), with the standing faults.
std::map<std::string, int> CountCalls(const std::string& strace, const std::filesystem::path& dir,
                                      const std::vector<std::string>& argv,
                                      const std::string& stdin_bytes = "",
                                      const StandingFaults& standing = {});

// One fault for each call and kind: EIO and SIGKILL at every call, ENOSPC
// at every call that can meet a full disk.
std::vector<Fault> AllFaults(const std::map<std::string, int>& calls);

// Runs job for each fault, in parallel; returns the non-empty results (the
// failures), each prefixed with its fault.
std::vector<std::string> RunAll(const std::vector<Fault>& faults,
                                const std::function<std::string(const Fault&)>& job);

}  // namespace testing_support::sweep
