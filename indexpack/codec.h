#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// The compressed index format: a 3-byte header followed by an LZSS stream
// (1024-byte history ring, references of 3..18 bytes at absolute ring
// positions, flag bytes describing groups of up to eight units), and its
// decoder and encoder.
//
// The codec does no file I/O. Callers hand it a ByteSource to read from and
// a ByteSink to write to; the programs implement these over their files and
// handle I/O errors there. Neither direction allocates memory while it runs.
namespace indexpack {

inline constexpr uint8_t kCompressedFormat = 6;
inline constexpr size_t kHeaderSize = 3;
inline constexpr size_t kRingSize = 1024;
// Where the ring's write position starts: kRingSize - kMaxMatch.
inline constexpr size_t kRingStart = 1006;
inline constexpr size_t kMinMatch = 3;
inline constexpr size_t kMaxMatch = 18;
// The longest group: a flag byte and eight two-byte references.
inline constexpr size_t kMaxGroupBytes = 1 + 8 * 2;
// An inserted string that lands this many levels deep is splayed to the top.
inline constexpr unsigned kSplayDepth = 30;
// Both directions read (and the encoder writes) in blocks of this size.
inline constexpr size_t kBlockSize = 2048;

// The header of a compressed index file. On disk: FormatByte at offset 0,
// PlainSize (little-endian) at offsets 1..2.
struct CompressedIndexHeader {
  uint8_t FormatByte = kCompressedFormat;
  // Length in bytes of the plain index file that was compressed.
  uint16_t PlainSize = 0;

  friend bool operator==(const CompressedIndexHeader&, const CompressedIndexHeader&) = default;
};

// Pre: bytes points at kHeaderSize readable bytes.
CompressedIndexHeader ParseHeader(const uint8_t* bytes);
// Pre: bytes points at kHeaderSize writable bytes.
void StoreHeader(const CompressedIndexHeader& header, uint8_t* bytes);

// Where the codec reads its input from, one block at a time.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to n bytes into buf and returns how many were read (at most
  // n); 0 means the end of the input. A short read that is not 0 is no end:
  // the codec asks again. After a 0 the decoder stops asking; the encoder
  // may ask a few more times (up to 18), so a source should go on saying 0.
  // Pre: buf has room for n bytes.
  virtual size_t ReadBlock(uint8_t* buf, size_t n) = 0;
};

// Where the encoder writes its output, one block at a time.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Takes n bytes (n >= 1). The encoder does not look at what became of them.
  virtual void WriteBlock(const uint8_t* data, size_t n) = 0;
};

// A ByteSource over bytes in memory. The bytes must outlive the source.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  size_t ReadBlock(uint8_t* buf, size_t n) override;
  // Bytes not read yet.
  size_t remaining() const { return bytes_.size() - position_; }

 private:
  std::span<const uint8_t> bytes_;
  size_t position_ = 0;
};

// A ByteSink that appends to a vector.
class VectorSink final : public ByteSink {
 public:
  explicit VectorSink(std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  void WriteBlock(const uint8_t* data, size_t n) override;

 private:
  std::vector<uint8_t>& bytes_;
};

struct DecodeResult {
  // Running 16-bit total of the stream bytes read: the sum of what the
  // source's reads returned, modulo 65536. For a whole file read after its
  // header this is the file's length minus 3 (modulo 65536).
  uint16_t stream_bytes = 0;
  // Bytes written into the output, from its start; never more than its size.
  size_t produced = 0;
  // The stream holds more output than the buffer had room for (a damaged
  // file): writing stopped at the end of the buffer, reading did not.
  bool overflow = false;

  friend bool operator==(const DecodeResult&, const DecodeResult&) = default;
};

// Decodes the LZSS stream that `in` yields (the part of a compressed index
// file after its header) into `output`, which normally holds PlainSize bytes.
// Reads the source in blocks of kBlockSize until a read returns 0, whatever
// the stream holds; the stream ends there, at any point (a reference cut
// after its first byte produces nothing). Never writes outside `output`;
// when the stream holds fewer bytes than `output`, the bytes past `produced`
// are set to 0. Any byte string is a valid stream: damage yields wrong bytes,
// not failure.
DecodeResult DecodeIndexStream(std::span<uint8_t> output, ByteSource& in);
// The same for a stream in memory (read as one block).
DecodeResult DecodeIndexStream(std::span<uint8_t> output, std::span<const uint8_t> stream);

// Encodes everything `in` yields into the LZSS stream and writes it to
// `out` in blocks of kBlockSize bytes, the last one possibly shorter. The output is the format's
// reference encoding byte for byte: matches come from 256 binary search
// trees with splaying of deep insertions, ties broken as in the original
// encoder. An empty input writes nothing; otherwise the stream ends with its
// last group, which is a lone flag byte 0 when the number of units is a
// multiple of eight. Any input length is accepted. State (about 26 KB) lives
// on the stack; nothing is allocated.
void EncodeIndexStream(ByteSource& in, ByteSink& out);
// The same for bytes in memory.
std::vector<uint8_t> EncodeIndexStream(std::span<const uint8_t> plain);

}  // namespace indexpack
