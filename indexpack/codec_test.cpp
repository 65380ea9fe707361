#include "indexpack/codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <numeric>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "indexpack/plain_encoder.h"

namespace indexpack {

static std::ostream& operator<<(std::ostream& os, const DecodeResult& r) {
  return os << "{stream_bytes " << r.stream_bytes << ", produced " << r.produced << ", overflow "
            << (r.overflow ? "true" : "false") << "}";
}

namespace {

using Bytes = std::vector<uint8_t>;

Bytes FromHex(std::string_view hex) {
  Bytes out;
  unsigned value = 0;
  int digits = 0;
  for (char c : hex) {
    if (c == ' ') continue;
    value = value * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    if (++digits == 2) {
      out.push_back(static_cast<uint8_t>(value));
      value = 0;
      digits = 0;
    }
  }
  return out;
}

std::string ToHex(const Bytes& bytes) {
  std::string out;
  char buf[4];
  for (uint8_t b : bytes) {
    std::snprintf(buf, sizeof buf, out.empty() ? "%02X" : " %02X", b);
    out += buf;
  }
  return out;
}

Bytes FromText(std::string_view text) { return Bytes(text.begin(), text.end()); }

uint32_t Crc32(const Bytes& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// 200 records (0, k div 256, k mod 256, k mod 2), k = 0..199: makes the
// encoder splay.
Bytes SplayRecords() {
  Bytes out;
  for (unsigned k = 0; k < 200; ++k) {
    out.insert(out.end(), {0, static_cast<uint8_t>(k / 256), static_cast<uint8_t>(k % 256),
                           static_cast<uint8_t>(k % 2)});
  }
  return out;
}

// "00000" "00001" ... "00999".
Bytes FiveDigitNumbers() {
  Bytes out;
  char buf[8];
  for (int k = 0; k < 1000; ++k) {
    std::snprintf(buf, sizeof buf, "%05d", k);
    out.insert(out.end(), buf, buf + 5);
  }
  return out;
}

// Plain index records as the compressor leaves them: a name, zero bytes up
// to byte 50, eight carried bytes, the topic number, one carried byte.
Bytes IndexLikeRecords(size_t count, uint32_t seed) {
  static constexpr std::array<std::string_view, 8> kWords = {
      "Fire", "Bolt", "Ward", "Lesser", "Greater", "Shield", "of the", "Wolf"};
  std::mt19937 rng(seed);
  Bytes out;
  for (size_t n = 0; n < count; ++n) {
    uint8_t record[62] = {};
    std::string name;
    for (unsigned w = 1 + rng() % 4; w > 0; --w) {
      if (!name.empty()) name += ' ';
      name += kWords[rng() % kWords.size()];
    }
    name.resize(std::min<size_t>(name.size(), 50));
    record[0] = static_cast<uint8_t>(name.size());
    std::copy(name.begin(), name.end(), record + 1);
    const uint32_t offset = static_cast<uint32_t>(n * 977);
    for (int k = 0; k < 4; ++k) record[51 + k] = static_cast<uint8_t>(offset >> (8 * k));
    record[55] = static_cast<uint8_t>(rng() % 4);
    record[59] = static_cast<uint8_t>(n & 0xFF);
    record[60] = static_cast<uint8_t>(n >> 8);
    record[61] = 1;
    out.insert(out.end(), record, record + 62);
  }
  return out;
}

// 16-bit big-endian counters with a small step, mixed with copies of 18 to
// 57 bytes from up to 900 bytes back: deep trees in which repeated strings
// are found again, where a shortcut that skipped a splay would show.
Bytes CountersAndCopies(uint32_t seed) {
  std::mt19937 rng(seed);
  const size_t size = 2000 + rng() % 20000;
  const auto step = static_cast<unsigned>(1 + rng() % 5);
  auto k = static_cast<uint32_t>(rng());
  Bytes out;
  while (out.size() < size) {
    if (rng() % 2) {
      k += step;
      out.push_back(static_cast<uint8_t>(k >> 8));
      out.push_back(static_cast<uint8_t>(k));
      continue;
    }
    const size_t back = 1 + rng() % std::min<size_t>(out.size() + 1, 900);
    const size_t length = 18 + rng() % 40;
    for (size_t j = 0; j < length && back <= out.size(); ++j) out.push_back(out[out.size() - back]);
  }
  return out;
}

Bytes Periodic(size_t size, size_t period, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes pattern(period);
  for (auto& b : pattern) b = static_cast<uint8_t>(rng());
  Bytes out(size);
  for (size_t i = 0; i < size; ++i) out[i] = pattern[i % period];
  return out;
}

// The decoder exactly as the format describes it: a ring of 1024 bytes, a
// 16-bit flag register, one stream byte at a time.
Bytes ReferenceDecode(const Bytes& stream) {
  uint8_t ring[kRingSize] = {};
  unsigned w = kRingStart;
  unsigned flags = 0;
  size_t at = 0;
  Bytes out;
  auto next = [&](uint8_t& b) {
    if (at == stream.size()) return false;
    b = stream[at++];
    return true;
  };
  for (;;) {
    flags >>= 1;
    if (flags < 256) {
      uint8_t b;
      if (!next(b)) break;
      flags = 0xFF00u | b;
    }
    uint8_t a, b;
    if (!next(a)) break;
    if (flags & 1) {
      ring[w] = a;
      w = (w + 1) % kRingSize;
      out.push_back(a);
      continue;
    }
    if (!next(b)) break;
    unsigned position = a + 256u * (b >> 4);
    for (unsigned k = 0; k < (b & 0x0Fu) + 3u; ++k, ++position) {
      const uint8_t c = ring[position % kRingSize];
      ring[w] = c;
      w = (w + 1) % kRingSize;
      out.push_back(c);
    }
  }
  return out;
}

// A source that hands out its bytes in blocks of at most `chunk` and logs
// the sizes it was asked for.
class ChunkedSource final : public ByteSource {
 public:
  ChunkedSource(const Bytes& bytes, size_t chunk) : bytes_(bytes), chunk_(chunk) {}
  size_t ReadBlock(uint8_t* buf, size_t n) override {
    requests.push_back(n);
    const size_t count = std::min({n, chunk_, bytes_.size() - at_});
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), count, buf);
    at_ += count;
    return count;
  }
  std::vector<size_t> requests;

 private:
  const Bytes& bytes_;
  size_t chunk_;
  size_t at_ = 0;
};

// A sink that logs the size of every block it was given.
class LoggingSink final : public ByteSink {
 public:
  void WriteBlock(const uint8_t* data, size_t n) override {
    blocks.push_back(n);
    bytes.insert(bytes.end(), data, data + n);
  }
  std::vector<size_t> blocks;
  Bytes bytes;
};

// Decodes into a buffer of exactly `plain_size` bytes.
struct Decoded {
  Bytes output;
  DecodeResult result;
};
Decoded Decode(const Bytes& stream, size_t plain_size) {
  Decoded d;
  d.output.assign(plain_size, 0xCC);
  d.result = DecodeIndexStream(d.output, stream);
  return d;
}

// --- Header -----------------------------------------------------------------

TEST(CompressedIndexHeader, IsStoredAsFormatByteThenLittleEndianPlainSize) {
  uint8_t bytes[kHeaderSize] = {};
  StoreHeader({kCompressedFormat, 0x1234}, bytes);
  EXPECT_EQ(ToHex(Bytes(bytes, bytes + kHeaderSize)), "06 34 12");
  const CompressedIndexHeader parsed = ParseHeader(bytes);
  EXPECT_EQ(parsed.FormatByte, 6);
  EXPECT_EQ(parsed.PlainSize, 0x1234);
}

TEST(CompressedIndexHeader, ParsesAnyFormatByteAndTheLargestSize) {
  const uint8_t bytes[] = {0x05, 0xFF, 0xFF};
  EXPECT_EQ(ParseHeader(bytes), (CompressedIndexHeader{5, 65535}));
}

// --- Decoder ----------------------------------------------------------------

struct DecodeCase {
  const char* name;
  Bytes stream;
  size_t plain_size;
  Bytes expected;  // the first `produced` bytes of the output
  bool overflow;
};

std::vector<DecodeCase> DecodeCases() {
  const Bytes abc12 = FromText("abcabcabcabc");
  Bytes a_then_zeros = FromText("A");
  a_then_zeros.resize(19, 0);
  // 1024 literals in 128 full groups, then a reference to the write
  // position (1006 again) of length 18.
  Bytes literals_then_oldest, first_18_again;
  for (int n = 0; n < 1024; ++n) {
    if (n % 8 == 0) literals_then_oldest.push_back(0xFF);
    literals_then_oldest.push_back(static_cast<uint8_t>(n * 7 + 1));
    first_18_again.push_back(static_cast<uint8_t>(n * 7 + 1));
  }
  literals_then_oldest.insert(literals_then_oldest.end(), {0x00, 0xEE, 0x3F});
  first_18_again.insert(first_18_again.end(), first_18_again.begin(), first_18_again.begin() + 18);
  return {
      {"an empty stream gives nothing", {}, 0, {}, false},
      {"an empty stream zeroes a sized buffer", {}, 5, {}, false},
      {"three literals", FromHex("07 61 62 63"), 3, FromText("abc"), false},
      {"a reference overlapping its own output", FromHex("07 61 62 63 EE 36"), 12, abc12, false},
      {"a full group and an empty last group", FromHex("FF 61 62 63 64 65 66 67 68 00"), 8,
       FromText("abcdefgh"), false},
      {"a full group without the empty last group", FromHex("FF 61 62 63 64 65 66 67 68"), 8,
       FromText("abcdefgh"), false},
      {"references into the untouched ring give zero bytes",
       FromHex("00 DC 3F FF 3F 11 0F 23 0F 35 0F 47 07"), 100, Bytes(100, 0), false},
      {"position = write position - 1 repeats the previous byte", FromHex("01 41 EE 3F"), 19,
       Bytes(19, 'A'), false},
      {"position = write position copies the ring's oldest (zero) bytes", FromHex("01 41 EF 3F"),
       19, a_then_zeros, false},
      {"position = write position copies the bytes stored 1024 earlier", literals_then_oldest,
       first_18_again.size(), first_18_again, false},
      {"bits 10 and 11 of a position are ignored", FromHex("07 61 62 63 EE F6"), 12, abc12, false},
      {"a stream cut after a flag byte", FromHex("07"), 3, {}, false},
      {"a stream cut inside a literal run", FromHex("07 61"), 3, FromText("a"), false},
      {"a stream cut after the first byte of a reference", FromHex("07 61 62 63 EE"), 12,
       FromText("abc"), false},
      {"a stream decoding to more than the buffer overflows", FromHex("07 61 62 63 EE 36"), 10,
       FromText("abcabcabca"), true},
      {"a literal past a full buffer overflows", FromHex("07 61 62 63"), 2, FromText("ab"), true},
      {"a lone flag byte past a full buffer is no overflow",
       FromHex("FF 61 62 63 64 65 66 67 68 00"), 8, FromText("abcdefgh"), false},
      {"a cut reference past a full buffer is no overflow", FromHex("03 61 62 EE"), 2,
       FromText("ab"), false},
      {"a zero-sized buffer overflows at the first byte", FromHex("01 41"), 0, {}, true},
  };
}

TEST(DecodeIndexStream, DecodesEveryTableStream) {
  for (const DecodeCase& c : DecodeCases()) {
    SCOPED_TRACE(c.name);
    const Decoded d = Decode(c.stream, c.plain_size);
    EXPECT_EQ(d.result, (DecodeResult{static_cast<uint16_t>(c.stream.size()), c.expected.size(),
                                      c.overflow}));
    EXPECT_EQ(ToHex(Bytes(d.output.begin(), d.output.begin() + c.expected.size())),
              ToHex(c.expected));
    // The bytes the stream did not reach are set to 0.
    EXPECT_TRUE(std::all_of(d.output.begin() + c.expected.size(), d.output.end(),
                            [](uint8_t b) { return b == 0; }));
    // The same through a source, one byte per read.
    Bytes out(c.plain_size, 0xCC);
    ChunkedSource source(c.stream, 1);
    EXPECT_EQ(DecodeIndexStream(out, source), d.result);
    EXPECT_EQ(out, d.output);
  }
}

TEST(DecodeIndexStream, ReadsTheSourceInBlocksOf2048) {
  const Bytes stream = EncodeIndexStream(IndexLikeRecords(1000, 1));
  ASSERT_GT(stream.size(), 2 * kBlockSize);
  Bytes out(62000);
  ChunkedSource source(stream, kBlockSize);
  const DecodeResult r = DecodeIndexStream(out, source);
  EXPECT_EQ(r.stream_bytes, stream.size());
  EXPECT_EQ(r.produced, 62000u);
  EXPECT_FALSE(r.overflow);
  // Asked for whole blocks until a read returned 0.
  EXPECT_EQ(source.requests.size(), (stream.size() + kBlockSize - 1) / kBlockSize + 1);
  EXPECT_TRUE(std::all_of(source.requests.begin(), source.requests.end(),
                          [](size_t n) { return n == kBlockSize; }));
}

TEST(DecodeIndexStream, CountsStreamBytesModulo65536) {
  // 70,000 stream bytes of literals: the count wraps, the output does not.
  Bytes stream, expected;
  while (stream.size() + 9 <= 70000) {
    stream.push_back(0xFF);
    for (int k = 0; k < 8; ++k) {
      stream.push_back(static_cast<uint8_t>(stream.size()));
      expected.push_back(stream.back());
    }
  }
  Bytes out(expected.size());
  ChunkedSource source(stream, kBlockSize);
  const DecodeResult r = DecodeIndexStream(out, source);
  EXPECT_EQ(r,
            (DecodeResult{static_cast<uint16_t>(stream.size() & 0xFFFF), expected.size(), false}));
  EXPECT_EQ(out, expected);
}

TEST(DecodeIndexStream, OverflowStillReadsTheWholeInput) {
  const Bytes plain = IndexLikeRecords(300, 2);
  const Bytes stream = EncodeIndexStream(plain);
  Bytes out(1000);
  ChunkedSource source(stream, 100);
  const DecodeResult r = DecodeIndexStream(out, source);
  EXPECT_EQ(r, (DecodeResult{static_cast<uint16_t>(stream.size()), 1000, true}));
  EXPECT_EQ(out, Bytes(plain.begin(), plain.begin() + 1000));
}

// Random streams (any byte string is one) against the step-by-step decoder,
// through sources of several block sizes and buffers of several sizes.
TEST(DecodeIndexStream, MatchesTheRingDecoderOnRandomStreams) {
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    std::mt19937 rng(seed);
    const size_t length = rng() % 6000;
    Bytes stream(length);
    // Mostly references with short distances, so copies overlap often.
    const unsigned literal_bias = rng() % 256;
    for (auto& b : stream) b = static_cast<uint8_t>(rng() % 256 < literal_bias ? rng() : rng() % 8);
    const Bytes full = ReferenceDecode(stream);
    for (size_t plain_size : {full.size(), full.size() / 2, full.size() + 100}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", buffer " + std::to_string(plain_size));
      const size_t produced = std::min(plain_size, full.size());
      const Decoded d = Decode(stream, plain_size);
      ASSERT_EQ(d.result,
                (DecodeResult{static_cast<uint16_t>(length), produced, full.size() > plain_size}));
      Bytes expected(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(produced));
      expected.resize(plain_size, 0);
      ASSERT_EQ(d.output, expected);
      Bytes out(plain_size);
      ChunkedSource source(stream, 1 + rng() % 3000);
      ASSERT_EQ(DecodeIndexStream(out, source), d.result);
      ASSERT_EQ(out, expected);
    }
  }
}

// --- Encoder ----------------------------------------------------------------

// A reference output: the whole stream in hexadecimal, or (for the longer
// ones) its size and CRC-32, with the splay step and without it.
struct EncodeCase {
  const char* name;
  Bytes plain;
  const char* stream_hex;  // nullptr: only size and checksums are given
  size_t stream_size;
  uint32_t crc;
  uint32_t crc_without_splay;
};

TEST(EncodeIndexStream, WritesEveryReferenceOutput) {
  const EncodeCase cases[] = {
      {"an empty input gives no bytes, not even a flag byte", {}, "", 0, 0, 0},
      {"one literal", FromText("A"), "01 41", 0, 0, 0},
      {"three literals", FromText("abc"), "07 61 62 63", 0, 0, 0},
      {"three literals and an overlapping reference", FromText("abcabcabcabc"), "07 61 62 63 EE 36",
       0, 0, 0},
      {"a full group ends in an empty group", FromText("abcdefgh"), "FF 61 62 63 64 65 66 67 68 00",
       0, 0, 0},
      {"leading zero bytes refer into the untouched ring", Bytes(100, 0),
       "00 DC 3F FF 3F 11 0F 23 0F 35 0F 47 07", 0, 0, 0},
      {"200 four-byte records, which make the trees splay", SplayRecords(), nullptr, 650,
       0x52396E4F, 0xA2DF5C6D},
      {"the five-digit numbers 00000 to 00999", FiveDigitNumbers(), nullptr, 3123, 0x75B1F2A0,
       0x3CF9A251},
  };
  for (const EncodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes stream = EncodeIndexStream(c.plain);
    const Bytes reference = plain_encoder::EncodePlainTree(c.plain, true);
    const Bytes without_splay = plain_encoder::EncodePlainTree(c.plain, false);
    if (c.stream_hex != nullptr) {
      EXPECT_EQ(ToHex(stream), c.stream_hex);
      EXPECT_EQ(ToHex(reference), c.stream_hex);
      EXPECT_EQ(ToHex(without_splay), c.stream_hex);  // too short to splay
    } else {
      EXPECT_EQ(stream.size(), c.stream_size);
      EXPECT_EQ(Crc32(stream), c.crc);
      EXPECT_EQ(Crc32(reference), c.crc);
      EXPECT_EQ(without_splay.size(), c.stream_size);
      EXPECT_EQ(Crc32(without_splay), c.crc_without_splay);
    }
    EXPECT_EQ(ReferenceDecode(stream), c.plain);
    EXPECT_EQ(ReferenceDecode(without_splay), c.plain);
  }
}

TEST(EncodeIndexStream, ReadsBlocksOf2048AndWritesBlocksOf2048) {
  const Bytes plain = IndexLikeRecords(1057, 3);
  const Bytes expected = EncodeIndexStream(plain);
  ASSERT_GT(expected.size(), 2 * kBlockSize);
  ChunkedSource source(plain, kBlockSize);
  LoggingSink sink;
  EncodeIndexStream(source, sink);
  EXPECT_EQ(sink.bytes, expected);
  ASSERT_EQ(sink.blocks.size(), (expected.size() + kBlockSize - 1) / kBlockSize);
  for (size_t k = 0; k + 1 < sink.blocks.size(); ++k) EXPECT_EQ(sink.blocks[k], kBlockSize);
  EXPECT_TRUE(std::all_of(source.requests.begin(), source.requests.end(),
                          [](size_t n) { return n == kBlockSize; }));
}

TEST(EncodeIndexStream, ShortReadsChangeNothing) {
  const Bytes plain = IndexLikeRecords(200, 4);
  const Bytes expected = EncodeIndexStream(plain);
  for (size_t chunk : {1, 7, 18, 19, 1000}) {
    SCOPED_TRACE("reads of " + std::to_string(chunk));
    ChunkedSource source(plain, chunk);
    LoggingSink sink;
    EncodeIndexStream(source, sink);
    EXPECT_EQ(sink.bytes, expected);
  }
}

TEST(EncodeIndexStream, SendsLiteralsForMatchesShorterThanThree) {
  // "abab": the second "ab" matches only two bytes.
  EXPECT_EQ(ToHex(EncodeIndexStream(FromText("abab"))), "0F 61 62 61 62");
  // "abcab" + "abc" at the end: the last match is cut to the bytes left.
  EXPECT_EQ(ToHex(EncodeIndexStream(FromText("abcabc"))), "07 61 62 63 EE 30");
}

// --- Round trips ------------------------------------------------------------

// Encodes with the fast and the straightforward encoder, checks that the two
// agree and that the stream decodes back, exactly sized.
void ExpectRoundTrip(const Bytes& plain) {
  const Bytes stream = EncodeIndexStream(plain);
  ASSERT_EQ(stream, plain_encoder::EncodePlainTree(plain, true)) << "differs from the reference";
  const Decoded d = Decode(stream, plain.size());
  ASSERT_EQ(d.result, (DecodeResult{static_cast<uint16_t>(stream.size()), plain.size(), false}));
  ASSERT_TRUE(d.output == plain) << "round trip differs";
}

// The value of --gtest_random_seed, 0 when it is not given (the seed that
// GoogleTest itself uses then comes from the clock, which would make these
// sets differ from run to run).
uint32_t SeedFlag() { return static_cast<uint32_t>(GTEST_FLAG_GET(random_seed)); }

// The seeds are fixed; --gtest_random_seed=N gives another set.
TEST(RoundTrip, SeededRandomInputsOfAllSizes) {
  const uint32_t base_seed = 20250101u + SeedFlag() * 1000u;
  for (uint32_t k = 0; k < 60; ++k) {
    const uint32_t seed = base_seed + k;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    size_t size;
    switch (k % 4) {
      case 0:
        size = rng() % 64;
        break;
      case 1:
        size = rng() % 4096;
        break;
      case 2:
        size = rng() % 65536;
        break;
      default:
        size = 65535 - rng() % 64;
        break;
    }
    // Alphabets from 1 to 256 symbols, so matches range from none to many.
    const unsigned alphabet = 1 + rng() % 256;
    Bytes plain(size);
    for (auto& b : plain) b = static_cast<uint8_t>(rng() % alphabet);
    ExpectRoundTrip(plain);
  }
}

// Inputs built from random pieces: runs, counters, bytes from a small
// alphabet and copies of earlier bytes (18 bytes or more, from up to 1,100
// back), so that trees grow large and strings equal to ones in the window
// keep coming back. With them, counters and copies, whose trees are deep.
// Seeds as above.
Bytes RandomPieces(std::mt19937& rng) {
  const size_t size = 1 + rng() % 30000;
  const auto alphabet = static_cast<unsigned>(1 + rng() % 8);
  Bytes out;
  auto counter = static_cast<uint32_t>(rng());
  while (out.size() < size) {
    switch (rng() % 6) {
      case 0:
        out.insert(out.end(), 1 + rng() % 40, static_cast<uint8_t>(rng() % alphabet));
        break;
      case 1:
        // A slowly rising big-endian counter makes deep trees.
        for (auto n = static_cast<unsigned>(1 + rng() % 8); n > 0; --n) {
          counter += static_cast<uint32_t>(1 + rng() % 3);
          out.push_back(static_cast<uint8_t>(counter >> 8));
          out.push_back(static_cast<uint8_t>(counter));
        }
        break;
      case 2:
        for (auto n = static_cast<unsigned>(1 + rng() % 20); n > 0; --n) {
          out.push_back(static_cast<uint8_t>(rng() % alphabet));
        }
        break;
      default: {
        if (out.empty()) break;
        const size_t back = 1 + rng() % std::min<size_t>(out.size(), 1100);
        const size_t length = 18 + rng() % 60;
        for (size_t j = 0; j < length; ++j) out.push_back(out[out.size() - back]);
        break;
      }
    }
  }
  return out;
}

TEST(RoundTrip, SeededRandomPieces) {
  const uint32_t base_seed = 30250101u + SeedFlag() * 1000u;
  for (uint32_t k = 0; k < 80; ++k) {
    const uint32_t seed = base_seed + k;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    ExpectRoundTrip(RandomPieces(rng));
    ExpectRoundTrip(CountersAndCopies(seed));
  }
}

// Runs of one byte, 18 bytes or more (the string of 18 times that byte),
// among long rising counters that begin with the same byte, and copies of
// earlier bytes: the run's string is the least of a tree whose right side
// grows deep and keeps being splayed, which moves that string up and down
// between its returns.
Bytes RunsInDeepTrees(std::mt19937& rng) {
  const size_t size = 20000 + rng() % 45536;
  const uint8_t run_byte = rng() % 2 ? 0 : static_cast<uint8_t>(rng());
  Bytes out;
  uint32_t counter = static_cast<uint32_t>(rng());
  while (out.size() < size) {
    switch (rng() % 4) {
      case 0:
        out.insert(out.end(), 18 + rng() % 40, run_byte);
        break;
      case 1:
      case 2:
        for (auto n = 1 + rng() % 100; n > 0; --n) {
          counter += static_cast<uint32_t>(1 + rng() % 3);
          out.insert(out.end(),
                     {run_byte, static_cast<uint8_t>(counter >> 8), static_cast<uint8_t>(counter)});
        }
        break;
      default: {
        const size_t back = 1 + rng() % std::min<size_t>(out.size() + 1, 1030);
        const size_t length = 3 + rng() % 40;
        for (size_t j = 0; j < length && back <= out.size(); ++j) {
          out.push_back(out[out.size() - back]);
        }
        break;
      }
    }
  }
  return out;
}

TEST(RoundTrip, SeededRunsInDeepTrees) {
  const uint32_t base_seed = 40250101u + SeedFlag() * 1000u;
  for (uint32_t k = 0; k < 60; ++k) {
    const uint32_t seed = base_seed + k;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    ExpectRoundTrip(RunsInDeepTrees(rng));
  }
}

TEST(RoundTrip, AdversarialInputs) {
  struct Case {
    std::string name;
    Bytes plain;
  };
  std::vector<Case> cases = {
      {"65,535 zero bytes", Bytes(65535, 0)},
      {"one repeated byte", Bytes(40000, 0xAA)},
      {"the splaying records", SplayRecords()},
      {"the five-digit numbers", FiveDigitNumbers()},
      {"1,057 index records", IndexLikeRecords(1057, 5)},
      {"one index record", IndexLikeRecords(1, 6)},
      {"a counting sequence",
       [] {
         Bytes b(65535);
         std::iota(b.begin(), b.end(), uint8_t{0});
         return b;
       }()},
  };
  // Counters make deep trees, and so many splays.
  Bytes big_endian, little_endian;
  for (uint32_t k = 0; k < 16000; ++k) {
    big_endian.insert(big_endian.end(),
                      {static_cast<uint8_t>(k >> 24), static_cast<uint8_t>(k >> 16),
                       static_cast<uint8_t>(k >> 8), static_cast<uint8_t>(k)});
    little_endian.insert(little_endian.end(),
                         {static_cast<uint8_t>(k), static_cast<uint8_t>(k >> 8), 0, 0});
  }
  cases.push_back({"a 32-bit big-endian counter", big_endian});
  for (uint32_t seed : {311, 2865, 6905, 17653}) {
    cases.push_back({"counters and copies, seed " + std::to_string(seed), CountersAndCopies(seed)});
  }
  cases.push_back({"a 16-bit little-endian counter in 32 bits", little_endian});
  for (size_t period : {2, 3, 4, 5, 6, 7, 8, 9, 16, 17, 18, 19, 62, 1000, 1023, 1024, 1025, 1100}) {
    cases.push_back({"period " + std::to_string(period), Periodic(60000, period, 7)});
  }
  for (size_t size = 0; size <= 40; ++size) {
    cases.push_back({std::to_string(size) + " zero bytes", Bytes(size, 0)});
    cases.push_back({std::to_string(size) + " bytes 0x41", Bytes(size, 0x41)});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectRoundTrip(c.plain);
  }
}

TEST(RoundTrip, InputsLongerThan65535Bytes) {
  // The codec itself has no size limit; only the header's PlainSize does.
  Bytes plain = IndexLikeRecords(3000, 8);
  const Bytes zeros(70000, 0);
  plain.insert(plain.end(), zeros.begin(), zeros.end());
  ExpectRoundTrip(plain);
}

}  // namespace
}  // namespace indexpack
