/*
 * Measures how fast the index codec packs and unpacks, with zlib at level 1 and a tree coder
 * without splaying as yardsticks. A benchmark picks one of four inputs by its argument, does its
 * set-up before the timed loop and reports its label, throughput and ratio through shared helpers
 * afterwards. Both directions count plain bytes, so their speeds compare directly. The decoding
 * benchmarks check the output against the input after the loop, outside the measured time.
 */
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

// The argument must be 0 to 3 and each table entry a name NamedInput knows, since a null answer is
// not checked here. The first call builds the inputs, so fetch them before the timed loop to keep
// that work out of the figures.
const Bytes& Input(int which) { return *bench::NamedInput(kInputNames[which]); }

void Name(benchmark::State& state) { state.SetLabel(kInputNames[state.range(0)]); }

// Call this after the loop, when state.iterations() holds the final count. The ratio is plain size
// over packed size: 65,534 bytes packed into 32,767 give 2.
void Finish(benchmark::State& state, size_t plain, size_t packed) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * plain));
  state.counters["ratio"] = static_cast<double>(plain) / static_cast<double>(packed);
}

// Counts the output and drops it, so that BM_Encode times the coding without the cost of storing
// the stream.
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
    // A new sink each round starts the count at zero, so packed is the size of one stream and not
    // a running sum.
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
    // Makes the compiler treat out as read, so that the decoder's stores into it cannot be
    // dropped.
    benchmark::ClobberMemory();
  }
  if (out != plain) state.SkipWithError("round trip failed");
  Name(state);
  Finish(state, plain.size(), stream.size());
}

// The plain tree encoder without the splay step: the textbook binary-tree
// coder of the same window, a second yardstick for the encoder.
void BM_TextbookTreeEncode(benchmark::State& state) {
  const Bytes& plain = Input(static_cast<int>(state.range(0)));
  size_t packed = 0;
  for (auto _ : state) {
    packed = plain_encoder::EncodePlainTree(plain, false).size();
    benchmark::DoNotOptimize(packed);
  }
  Name(state);
  Finish(state, plain.size(), packed);
}

// zlib level 1 through one deflate stream, reset before each input, so that
// its 270 KB of state is allocated once, as a program compressing many files
// would: the compression work alone.
void BM_ZlibDeflateLevel1(benchmark::State& state) {
  const Bytes& plain = Input(static_cast<int>(state.range(0)));
  // compressBound covers the worst case, so a single Z_FINISH call has room to reach Z_STREAM_END.
  Bytes out(compressBound(plain.size()));
  z_stream z{};
  if (deflateInit(&z, 1) != Z_OK) state.SkipWithError("deflateInit failed");
  size_t packed = 0;
  for (auto _ : state) {
    deflateReset(&z);
    z.next_in = const_cast<Bytef*>(plain.data());
    z.avail_in = static_cast<uInt>(plain.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) state.SkipWithError("deflate failed");
    // deflateReset also sets total_out back to zero, so this is the size of one round's stream.
    packed = z.total_out;
    benchmark::DoNotOptimize(packed);
  }
  deflateEnd(&z);
  Name(state);
  Finish(state, plain.size(), packed);
}

// compress2, which sets up and frees a deflate stream at every call: the
// figure earlier rounds compared with.
void BM_ZlibCompress2Level1(benchmark::State& state) {
  const Bytes& plain = Input(static_cast<int>(state.range(0)));
  Bytes out(compressBound(plain.size()));
  uLongf packed = 0;
  for (auto _ : state) {
    // compress2 takes the buffer's capacity from packed and overwrites it with the coded size, so
    // the capacity must be set again each round.
    packed = out.size();
    if (compress2(out.data(), &packed, plain.data(), plain.size(), 1) != Z_OK) {
      state.SkipWithError("deflate failed");
    }
    benchmark::DoNotOptimize(packed);
  }
  Name(state);
  Finish(state, plain.size(), packed);
}

// Inflate through one reused stream, as for deflate above.
void BM_ZlibInflate(benchmark::State& state) {
  const Bytes& plain = Input(static_cast<int>(state.range(0)));
  Bytes packed(compressBound(plain.size()));
  uLongf packed_size = packed.size();
  compress2(packed.data(), &packed_size, plain.data(), plain.size(), 1);
  Bytes out(plain.size());
  z_stream z{};
  if (inflateInit(&z) != Z_OK) state.SkipWithError("inflateInit failed");
  for (auto _ : state) {
    inflateReset(&z);
    z.next_in = packed.data();
    z.avail_in = static_cast<uInt>(packed_size);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (inflate(&z, Z_FINISH) != Z_STREAM_END) state.SkipWithError("inflate failed");
    benchmark::DoNotOptimize(z.total_out);
    benchmark::ClobberMemory();
  }
  inflateEnd(&z);
  if (out != plain) state.SkipWithError("inflate gave other bytes");
  Name(state);
  Finish(state, plain.size(), packed_size);
}

// DenseRange includes both ends: 0 to 3 covers the four entries of kInputNames and must change
// with that table.
BENCHMARK(BM_Encode)->DenseRange(0, 3);
BENCHMARK(BM_TextbookTreeEncode)->DenseRange(0, 3);
BENCHMARK(BM_ZlibDeflateLevel1)->DenseRange(0, 3);
BENCHMARK(BM_ZlibCompress2Level1)->DenseRange(0, 3);
BENCHMARK(BM_Decode)->DenseRange(0, 3);
BENCHMARK(BM_ZlibInflate)->DenseRange(0, 3);

}  // namespace
