/*
 * Turns one traced run of a program into a list of faults and runs a caller's check for each of
 * them. CountCalls tallies the system calls in an strace log, AllFaults expands that tally into
 * faults, and RunAll hands them to worker threads. The job given to RunAll can call RunTraced to
 * repeat the run with its fault injected. Counting and injecting should use the same arguments,
 * input and standing faults, because a fault is addressed only by call name and ordinal.
 */
#include "tests/fault_sweep.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace testing_support::sweep {
namespace fs = std::filesystem;

std::string Describe(const Fault& fault) {
  return fault.kind + " at " + fault.call + " " + std::to_string(fault.n);
}

std::optional<std::string> Strace() {
  for (const char* path : {"/usr/bin/strace", "/bin/strace", "/usr/local/bin/strace"}) {
    if (access(path, X_OK) == 0) return std::string(path);
  }
  return std::nullopt;
}

namespace {

void AddStanding(const StandingFaults& standing, std::vector<std::string>* argv) {
  for (const std::string& injection : standing) {
    argv->push_back("-e");
    argv->push_back("inject=" + injection);
  }
}

}  // namespace

RunResult RunTraced(const std::string& strace, const fs::path& dir,
                    const std::vector<std::string>& argv, const Fault* fault,
                    const std::string& stdin_bytes, const StandingFaults& standing) {
  RunOptions o;
  // strace writes its trace to standard error by default; sending it to /dev/null leaves the
  // program's own standard error clean for the caller to compare.
  o.argv = {strace, "-f", "-qq", "-o", "/dev/null"};
  AddStanding(standing, &o.argv);
  if (fault != nullptr) {
    // A fault {"rename", 2, "EIO"} becomes inject=rename:error=EIO:when=2, while kind "SIGKILL"
    // gives signal=SIGKILL in place of the error part.
    const std::string what = fault->kind == "SIGKILL" ? "signal=SIGKILL" : "error=" + fault->kind;
    o.argv.push_back("-e");
    o.argv.push_back("inject=" + fault->call + ":" + what + ":when=" + std::to_string(fault->n));
  }
  o.argv.push_back("--");
  o.argv.insert(o.argv.end(), argv.begin(), argv.end());
  o.cwd = dir.string();
  o.stdin_kind = StdinKind::kPipe;
  o.stdin_bytes = stdin_bytes;
  o.deadline = std::chrono::seconds(60);
  return RunWithoutTerminal(o);
}

std::map<std::string, int> CountCalls(const std::string& strace, const fs::path& dir,
                                      const std::vector<std::string>& argv,
                                      const std::string& stdin_bytes,
                                      const StandingFaults& standing) {
  // The log gets a directory of its own, so that it never appears among the files of the run in
  // dir.
  ScratchDir logs;
  const std::string log = (logs / "calls.log").string();
  RunOptions o;
  o.argv = {strace, "-f", "-qq", "-o", log};
  AddStanding(standing, &o.argv);
  o.argv.push_back("--");
  o.argv.insert(o.argv.end(), argv.begin(), argv.end());
  o.cwd = dir.string();
  o.stdin_kind = StdinKind::kPipe;
  o.stdin_bytes = stdin_bytes;
  o.deadline = std::chrono::seconds(60);
  RunWithoutTerminal(o);
  std::map<std::string, int> calls;
  std::istringstream lines(ReadFile(log));
  std::string line;
  while (std::getline(lines, line)) {
    // "PID name(args) = result", the PID padded with blanks; resumed and
    // signal lines have no name.
    const size_t start = line.find_first_not_of(' ', line.find(' '));
    // In "123   openat(AT_FDCWD" the name starts at 6 and the parenthesis is at 12, which gives
    // "openat".
    const size_t paren = line.find('(', start);
    if (start == std::string::npos || paren == std::string::npos) continue;
    const std::string name = line.substr(start, paren - start);
    // A parenthesis may also occur in the text of a resumed or signal line; the blanks and
    // punctuation before it make the name fail here.
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) {
          return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
        })) {
      continue;
    }
    if (name == "execve" || name == "exit_group") continue;
    ++calls[name];
  }
  return calls;
}

// Counts of brk 1 and write 2 give seven faults: one SIGKILL for brk, and EIO, SIGKILL and ENOSPC
// for each write.
std::vector<Fault> AllFaults(const std::map<std::string, int>& calls) {
  static const std::set<std::string> kMeetFullDisk = {
      "write", "pwrite64", "writev", "openat",    "creat", "rename",    "renameat", "renameat2",
      "link",  "linkat",   "fsync",  "fdatasync", "close", "ftruncate", "mkdir"};
  std::vector<Fault> faults;
  for (const auto& [call, count] : calls) {
    for (int n = 1; n <= count; ++n) {
      // The kernel's brk never fails with an error (it returns the old
      // break); the C library takes an injected one for the new break and
      // crashes later, which is only a kill at another place.
      if (call != "brk") faults.push_back({call, n, "EIO"});
      faults.push_back({call, n, "SIGKILL"});
      if (kMeetFullDisk.count(call) != 0) faults.push_back({call, n, "ENOSPC"});
    }
  }
  return faults;
}

// The job is called from several threads at once, so whatever it shares between calls must bear
// that.
std::vector<std::string> RunAll(const std::vector<Fault>& faults,
                                const std::function<std::string(const Fault&)>& job) {
  std::atomic<size_t> next{0};
  std::mutex mutex;
  std::vector<std::string> failures;
  // hardware_concurrency may return 0 when the number is unknown; at least two workers start
  // regardless.
  const unsigned workers = std::max(2u, std::thread::hardware_concurrency());
  std::vector<std::thread> threads;
  for (unsigned w = 0; w < workers; ++w) {
    threads.emplace_back([&] {
      // The atomic increment gives each index to one worker only.
      for (size_t i = next++; i < faults.size(); i = next++) {
        std::string failure;
        // An exception leaving a thread's function would terminate the whole process, so it is
        // recorded as that fault's failure.
        try {
          failure = job(faults[i]);
        } catch (const std::exception& e) {
          failure = std::string("exception: ") + e.what();
        }
        if (failure.empty()) continue;
        const std::lock_guard<std::mutex> lock(mutex);
        failures.push_back(Describe(faults[i]) + ": " + failure);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // Workers finish in varying order; sorting makes the list repeatable, though as text, with
  // "close 10" before "close 2".
  std::sort(failures.begin(), failures.end());
  return failures;
}

}  // namespace testing_support::sweep
