#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testing_support {

// Whether the programs under test are built with the sanitizers, whose own
// system calls take faults injected by call number (such tests skip then).
#ifdef QB_SANITIZED_PROGRAMS
inline constexpr bool kSanitizedPrograms = true;
#else
inline constexpr bool kSanitizedPrograms = false;
#endif

// A fresh directory under /tmp, removed with everything in it when the object
// goes away.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // path() / name.
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// A tmpfs of 64 KB mounted on dir (created when missing) for the object's
// lifetime: a disk that fills up for real. Mounting needs root; mounted()
// says whether it worked, error() why not.
class SmallDisk {
 public:
  explicit SmallDisk(const std::filesystem::path& dir);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  // Fills the disk with a file FILLER.DAT and then frees `pages` pages of it;
  // false when the disk could not be filled that way.
  bool LeaveFree(int pages);

 private:
  std::filesystem::path dir_;
  bool mounted_ = false;
  std::string error_;
};

// Whole-file helpers; both throw std::runtime_error on failure, which a test
// reports as a failure with the message.
std::string ReadFile(const std::filesystem::path& path);
// Whether a directory entry's name is a database's lock file (".MUSER.lock"),
// which the programs leave beside the databases and no test compares.
bool IsLockFile(const std::string& name);
void WriteFile(const std::filesystem::path& path, std::string_view bytes);

// Absolute path of a program of this build (in the build's bin directory).
std::string BuiltProgram(std::string_view name);

// A program of the suite as its qb_program call records it.
struct SuiteProgram {
  std::string name;
  // Its check run (empty has_check_run without one): the arguments, split at
  // blanks, the exit code and a text its output holds.
  bool has_check_run = false;
  std::vector<std::string> check_args;
  int check_code = 0;
  std::string check_text;
};
// Every program of the suite, in the build's order (its programs.list).
// Throws std::runtime_error when the list cannot be read.
const std::vector<SuiteProgram>& SuitePrograms();

// Extra environment variables, NAME and value.
using EnvVars = std::vector<std::pair<std::string, std::string>>;

// The environment the harness gives every child: PATH and HOME from the test
// process (PATH defaults to /usr/bin:/bin), LANG=C.UTF-8, TERM unless `term`
// is empty, then `extra` (which replaces any of these by name). Nothing else
// is inherited, so the test process's LC_*, LINES, COLUMNS and the like never
// leak into a run.
std::vector<std::string> ChildEnvironment(std::string_view term, const EnvVars& extra);

// What a child needs between fork and exec. The fds are the parent's; each is
// dup'ed onto 0, 1 and 2 in the child. `controlling_tty` (if >= 0) becomes the
// child's controlling terminal. The child always starts a new session, so
// without a controlling_tty it has none and cannot open /dev/tty.
struct SpawnRequest {
  std::vector<std::string> argv{};  // argv[0]: a path, or a name looked up in PATH
  std::vector<std::string> env{};   // NAME=value entries
  std::string cwd{};                // empty: the test's own
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
  int controlling_tty = -1;
};

// Forks and execs. Returns the child's pid (its own session and process group
// leader), or -1 with `*error` set when the program could not be started
// (fork, chdir or exec failed: the child is reaped already then).
pid_t Spawn(const SpawnRequest& request, std::string* error);

// Makes a write to a pipe whose reader is gone fail with EPIPE instead of
// killing the test process.
void IgnoreSigpipe();

// Exit code of a waitpid status: the code, or 128 + the signal number.
int DecodeWaitStatus(int status);

enum class StdinKind {
  kDevNull,  // /dev/null
  kPipe,     // a pipe carrying `stdin_bytes`, then closed (empty: closed at once)
};

struct RunOptions {
  std::vector<std::string> argv{};
  std::string cwd{};
  StdinKind stdin_kind = StdinKind::kDevNull;
  std::string stdin_bytes{};
  std::string term = "xterm-256color";
  EnvVars env{};
  // After this the child's process group is killed.
  std::chrono::milliseconds deadline{10000};
};

struct RunResult {
  bool started = false;
  std::string error{};  // why it did not start
  // Exit code or 128 + signal; -1 if the child was not reaped.
  int exit_code = -1;
  bool timed_out = false;  // killed at the deadline
  std::string out{};
  std::string err{};
};

// Runs a program with no controlling terminal (new session, stdio on pipes or
// /dev/null), as under CI or setsid, and collects its output separately.
RunResult RunWithoutTerminal(const RunOptions& options);

// Describes a run for failure messages: exit code, then both streams.
std::string Describe(const RunResult& result);

}  // namespace testing_support
