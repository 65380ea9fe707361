#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

#include "bench/index_data.h"
#include "indexpack/codec.h"
#include "indexpack/plain_encoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The inputs, by the benchmarks' argument.
constexpr const char* kInputNames[] = {"index_64k", "index_1m", "zeros_1m", "index_64k_clean"};

const Bytes& Input(int which) { return *bench::NamedInput(kInputNames[which]); }

void Name(benchmark::State& state) { state.SetLabel(kInputNames[state.range(0)]); }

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
    packed = plain_encoder::EncodePlainTree(plain, false).size();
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

BENCHMARK(BM_Encode)->DenseRange(0, 3);
BENCHMARK(BM_BaselineEncodeWithoutSplay)->DenseRange(0, 3);
BENCHMARK(BM_ZlibDeflateLevel1)->DenseRange(0, 3);
BENCHMARK(BM_Decode)->DenseRange(0, 3);
BENCHMARK(BM_ZlibInflate)->DenseRange(0, 3);

}  // namespace
