#include "platform/display.h"

namespace platform {
namespace {

constexpr short kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Pair numbers are chosen so that attribute 0x07 is pair 0.
short PairOf(int colour_attr) { return static_cast<short>(colour_attr ^ 0x07); }

}  // namespace

CellStyle StyleOf(uint8_t attr, int colours) {
  CellStyle s;
  s.blink = (attr & 0x80) != 0;
  const int fg = attr & 0x0F;
  const int bg = (attr >> 4) & 7;
  if (colours >= 16) {
    s.pair = PairOf(attr & 0x7F);
  } else if (colours >= 8) {
    s.pair = PairOf(bg * 8 + (fg & 7));
    s.bold = (fg & 8) != 0;
  } else {
    s.reverse = bg != 0;
    s.bold = (fg & 8) != 0;
  }
  return s;
}

std::vector<ColourPair> ColourPairs(int colours) {
  std::vector<ColourPair> pairs;
  if (colours < 8) return pairs;
  const int count = colours >= 16 ? 128 : 64;
  for (int attr = 0; attr < count; ++attr) {
    if (PairOf(attr) == 0) continue;
    // With 16 colours the attribute's low 7 bits are the pair; with 8 the
    // pair is bg * 8 + fg, which is the same layout with the bright bit gone.
    const int fg = colours >= 16 ? attr & 0x0F : attr & 7;
    const int bg = colours >= 16 ? (attr >> 4) & 7 : (attr >> 3) & 7;
    const short bright = static_cast<short>((fg & 8) ? 8 : 0);
    pairs.push_back(
        ColourPair{PairOf(attr), static_cast<short>(kPcToAnsi[fg & 7] + bright), kPcToAnsi[bg]});
  }
  return pairs;
}

}  // namespace platform
