#include "indexpack/codec.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "indexpack/codec_words.h"

namespace indexpack {

static_assert(std::endian::native == std::endian::little,
              "the word-at-a-time copies assume a little-endian machine");

namespace {

using words::Load64;
using words::Store64;

// The ring holds, at distance d (1..1024) behind its write position, the
// byte produced d bytes ago, or 0 while fewer than d bytes have been
// produced. The output buffer holds every byte produced so far, so the
// decoder reads the history straight from the output and keeps no ring of
// its own: a reference to ring position p, met when `pos` bytes have been
// produced, copies from output[pos - d] on, with d = (1006 + pos - p - 1)
// mod 1024 + 1.

// The stream bytes as the decoder consumes them: a window [cur, end) that
// is refilled from the source in blocks once used up.
class StreamReader {
 public:
  // Reads from a source, block by block.
  explicit StreamReader(ByteSource* source) : source_(source) {}
  // Reads one stream held in memory as its only block.
  explicit StreamReader(std::span<const uint8_t> stream)
      : cur_(stream.data()),
        end_(stream.data() + stream.size()),
        total_(static_cast<uint16_t>(stream.size())) {}

  size_t available() const { return static_cast<size_t>(end_ - cur_); }
  const uint8_t*& cursor() { return cur_; }
  uint16_t total() const { return total_; }

  // The next stream byte into b; false at the end of the input.
  bool Next(uint8_t& b) {
    if (cur_ == end_ && !Refill()) return false;
    b = *cur_++;
    return true;
  }

  // Reads the rest of the input, counting it, without looking at it.
  void Drain() {
    cur_ = end_;
    while (Refill()) cur_ = end_;
  }

 private:
  bool Refill() {
    if (source_ == nullptr) return false;
    const size_t n = source_->ReadBlock(buffer_, kBlockSize);
    total_ = static_cast<uint16_t>(total_ + n);
    cur_ = buffer_;
    end_ = buffer_ + n;
    return n != 0;
  }

  ByteSource* source_ = nullptr;
  const uint8_t* cur_ = nullptr;
  const uint8_t* end_ = nullptr;
  uint16_t total_ = 0;
  uint8_t buffer_[kBlockSize];
};

// Distance back from the write position to ring position `ring_pos`, when
// `produced` bytes have been written: 1..1024.
inline size_t Distance(size_t produced, unsigned ring_pos) {
  return ((kRingStart + produced - ring_pos - 1) & (kRingSize - 1)) + 1;
}

inline unsigned RingPosition(uint8_t a, uint8_t b) { return a | ((b & 0x30u) << 4); }
inline unsigned MatchLength(uint8_t b) { return (b & 0x0Fu) + kMinMatch; }

// Input that lets a whole group be decoded without checks: a literal run
// is copied as one word, which may read 7 bytes past the group.
constexpr size_t kFastInput = kMaxGroupBytes + 7;
// Output room that lets a whole group be decoded without checks: seven
// references of kMaxMatch bytes, then one copy that stores up to 24 bytes
// (copies store whole words, past the end of their reference; a literal
// run stores 8).
constexpr size_t kFastRoom = 7 * kMaxMatch + 24;

class Decoder {
 public:
  Decoder(std::span<uint8_t> output, StreamReader& in)
      : out_(output.data()), size_(output.size()), in_(in) {}

  DecodeResult Run() {
    for (;;) {
      if (in_.available() >= kFastInput && size_ - pos_ >= kFastRoom) {
        FastGroups();
        continue;
      }
      if (!CheckedGroup()) break;
    }
    // The fast path may have stored a few bytes past the last unit.
    std::fill(out_ + pos_, out_ + size_, uint8_t{0});
    return DecodeResult{in_.total(), pos_, overflow_};
  }

 private:
  // Groups, as long as each has enough input and output room that nothing
  // in it is checked. Runs of literals are copied a word at a time; the
  // inner loop turns once per reference.
  // Pre: in_.available() >= kFastInput and size_ - pos_ >= kFastRoom.
  void FastGroups() {
    const uint8_t* in = in_.cursor();
    const uint8_t* const last_start = in + (in_.available() - kFastInput);
    const size_t last_pos = size_ - kFastRoom;
    size_t pos = pos_;
    do {
      FastGroup(in, pos);
    } while (in <= last_start && pos <= last_pos);
    in_.cursor() = in;
    pos_ = pos;
  }

  // One group from in into out_ at pos, both advanced past it.
  [[gnu::always_inline]] void FastGroup(const uint8_t*& in_ref, size_t& pos_ref) {
    const uint8_t* in = in_ref;
    uint8_t* const out = out_;
    size_t pos = pos_ref;
    unsigned flags = *in++;
    unsigned units = 8;
    for (;;) {
      // Up to eight literals: the flag bits above the group's units are 0.
      const unsigned literals = static_cast<unsigned>(std::countr_one(flags));
      Store64(out + pos, Load64(in));
      pos += literals;
      in += literals;
      units -= literals;
      if (units == 0) break;
      flags >>= literals + 1;
      --units;
      const uint8_t a = in[0];
      const uint8_t b = in[1];
      in += 2;
      const size_t length = MatchLength(b);
      const size_t d = Distance(pos, RingPosition(a, b));
      uint8_t* dst = out + pos;
      if (d >= 8 && d <= pos) {
        const uint8_t* src = dst - d;
        Store64(dst, Load64(src));
        Store64(dst + 8, Load64(src + 8));
        if (length > 16) Store64(dst + 16, Load64(src + 16));
      } else if ((d == 1 || d == 2 || d == 4) && d <= pos) {
        // A run of a repeated byte, pair or quad: one word holds the pattern.
        const uint64_t pattern = RepeatedWord(dst - d, d);
        Store64(dst, pattern);
        Store64(dst + 8, pattern);
        Store64(dst + 16, pattern);
      } else {
        CopyNear(pos, d, length);
      }
      pos += length;
      if (units == 0) break;
    }
    in_ref = in;
    pos_ref = pos;
  }

  // The word that repeats the d bytes at src (d = 1, 2 or 4).
  static uint64_t RepeatedWord(const uint8_t* src, size_t d) {
    if (d == 1) return src[0] * 0x0101010101010101ull;
    if (d == 2) return (src[0] | (src[1] << 8)) * 0x0001000100010001ull;
    uint32_t quad;
    std::memcpy(&quad, src, sizeof quad);
    return quad * 0x0000000100000001ull;
  }

  // A reference that overlaps itself by less than a word, or that reaches
  // back before the first output byte (into the zero-filled ring).
  // Pre: pos + length <= size_.
  void CopyNear(size_t pos, size_t d, size_t length) {
    uint8_t* dst = out_ + pos;
    if (d <= pos) {
      const uint8_t* src = dst - d;
      for (size_t k = 0; k < length; ++k) dst[k] = src[k];
      return;
    }
    for (size_t k = 0; k < length; ++k) dst[k] = (pos + k >= d) ? out_[pos + k - d] : 0;
  }

  // Appends one byte; false (and overflow) when the buffer is full.
  bool Put(uint8_t byte) {
    if (pos_ == size_) {
      overflow_ = true;
      return false;
    }
    out_[pos_++] = byte;
    return true;
  }

  // One group read byte by byte: false once the input has ended, or once
  // the output overflowed (the rest of the input has then been read).
  bool CheckedGroup() {
    uint8_t flags;
    if (!in_.Next(flags)) return false;
    for (int unit = 0; unit < 8; ++unit, flags >>= 1) {
      uint8_t a, b;
      if (!in_.Next(a)) return false;
      if (flags & 1) {
        if (!Put(a)) break;
        continue;
      }
      if (!in_.Next(b)) return false;
      const size_t length = MatchLength(b);
      const size_t d = Distance(pos_, RingPosition(a, b));
      if (size_ - pos_ >= length) {
        CopyNear(pos_, d, length);
        pos_ += length;
        continue;
      }
      bool fits = true;
      for (size_t k = 0; k < length && fits; ++k) fits = Put(pos_ >= d ? out_[pos_ - d] : 0);
      if (!fits) break;
    }
    if (!overflow_) return true;
    in_.Drain();
    return false;
  }

  uint8_t* const out_;
  const size_t size_;
  size_t pos_ = 0;
  bool overflow_ = false;
  StreamReader& in_;
};

}  // namespace

DecodeResult DecodeIndexStream(std::span<uint8_t> output, ByteSource& in) {
  StreamReader reader(&in);
  return Decoder(output, reader).Run();
}

DecodeResult DecodeIndexStream(std::span<uint8_t> output, std::span<const uint8_t> stream) {
  StreamReader reader(stream);
  return Decoder(output, reader).Run();
}

}  // namespace indexpack
