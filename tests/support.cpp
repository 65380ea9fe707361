/*
 * Gives the tests child processes, temporary files and the list of programs under test.
 * RunWithoutTerminal fills a SpawnRequest with the environment from ChildEnvironment, has Spawn
 * fork and exec it, then serves stdin, stdout and stderr in one poll loop until both outputs are
 * closed and the child is reaped, or the deadline passes. Spawn learns of a failure before exec
 * through a close-on-exec pipe, where end of file counts as success. ScratchDir removes its tree
 * and SmallDisk its mount on destruction, while SuitePrograms parses its list once and keeps it
 * for the process.
 */
#include "tests/support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#ifndef QB_BIN_DIR
#error "QB_BIN_DIR must name the build's bin directory"
#endif
#ifndef QB_PROGRAM_LIST
#error "QB_PROGRAM_LIST must name the build's list of programs"
#endif

namespace testing_support {
namespace {

using Clock = std::chrono::steady_clock;

// Stages of the child between fork and exec, reported with errno through the
// exec-status pipe when one fails.
enum ChildStage : int { kStageSetup = 1, kStageChdir, kStageExec };

// Sent through the pipe as raw bytes in one write. Two ints are far below PIPE_BUF, so the parent
// reads a whole report or end of file, not a part.
struct ChildFailure {
  int stage;
  int error;
};

// Runs in the forked child, so it uses just write and _exit: exit would flush stdio buffers copied
// from the parent and run the parent's atexit handlers.
[[noreturn]] void ChildFail(int status_fd, int stage) {
  // errno is saved before write can change it.
  ChildFailure failure{stage, errno};
  ssize_t ignored = write(status_fd, &failure, sizeof failure);
  (void)ignored;
  _exit(127);
}

// Looks a name without a slash up in PATH; paths are returned unchanged.
std::string ResolveProgram(const std::string& name, const std::vector<std::string>& env) {
  if (name.find('/') != std::string::npos) return name;
  std::string path = "/usr/bin:/bin";
  for (const auto& entry : env) {
    // The PATH searched is the one the child will get, not the test process's; with several PATH
    // entries the last one wins.
    if (entry.rfind("PATH=", 0) == 0) path = entry.substr(5);
  }
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty element means the current directory, as in a shell: ":/bin" tries "./name", then
    // "/bin/name".
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  // Nothing found: the bare name still goes to execve, so a failure comes back from Spawn like any
  // other exec error.
  return name;
}

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Rounds up, so 0.4 ms left gives a timeout of 1; rounding down would give 0 and make poll spin. A
// past deadline gives 0, because a negative timeout would make poll wait without limit.
int MsUntil(Clock::time_point end) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Reads what is there; returns false at end of file (or a hard error).
bool DrainInto(int fd, std::string& sink) {
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      sink.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // This ends the loop while the writer is still open, so the descriptor must be non-blocking;
    // on a blocking one read would wait here past the caller's deadline.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
}

// The -1 marks the stream as closed for the callers: a second call does nothing, and the poll loop
// leaves the stream out.
void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

void IgnoreSigpipe() {
  // The static's initialiser runs once per process. An ignored signal stays ignored across exec,
  // which is why Spawn resets the dispositions in the child.
  static const bool kDone = [] {
    signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)kDone;
}

ScratchDir::ScratchDir() {
  // mkdtemp replaces the six X's in place, so the name must be a writable array.
  char name[] = "/tmp/qb-test-XXXXXX";
  if (mkdtemp(name) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  }
  path_ = name;
}

ScratchDir::~ScratchDir() {
  // The error_code overload keeps the destructor from throwing; what cannot be removed stays
  // behind.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

SmallDisk::SmallDisk(const std::filesystem::path& dir) : dir_(dir) {
  std::error_code ignored;
  std::filesystem::create_directory(dir_, ignored);
  mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=64k") == 0;
  error_ = std::strerror(errno);
}

SmallDisk::~SmallDisk() {
  // MNT_DETACH takes the mount away even while a file on it is open, where a plain umount would
  // fail with EBUSY.
  if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
}

// Writes pages of 4096 bytes until one comes back short, then cuts whole pages off the end. If 16
// pages fit, LeaveFree(3) truncates the file from 65536 to 53248 bytes. O_TRUNC frees an earlier
// filler first, so the call can be repeated.
bool SmallDisk::LeaveFree(int pages) {
  const std::string path = (dir_ / "FILLER.DAT").string();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  const std::vector<char> page(4096, 'f');
  off_t size = 0;
  while (::write(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size())) size += 4096;
  const bool left = size >= pages * 4096 && ::ftruncate(fd, size - pages * 4096) == 0;
  ::close(fd);
  return left;
}

bool IsLockFile(const std::string& name) {
  // A length above 6 requires a character between the dot and the suffix: ".A.lock" has 7 and
  // passes, "..lock" has 6 and does not.
  return name.size() > 6 && name[0] == '.' && name.ends_with(".lock");
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Buffered bytes may reach the disk only at close, so the stream is tested afterwards; a full
  // disk would otherwise go unnoticed.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string BuiltProgram(std::string_view name) {
  return std::string(QB_BIN_DIR) + "/" + std::string(name);
}

const std::vector<SuiteProgram>& SuitePrograms() {
  // Each line is name|arguments|exit code|text: "foo|-c x|2|usage" gives the arguments -c and x,
  // code 2 and text "usage", while "foo" alone has no check run. A line with arguments but no code
  // throws, and the list is then parsed again on the next call.
  static const std::vector<SuiteProgram> programs = [] {
    std::vector<SuiteProgram> list;
    std::istringstream lines(ReadFile(QB_PROGRAM_LIST));
    for (std::string line; std::getline(lines, line);) {
      if (line.empty()) continue;
      std::vector<std::string> fields;
      std::istringstream split(line);
      for (std::string field; std::getline(split, field, '|');) fields.push_back(field);
      SuiteProgram p;
      p.name = fields.at(0);
      p.has_check_run = fields.size() > 1;
      if (p.has_check_run) {
        std::istringstream args(fields.at(1));
        for (std::string arg; args >> arg;) p.check_args.push_back(arg);
        p.check_code = std::stoi(fields.at(2));
        // getline yields no field after a trailing bar, so a line ending in an empty text has
        // three fields.
        p.check_text = fields.size() > 3 ? fields[3] : "";
      }
      list.push_back(std::move(p));
    }
    if (list.empty()) throw std::runtime_error(std::string("no programs in ") + QB_PROGRAM_LIST);
    return list;
  }();
  return programs;
}

std::vector<std::string> ChildEnvironment(std::string_view term, const EnvVars& extra) {
  EnvVars vars;
  const char* path = std::getenv("PATH");
  vars.emplace_back("PATH", path != nullptr && *path != '\0' ? path : "/usr/bin:/bin");
  if (const char* home = std::getenv("HOME")) vars.emplace_back("HOME", home);
  vars.emplace_back("LANG", "C.UTF-8");
  if (!term.empty()) vars.emplace_back("TERM", std::string(term));
  for (const auto& [name, value] : extra) {
    // A replacement keeps the variable's place, and the later of two extras with one name wins, so
    // no name appears twice.
    bool replaced = false;
    for (auto& var : vars) {
      if (var.first == name) {
        var.second = value;
        replaced = true;
      }
    }
    if (!replaced) vars.emplace_back(name, value);
  }
  std::vector<std::string> env;
  for (const auto& [name, value] : vars) env.push_back(name + "=" + value);
  return env;
}

pid_t Spawn(const SpawnRequest& request, std::string* error) {
  if (request.argv.empty()) {
    *error = "no program given";
    return -1;
  }
  // Everything the child touches is prepared here: after fork it may only
  // make async-signal-safe calls.
  std::string program = ResolveProgram(request.argv[0], request.env);
  std::vector<char*> argv;
  for (const auto& arg : request.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& entry : request.env) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  const int sources[3] = {request.stdin_fd, request.stdout_fd, request.stderr_fd};

  int status_pipe[2];
  // A successful execve closes the child's write end, which gives the parent end of file.
  if (pipe2(status_pipe, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    return -1;
  }
  pid_t pid = fork();
  if (pid < 0) {
    *error = std::string("fork: ") + std::strerror(errno);
    close(status_pipe[0]);
    close(status_pipe[1]);
    return -1;
  }
  if (pid == 0) {
    int status_fd = status_pipe[1];
    // Dispositions the test runner may have set must not reach the program.
    for (int sig = 1; sig < NSIG; ++sig) {
      if (sig != SIGKILL && sig != SIGSTOP) signal(sig, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Must precede TIOCSCTTY, since only a session leader can take a controlling terminal. It also
    // makes the child's pid its group id, which kill(-pid) relies on.
    if (setsid() < 0) ChildFail(status_fd, kStageSetup);
    if (request.controlling_tty >= 0 && ioctl(request.controlling_tty, TIOCSCTTY, 0) != 0) {
      ChildFail(status_fd, kStageSetup);
    }
    // Move the sources out of the way first so that dup2 cannot clobber one
    // that sits on a target number.
    int moved[3];
    for (int i = 0; i < 3; ++i) {
      // The copies get numbers from 10 up and close at exec; dup2 leaves its targets open across
      // exec. A source still at -1 fails here and is reported as a setup failure.
      moved[i] = fcntl(sources[i], F_DUPFD_CLOEXEC, 10);
      if (moved[i] < 0) ChildFail(status_fd, kStageSetup);
    }
    for (int i = 0; i < 3; ++i) {
      if (dup2(moved[i], i) < 0) ChildFail(status_fd, kStageSetup);
    }
    if (!request.cwd.empty() && chdir(request.cwd.c_str()) != 0) ChildFail(status_fd, kStageChdir);
    execve(program.c_str(), argv.data(), envp.data());
    ChildFail(status_fd, kStageExec);
  }
  // While the parent holds its own write end, the read below could not reach end of file.
  close(status_pipe[1]);
  ChildFailure failure{};
  ssize_t n;
  do {
    n = read(status_pipe[0], &failure, sizeof failure);
  } while (n < 0 && errno == EINTR);
  close(status_pipe[0]);
  if (n == static_cast<ssize_t>(sizeof failure)) {
    int status;
    waitpid(pid, &status, 0);
    const char* what = failure.stage == kStageChdir  ? "chdir "
                       : failure.stage == kStageExec ? "exec "
                                                     : "child setup ";
    std::string target = failure.stage == kStageChdir  ? request.cwd
                         : failure.stage == kStageExec ? program
                                                       : "";
    *error = what + target + ": " + std::strerror(failure.error);
    return -1;
  }
  return pid;
}

int DecodeWaitStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

RunResult RunWithoutTerminal(const RunOptions& options) {
  IgnoreSigpipe();
  RunResult result;
  int in_pipe[2] = {-1, -1}, out_pipe[2], err_pipe[2];
  int null_fd = -1;
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    result.error = "pipe failed";
    return result;
  }
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    result.error = "pipe failed";
    return result;
  }
  SpawnRequest request;
  request.argv = options.argv;
  request.env = ChildEnvironment(options.term, options.env);
  request.cwd = options.cwd;
  if (options.stdin_kind == StdinKind::kPipe) {
    // A failure leaves both ends at -1 and sets the error, so Spawn is skipped and the common
    // cleanup below closes the rest.
    if (pipe2(in_pipe, O_CLOEXEC) != 0) result.error = "pipe failed";
    request.stdin_fd = in_pipe[0];
  } else {
    null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    request.stdin_fd = null_fd;
  }
  request.stdout_fd = out_pipe[1];
  request.stderr_fd = err_pipe[1];
  pid_t pid = result.error.empty() ? Spawn(request, &result.error) : -1;
  // The child has its own copies by now. Keeping out_pipe[1] or err_pipe[1] open here would hold
  // back end of file on the outputs.
  CloseFd(in_pipe[0]);
  CloseFd(out_pipe[1]);
  CloseFd(err_pipe[1]);
  CloseFd(null_fd);
  if (pid < 0) {
    CloseFd(in_pipe[1]);
    CloseFd(out_pipe[0]);
    CloseFd(err_pipe[0]);
    return result;
  }
  result.started = true;

  // stdin, stdout and stderr are served together so that a child blocked on
  // one of them cannot stall the others.
  int in_fd = in_pipe[1], out_fd = out_pipe[0], err_fd = err_pipe[0];
  std::string_view pending = options.stdin_bytes;
  if (in_fd >= 0) SetNonBlocking(in_fd);
  SetNonBlocking(out_fd);
  SetNonBlocking(err_fd);
  if (in_fd >= 0 && pending.empty()) CloseFd(in_fd);
  // A pidfd becomes readable when the child exits, so poll wakes for it; where the call fails, the
  // loop polls in steps of 5 ms.
  int pid_fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  bool reaped = false;
  auto end = Clock::now() + options.deadline;
  auto reap = [&](int flags) {
    int status;
    if (!reaped && waitpid(pid, &status, flags) == pid) {
      reaped = true;
      result.exit_code = DecodeWaitStatus(status);
    }
  };
  // Exit alone does not end the loop, as output may still be in the pipes, and closed outputs do
  // not mean the child has exited.
  while (out_fd >= 0 || err_fd >= 0 || !reaped) {
    if (Clock::now() >= end) {
      if (!reaped) {
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        reap(0);
        result.timed_out = true;
      } else if (out_fd >= 0 || err_fd >= 0) {
        // The child is gone but something it started holds the pipes.
        kill(-pid, SIGKILL);
        result.timed_out = true;
      }
      DrainInto(out_fd, result.out);
      DrainInto(err_fd, result.err);
      break;
    }
    pollfd fds[4];
    int count = 0;
    if (in_fd >= 0) fds[count++] = {in_fd, POLLOUT, 0};
    if (out_fd >= 0) fds[count++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[count++] = {err_fd, POLLIN, 0};
    int timeout = MsUntil(end);
    if (!reaped) {
      if (pid_fd >= 0) {
        // Left out once the child is reaped: a pidfd stays readable after the exit and would make
        // poll return at once.
        fds[count++] = {pid_fd, POLLIN, 0};
      } else if (timeout > 5) {
        timeout = 5;  // no pidfd: look for the exit now and then
      }
    }
    if (poll(fds, static_cast<nfds_t>(count), timeout) < 0 && errno != EINTR) break;
    if (in_fd >= 0) {
      // Tried without looking at revents, since a full pipe just gives EAGAIN. EPIPE, from a child
      // that closed its stdin, ends the input but not the run.
      ssize_t n = write(in_fd, pending.data(), pending.size());
      if (n > 0) pending.remove_prefix(static_cast<size_t>(n));
      if (pending.empty() || (n < 0 && errno != EAGAIN && errno != EINTR)) CloseFd(in_fd);
    }
    if (out_fd >= 0 && !DrainInto(out_fd, result.out)) CloseFd(out_fd);
    if (err_fd >= 0 && !DrainInto(err_fd, result.err)) CloseFd(err_fd);
    reap(WNOHANG);
  }
  CloseFd(in_fd);
  CloseFd(out_fd);
  CloseFd(err_fd);
  CloseFd(pid_fd);
  // Does nothing after a normal end; after a poll error it waits for the child, so no zombie is
  // left.
  reap(0);
  return result;
}

std::string Describe(const RunResult& result) {
  std::ostringstream text;
  if (!result.started) {
    text << "not started: " << result.error << "\n";
    return text.str();
  }
  text << "exit code " << result.exit_code << (result.timed_out ? " (killed at the deadline)" : "")
       << "\n--- stdout ---\n"
       << result.out << "\n--- stderr ---\n"
       << result.err << "\n";
  return text.str();
}

}  // namespace testing_support
