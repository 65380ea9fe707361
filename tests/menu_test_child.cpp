// A stand-in for the programs the menu starts. It appends one line to the
// file named by MENU_CHILD_LOG: the name it was started by (the last part
// of argv[0]), then each argument, tab-separated (tab, newline and
// backslash written as \t, \n and \\), then "swap=" and the size of a file
// SWAP.$$$ in the current directory ("-" when there is none), "fds=" and
// the open descriptors above 2 (comma-separated, "-" for none), "sigign="
// and the ignored signals as /proc shows them, and "pid=" and its process
// id. Then it does
// what the variables below ask, each looked up first with "_" and its
// upper-cased name appended (MENU_CHILD_EXIT_QUOMBA), then plain:
//   MENU_CHILD_PRINT  text written to standard output, then a line end
//   MENU_CHILD_ZARN   a file copied over ./ZARN.INI; "-": ./ZARN.INI removed
//   MENU_CHILD_TTY    "raw": leaves the terminal in raw mode;
//                     "alt": leaves it on the alternate screen with the
//                     cursor hidden and application keys on;
//                     "modes": leaves mouse tracking (all kinds, SGR
//                     reports), bracketed paste, application keys and
//                     insert mode on, the cursor hidden and auto-wrap off
//   MENU_CHILD_WAIT   "signal": waits until a signal ends it;
//                     "file:PATH": waits until PATH exists
//   MENU_CHILD_EXIT   its exit code (default 0)
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == '.') c = '_';
  }
  return s;
}

std::string g_name;

const char* Setting(const std::string& key) {
  if (const char* v = std::getenv((key + "_" + Upper(g_name)).c_str())) return v;
  return std::getenv(key.c_str());
}

std::string Escaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out += c;
    }
  }
  return out;
}

void WriteAll(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    const ssize_t n = write(fd, s.data() + off, s.size() - off);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

std::string OpenDescriptorsAbove2() {
  std::string out;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return "?";
  const int own = dirfd(dir);
  while (const dirent* e = readdir(dir)) {
    const int fd = std::atoi(e->d_name);
    if (e->d_name[0] == '.' || fd <= 2 || fd == own) continue;
    out += (out.empty() ? "" : ",") + std::to_string(fd);
  }
  closedir(dir);
  return out.empty() ? "-" : out;
}

std::string IgnoredSignals() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigIgn:", 0) == 0) return line.substr(line.find_first_not_of(" \t", 7));
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 0 ? argv[0] : "";
  g_name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);

  std::string line = Escaped(g_name);
  for (int i = 1; i < argc; ++i) line += "\t" + Escaped(argv[i]);
  struct stat st {};
  line += stat("SWAP.$$$", &st) == 0 ? "\tswap=" + std::to_string(st.st_size) : "\tswap=-";
  line += "\tfds=" + OpenDescriptorsAbove2() + "\tsigign=" + IgnoredSignals() +
          "\tpid=" + std::to_string(getpid()) + "\n";
  if (const char* log = std::getenv("MENU_CHILD_LOG")) {
    const int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      WriteAll(fd, line);
      close(fd);
    }
  }

  if (const char* text = Setting("MENU_CHILD_PRINT")) WriteAll(1, std::string(text) + "\n");
  if (const char* zarn = Setting("MENU_CHILD_ZARN"); zarn != nullptr && std::string(zarn) == "-") {
    unlink("ZARN.INI");
  } else if (zarn != nullptr) {
    std::ifstream in(zarn, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream("ZARN.INI", std::ios::binary | std::ios::trunc) << bytes;
  }
  if (const char* tty = Setting("MENU_CHILD_TTY")) {
    const int fd = open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
      if (std::string(tty) == "raw") {
        struct termios t {};
        tcgetattr(fd, &t);
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
      } else if (std::string(tty) == "alt") {
        WriteAll(fd, "\x1b[?1049h\x1b[?25l\x1b[?1h\x1b=\x1b[2JCHILD ON ITS OWN SCREEN");
      } else if (std::string(tty) == "modes") {
        WriteAll(fd,
                 "\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1006h\x1b[?2004h\x1b[?1h\x1b=\x1b[4h"
                 "\x1b[?25l\x1b[?7l");
      }
      close(fd);
    }
  }
  if (const char* wait = Setting("MENU_CHILD_WAIT"); wait != nullptr) {
    const std::string how = wait;
    if (how == "signal") {
      for (;;) pause();
    }
    if (how.rfind("file:", 0) == 0) {
      struct stat flag {};
      while (stat(how.c_str() + 5, &flag) != 0) usleep(5000);
    }
  }
  const char* code = Setting("MENU_CHILD_EXIT");
  return code != nullptr ? std::atoi(code) : 0;
}
