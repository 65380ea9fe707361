// Terminal bytes through the key decoder: whatever comes, it holds at most
// its longest sequence, and every key it gives is one the PC keyboard has.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "platform/key_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte chooses UTF-8 or not, and where the Esc timeouts fall.
  const bool utf8 = (data[0] & 1) != 0;
  const uint8_t timeout_every = static_cast<uint8_t>(data[0] >> 1);
  platform::KeyDecoder decoder(platform::KeyAliases(), utf8);
  std::vector<platform::BiosKey> keys;
  for (size_t i = 1; i < size; ++i) {
    decoder.Add(data[i], &keys);
    if (timeout_every != 0 && i % timeout_every == 0) decoder.Timeout(&keys);
    if (decoder.PendingBytes() > platform::KeyDecoder::kMaxSequence) std::abort();
  }
  decoder.Timeout(&keys);
  if (decoder.Pending()) std::abort();
  for (const platform::BiosKey& k : keys) {
    // An extended key carries a scan code; an ordinary key is never NUL.
    if (k.ch == 0 && k.scan == 0) std::abort();
  }
  return 0;
}
