/*
 * Runs a program from the current directory under its DOS name and waits for it to end, giving
 * failures as DOS error codes and 0 for a start. ExecProgram first asks the installed hook;
 * without one, FindProgram turns the DOS name into a single name on disk, which becomes an
 * absolute path for Spawn. SplitCommandTail supplies the arguments. The hook is the one piece of
 * state kept between calls, while signal dispositions are changed just for the length of a run.
 */
#include "platform/child_process.h"

#include <dirent.h>
#include <limits.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/dos_files.h"

extern char** environ;

namespace platform {
namespace {

// Built on first use, so it can be set at any time; an empty hook tests false and means real
// children.
ExecHook& Hook() {
  static ExecHook hook;
  return hook;
}

// The regular files of the current directory (symbolic links followed)
// that answer to name in any case.
std::vector<std::string> Matches(std::string_view name) {
  std::vector<std::string> found;
  DIR* dir = ::opendir(".");
  // An unreadable directory gives no names, which FindProgram reports as file not found.
  if (dir == nullptr) return found;
  while (const dirent* entry = ::readdir(dir)) {
    if (!SameDosName(entry->d_name, name)) continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode)) {
      found.emplace_back(entry->d_name);
    }
  }
  ::closedir(dir);
  return found;
}

// No branch gives 0, so a failure can't pass for a successful start; EACCES, for one, falls to the
// default.
uint16_t ErrorOfErrno(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
      return exec_error::kFileNotFound;
    case ENOEXEC:
    case ELIBBAD:
      return exec_error::kBadFormat;
    case ENOMEM:
    case EAGAIN:
      return exec_error::kNotEnoughMemory;
    case E2BIG:
      return exec_error::kBadEnvironment;
    default:
      return exec_error::kAccessDenied;
  }
}

// SIGINT and SIGQUIT ignored for the guard's life, as around system().
class InteractiveSignalsIgnored {
 public:
  InteractiveSignalsIgnored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &saved_int_);
    sigaction(SIGQUIT, &ignore, &saved_quit_);
  }
  ~InteractiveSignalsIgnored() {
    sigaction(SIGINT, &saved_int_, nullptr);
    sigaction(SIGQUIT, &saved_quit_, nullptr);
  }
  // A copy would restore the saved dispositions a second time.
  InteractiveSignalsIgnored(const InteractiveSignalsIgnored&) = delete;
  InteractiveSignalsIgnored& operator=(const InteractiveSignalsIgnored&) = delete;

 private:
  struct sigaction saved_int_ {};
  struct sigaction saved_quit_ {};
};

uint16_t Spawn(const std::string& path, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string arg0 = path;
  argv.push_back(arg0.data());
  // argv holds pointers into arg0 and copies, so neither may change or go out of scope before
  // posix_spawn returns.
  std::vector<std::string> copies = args;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  // Only standard input, output and error pass to the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  // Ignored signals stay ignored across exec, and the guard below already ignores SIGINT and
  // SIGQUIT when the child starts; without this reset the child would ignore them too.
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  uint16_t result = 0;
  {
    InteractiveSignalsIgnored guard;
    pid_t pid = -1;
    const int err = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
    if (err != 0) {
      result = ErrorOfErrno(err);
    } else {
      int status = 0;
      // A signal handled here can interrupt the wait, which is then taken up again.
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      // The child may have changed directories within their stamps' granularity.
      ForgetDirectoryListings();
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return result;
}

}  // namespace

std::vector<std::string> SplitCommandTail(std::string_view tail) {
  std::vector<std::string> args;
  size_t i = 0;
  while (i < tail.size()) {
    while (i < tail.size() && static_cast<unsigned char>(tail[i]) <= ' ') ++i;
    const size_t start = i;
    while (i < tail.size() && static_cast<unsigned char>(tail[i]) > ' ') ++i;
    // For " s /x " this adds "s" and "/x"; the last blank leaves start equal to i, so no empty
    // argument follows.
    if (i > start) args.emplace_back(tail.substr(start, i - start));
  }
  return args;
}

uint16_t FindProgram(std::string_view dos_name, std::string* file_name) {
  if (dos_name.empty() || dos_name.find_first_of("/\\:") != std::string_view::npos ||
      dos_name == "." || dos_name == "..") {
    return exec_error::kFileNotFound;
  }
  std::vector<std::string> found = Matches(dos_name);
  constexpr std::string_view kExe = ".EXE";
  // A full match wins: "QUOMBA.EXE" is cut to "QUOMBA" only when the first search found nothing.
  // The size test keeps a bare ".EXE" from becoming an empty name.
  if (found.empty() && dos_name.size() > kExe.size() &&
      SameDosName(dos_name.substr(dos_name.size() - kExe.size()), kExe)) {
    found = Matches(dos_name.substr(0, dos_name.size() - kExe.size()));
  }
  if (found.empty()) return exec_error::kFileNotFound;
  if (found.size() > 1) return exec_error::kAccessDenied;
  if (::access(found[0].c_str(), X_OK) != 0) return exec_error::kAccessDenied;
  *file_name = found[0];
  return 0;
}

uint16_t ExecProgram(std::string_view dos_name, std::string_view command_tail) {
  if (Hook()) return Hook()(dos_name, command_tail);
  std::string file_name;
  if (const uint16_t error = FindProgram(dos_name, &file_name); error != 0) return error;
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return ErrorOfErrno(errno);
  std::string path(cwd);
  // In the root directory cwd is already "/", so no second slash is added.
  if (path.back() != '/') path += '/';
  path += file_name;
  return Spawn(path, SplitCommandTail(command_tail));
}

void SetExecHookForTest(ExecHook hook) { Hook() = std::move(hook); }

}  // namespace platform
