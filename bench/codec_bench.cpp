#include <benchmark/benchmark.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench/baseline_encoder.h"
#include "indexpack/codec.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Plain index records as a database editor leaves them: a topic name, then
// what was in the name field before (older, longer names and stray bytes),
// a 32-bit offset and 16-bit size into the data file, a spare word, the
// topic number and a flag byte, numbers little-endian.
Bytes IndexRecords(size_t count, uint32_t seed) {
  static constexpr std::array<std::string_view, 24> kFirst = {
      "Cure",   "Detect", "Greater", "Lesser", "Summon", "Protection", "Wall",  "Magic",
      "Hold",   "Charm",  "Dispel",  "Remove", "Speak",  "Create",     "Giant", "Dire",
      "Silver", "Shadow", "Ancient", "Young",  "Elder",  "Fire",       "Frost", "Storm"};
  static constexpr std::array<std::string_view, 24> kSecond = {
      "Light Wounds", "Evil",           "Missile",  "Person", "Monster I", "from Evil",
      "of Fire",      "of Stone",       "Dragon",   "Golem",  "Wolf",      "Spider",
      "Curse",        "Undead",         "Magic",    "Water",  "Animals",   "Food",
      "Ring",         "Wand of Wonder", "Sword +1", "Troll",  "Wyvern",    "Elemental"};
  std::mt19937 rng(seed);
  Bytes out;
  out.reserve(count * 62);
  uint8_t record[62] = {};
  uint32_t offset = 0;
  for (size_t n = 0; n < count; ++n) {
    // The name field keeps the previous record's bytes past the new name.
    std::string name(kFirst[rng() % kFirst.size()]);
    name += ' ';
    name += kSecond[rng() % kSecond.size()];
    if (rng() % 4 == 0) name += " (" + std::to_string(1 + rng() % 9) + ")";
    record[0] = static_cast<uint8_t>(name.size());
    std::memcpy(record + 1, name.data(), name.size());
    if (rng() % 8 == 0) {
      for (size_t k = 1 + name.size(); k <= 50; ++k) record[k] = static_cast<uint8_t>(rng());
    }
    const uint16_t size = static_cast<uint16_t>(200 + rng() % 3000);
    for (int k = 0; k < 4; ++k) record[51 + k] = static_cast<uint8_t>(offset >> (8 * k));
    record[55] = static_cast<uint8_t>(size);
    record[56] = static_cast<uint8_t>(size >> 8);
    record[57] = 0;
    record[58] = 0;
    record[59] = static_cast<uint8_t>(n);
    record[60] = static_cast<uint8_t>(n >> 8);
    record[61] = static_cast<uint8_t>(rng() % 3);
    offset += size;
    out.insert(out.end(), record, record + 62);
  }
  return out;
}

const Bytes& Input(int which) {
  static const Bytes index64k = IndexRecords(1057, 1);
  static const Bytes index1m = [] {
    Bytes b = IndexRecords((1 << 20) / 62 + 1, 2);
    b.resize(1 << 20);
    return b;
  }();
  static const Bytes zeros1m(1 << 20, 0);
  switch (which) {
    case 0:
      return index64k;
    case 1:
      return index1m;
    default:
      return zeros1m;
  }
}

void Name(benchmark::State& state) {
  static constexpr const char* kNames[] = {"index_64k", "index_1m", "zeros_1m"};
  state.SetLabel(kNames[state.range(0)]);
}

void Finish(benchmark::State& state, size_t plain, size_t packed) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * plain));
  state.counters["ratio"] = static_cast<double>(plain) / static_cast<double>(packed);
}

class NullSink final : public indexpack::ByteSink {
 public:
  void WriteBlock(const uint8_t*, size_t n) override { bytes += n; }
  size_t bytes = 0;
};

void BM_Encode(benchmark::State& state) {
  const Bytes& plain = Input(static_cast<int>(state.range(0)));
  size_t packed = 0;
  for (auto _ : state) {
    indexpack::MemorySource source(plain);
    NullSink sink;
    indexpack::EncodeIndexStream(source, sink);
    packed = sink.bytes;
    benchmark::DoNotOptimize(packed);
  }
  Name(state);
  Finish(state, plain.size(), packed);
}

void BM_Decode(benchmark::State& state) {
  const Bytes& plain = Input(static_cast<int>(state.range(0)));
  const Bytes stream = indexpack::EncodeIndexStream(plain);
  Bytes out(plain.size());
  for (auto _ : state) {
    indexpack::MemorySource source(stream);
    auto result = indexpack::DecodeIndexStream(out, source);
    benchmark::DoNotOptimize(result);
    benchmark::ClobberMemory();
  }
  if (out != plain) state.SkipWithError("round trip failed");
  Name(state);
  Finish(state, plain.size(), stream.size());
}

void BM_BaselineEncodeWithoutSplay(benchmark::State& state) {
  const Bytes& plain = Input(static_cast<int>(state.range(0)));
  size_t packed = 0;
  for (auto _ : state) {
    packed = baseline::EncodeStraightforward(plain, false).size();
    benchmark::DoNotOptimize(packed);
  }
  Name(state);
  Finish(state, plain.size(), packed);
}

void BM_ZlibDeflateLevel1(benchmark::State& state) {
  const Bytes& plain = Input(static_cast<int>(state.range(0)));
  Bytes out(compressBound(plain.size()));
  uLongf packed = 0;
  for (auto _ : state) {
    packed = out.size();
    if (compress2(out.data(), &packed, plain.data(), plain.size(), 1) != Z_OK) {
      state.SkipWithError("deflate failed");
    }
    benchmark::DoNotOptimize(packed);
  }
  Name(state);
  Finish(state, plain.size(), packed);
}

void BM_ZlibInflate(benchmark::State& state) {
  const Bytes& plain = Input(static_cast<int>(state.range(0)));
  Bytes packed(compressBound(plain.size()));
  uLongf packed_size = packed.size();
  compress2(packed.data(), &packed_size, plain.data(), plain.size(), 1);
  Bytes out(plain.size());
  for (auto _ : state) {
    uLongf size = out.size();
    if (uncompress(out.data(), &size, packed.data(), packed_size) != Z_OK) {
      state.SkipWithError("inflate failed");
    }
    benchmark::DoNotOptimize(size);
    benchmark::ClobberMemory();
  }
  Name(state);
  Finish(state, plain.size(), packed_size);
}

BENCHMARK(BM_Encode)->DenseRange(0, 2);
BENCHMARK(BM_BaselineEncodeWithoutSplay)->DenseRange(0, 2);
BENCHMARK(BM_ZlibDeflateLevel1)->DenseRange(0, 2);
BENCHMARK(BM_Decode)->DenseRange(0, 2);
BENCHMARK(BM_ZlibInflate)->DenseRange(0, 2);

}  // namespace
