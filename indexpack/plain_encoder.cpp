/*
 * Turns bytes into a stream of literals and back references over a 1024-byte ring. For each item
 * Encode uses the longest match that InsertString found while putting the current position into a
 * binary search tree, then slides the window by the item's length. DeleteString must take a
 * position out before its byte is overwritten, because the trees are ordered by the bytes in text.
 * The nodes are ring positions linked by lson, rson and dad, and the rson slots above N hold the
 * tree roots, one for each first byte.
 */
#include "indexpack/plain_encoder.h"

#include <cstddef>
#include <memory>

namespace plain_encoder {
namespace {

// Must stay a power of two, since positions wrap with & (N - 1), and a position must fit the 10
// bits a back reference stores.
constexpr int N = 1024;  // ring size
// The length is stored as 0 to 15 in four bits, which stands for 3 to 18.
constexpr int F = 18;    // longest match
// A back reference takes two bytes, so a match of two or fewer saves nothing.
constexpr int kThreshold = 2;
constexpr int kNil = N;
constexpr int kSplayDepth = 30;

struct Encoder {
  std::span<const uint8_t> in;
  size_t in_pos = 0;
  std::vector<uint8_t>* out = nullptr;
  bool splay = true;

  // The F - 1 extra bytes repeat the start of the ring, so a string that begins near the end can
  // be compared without wrapping.
  uint8_t text[N + F - 1] = {};
  int lson[N + 1] = {};
  int rson[N + 257] = {};
  int dad[N + 1] = {};
  int match_position = 0;
  int match_length = 0;
  int depth = 0;

  bool ReadInputByte(uint8_t& b) {
    if (in_pos >= in.size()) return false;
    b = in[in_pos++];
    return true;
  }

  // Child links need no setting here: InsertString clears both for a node before it links it.
  void InitTrees() {
    for (int i = N + 1; i <= N + 256; i++) rson[i] = kNil;
    for (int i = 0; i < N; i++) dad[i] = kNil;
  }

  // Rotates x upwards, two levels at a time, until its parent is a root slot (an index above N). A
  // moved subtree may be kNil; dad has an element for that index, so its parent link can be
  // written without a test.
  void SplayToTop(int x) {
    for (;;) {
      int p = dad[x];
      if (p > N) return;
      int g = dad[p];
      // p is the top node, so one rotation finishes. A root slot has only a right child, hence
      // rson[g].
      if (g > N) {
        int moved;
        if (lson[p] == x) {
          moved = rson[x];
          lson[p] = moved;
          rson[x] = p;
        } else {
          moved = lson[x];
          rson[p] = moved;
          lson[x] = p;
        }
        rson[g] = x;
        dad[moved] = p;
        dad[p] = x;
        dad[x] = g;
        return;
      }
      int gg = dad[g];
      if (lson[p] == x && lson[g] == p) {
        int a = rson[p], b = rson[x];
        lson[g] = a;
        lson[p] = b;
        rson[p] = g;
        rson[x] = p;
        dad[a] = g;
        dad[b] = p;
        dad[g] = p;
        dad[p] = x;
      } else if (rson[p] == x && rson[g] == p) {
        int a = lson[p], b = lson[x];
        rson[g] = a;
        rson[p] = b;
        lson[p] = g;
        lson[x] = p;
        dad[a] = g;
        dad[b] = p;
        dad[g] = p;
        dad[p] = x;
      } else if (lson[p] == x) {  // p right of g
        int a = lson[x], b = rson[x];
        rson[g] = a;
        lson[p] = b;
        lson[x] = g;
        rson[x] = p;
        dad[a] = g;
        dad[b] = p;
        dad[p] = x;
        dad[g] = x;
      } else {  // x right of p, p left of g
        int a = rson[x], b = lson[x];
        lson[g] = a;
        rson[p] = b;
        rson[x] = g;
        lson[x] = p;
        dad[a] = g;
        dad[b] = p;
        dad[p] = x;
        dad[g] = x;
      }
      if (gg > N) {
        rson[gg] = x;
      } else if (lson[gg] == g) {
        lson[gg] = x;
      } else {
        rson[gg] = x;
      }
      dad[x] = gg;
    }
  }

  // Walks down the tree of the string's first byte, noting the longest match on the way, and hangs
  // r where the walk ends. cmp starts at 1 because the first step from a root slot must go right.
  void InsertString(int r) {
    int cmp = 1;
    match_length = 0;
    depth = 0;
    int p = N + 1 + text[r];
    rson[r] = lson[r] = kNil;
    for (;;) {
      depth++;
      if (cmp >= 0) {
        if (rson[p] != kNil) {
          p = rson[p];
        } else {
          rson[p] = r;
          dad[r] = p;
          break;
        }
      } else {
        if (lson[p] != kNil) {
          p = lson[p];
        } else {
          lson[p] = r;
          dad[r] = p;
          break;
        }
      }
      int i;
      // Byte 0 is equal already, as the tree was chosen by it.
      for (i = 1; i < F; i++) {
        cmp = static_cast<int>(text[r + i]) - static_cast<int>(text[p + i]);
        if (cmp != 0) break;
      }
      if (i > match_length) {
        match_position = p;
        match_length = i;
        // All 18 bytes agree, so r takes over p's place and links and p leaves the tree. Its dad
        // becomes kNil, which makes a later DeleteString(p) return at once.
        if (i >= F) {
          dad[r] = dad[p];
          lson[r] = lson[p];
          rson[r] = rson[p];
          dad[lson[p]] = r;
          dad[rson[p]] = r;
          if (rson[dad[p]] == p) {
            rson[dad[p]] = r;
          } else {
            lson[dad[p]] = r;
          }
          dad[p] = kNil;
          break;
        }
      }
    }
    if (splay && depth >= kSplayDepth) SplayToTop(r);
  }

  void DeleteString(int p) {
    if (dad[p] == kNil) return;
    int q;
    if (rson[p] == kNil) {
      q = lson[p];
    } else if (lson[p] == kNil) {
      q = rson[p];
    } else {
      // With two children, the replacement is the largest node of the left subtree, which keeps
      // the order. If the left child has no right child, it is that node itself and keeps its own
      // left subtree.
      q = lson[p];
      if (rson[q] != kNil) {
        do {
          q = rson[q];
        } while (rson[q] != kNil);
        rson[dad[q]] = lson[q];
        dad[lson[q]] = dad[q];
        lson[q] = lson[p];
        dad[lson[p]] = q;
      }
      rson[q] = rson[p];
      dad[rson[p]] = q;
    }
    dad[q] = dad[p];
    if (rson[dad[p]] == p) {
      rson[dad[p]] = q;
    } else {
      lson[dad[p]] = q;
    }
    dad[p] = kNil;
  }

  void Encode() {
    // One flag byte and at most eight items of two bytes.
    uint8_t code_buf[17] = {};
    int code_buf_ptr = 1;
    uint8_t mask = 1;
    InitTrees();
    int s = 0;
    // Position s is always F ahead of r around the ring (1006 + 18 wraps to 0), so the lookahead
    // fills the places from r up to s.
    int r = N - F;
    int len = 0;
    uint8_t c;
    for (len = 0; len < F && ReadInputByte(c); len++) text[r + len] = c;
    if (len == 0) return;
    // These strings begin in the zeroed part of the ring, so leading zero bytes of the input can
    // already be matched.
    for (int i = 1; i <= F; i++) InsertString(r - i);
    InsertString(r);
    do {
      // Near the end, bytes beyond the input's last one are left over in the ring and may have
      // matched too.
      if (match_length > len) match_length = len;
      if (match_length <= kThreshold) {
        match_length = 1;
        code_buf[0] |= mask;
        code_buf[code_buf_ptr++] = text[r];
      } else {
        // Position 1000 with length 5 gives 0xE8, then 0x30 for the upper two position bits joined
        // with 5 - 3, so 0x32.
        code_buf[code_buf_ptr++] = static_cast<uint8_t>(match_position);
        code_buf[code_buf_ptr++] = static_cast<uint8_t>(((match_position >> 4) & 0xF0) |
                                                        (match_length - (kThreshold + 1)));
      }
      mask = static_cast<uint8_t>(mask << 1);
      if (mask == 0) {
        out->insert(out->end(), code_buf, code_buf + code_buf_ptr);
        code_buf[0] = 0;
        code_buf_ptr = 1;
        mask = 1;
      }
      int last_match_length = match_length;
      int i;
      for (i = 0; i < last_match_length && ReadInputByte(c); i++) {
        DeleteString(s);
        text[s] = c;
        if (s < F - 1) text[s + N] = c;
        s = (s + 1) & (N - 1);
        r = (r + 1) & (N - 1);
        InsertString(r);
      }
      // Once the input runs out, the rest of the item still has to leave the window. With a match
      // of 5 and 2 bytes read, this runs 3 times and len falls by 3; nothing is inserted when it
      // reaches 0.
      while (i++ < last_match_length) {
        DeleteString(s);
        s = (s + 1) & (N - 1);
        r = (r + 1) & (N - 1);
        if (--len) InsertString(r);
      }
    } while (len > 0);
    out->insert(out->end(), code_buf, code_buf + code_buf_ptr);
  }
};

}  // namespace

std::vector<uint8_t> EncodePlainTree(std::span<const uint8_t> plain, bool splay) {
  std::vector<uint8_t> out;
  auto encoder = std::make_unique<Encoder>();
  encoder->in = plain;
  encoder->out = &out;
  encoder->splay = splay;
  encoder->Encode();
  return out;
}

}  // namespace plain_encoder
