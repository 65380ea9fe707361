// Stamps a built program with the checksum that its start-up check
// verifies: fills in the stamp record of its stamp section (see
// toolkit/integrity_stamp.h). Only the record's bytes are rewritten.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "toolkit/integrity_stamp.h"

namespace {

int Fail(const char* path, const std::string& why) {
  std::fprintf(stderr, "qb_stamp: %s: %s\n", path, why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: qb_stamp EXECUTABLE\n");
    return 2;
  }
  const char* path = argv[1];
  const int fd = open(path, O_RDWR | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) return Fail(path, "cannot open");
  std::vector<uint8_t> image(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < image.size()) {
    const ssize_t n = read(fd, image.data() + got, image.size() - got);
    if (n <= 0) return Fail(path, "cannot read");
    got += static_cast<size_t>(n);
  }
  std::string error;
  uint64_t at = 0;
  if (!toolkit::FindStamp(image, &at, &error) || !toolkit::StampImage(image, &error)) {
    return Fail(path, error);
  }
  if (pwrite(fd, image.data() + at, toolkit::kStampSize, static_cast<off_t>(at)) !=
          static_cast<ssize_t>(toolkit::kStampSize) ||
      close(fd) != 0) {
    return Fail(path, "cannot write");
  }
  return 0;
}
