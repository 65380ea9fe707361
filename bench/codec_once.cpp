// Runs one codec step a given number of times on one of the benchmark
// inputs, for counting instructions (valgrind --tool=callgrind) or timing a
// step outside Google Benchmark. Prints the plain and coded sizes.
//
// usage: codec_once encode|decode|baseline|deflate|inflate INPUT [REPEATS]
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "bench/index_data.h"
#include "indexpack/codec.h"
#include "indexpack/plain_encoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

int Usage() {
  std::fprintf(stderr,
               "usage: codec_once encode|decode|baseline|deflate|inflate "
               "index_64k|index_1m|zeros_1m|index_64k_clean [REPEATS]\n");
  return 2;
}

// Codes at zlib level 1, allocating the buffer and setting up a stream on each call, so both are
// part of the deflate step's cost. The buffer starts at the worst-case size and is then cut to the
// bytes written.
Bytes Deflate(const Bytes& plain) {
  Bytes out(compressBound(plain.size()));
  uLongf size = out.size();
  if (compress2(out.data(), &size, plain.data(), plain.size(), 1) != Z_OK) std::abort();
  out.resize(size);
  return out;
}

}  // namespace

// Exit status is 0 on success, 1 when a decoding step fails or gives other bytes, and 2 for bad
// arguments.
int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) return Usage();
  const std::string_view step = argv[1];
  const Bytes* input = bench::NamedInput(argv[2]);
  // atoi gives 0 for text that is not a number, which the check below turns into the usage
  // message.
  const int repeats = argc == 4 ? std::atoi(argv[3]) : 1;
  if (input == nullptr || repeats < 1) return Usage();
  const Bytes& plain = *input;

  size_t coded = 0;
  if (step == "encode") {
    for (int k = 0; k < repeats; ++k) coded = indexpack::EncodeIndexStream(plain).size();
  } else if (step == "baseline") {
    for (int k = 0; k < repeats; ++k) coded = plain_encoder::EncodePlainTree(plain, true).size();
  } else if (step == "deflate") {
    for (int k = 0; k < repeats; ++k) coded = Deflate(plain).size();
  } else if (step == "decode") {
    // The stream is made once, outside the repeats: decode with REPEATS 10 costs one encoding and
    // ten decodings. Subtracting the instruction count of a run with 1 repeat from one with 11
    // leaves ten decodings alone.
    const Bytes stream = indexpack::EncodeIndexStream(plain);
    Bytes out(plain.size());
    for (int k = 0; k < repeats; ++k) indexpack::DecodeIndexStream(out, stream);
    if (out != plain) return 1;
    coded = stream.size();
  } else if (step == "inflate") {
    const Bytes stream = Deflate(plain);
    Bytes out(plain.size());
    for (int k = 0; k < repeats; ++k) {
      // uncompress replaces the capacity in size with the decoded length, so it is set afresh for
      // each run.
      uLongf size = out.size();
      if (uncompress(out.data(), &size, stream.data(), stream.size()) != Z_OK) return 1;
    }
    if (out != plain) return 1;
    coded = stream.size();
  } else {
    return Usage();
  }
  std::printf("%s %s: %zu plain bytes, %zu coded, %d runs\n", argv[1], argv[2], plain.size(), coded,
              repeats);
  return 0;
}
