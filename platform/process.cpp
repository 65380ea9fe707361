/*
 * Ends the process and finds the absolute path it was started by. Halt and RuntimeError run the
 * exit procedures and handlers while the session is still open, then close it and leave through
 * Terminate; ExitWithCode goes straight to closing. The setters fill one shared state object that
 * these functions read later.
 */
#include "platform/process.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/line_output.h"

namespace platform {
namespace {

struct ProcessState {
  std::vector<std::function<void()>> handlers;
  std::string start_name;
  SessionEnd session;
};

ProcessState& P() {
  static ProcessState p;
  return p;
}

void CloseSession(bool keep_screen) {
  if (P().session.close != nullptr) P().session.close(keep_screen);
}

// _exit runs neither atexit functions nor static destructors and does not flush stdio, so the
// buffers are flushed by hand first.
[[noreturn]] void Terminate(uint8_t code) {
  std::fflush(nullptr);
  _exit(code);
}

std::string MakeAbsolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) return path;
  std::string dir(cwd);
  std::string rest = path;
  while (rest.rfind("./", 0) == 0) rest.erase(0, 2);
  if (dir.back() != '/') dir += '/';
  return dir + rest;
}

}  // namespace

void AddExitHandler(std::function<void()> handler) { P().handlers.push_back(std::move(handler)); }

ExitProcedure& ExitProc() {
  static ExitProcedure proc = nullptr;
  return proc;
}

// Each procedure or handler is taken out before it is called, so one that itself calls Halt goes
// on with the rest instead of running again.
void RunExitHandlers() {
  while (ExitProcedure proc = ExitProc()) {
    ExitProc() = nullptr;
    proc();
  }
  ProcessState& p = P();
  while (!p.handlers.empty()) {
    auto h = std::move(p.handlers.back());
    p.handlers.pop_back();
    h();
  }
}

void SetSessionEnd(SessionEnd end) { P().session = end; }

void Halt(uint8_t code) {
  RunExitHandlers();
  CloseSession(false);
  Terminate(code);
}

void ExitWithCode(uint8_t code) {
  CloseSession(true);
  Terminate(code);
}

void RuntimeError(uint16_t number) {
  RunExitHandlers();
  const std::string line = "Runtime error " + std::to_string(number);
  if (P().session.report != nullptr) {
    P().session.report(line);
  } else {
    const std::string text = line + "\n";
    WriteAll(2, text.data(), text.size());
  }
  CloseSession(true);
  // The exit code keeps the low byte only: 201 stays 201, 300 would become 44.
  Terminate(static_cast<uint8_t>(number));
}

void SetStartName(const char* argv0) { P().start_name = argv0 != nullptr ? argv0 : ""; }

std::string StartPath() {
  const std::string& name = P().start_name;
  if (name.find('/') != std::string::npos) return MakeAbsolute(name);
  // A bare name was found through PATH, as the shell did.
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "";
  size_t start = 0;
  // The <= lets an empty last entry count: with "/bin:" the second pass starts at 5, the size, and
  // looks in the current directory.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + name;
    struct stat st {};
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      return MakeAbsolute(candidate);
    }
    start = end + 1;
  }
  return MakeAbsolute(name);
}

}  // namespace platform
