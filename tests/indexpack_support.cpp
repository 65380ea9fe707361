/*
 * Makes up index images, works out the files expected from them and runs programs on them in a
 * directory. A typical path goes from MakeIndex through WriteBytes to RunBuiltProgram, which puts
 * the program's path before its arguments and hands over to RunInDir; ReadBytes or Snapshot then
 * fetches what the run left. Compressed encodes its input as it stands, so Cleaned has to come
 * first where stale bytes after the names should be gone. Apart from the two constant banners, no
 * state lasts between calls.
 */
#include "tests/indexpack_support.h"

#include <utility>

#include "indexpack/codec.h"

namespace testing_support::index_files {

namespace fs = std::filesystem;

const std::string& QuombaBanner() {
  static const std::string banner =
      "\nQUOMBA - Index file compressor.\n"
      "Database tools for the QUORBEL reference, free to use and share.\n"
      "\nSyntax :    QUOMBA  [Database file]\n"
      "\nExample:    QUOMBA\n"
      "Example:    QUOMBA  MUSER\n"
      "\n\n\n";
  return banner;
}

const std::string& DequombaBanner() {
  static const std::string banner =
      "\nDEQUOMBA - Index file decompressor.\n"
      "Database tools for the QUORBEL reference, free to use and share.\n\n";
  return banner;
}

RunResult RunInDir(const fs::path& dir, std::vector<std::string> argv, std::string stdin_bytes) {
  RunOptions o;
  o.argv = std::move(argv);
  o.cwd = dir;
  o.stdin_kind = StdinKind::kPipe;
  o.stdin_bytes = std::move(stdin_bytes);
  return RunWithoutTerminal(o);
}

RunResult RunBuiltProgram(const fs::path& dir, const std::string& program,
                          const std::vector<std::string>& args, std::string stdin_bytes) {
  std::vector<std::string> argv = {BuiltProgram(program)};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunInDir(dir, std::move(argv), std::move(stdin_bytes));
}

Bytes ReadBytes(const fs::path& path) {
  const std::string s = ReadFile(path);
  return Bytes(s.begin(), s.end());
}

void WriteBytes(const fs::path& path, const Bytes& bytes) {
  WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

std::map<std::string, Bytes> Snapshot(const fs::path& dir) {
  std::map<std::string, Bytes> files;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (testing_support::IsLockFile(e.path().filename().string())) continue;
    files[e.path().filename().string()] = e.is_regular_file() ? ReadBytes(e.path()) : Bytes{'/'};
  }
  return files;
}

Bytes Cleaned(Bytes plain) {
  // Whole records only: a shorter tail is left as it is.
  for (size_t at = 0; at + kRecordSize <= plain.size(); at += kRecordSize) {
    // A length of 7 clears bytes 8 to 50 of the record, a length of 50 or more clears nothing.
    for (size_t i = plain[at] + 1u; i <= 50; ++i) plain[at + i] = 0;
  }
  return plain;
}

Bytes CompressedHeader(size_t plain_size) {
  // Seven records are 434 bytes, 0x01B2, and give 6, 0xB2, 0x01. The casts keep 16 bits, so a size
  // above 65,535 would wrap.
  return {6, static_cast<uint8_t>(plain_size & 0xFF), static_cast<uint8_t>(plain_size >> 8)};
}

Bytes Compressed(const Bytes& plain) {
  Bytes file = CompressedHeader(plain.size());
  const Bytes stream = indexpack::EncodeIndexStream(plain);
  file.insert(file.end(), stream.begin(), stream.end());
  return file;
}

Bytes MakeIndex(size_t count, uint32_t seed, const IndexShape& shape) {
  Bytes out;
  uint32_t x = seed * 2654435761u + 1;
  const auto next = [&] {
    // The 32-bit wraparound is part of the generator, and bits 16 to 23 are taken because the low
    // bits of such a generator repeat after few steps.
    x = x * 1103515245u + 12345u;
    return static_cast<uint8_t>(x >> 16);
  };
  for (size_t r = 0; r < count; ++r) {
    // A random name draws nothing for its length. Otherwise name_length_spread must not be 0, as
    // it is the divisor.
    uint8_t len =
        shape.random_names
            ? uint8_t{49}
            : static_cast<uint8_t>(shape.min_name_length + next() % shape.name_length_spread);
    if (r == 0 && len == 6) len = 7;
    out.push_back(len);
    for (size_t i = 1; i <= 50; ++i) {
      if (shape.random_names) {
        out.push_back(next());
      } else {
        out.push_back(i <= len ? static_cast<uint8_t>(shape.first_letter + next() % 26)
                               : shape.after_name);
      }
    }
    for (size_t i = 51; i < kRecordSize; ++i) out.push_back(next());
  }
  return out;
}

}  // namespace testing_support::index_files
