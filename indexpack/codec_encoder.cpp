#include "indexpack/codec.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "indexpack/codec_words.h"

namespace indexpack {

static_assert(std::endian::native == std::endian::little,
              "the word-at-a-time comparisons assume a little-endian machine");

namespace {

using words::ByteSwap;
using words::Load64;

// Node k (0..1023) is the 18-byte string at ring position k, kNil no node,
// kFirstRoot + b the root of the tree of strings beginning with b (only its
// right link is used). The links of a node are kept as handles, the node's
// number times sizeof(Node), which is the node's byte offset in the table:
// following a link is one load. 16 bits hold every handle, as they held
// every node number in the original's tables.

constexpr unsigned kNil = kRingSize;
constexpr unsigned kFirstRoot = kNil + 1;
constexpr unsigned kNodes = kFirstRoot + 256;
constexpr unsigned kLeft = 0, kRight = 1;
// Ring plus the mirror of its first kMaxMatch - 1 bytes.
constexpr size_t kTextSize = kRingSize + kMaxMatch - 1;

// A node's links, and the first bytes of its string that the tree order
// looks at, kept with the links so that a walk step reads one place.
struct Node {
  // Bytes 1..8 of the string in big-endian order: comparing two keys as
  // integers compares those bytes as the tree order does. Set when the node
  // is inserted; a string's bytes do not change while it is in a tree.
  uint64_t key;
  uint16_t child[2];  // handles, kLeft and kRight
  uint16_t parent;    // handle
  uint16_t unused;
};

constexpr unsigned kHandleShift = 4;
static_assert(sizeof(Node) == 1u << kHandleShift);
constexpr unsigned HandleOf(unsigned node) { return node << kHandleShift; }
constexpr unsigned NodeOf(unsigned handle) { return handle >> kHandleShift; }
constexpr unsigned kNilHandle = HandleOf(kNil);
static_assert(HandleOf(kNodes - 1) <= 0xFFFF);

inline bool IsRoot(unsigned handle) { return handle > kNilHandle; }

class Encoder {
 public:
  Encoder(ByteSource& in, ByteSink& out) : in_(in), out_(out) {
    // Every node starts out of the trees, every tree empty.
    for (Node& node : nodes_) node.parent = node.child[kRight] = kNilHandle;
    for (uint16_t& node : uniform_) node = kNilHandle;
  }

  void Run();

 private:
  bool ReadInputByte(uint8_t& b) {
    if (in_pos_ == in_count_) {
      in_count_ = in_.ReadBlock(in_buffer_, kBlockSize);
      in_pos_ = 0;
      if (in_count_ == 0) return false;
    }
    b = in_buffer_[in_pos_++];
    return true;
  }

  void WriteGroup(const uint8_t* bytes, size_t n);
  void FlushOutput() {
    if (out_count_ != 0) out_.WriteBlock(out_buffer_, out_count_);
    out_count_ = 0;
  }

  Node& At(size_t handle) {
    return *reinterpret_cast<Node*>(reinterpret_cast<char*>(nodes_) + handle);
  }

  template <bool kTrackMatch>
  void InsertString(unsigned r);
  template <bool kTrackMatch>
  void GoOnInserting(unsigned r, uint64_t key, size_t p, size_t next, bool right, unsigned depth);
  template <bool kTrackMatch>
  [[gnu::noinline]] void GoOnWide(unsigned r, size_t p, unsigned depth, unsigned best_length,
                                  unsigned best);
  template <bool kTrackMatch>
  void EndInsertion(unsigned r, size_t p, bool right, unsigned depth, unsigned best_length,
                    unsigned best);
  template <bool kTrackMatch>
  void TakeMatchPlace(unsigned r, size_t p, unsigned depth);
  uint64_t StartInsertion(unsigned r);
  template <bool kTrackMatch>
  [[gnu::noinline]] bool InsertUniform(unsigned r, uint64_t key);
  bool IsUniform(unsigned r, uint64_t key) const;
  unsigned LevelOf(unsigned x);
  void InsertTwo(unsigned r1, unsigned r2);
  bool MayInsertTwo(unsigned r, unsigned s) const;
  void DeleteString(unsigned p);
  [[gnu::noinline]] void SplayToTop(unsigned x);
  void Replace(unsigned p, unsigned x);
  void TakePlace(unsigned r, unsigned q);
  struct Cursors {
    unsigned r, s;  // the look-ahead's start and the next input byte's place
  };
  void ShiftIn(Cursors& c, uint8_t byte);
  struct GuessesDone {
    Cursors c;
    unsigned count;  // bytes shifted in
    bool same;       // every guess had the same bytes
    bool more;       // false once the input has ended
  };
  [[gnu::always_inline]] GuessesDone FollowGuesses(Cursors c, unsigned source);
  [[gnu::noinline]] bool IsDeep(unsigned x);
  struct Group;
  void CodeUnit(Group& group, unsigned r);
  unsigned ShiftInCoded(Cursors& c, unsigned len);
  bool ShiftInWalking(Cursors& c, unsigned& i, unsigned last);
  void ShiftInLast(Cursors& c, uint8_t byte, bool guess_may_hold, unsigned guess);

  // Replaces `old_child` by `new_child` in the links of `parent`: the right
  // link when it points to old_child (always so for a root), else the left.
  void Relink(unsigned parent, unsigned old_child, unsigned new_child) {
    uint16_t* links = At(parent).child;
    links[links[kRight] == old_child ? kRight : kLeft] = static_cast<uint16_t>(new_child);
  }

  ByteSource& in_;
  ByteSink& out_;

  // Word loads of a string's bytes stay inside: the last string starts at
  // 1023 and ends at 1040.
  uint8_t text_[kTextSize] = {};
  Node nodes_[kNodes] = {};
  // The number of strings in each tree.
  uint16_t tree_size_[256] = {};
  // In each tree b, the node whose string is 18 times the byte b, or
  // kNilHandle when the tree holds no such string or it is not known (a
  // uniform string that InsertTwo inserted walked to its place); a tree
  // never holds two equal strings. With it a level that node is at or
  // below, 0 when not known. Only a splay in the tree can
  // move the node deeper: inserting leaves every level as it was, deleting
  // lifts nodes or leaves them.
  uint16_t uniform_[256];
  uint8_t uniform_level_[256] = {};
  unsigned match_position_ = 0;
  unsigned match_length_ = 0;

  size_t in_pos_ = 0;
  size_t in_count_ = 0;
  size_t out_count_ = 0;
  uint8_t in_buffer_[kBlockSize];
  uint8_t out_buffer_[kBlockSize];
};

void Encoder::WriteGroup(const uint8_t* bytes, size_t n) {
  while (n != 0) {
    const size_t part = std::min(n, kBlockSize - out_count_);
    std::memcpy(out_buffer_ + out_count_, bytes, part);
    out_count_ += part;
    bytes += part;
    n -= part;
    if (out_count_ == kBlockSize) FlushOutput();
  }
}

// One step of a tree walk from the node with handle p: its key, and the
// child the walk goes on to, right when `key` is greater than the node's
// key, else left. The loads and the choice are one chain, with no branch.
struct WalkStep {
  uint64_t node_key;
  size_t next;
};

inline WalkStep Step(const Node* nodes, size_t p, uint64_t key) {
  WalkStep w;
#if defined(__x86_64__)
  size_t right;
  // The node is addressed from the table and the handle in each load, so no
  // address is formed apart: a step costs a load, a compare and a move.
  asm("movq (%[base],%[p]), %[k]\n\t"
      "movzwl 8(%[base],%[p]), %k[n]\n\t"
      "movzwl 10(%[base],%[p]), %k[r]\n\t"
      "cmpq %[k], %[key]\n\t"
      "cmovaq %[r], %[n]"
      : [k] "=&r"(w.node_key), [r] "=&r"(right), [n] "=&r"(w.next)
      : [base] "r"(nodes), [p] "r"(p), [key] "r"(key)
      : "cc");
  static_assert(offsetof(Node, key) == 0 && offsetof(Node, child) == 8);
#else
  const Node& node = *reinterpret_cast<const Node*>(reinterpret_cast<const char*>(nodes) + p);
  w.node_key = node.key;
  // The right link when key > node_key, else the left, without a branch: the
  // way a walk goes is not predictable.
  const size_t right = node.child[kRight], left = node.child[kLeft];
  w.next = left ^ ((right ^ left) & (size_t{0} - static_cast<size_t>(key > w.node_key)));
#endif
  return w;
}

// A walk step on 16 key bytes: the node's bytes 1..8 (its key) and 9..16
// (n2) against key and key2, compared as one 128-bit number, bytes 9..16
// first and their borrow carried into bytes 1..8; right when r's bytes are
// greater.
inline WalkStep StepWide(const Node* nodes, size_t p, uint64_t key, uint64_t key2, uint64_t n2) {
  WalkStep w;
#if defined(__x86_64__)
  size_t right, t;
  asm("movq (%[base],%[p]), %[k]\n\t"
      "movzwl 8(%[base],%[p]), %k[n]\n\t"
      "movzwl 10(%[base],%[p]), %k[r]\n\t"
      "movq %[k], %[t]\n\t"
      "cmpq %[key2], %[n2]\n\t"
      "sbbq %[key], %[t]\n\t"
      "cmovbq %[r], %[n]"
      : [k] "=&r"(w.node_key), [r] "=&r"(right), [n] "=&r"(w.next), [t] "=&r"(t)
      : [base] "r"(nodes), [p] "r"(p), [key] "r"(key), [key2] "r"(key2), [n2] "r"(n2)
      : "cc");
#else
  const Node& node = *reinterpret_cast<const Node*>(reinterpret_cast<const char*>(nodes) + p);
  w.node_key = node.key;
  const bool greater = key > w.node_key || (key == w.node_key && key2 > n2);
  const size_t right = node.child[kRight], left = node.child[kLeft];
  w.next = left ^ ((right ^ left) & (size_t{0} - static_cast<size_t>(greater)));
#endif
  return w;
}

// Inserts the string at ring position r into its tree. With kTrackMatch,
// also finds the longest match among the strings passed on the way down
// (the first one met, nearest the root, of several equally long).
//
// A walk step loads a node's key and both its links at once and picks the
// next node with a conditional move, so the only chain of loads runs from
// node to node. Keys hold bytes 1..8; from the first node whose bytes 1..8
// agree, the walk goes on comparing 16 bytes at a step (GoOnWide).
template <bool kTrackMatch>
inline void Encoder::InsertString(unsigned r) {
  const uint64_t key = StartInsertion(r);
  if (key == text_[r] * 0x0101010101010101ull) [[unlikely]] {
    if (InsertUniform<kTrackMatch>(r, key)) return;
  }
  // Handles widened to the machine word: they index memory directly.
  const size_t root = HandleOf(kFirstRoot + text_[r]);
  GoOnInserting<kTrackMatch>(r, key, root, At(root).child[kRight], true, 1);
}

// Whether the string at ring position r, whose key is `key`, is 18 times
// the same byte.
inline bool Encoder::IsUniform(unsigned r, uint64_t key) const {
  const uint64_t repeated = text_[r] * 0x0101010101010101ull;
  return key == repeated && Load64(text_ + r + 9) == repeated && text_[r + 17] == text_[r];
}

// InsertString(r) for a string that is 18 times one byte (long runs, the
// zero-filled name fields), without the walk when the tree holds that
// string: the walk would end at that node, the only full match, and r
// would take its place at its level. False when the string is not uniform
// after all (the walk is then to be done).
template <bool kTrackMatch>
bool Encoder::InsertUniform(unsigned r, uint64_t key) {
  if (!IsUniform(r, key)) return false;
  const unsigned first = text_[r];
  const unsigned x = HandleOf(r);
  const unsigned q = uniform_[first];
  if (q == kNilHandle) {
    const size_t root = HandleOf(kFirstRoot + first);
    GoOnInserting<kTrackMatch>(r, key, root, At(root).child[kRight], true, 1);
    uniform_[first] = static_cast<uint16_t>(x);
    uniform_level_[first] = 0;
    return true;
  }
  TakePlace(r, NodeOf(q));
  if (kTrackMatch) {
    match_length_ = kMaxMatch;
    match_position_ = NodeOf(q);
  }
  return true;
}

// Makes the string at ring position r a node with no children and its key;
// returns the key.
inline uint64_t Encoder::StartInsertion(unsigned r) {
  const uint64_t key = ByteSwap(Load64(text_ + r + 1));
  Node& inserted = At(HandleOf(r));
  inserted.key = key;
  inserted.child[kLeft] = inserted.child[kRight] = kNilHandle;
  return key;
}

// The insertion of r from the point where its walk has left node p (a root
// at first) on side `right` for `next`, r then being due at level `depth`.
template <bool kTrackMatch>
inline void Encoder::GoOnInserting(unsigned r, uint64_t key, size_t p, size_t next, bool right,
                                   unsigned depth) {
  unsigned best_length = 0;
  unsigned best = 0;
  while (next != kNilHandle) {
    p = next;
    const WalkStep w = Step(nodes_, p, key);
    next = w.next;
    if (w.node_key == key) [[unlikely]] {
      // Bytes 1..8 agree: most nodes below this one have them too.
      GoOnWide<kTrackMatch>(r, p, depth, best_length, best);
      return;
    }
    right = key > w.node_key;
    if (kTrackMatch) {
      const unsigned length = 1 + (std::countl_zero(w.node_key ^ key) >> 3);
      const bool longer = length > best_length;
      best_length = longer ? length : best_length;
      best = longer ? static_cast<unsigned>(p) : best;
    }
    ++depth;
  }
  EndInsertion<kTrackMatch>(r, p, right, depth, best_length, best);
}

// The insertion of r from node p on, p being at level depth and its bytes
// 1..8 being r's. The nodes below such a node mostly share them too (long
// runs of the same bytes, zero-filled name fields): each step compares 16
// bytes as one number, bytes 9..16 read from the ring, without a branch;
// only when all 16 agree is byte 17 looked at.
template <bool kTrackMatch>
void Encoder::GoOnWide(unsigned r, size_t p, unsigned depth, unsigned best_length, unsigned best) {
  const uint8_t* text = text_ + r;
  const uint64_t key = At(HandleOf(r)).key;
  const uint64_t key2 = ByteSwap(Load64(text + 9));
  size_t next = p;
  do {
    p = next;
    const uint8_t* other = text_ + NodeOf(static_cast<unsigned>(p));
    const uint64_t n2 = ByteSwap(Load64(other + 9));
    const WalkStep w = StepWide(nodes_, p, key, key2, n2);
    next = w.next;
    const uint64_t differ = w.node_key ^ key;
    const uint64_t differ2 = n2 ^ key2;
    unsigned length;
    if ((differ | differ2) == 0) [[unlikely]] {
      if (other[17] == text[17]) {
        TakeMatchPlace<kTrackMatch>(r, p, depth);
        return;
      }
      next = At(p).child[text[17] > other[17] ? kRight : kLeft];
      length = 17;
    } else {
      length =
          differ != 0 ? 1 + (std::countl_zero(differ) >> 3) : 9 + (std::countl_zero(differ2) >> 3);
    }
    if (kTrackMatch) {
      const bool longer = length > best_length;
      best_length = longer ? length : best_length;
      best = longer ? static_cast<unsigned>(p) : best;
    }
    ++depth;
  } while (next != kNilHandle);
  // The side where the walk left p, from the comparison once more.
  const uint8_t* other = text_ + NodeOf(static_cast<unsigned>(p));
  const uint64_t node_key = At(p).key;
  const uint64_t n2 = ByteSwap(Load64(other + 9));
  const bool right = key != node_key ? key > node_key
                     : key2 != n2    ? key2 > n2
                                     : text[17] > other[17];
  EndInsertion<kTrackMatch>(r, p, right, depth, best_length, best);
}

// r becomes a child of p, on the side where the walk left p, r being due at
// level depth.
template <bool kTrackMatch>
inline void Encoder::EndInsertion(unsigned r, size_t p, bool right, unsigned depth,
                                  unsigned best_length, unsigned best) {
  const unsigned x = HandleOf(r);
  At(p).child[right ? kRight : kLeft] = static_cast<uint16_t>(x);
  At(x).parent = static_cast<uint16_t>(p);
  ++tree_size_[text_[r]];
  if (kTrackMatch) {
    match_length_ = best_length;
    match_position_ = NodeOf(best);
  }
  if (depth >= kSplayDepth) SplayToTop(x);
}

// Full match with node p at level depth: r takes p's place and p leaves the
// tree.
template <bool kTrackMatch>
inline void Encoder::TakeMatchPlace(unsigned r, size_t p, unsigned depth) {
  const unsigned x = HandleOf(r);
  Replace(static_cast<unsigned>(p), x);
  if (uniform_[text_[r]] == p) uniform_[text_[r]] = static_cast<uint16_t>(x);
  if (kTrackMatch) {
    match_length_ = kMaxMatch;
    match_position_ = NodeOf(static_cast<unsigned>(p));
  }
  if (depth >= kSplayDepth) SplayToTop(x);
}

// Whether InsertString<false>(r), DeleteString(s), InsertString<false>(r + 1)
// may be done as DeleteString(s), then both insertions at once: r, the
// string at s (while it is in a tree) and r + 1 belong to three different
// trees, and none of the three steps touches another's tree. (No node in a
// tree holds the byte at s, so writing it early changes no comparison.)
inline bool Encoder::MayInsertTwo(unsigned r, unsigned s) const {
  const unsigned a = text_[r];
  const unsigned b = text_[r + 1];
  return a != b && a != text_[s];
}

// InsertString<false>(r1) and InsertString<false>(r2), both walking (a
// uniform string too), for strings of two
// different trees: the two walks go down side by side, so that each one's
// chain of loads runs while the other's waits. When either walk ends or
// meets a key equal to its own, each goes on alone from where it is.
inline void Encoder::InsertTwo(unsigned r1, unsigned r2) {
  const uint64_t key_a = StartInsertion(r1);
  const uint64_t key_b = StartInsertion(r2);
  size_t pa = HandleOf(kFirstRoot + text_[r1]);
  size_t pb = HandleOf(kFirstRoot + text_[r2]);
  size_t na = At(pa).child[kRight];
  size_t nb = At(pb).child[kRight];
  bool ra = true, rb = true;
  unsigned depth = 1;
  while (na != kNilHandle && nb != kNilHandle) {
    const WalkStep wa = Step(nodes_, na, key_a);
    const WalkStep wb = Step(nodes_, nb, key_b);
    if (wa.node_key == key_a || wb.node_key == key_b) break;
    pa = na;
    na = wa.next;
    ra = key_a > wa.node_key;
    pb = nb;
    nb = wb.next;
    rb = key_b > wb.node_key;
    ++depth;
  }
  GoOnInserting<false>(r1, key_a, pa, na, ra, depth);
  GoOnInserting<false>(r2, key_b, pb, nb, rb, depth);
}

// Node x takes the place of node p in its tree, and p leaves the tree.
inline void Encoder::Replace(unsigned p, unsigned x) {
  const Node& old = At(p);
  Node& node = At(x);
  const unsigned up = old.parent;
  const unsigned left = old.child[kLeft];
  const unsigned right = old.child[kRight];
  node.parent = static_cast<uint16_t>(up);
  node.child[kLeft] = static_cast<uint16_t>(left);
  node.child[kRight] = static_cast<uint16_t>(right);
  At(left).parent = static_cast<uint16_t>(x);
  At(right).parent = static_cast<uint16_t>(x);
  Relink(up, p, x);
  At(p).parent = kNilHandle;
}

// InsertString(r) without the walk, when its outcome is known: the string
// at ring position q is in a tree and is the same 18 bytes as r's. A tree
// never holds two equal strings, so the walk would end at q (the only full
// match) and r would take q's place at q's level, splayed when that is
// kSplayDepth or more. The level comes from the parent links, and only in a
// tree large enough to hold a node that deep.
inline void Encoder::TakePlace(unsigned r, unsigned q) {
  const unsigned x = HandleOf(r);
  const unsigned first = text_[r];
  At(x).key = ByteSwap(Load64(text_ + r + 1));
  Replace(HandleOf(q), x);
  const bool uniform = uniform_[first] == HandleOf(q);
  if (uniform) uniform_[first] = static_cast<uint16_t>(x);
  if (tree_size_[first] < kSplayDepth) return;
  if (!uniform) {
    if (IsDeep(x)) SplayToTop(x);
    return;
  }
  // The uniform string: its level is known while no splay has moved it.
  if (uniform_level_[first] == 0 || uniform_level_[first] >= kSplayDepth) {
    uniform_level_[first] = static_cast<uint8_t>(LevelOf(x));
  }
  if (uniform_level_[first] >= kSplayDepth) SplayToTop(x);
}

// The level of node x, the root's child being level 1, or kSplayDepth when
// it is that deep or deeper.
unsigned Encoder::LevelOf(unsigned x) {
  unsigned level = 1;
  for (unsigned p = At(x).parent; !IsRoot(p) && level < kSplayDepth; p = At(p).parent) ++level;
  return level;
}

// Whether node x sits kSplayDepth or more levels deep, the root's child
// being level 1.
bool Encoder::IsDeep(unsigned x) {
  unsigned level = 1;  // x's level if its parent is the root
  for (unsigned p = At(x).parent; !IsRoot(p); p = At(p).parent) {
    if (++level == kSplayDepth) return true;
  }
  return false;
}

// Moves x up by bottom-up splay steps until it is the child of its root.
void Encoder::SplayToTop(unsigned x) {
  // Every level in the tree may change; x ends at level 1.
  const unsigned first = text_[NodeOf(x)];
  uniform_level_[first] = uniform_[first] == x ? 1 : 0;
  auto L = [this](unsigned h) -> uint16_t* { return At(h).child; };
  auto P = [this](unsigned h) -> uint16_t& { return At(h).parent; };
  auto set = [](uint16_t& link, unsigned h) { link = static_cast<uint16_t>(h); };
  for (;;) {
    const unsigned p = P(x);
    if (IsRoot(p)) return;
    const unsigned g = P(p);
    if (IsRoot(g)) {
      // Single rotation.
      const unsigned side = L(p)[kLeft] == x ? kLeft : kRight;
      const unsigned moved = L(x)[1 - side];
      set(L(p)[side], moved);
      set(L(x)[1 - side], p);
      set(L(g)[kRight], x);
      set(P(moved), p);
      set(P(p), x);
      set(P(x), g);
      return;
    }
    const unsigned gg = P(g);
    const unsigned s = L(p)[kLeft] == x ? kLeft : kRight;  // x's side of p
    const unsigned o = 1 - s;
    const unsigned p_side = L(g)[kLeft] == p ? kLeft : kRight;
    if (p_side == s) {
      // Zig-zig: g's s link takes p's o subtree, p's s link takes x's o
      // subtree, p's o link takes g, x's o link takes p.
      const unsigned a = L(p)[o];
      const unsigned b = L(x)[o];
      set(L(g)[s], a);
      set(L(p)[s], b);
      set(L(p)[o], g);
      set(L(x)[o], p);
      set(P(a), g);
      set(P(b), p);
      set(P(g), p);
      set(P(p), x);
    } else {
      // Zig-zag (p on side o of g): g's o link takes x's s subtree, p's s
      // link takes x's o subtree, x's s link takes g, x's o link takes p.
      const unsigned a = L(x)[s];
      const unsigned b = L(x)[o];
      set(L(g)[o], a);
      set(L(p)[s], b);
      set(L(x)[s], g);
      set(L(x)[o], p);
      set(P(a), g);
      set(P(b), p);
      set(P(p), x);
      set(P(g), x);
    }
    if (IsRoot(gg)) {
      set(L(gg)[kRight], x);
    } else {
      Relink(gg, g, x);
    }
    set(P(x), gg);
  }
}

// Removes the string at ring position p from its tree, if it is in one.
inline void Encoder::DeleteString(unsigned p) {
  const unsigned x = HandleOf(p);
  Node& node = At(x);
  const unsigned up = node.parent;
  if (up == kNilHandle) return;
  const unsigned first = text_[p];
  --tree_size_[first];
  if (uniform_[first] == x) uniform_[first] = kNilHandle;
  const unsigned left = node.child[kLeft];
  const unsigned right = node.child[kRight];
  unsigned q;
  if (left == kNilHandle || right == kNilHandle) {
    // At most one child, which takes p's place: the other link is kNil.
    q = left ^ right ^ kNilHandle;
  } else {
    q = left;
    if (At(q).child[kRight] != kNilHandle) {
      // The rightmost node of the left subtree takes p's place.
      do {
        q = At(q).child[kRight];
      } while (At(q).child[kRight] != kNilHandle);
      Node& replacement = At(q);
      const unsigned q_up = replacement.parent;
      const unsigned q_left = replacement.child[kLeft];
      At(q_up).child[kRight] = static_cast<uint16_t>(q_left);
      At(q_left).parent = static_cast<uint16_t>(q_up);
      replacement.child[kLeft] = static_cast<uint16_t>(left);
      At(left).parent = static_cast<uint16_t>(q);
    }
    At(q).child[kRight] = static_cast<uint16_t>(right);
    At(right).parent = static_cast<uint16_t>(q);
  }
  At(q).parent = static_cast<uint16_t>(up);
  Relink(up, x, q);
  node.parent = kNilHandle;
}

// Stores the next input byte at s (and its mirror), the oldest string
// leaving its tree first, and moves both cursors on.
inline void Encoder::ShiftIn(Cursors& c, uint8_t byte) {
  constexpr unsigned kMask = kRingSize - 1;
  DeleteString(c.s);
  text_[c.s] = byte;
  text_[c.s < kMaxMatch - 1 ? c.s + kRingSize : c.s] = byte;  // the mirror
  c.s = (c.s + 1) & kMask;
  c.r = (c.r + 1) & kMask;
}

// Shifts in the bytes of a reference of kMaxMatch bytes to `source`, from
// its second to the one before its last, while its guesses hold. The string
// at r + k and its guess at source + k share their first 17 bytes as long as
// every earlier guess of the reference had all 18 bytes the same (the byte
// written at each step is not one of the source's, which is in a tree and so
// not in the look-ahead), so only the last byte is compared. Once one
// differs it stays inside the next strings for the rest of the reference,
// and no later guess can hold.
inline Encoder::GuessesDone Encoder::FollowGuesses(Cursors c, unsigned source) {
  constexpr unsigned kMask = kRingSize - 1;
  GuessesDone done{c, 0, true, true};
  uint8_t b;
  while (done.same && done.count + 1 < kMaxMatch && (done.more = ReadInputByte(b))) {
    ShiftIn(c, b);
    const unsigned q = (source + done.count + 1) & kMask;
    done.same = text_[q + kMaxMatch - 1] == b;
    if (done.same && At(HandleOf(q)).parent != kNilHandle) {
      TakePlace(c.r, q);
    } else {
      InsertString<false>(c.r);
    }
    ++done.count;
  }
  done.c = c;
  return done;
}

// The group being built: its flag byte, its units, and the flag bit of the
// next unit.
struct Encoder::Group {
  uint8_t bytes[kMaxGroupBytes] = {};
  size_t count = 1;
  unsigned mask = 1;
};

// Codes the look-ahead at r as a literal (match_length_ then 1) or as a
// reference to the last insertion's match, and writes the group once it is
// full.
inline void Encoder::CodeUnit(Group& group, unsigned r) {
  if (match_length_ < kMinMatch) {
    match_length_ = 1;
    group.bytes[0] = static_cast<uint8_t>(group.bytes[0] | group.mask);
    group.bytes[group.count++] = text_[r];
  } else {
    group.bytes[group.count++] = static_cast<uint8_t>(match_position_ & 0xFF);
    group.bytes[group.count++] =
        static_cast<uint8_t>(((match_position_ >> 8) << 4) | (match_length_ - kMinMatch));
  }
  group.mask <<= 1;
  if (group.mask == 0x100) {
    WriteGroup(group.bytes, group.count);
    group.bytes[0] = 0;
    group.count = 1;
    group.mask = 1;
  }
}

// Shifts in one input byte per byte the last unit coded (match_length_ of
// them), inserting the string at each new r; only the last insertion's
// match is looked at. Inside a reference of kMaxMatch bytes to position m,
// the string at r + k often equals the one at m + k, which spares the walk;
// a shorter reference ends at a byte that differs from its source, so its
// guesses are not tried (a guess not tried costs a walk, which finds the
// same place). Once the input has ended, the look-ahead shrinks instead.
// Returns the look-ahead's new length, from len.
[[gnu::always_inline]] inline unsigned Encoder::ShiftInCoded(Cursors& c, unsigned len) {
  constexpr unsigned kMask = kRingSize - 1;
  const unsigned last = match_length_;
  const unsigned source = match_position_;
  unsigned i = 0;
  bool same = false;  // every guess so far had the same bytes
  bool more = true;   // false once the input has ended
  if (last == kMaxMatch) {
    const GuessesDone done = FollowGuesses(c, source);
    c = done.c;
    i = done.count;
    same = done.same;
    more = done.more;
  }
  uint8_t b;
  if (more && ShiftInWalking(c, i, last) && i + 1 == last && ReadInputByte(b)) {
    ShiftInLast(c, b, same, (source + i + 1) & kMask);
    ++i;
  }
  for (; i < last; ++i) {
    DeleteString(c.s);
    c.s = (c.s + 1) & kMask;
    c.r = (c.r + 1) & kMask;
    if (--len != 0) InsertString<true>(c.r);
  }
  return len;
}

// Shifts in the bytes of the last unit from its i-th to the one before its
// last, each string going down its tree, two at once where they may while
// both bytes are in the input buffer. False once the input has ended.
[[gnu::always_inline]] inline bool Encoder::ShiftInWalking(Cursors& c, unsigned& i, unsigned last) {
  while (i + 2 < last && in_count_ - in_pos_ >= 2) {
    ShiftIn(c, in_buffer_[in_pos_++]);
    const unsigned r1 = c.r;
    if (MayInsertTwo(r1, c.s)) {
      ShiftIn(c, in_buffer_[in_pos_++]);
      InsertTwo(r1, c.r);
    } else {
      InsertString<false>(r1);
      ShiftIn(c, in_buffer_[in_pos_++]);
      InsertString<false>(c.r);
    }
    i += 2;
  }
  uint8_t b;
  for (; i + 1 < last; ++i) {
    if (!ReadInputByte(b)) return false;
    ShiftIn(c, b);
    InsertString<false>(c.r);
  }
  return true;
}

// Shifts in the last byte of a unit and inserts the string whose match the
// next unit codes: without the walk when the guess at ring position `guess`
// may hold and does.
inline void Encoder::ShiftInLast(Cursors& c, uint8_t byte, bool guess_may_hold, unsigned guess) {
  ShiftIn(c, byte);
  if (guess_may_hold && text_[guess + kMaxMatch - 1] == byte &&
      At(HandleOf(guess)).parent != kNilHandle) {
    TakePlace(c.r, guess);
    match_length_ = kMaxMatch;
    match_position_ = guess;
  } else {
    InsertString<true>(c.r);
  }
}

void Encoder::Run() {
  unsigned len = 0;
  uint8_t b;
  while (len < kMaxMatch && ReadInputByte(b)) text_[kRingStart + len++] = b;
  if (len == 0) return;
  for (unsigned i = 1; i <= kMaxMatch; ++i) InsertString<false>(kRingStart - i);
  InsertString<true>(kRingStart);

  Group group;
  Cursors c{kRingStart, 0};
  do {
    if (match_length_ > len) match_length_ = len;
    CodeUnit(group, c.r);
    len = ShiftInCoded(c, len);
  } while (len != 0);
  WriteGroup(group.bytes, group.count);
  FlushOutput();
}

}  // namespace

void EncodeIndexStream(ByteSource& in, ByteSink& out) { Encoder(in, out).Run(); }

std::vector<uint8_t> EncodeIndexStream(std::span<const uint8_t> plain) {
  std::vector<uint8_t> stream;
  stream.reserve(plain.size() / 2 + 64);
  MemorySource source(plain);
  VectorSink sink(stream);
  EncodeIndexStream(source, sink);
  return stream;
}

}  // namespace indexpack
