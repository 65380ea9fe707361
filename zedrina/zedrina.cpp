#include "zedrina/zedrina.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/dos_files.h"
#include "platform/process.h"
#include "toolkit/frame.h"
#include "zedrina/config_check.h"

extern char** environ;

namespace zedrina {
namespace {

constexpr const char* kConfigName = "ZARN.INI";
constexpr const char* kBackupName = "ZARN.BAK";
constexpr size_t kMaxRead = size_t{4} << 20;

// The terminal the editing session talks on, and the copy being edited: the
// copy is removed when the program is stopped by a signal.
struct Session {
  int tty = -1;
  std::string copy;  // empty when there is none
  // While a key is read without echo: the terminal's modes to put back.
  termios key_modes{};
  volatile sig_atomic_t reading_key = 0;
};

Session& TheSession() {
  static Session session;
  return session;
}

// Removes the copy left by a signal, then lets the signal do what it did
// before (the console's handler, or the default).
struct sigaction g_previous[NSIG];

void OnSignal(int sig) {
  Session& session = TheSession();
  if (session.reading_key) tcsetattr(session.tty, TCSANOW, &session.key_modes);
  if (!session.copy.empty()) unlink(session.copy.c_str());
  sigaction(sig, &g_previous[sig], nullptr);
  raise(sig);
}

void RemoveCopyOnSignals() {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) sigaction(sig, &action, &g_previous[sig]);
}

void Say(std::string_view text) {
  std::string line(text);
  line += '\n';
  const int fd = TheSession().tty;
  if (fd < 0) {
    platform::ConsoleWriteLn(text);
    return;
  }
  for (size_t done = 0; done < line.size();) {
    const ssize_t n = write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

[[noreturn]] void End(uint8_t code) {
  Session& session = TheSession();
  if (!session.copy.empty()) unlink(session.copy.c_str());
  session.copy.clear();
  toolkit::ExitWithCode(code);
}

// What a file that is not a regular file is, for the message that refuses it.
std::string KindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "no regular file";
}

// The whole of a file, or nullopt with the reason in *why when given ("is
// not a regular file (a FIFO)", or the system's words) and errno set.
std::optional<std::string> ReadAll(const std::string& name, std::string* why = nullptr) {
  const auto fail = [&](std::string reason, int err) -> std::optional<std::string> {
    if (why != nullptr) *why = std::move(reason);
    errno = err;
    return std::nullopt;
  };
  const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0 && errno == ELOOP) return fail("is a symbolic link, not a regular file", ELOOP);
  if (fd < 0) {
    const int err = errno;
    return fail(std::string("cannot be read: ") + std::strerror(err), err);
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return fail("is not a regular file (" + KindOf(st.st_mode) + ")", EINVAL);
  }
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      close(fd);
      return fail(std::string("cannot be read: ") + std::strerror(err), err);
    }
    if (n == 0 || bytes.size() > kMaxRead) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return bytes;
}

// The name ZARN.INI has on disk (any letter case), or the name itself.
std::string DiskName(std::string_view name) {
  std::string path(name);
  platform::ResolveDosPath(name, &path);
  return path;
}

bool InFolder(std::string_view name) {
  std::string path;
  if (platform::ResolveDosPath(name, &path) != platform::dos::kOk) return false;
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void ListProblems(const std::vector<ConfigProblem>& problems) {
  for (const ConfigProblem& p : problems) Say("  " + Describe(p));
}

[[noreturn]] void CheckInPlace() {
  std::string why;
  const std::optional<std::string> text = ReadAll(DiskName(kConfigName), &why);
  if (!text) {
    platform::ConsoleWriteLn("ZARN.INI " + why + ".");
    toolkit::ExitWithCode(kNoFile);
  }
  const std::vector<ConfigProblem> problems = CheckConfigText(*text, InFolder);
  if (problems.empty()) {
    platform::ConsoleWriteLn("ZARN.INI is good.");
    toolkit::ExitWithCode(kDone);
  }
  platform::ConsoleWriteLn("ZARN.INI has " + std::to_string(problems.size()) +
                           (problems.size() == 1 ? " problem:" : " problems:"));
  for (const ConfigProblem& p : problems) platform::ConsoleWriteLn("  " + Describe(p));
  toolkit::ExitWithCode(kProblems);
}

// Writes bytes to fd whole and commits them; false with errno set.
bool WriteWhole(int fd, std::string_view bytes) {
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return fsync(fd) == 0;
}

// A new file in the current folder, created exclusively from pattern
// ("ZARN-XXXXXX.INI"), holding bytes, with the given permissions; its name,
// or nullopt with errno set (nothing left behind).
std::optional<std::string> NewFile(const char* pattern, std::string_view bytes, mode_t mode) {
  std::string name = pattern;
  const int fd = mkstemps(name.data(), 4);
  if (fd < 0) return std::nullopt;
  const bool written = fchmod(fd, mode & 07777) == 0 && WriteWhole(fd, bytes);
  const int err = errno;
  if (close(fd) != 0 || !written) {
    unlink(name.c_str());
    errno = written ? errno : err;
    return std::nullopt;
  }
  return name;
}

void CommitFolder() {
  const int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

std::string EditorCommand() {
  for (const char* variable : {"VISUAL", "EDITOR"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] != '\0') return value;
  }
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
  while (!dirs.empty()) {
    const size_t colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    dirs = colon == std::string_view::npos ? std::string_view{} : dirs.substr(colon + 1);
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/editor";
    if (access(candidate.c_str(), X_OK) == 0) return "editor";
  }
  return "vi";
}

std::string EditorShellText(std::string_view editor) { return std::string(editor) + " \"$@\""; }

namespace {

// How the editor ended.
struct EditorEnd {
  bool ok = false;
  std::string why;  // when not ok
};

// Runs the editor on the copy the way version-control tools do: through the
// shell, the user's setting as the command text (it may carry arguments)
// and the file's name as the shell's first argument, never in the text. The
// editor gets the terminal for any standard descriptor that is not one.
EditorEnd RunEditor(const std::string& file) {
  const std::string editor = EditorCommand();
  const std::string text = EditorShellText(editor);
  std::vector<const char*> argv = {"sh", "-c", text.c_str(), editor.c_str(), file.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd) {
    if (!isatty(fd)) posix_spawn_file_actions_adddup2(&actions, TheSession().tty, fd);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults, held, old;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // Ctrl-C and Ctrl-\\ typed in the editor are the editor's; a request to
  // end (TERM, HUP) waits until it has ended, then ends this program with
  // the copy removed.
  struct sigaction ignore {
  }, old_int{}, old_quit{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, &old_int);
  sigaction(SIGQUIT, &ignore, &old_quit);
  sigemptyset(&held);
  sigaddset(&held, SIGTERM);
  sigaddset(&held, SIGHUP);
  sigprocmask(SIG_BLOCK, &held, &old);
  pid_t pid = 0;
  const int err =
      posix_spawn(&pid, "/bin/sh", &actions, &attr, const_cast<char* const*>(argv.data()), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  int status = 0;
  while (err == 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGQUIT, &old_quit, nullptr);
  sigprocmask(SIG_SETMASK, &old, nullptr);
  if (err != 0)
    return {false, "the editor could not be started: " + std::string(std::strerror(err))};
  if (WIFSIGNALED(status)) {
    return {false,
            "the editor (" + editor + ") was killed by signal " + std::to_string(WTERMSIG(status))};
  }
  if (WEXITSTATUS(status) != 0) {
    return {false, "the editor (" + editor + ") ended with exit code " +
                       std::to_string(WEXITSTATUS(status))};
  }
  return {true, {}};
}

// One key from the terminal, without echo; 0 at the end of its input.
char ReadKey() {
  Session& session = TheSession();
  const int fd = session.tty;
  const bool raw = tcgetattr(fd, &session.key_modes) == 0;
  if (raw) {
    termios modes = session.key_modes;
    modes.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
    session.reading_key = 1;
    tcsetattr(fd, TCSANOW, &modes);
  }
  char key = 0;
  ssize_t n;
  while ((n = read(fd, &key, 1)) < 0 && errno == EINTR) {
  }
  if (raw) {
    tcsetattr(fd, TCSANOW, &session.key_modes);
    session.reading_key = 0;
  }
  return n == 1 ? key : 0;
}

enum class Choice { kEditAgain, kKeep, kSave };

// What is left of ZARN.INI when nothing is put in place: the old one, or,
// when there was none, still none.
std::string_view NothingWritten(bool had_one) {
  return had_one ? "ZARN.INI is unchanged." : "No ZARN.INI was written.";
}

Choice AskChoice(bool had_one) {
  for (;;) {
    Say(had_one ? "E = edit again, K = keep the old ZARN.INI, S = save anyway. Your choice?"
                : "E = edit again, K = write no ZARN.INI, S = save anyway. Your choice?");
    switch (ReadKey()) {
      case 'e':
      case 'E':
        return Choice::kEditAgain;
      case 0:
      case 'k':
      case 'K':
      case 27:
        return Choice::kKeep;
      case 's':
      case 'S':
        return Choice::kSave;
      default:
        break;
    }
  }
}

// Puts the edited copy in place: the previous ZARN.INI (when there was one)
// written whole under ZARN.BAK first, then the copy renamed over ZARN.INI.
void PutInPlace(const std::string& config_name, const std::optional<std::string>& previous,
                mode_t mode) {
  if (previous) {
    const std::optional<std::string> backup = NewFile("ZARN-XXXXXX.BAK", *previous, mode);
    if (!backup || rename(backup->c_str(), DiskName(kBackupName).c_str()) != 0) {
      const int err = errno;
      if (backup) unlink(backup->c_str());
      Say(std::string("ZARN.BAK cannot be written (") + std::strerror(err) +
          "): ZARN.INI is unchanged.");
      End(kWriteFailed);
    }
  }
  if (rename(TheSession().copy.c_str(), config_name.c_str()) != 0) {
    Say(std::string(previous ? "ZARN.INI cannot be replaced (" : "ZARN.INI cannot be written (") +
        std::strerror(errno) + (previous ? "): it is unchanged." : ")."));
    End(kWriteFailed);
  }
  TheSession().copy.clear();
  CommitFolder();
  Say(previous ? "ZARN.INI replaced; the previous one is kept as ZARN.BAK." : "ZARN.INI written.");
  End(kDone);
}

// The text to start from: ZARN.INI, or the template when there is none and
// the user takes it.
std::optional<std::string> StartingText(const std::optional<std::string>& previous, int read_error,
                                        const std::string& why) {
  if (previous) return previous;
  if (read_error != ENOENT) {
    Say("ZARN.INI " + why + ".");
    End(kNoFile);
  }
  Say("There is no ZARN.INI in this folder. Start from a template with every section? (Y/N)");
  for (;;) {
    const char key = ReadKey();
    if (key == 'y' || key == 'Y') return std::string(ConfigTemplate());
    if (key == 'n' || key == 'N' || key == 0 || key == 27) End(kNoFile);
  }
}

[[noreturn]] void EditSession() {
  const std::string config_name = DiskName(kConfigName);
  std::string why;
  const std::optional<std::string> previous = ReadAll(config_name, &why);
  const int read_error = errno;
  const std::optional<std::string> start = StartingText(previous, read_error, why);
  struct stat st {};
  const mode_t mode = previous && stat(config_name.c_str(), &st) == 0 ? st.st_mode : 0644;
  RemoveCopyOnSignals();
  const std::optional<std::string> copy = NewFile("ZARN-XXXXXX.INI", *start, mode);
  if (!copy) {
    Say(std::string("The copy to edit cannot be made in this folder (") + std::strerror(errno) +
        ").");
    End(kWriteFailed);
  }
  TheSession().copy = *copy;
  for (;;) {
    const EditorEnd end = RunEditor(*copy);
    if (!end.ok) {
      Say(end.why + ". " + std::string(NothingWritten(previous.has_value())));
      End(kEditorFailed);
    }
    const std::optional<std::string> edited = ReadAll(*copy);
    if (!edited) {
      Say("The edited copy " + *copy + " cannot be read. " +
          std::string(NothingWritten(previous.has_value())));
      End(kWriteFailed);
    }
    std::vector<ConfigProblem> problems = CheckConfigText(*edited, InFolder);
    if (ReadAll(config_name) != previous) {
      problems.insert(problems.begin(), {0,
                                         "ZARN.INI was changed by another program while you "
                                         "edited it; saving replaces those changes"});
    }
    if (problems.empty()) PutInPlace(config_name, previous, mode);
    Say("The edited ZARN.INI has " + std::to_string(problems.size()) +
        (problems.size() == 1 ? " problem:" : " problems:"));
    ListProblems(problems);
    switch (AskChoice(previous.has_value())) {
      case Choice::kEditAgain:
        continue;
      case Choice::kKeep:
        Say(NothingWritten(previous.has_value()));
        End(kKept);
      case Choice::kSave:
        PutInPlace(config_name, previous, mode);
    }
  }
}

[[noreturn]] void Usage() {
  platform::ConsoleWriteLn("Syntax:   ZEDRINA");
  platform::ConsoleWriteLn("          ZEDRINA --check");
  toolkit::ExitWithCode(kUsage);
}

}  // namespace

void RunZedrina(int argc, char** argv) {
  toolkit::StartProgram(argc, argv);
  toolkit::TakeProgramPath();
  toolkit::VerifyIntegrity();
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "--check") CheckInPlace();
  if (!args.empty()) Usage();
  TheSession().tty = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (TheSession().tty < 0) {
    platform::WriteErrorLine(
        "zedrina: there is no terminal to edit ZARN.INI on; \"zedrina --check\" checks it "
        "without editing.");
    toolkit::ExitWithCode(kNoTerminal);
  }
  EditSession();
}

}  // namespace zedrina
