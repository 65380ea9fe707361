#include "platform/child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/console.h"
#include "platform/dos_files.h"
#include "platform/start_signals.h"

extern char** environ;

namespace platform {
namespace {

// Built on first use, so it can be set at any time; an empty hook tests false and means real
// children.
ExecHook& Hook() {
  static ExecHook hook;
  return hook;
}

std::vector<std::string>& ProgramFolders() {
  static std::vector<std::string> folders;
  return folders;
}

// The held ending signals (EndingSignalsHeld) and the child they go to.
volatile sig_atomic_t g_holding = 0;
volatile sig_atomic_t g_received = 0;
volatile sig_atomic_t g_child = 0;

constexpr int kHeldSignals[] = {SIGTERM, SIGHUP};

void ForwardToChild(int sig) {
  const int saved_errno = errno;
  g_received = sig;
  const pid_t child = g_child;
  if (child > 0) ::kill(child, sig);
  errno = saved_errno;
}

// Blocks (or unblocks) the held signals, so that the child's pid is known
// to the handler before one of them is looked at.
void BlockHeldSignals(int how) {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kHeldSignals) sigaddset(&set, sig);
  sigprocmask(how, &set, nullptr);
}

std::string InFolder(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

// The regular files of the folder ("" is the current directory; symbolic
// links followed) that answer to name in any case.
std::vector<std::string> Matches(const std::string& folder, std::string_view name) {
  std::vector<std::string> found;
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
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

// Whether the file can be started here: executable for this user, and an
// ELF image or a script ("#!"), not a DOS program.
bool IsLinuxProgram(const std::string& path) {
  if (::access(path.c_str(), X_OK) != 0) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return errno == EACCES;  // execute-only: the start will tell
  char head[4] = {};
  const ssize_t n = ::read(fd, head, sizeof head);
  ::close(fd);
  constexpr char kElf[4] = {0x7F, 'E', 'L', 'F'};
  return (n == 4 && std::memcmp(head, kElf, 4) == 0) ||
         (n >= 2 && head[0] == '#' && head[1] == '!');
}

// What the search found so far: the first file that is no program, kept
// for when no program answers at all.
struct Search {
  uint16_t error = exec_error::kFileNotFound;
  std::string file;
};

// One folder and one form of the name: true when that settles the search.
bool LookIn(const std::string& folder, std::string_view name, Search& s, std::string* file_name) {
  const std::vector<std::string> found = Matches(folder, name);
  std::vector<std::string> programs;
  for (const std::string& f : found) {
    if (IsLinuxProgram(InFolder(folder, f))) programs.push_back(f);
  }
  if (programs.size() > 1) {
    s.error = exec_error::kAccessDenied;  // two programs answer to one name
    return true;
  }
  if (programs.size() == 1) {
    *file_name = InFolder(folder, programs[0]);
    s.error = 0;
    return true;
  }
  if (found.empty() || s.error != exec_error::kFileNotFound) return false;
  // No program: a lone executable file is started (and its start gives the
  // error); twins or a file without execute permission are refused.
  const std::string path = InFolder(folder, found[0]);
  if (found.size() == 1 && ::access(path.c_str(), X_OK) == 0) {
    s.error = 0;
    s.file = path;
  } else {
    s.error = exec_error::kAccessDenied;
  }
  return false;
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

// Waits for the child without reaping it first, so that a held signal
// never reaches another process that took its number.
void WaitForChild(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  g_child = 0;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

uint16_t Spawn(const std::string& path, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string arg0 = path;
  argv.push_back(arg0.data());
  std::vector<std::string> copies = args;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  // Only standard input, output and error pass to the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  const sigset_t to_default = SignalsToDefaultInChild();
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &to_default);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  uint16_t result = 0;
  {
    InteractiveSignalsIgnored guard;
    BlockHeldSignals(SIG_BLOCK);
    pid_t pid = -1;
    const int err = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
    if (err == 0) g_child = pid;
    BlockHeldSignals(SIG_UNBLOCK);
    if (err != 0) {
      result = ErrorOfErrno(err);
    } else {
      WaitForChild(pid);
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

void SetProgramFolders(std::vector<std::string> folders) { ProgramFolders() = std::move(folders); }

uint16_t FindProgram(std::string_view dos_name, std::string* file_name) {
  if (dos_name.empty() || dos_name.find_first_of("/\\:") != std::string_view::npos ||
      dos_name == "." || dos_name == "..") {
    return exec_error::kFileNotFound;
  }
  std::vector<std::string_view> forms = {dos_name};
  constexpr std::string_view kExe = ".EXE";
  if (dos_name.size() > kExe.size() &&
      SameDosName(dos_name.substr(dos_name.size() - kExe.size()), kExe)) {
    forms.push_back(dos_name.substr(0, dos_name.size() - kExe.size()));
  }
  std::vector<std::string> folders = {""};
  for (const std::string& f : ProgramFolders()) folders.push_back(f);
  Search s;
  for (const std::string& folder : folders) {
    for (std::string_view form : forms) {
      if (LookIn(folder, form, s, file_name)) return s.error;
    }
  }
  if (s.error == 0) *file_name = s.file;
  return s.error;
}

uint16_t ExecProgram(std::string_view dos_name, std::string_view command_tail) {
  if (Hook()) return Hook()(dos_name, command_tail);
  std::string file_name;
  if (const uint16_t error = FindProgram(dos_name, &file_name); error != 0) return error;
  // A held ending signal came before the start: this program is ending.
  if (g_holding && g_received != 0) return 0;
  std::string path = file_name;
  if (path[0] != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return ErrorOfErrno(errno);
    path = cwd;
    if (path.back() != '/') path += '/';
    path += file_name;
  }
  return Spawn(path, SplitCommandTail(command_tail));
}

InteractiveSignalsIgnored::InteractiveSignalsIgnored() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, &saved_int_);
  sigaction(SIGQUIT, &ignore, &saved_quit_);
}

InteractiveSignalsIgnored::~InteractiveSignalsIgnored() {
  sigaction(SIGINT, &saved_int_, nullptr);
  sigaction(SIGQUIT, &saved_quit_, nullptr);
}

EndingSignalsHeld::EndingSignalsHeld() {
  g_received = 0;
  g_child = 0;
  g_holding = 1;
  struct sigaction forward {};
  forward.sa_handler = ForwardToChild;
  sigemptyset(&forward.sa_mask);
  for (int sig : kHeldSignals) sigaddset(&forward.sa_mask, sig);
  forward.sa_flags = SA_RESTART;
  for (int sig : kHeldSignals) {
    struct sigaction& saved = sig == SIGTERM ? saved_term_ : saved_hup_;
    if (IgnoredAtStart(sig)) {
      sigaction(sig, nullptr, &saved);
    } else {
      sigaction(sig, &forward, &saved);
    }
  }
}

EndingSignalsHeld::~EndingSignalsHeld() {
  sigaction(SIGTERM, &saved_term_, nullptr);
  sigaction(SIGHUP, &saved_hup_, nullptr);
  g_holding = 0;
}

int EndingSignalsHeld::Received() const { return g_received; }

void EndingSignalsHeld::EndBySignal() const {
  const int sig = g_received;
  ShutdownConsole(true);
  std::fflush(nullptr);
  RaiseWithDefaultAction(sig);
  ::_exit(128 + sig);
}

void SetExecHookForTest(ExecHook hook) { Hook() = std::move(hook); }

}  // namespace platform
