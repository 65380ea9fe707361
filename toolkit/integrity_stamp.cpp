/*
 * Computes and checks a checksum over the parts of an ELF file that get loaded into memory.
 * StampImage finds the stamp section, hashes the loadable segments and writes the section's file
 * offset and the sum into the record; StampValid repeats the search and the hash and compares both
 * values. The record itself is hashed as zeros, so writing it does not change the sum. Offsets and
 * sizes come from the file, so ranges are tested against the image size before they are read.
 */
#include "toolkit/integrity_stamp.h"

#include <algorithm>
#include <array>
#include <cstring>

// The hash is compiled in (header only): no shared library to bind at start.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace toolkit {
namespace {

// ELF64 field offsets.
constexpr size_t kEhdrSize = 64;
constexpr size_t kClassAt = 4, kDataAt = 5;
constexpr uint8_t kClass64 = 2, kLittleEndian = 1;
constexpr size_t kPhoffAt = 32, kShoffAt = 40, kPhentsizeAt = 54, kPhnumAt = 56, kShentsizeAt = 58,
                 kShnumAt = 60, kShstrndxAt = 62;
constexpr size_t kPhdrSize = 56, kPtypeAt = 0, kPoffsetAt = 8, kPfileszAt = 32;
constexpr uint32_t kPtLoad = 1;
constexpr size_t kShdrSize = 64, kShnameAt = 0, kShoffsetAt = 24, kShsizeAt = 32;

// The stamp record's fields.
constexpr size_t kRecordOffsetAt = 8, kRecordSumAt = 16;

// Takes at most 8 bytes, lowest first: 0x34, 0x12 gives 0x1234. Reading by bytes works at any
// alignment and on any host byte order.
uint64_t LoadLe(const uint8_t* p, size_t bytes) {
  uint64_t value = 0;
  for (size_t i = 0; i < bytes; ++i) value |= uint64_t{p[i]} << (8 * i);
  return value;
}

void StoreLe64(uint8_t* p, uint64_t value) {
  for (size_t i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// True when [offset, offset + size) lies inside an image of image_size bytes.
bool Inside(uint64_t offset, uint64_t size, size_t image_size) {
  // The sum offset + size is never formed, as it could wrap; the subtraction is reached only when
  // it cannot. In an image of 100 bytes, offset 90 passes with size 10 and fails with 11.
  return offset <= image_size && size <= image_size - offset;
}

bool IsElf64Le(std::span<const uint8_t> image) {
  static constexpr uint8_t kMagic[4] = {0x7F, 'E', 'L', 'F'};
  return image.size() >= kEhdrSize && std::equal(kMagic, kMagic + 4, image.begin()) &&
         image[kClassAt] == kClass64 && image[kDataAt] == kLittleEndian;
}

struct Range {
  uint64_t begin, end;
};

// Hashes [begin, end) of the image with the holes (sorted, disjoint) read as
// zeros.
void HashWithHoles(XXH3_state_t* state, const uint8_t* image, Range part,
                   std::span<const Range> holes) {
  static constexpr uint8_t kZeros[kStampSize] = {};
  uint64_t at = part.begin;
  for (const Range& hole : holes) {
    // Skips holes that lie wholly before the current position or after this part.
    if (hole.end <= at || hole.begin >= part.end) continue;
    const uint64_t zero_from = std::max(at, hole.begin);
    const uint64_t zero_to = std::min(part.end, hole.end);
    // Real bytes up to the hole, then as many zeros as the hole is long. For part 0-100 with a
    // hole at 40-48 that is 40 bytes, 8 zeros and, after the loop, 52 bytes.
    XXH3_64bits_update(state, image + at, zero_from - at);
    for (uint64_t left = zero_to - zero_from; left > 0;) {
      const uint64_t n = std::min<uint64_t>(left, sizeof kZeros);
      XXH3_64bits_update(state, kZeros, n);
      left -= n;
    }
    at = zero_to;
  }
  XXH3_64bits_update(state, image + at, part.end - at);
}

}  // namespace

bool FindSection(std::span<const uint8_t> image, std::string_view name, uint64_t* offset,
                 uint64_t* size, std::string* error) {
  if (!IsElf64Le(image)) {
    *error = "not a 64-bit little-endian ELF file";
    return false;
  }
  const uint8_t* h = image.data();
  const uint64_t shoff = LoadLe(h + kShoffAt, 8);
  const uint64_t shentsize = LoadLe(h + kShentsizeAt, 2);
  const uint64_t shnum = LoadLe(h + kShnumAt, 2);
  const uint64_t shstrndx = LoadLe(h + kShstrndxAt, 2);
  // The index test also refuses a table with no entries. Count and entry size are 16-bit values,
  // so their product cannot overflow.
  if (shentsize < kShdrSize || shstrndx >= shnum ||
      !Inside(shoff, shnum * shentsize, image.size())) {
    *error = "no usable section table";
    return false;
  }
  const uint8_t* names = h + shoff + shstrndx * shentsize;
  const uint64_t names_at = LoadLe(names + kShoffsetAt, 8);
  const uint64_t names_size = LoadLe(names + kShsizeAt, 8);
  if (!Inside(names_at, names_size, image.size())) {
    *error = "section names lie outside the file";
    return false;
  }
  for (uint64_t i = 0; i < shnum; ++i) {
    const uint8_t* s = h + shoff + i * shentsize;
    const uint64_t name_at = LoadLe(s + kShnameAt, 4);
    // The name needs room for its closing zero as well: 8 characters need 9 bytes left in the name
    // table.
    if (name_at >= names_size || names_size - name_at <= name.size()) continue;
    const char* text = reinterpret_cast<const char*>(h + names_at + name_at);
    // Testing the closing zero keeps a longer name that merely begins with the wanted one from
    // matching.
    if (std::memcmp(text, name.data(), name.size()) != 0 || text[name.size()] != '\0') continue;
    *offset = LoadLe(s + kShoffsetAt, 8);
    *size = LoadLe(s + kShsizeAt, 8);
    if (!Inside(*offset, *size, image.size())) {
      *error = "section " + std::string(name) + " lies outside the file";
      return false;
    }
    return true;
  }
  *error = "no " + std::string(name) + " section";
  return false;
}

bool FindStamp(std::span<const uint8_t> image, uint64_t* offset, std::string* error) {
  uint64_t size = 0;
  if (!FindSection(image, kStampSection, offset, &size, error)) return false;
  // Guarantees that a whole record can be read at the offset and that it lies beyond the header,
  // which keeps the holes in LoadedChecksum sorted and disjoint.
  if (size < kStampSize || *offset < kEhdrSize) {
    *error = "the stamp section is too small or overlaps the ELF header";
    return false;
  }
  return true;
}

// The header's section table fields (bytes 40-47 and 58-63) are hashed as zeros along with the
// record, so a section table that moves or changes its entry count does not alter the sum through
// them.
bool LoadedChecksum(std::span<const uint8_t> image, uint64_t stamp_offset, uint64_t* sum) {
  if (!IsElf64Le(image)) return false;
  const uint8_t* h = image.data();
  const uint64_t phoff = LoadLe(h + kPhoffAt, 8);
  const uint64_t phentsize = LoadLe(h + kPhentsizeAt, 2);
  const uint64_t phnum = LoadLe(h + kPhnumAt, 2);
  if (phentsize < kPhdrSize || phnum == 0 || !Inside(phoff, phnum * phentsize, image.size())) {
    return false;
  }
  // Sorted: both header ranges lie below any stamp record.
  const std::array<Range, 3> holes = {{{kShoffAt, kShoffAt + 8},
                                       {kShentsizeAt, kEhdrSize},
                                       {stamp_offset, stamp_offset + kStampSize}}};
  // One running hash covers the segments in program header order, so their order matters too.
  XXH3_state_t state;
  XXH3_64bits_reset(&state);
  for (uint64_t i = 0; i < phnum; ++i) {
    const uint8_t* p = h + phoff + i * phentsize;
    // Bytes outside the loadable segments do not enter the sum.
    if (LoadLe(p + kPtypeAt, 4) != kPtLoad) continue;
    const uint64_t at = LoadLe(p + kPoffsetAt, 8);
    const uint64_t size = LoadLe(p + kPfileszAt, 8);
    if (!Inside(at, size, image.size())) return false;
    HashWithHoles(&state, h, {at, at + size}, holes);
  }
  *sum = XXH3_64bits_digest(&state);
  return true;
}

bool StampImage(std::span<uint8_t> image, std::string* error) {
  uint64_t at = 0;
  if (!FindStamp(image, &at, error)) return false;
  if (!std::equal(std::begin(kStampMagic), std::end(kStampMagic), image.begin() + at)) {
    *error = "the stamp section does not start with the stamp's magic";
    return false;
  }
  uint64_t sum = 0;
  if (!LoadedChecksum(image, at, &sum)) {
    *error = "a program header or segment lies outside the file";
    return false;
  }
  // The sum was taken with the record as zeros, so it still holds after these writes, and stamping
  // an image twice gives the same result.
  StoreLe64(image.data() + at + kRecordOffsetAt, at);
  StoreLe64(image.data() + at + kRecordSumAt, sum);
  return true;
}

bool StampValid(std::span<const uint8_t> image) {
  uint64_t at = 0;
  std::string error;
  if (!FindStamp(image, &at, &error)) return false;
  const uint8_t* record = image.data() + at;
  uint64_t sum = 0;
  // The stored offset must match where the record was found. LoadedChecksum has to come before the
  // last comparison, because it fills in sum.
  return std::equal(std::begin(kStampMagic), std::end(kStampMagic), record) &&
         LoadLe(record + kRecordOffsetAt, 8) == at && LoadedChecksum(image, at, &sum) &&
         LoadLe(record + kRecordSumAt, 8) == sum;
}

}  // namespace toolkit
