/*
 * Parses the command line, hands directory, seed and force flag to tools::WriteSampleInstallation
 * and turns its result into an exit code: 0 for success or help, 2 for bad arguments, 1 when
 * writing failed. Nothing is written before the whole command line is accepted.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/sample_install.h"

namespace {

void Usage() {
  std::fprintf(stderr,
               "usage: make_sample_install DIR [--seed N] [--force]\n"
               "  Writes a sample installation (ZARN.INI and databases of all five classes)\n"
               "  into DIR, creating it if needed. The same seed gives the same files.\n"
               "  --seed N   seed of the generated contents (default %llu)\n"
               "  --force    write into a DIR that is not empty\n",
               static_cast<unsigned long long>(tools::kDefaultSampleSeed));
}

bool ParseSeed(const char* text, uint64_t* seed) {
  // strtoull would accept a minus sign and wrap, turning -1 into the largest value.
  if (*text == '\0' || *text == '-') return false;
  // strtoull reports overflow through errno but does not clear it on success. Base 0 also takes
  // hex and octal, so 010 means 8.
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 0);
  if (errno != 0 || *end != '\0') return false;
  *seed = value;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  uint64_t seed = tools::kDefaultSampleSeed;
  bool force = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // As the last argument --seed has no value; it then falls through to the usage text and exit
    // code 2.
    if (std::strcmp(arg, "--seed") == 0 && i + 1 < argc) {
      if (!ParseSeed(argv[++i], &seed)) {
        std::fprintf(stderr, "make_sample_install: not a seed: %s\n", argv[i]);
        return 2;
      }
    } else if (std::strcmp(arg, "--force") == 0) {
      force = true;
    } else if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
      Usage();
      return 0;
    } else if (arg[0] != '-' && dir.empty()) {
      dir = arg;
    } else {
      Usage();
      return 2;
    }
  }
  if (dir.empty()) {
    Usage();
    return 2;
  }
  const std::string error = tools::WriteSampleInstallation(dir, seed, force);
  if (!error.empty()) {
    std::fprintf(stderr, "make_sample_install: %s\n", error.c_str());
    return 1;
  }
  std::printf("Sample installation (seed %llu) written to %s\n",
              static_cast<unsigned long long>(seed), dir.c_str());
  return 0;
}
