#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support.h"

// Helpers shared by the tests of the index compressor and decompressor: their
// banners, running them in a directory without a terminal, whole index files
// as bytes, and index images made up or worked out here independently of the
// programs.
namespace testing_support::index_files {

using Bytes = std::vector<uint8_t>;

// One index record: the name's length at 0, its characters at 1..50, the
// carried bytes at 51..61.
inline constexpr size_t kRecordSize = 62;

// What each program prints first on every run.
const std::string& QuombaBanner();
const std::string& DequombaBanner();

// Runs argv (argv[0] a path) in dir without a terminal, with stdin_bytes on
// a pipe as its standard input.
RunResult RunInDir(const std::filesystem::path& dir, std::vector<std::string> argv,
                   std::string stdin_bytes = {});
// The same for a program of this build, given by name, with args.
RunResult RunBuiltProgram(const std::filesystem::path& dir, const std::string& program,
                          const std::vector<std::string>& args, std::string stdin_bytes = {});

Bytes ReadBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, const Bytes& bytes);
// Every entry of dir by name (lock files left out): a file's bytes, or "/"
// for anything else.
std::map<std::string, Bytes> Snapshot(const std::filesystem::path& dir);

// The compressor's cleaning pass, written out here on its own: in every
// record whose name is shorter than 50 characters, the bytes after the name up
// to byte 50 become 0.
Bytes Cleaned(Bytes plain);
// The first bytes of a compressed file: 6, then the plain length (16 bits,
// little-endian).
Bytes CompressedHeader(size_t plain_size);
// The compressed file of a plain index: its header, then the stream.
Bytes Compressed(const Bytes& plain);

// How MakeIndex fills its records.
struct IndexShape {
  // Name lengths from min_name_length to min_name_length + spread - 1.
  uint8_t min_name_length = 7;
  uint8_t name_length_spread = 40;
  // Names of the 26 letters from first_letter on.
  char first_letter = 'a';
  // The stale byte after each name, up to byte 50.
  uint8_t after_name = '.';
  // Instead: a length of 49 and bytes 1..50 all random, so that the data
  // hardly compresses.
  bool random_names = false;
};

// count records from a generator seeded with seed: names as shape says and
// random carried bytes. The first name never has 6 characters, so that the
// file never starts with the byte that marks a compressed file.
Bytes MakeIndex(size_t count, uint32_t seed, const IndexShape& shape = {});

}  // namespace testing_support::index_files
