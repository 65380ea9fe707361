// Stamps a built program with the checksum that its start-up check
// verifies: appends (or refreshes) a 16-byte trailer holding a magic word
// and the checksum of every byte before the trailer.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "toolkit/integrity_stamp.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: qb_stamp EXECUTABLE\n");
    return 2;
  }
  std::vector<uint8_t> bytes;
  {
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "qb_stamp: cannot read %s\n", argv[1]);
      return 1;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  toolkit::StampImage(bytes);
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "qb_stamp: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
