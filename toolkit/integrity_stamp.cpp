#include "toolkit/integrity_stamp.h"

#include <algorithm>

namespace toolkit {
namespace {

bool EndsInTrailer(const std::vector<uint8_t>& image) {
  return image.size() >= kStampSize &&
         std::equal(std::begin(kStampMagic), std::end(kStampMagic), image.end() - kStampSize);
}

}  // namespace

uint64_t ImageChecksum(const uint8_t* data, size_t size) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < size; ++i) {
    h ^= data[i];
    h *= 1099511628211ull;
  }
  return h;
}

void StampImage(std::vector<uint8_t>& image) {
  if (EndsInTrailer(image)) image.resize(image.size() - kStampSize);
  const uint64_t sum = ImageChecksum(image.data(), image.size());
  image.insert(image.end(), std::begin(kStampMagic), std::end(kStampMagic));
  for (int i = 0; i < 8; ++i) image.push_back(static_cast<uint8_t>(sum >> (8 * i)));
}

bool StampValid(const std::vector<uint8_t>& image) {
  if (!EndsInTrailer(image)) return false;
  const size_t body = image.size() - kStampSize;
  uint64_t stored = 0;
  for (int i = 0; i < 8; ++i) stored |= uint64_t{image[body + 8 + i]} << (8 * i);
  return stored == ImageChecksum(image.data(), body);
}

}  // namespace toolkit
