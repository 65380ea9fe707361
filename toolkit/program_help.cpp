/*
 * Answers a lone --help or --version on standard output and ends the process; with any other
 * arguments it just records the program name and returns.
 */
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "toolkit/frame.h"

namespace toolkit {
namespace {

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    // write may take part of the text or be interrupted by a signal, so the loop continues with
    // what is left.
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

void AnswerHelpOrVersion(int argc, char** argv, std::string_view name, std::string_view usage) {
  SetProgramName(name);
  if (argc != 2) return;
  std::string text;
  if (std::strcmp(argv[1], "--help") == 0) {
    text = usage;
  } else if (std::strcmp(argv[1], "--version") == 0) {
    text = std::string(name) + " " + std::string(SuiteVersion()) + "\n";
  } else {
    return;
  }
  if (!WriteAll(STDOUT_FILENO, text)) {
    WriteAll(STDERR_FILENO, "Runtime error 101\n");
    std::_Exit(101);
  }
  std::_Exit(0);
}

}  // namespace toolkit
