#include "platform/memory.h"

#include <cstdlib>

#include "platform/machine.h"

namespace platform {

HeapBlock HeapBlock::Allocate(size_t bytes) {
  HeapBlock block;
  if (bytes > Machine().largest_heap_block) return block;
  // A zero-byte request still yields a distinct, valid block. calloc, so
  // that memory fresh from the system is not cleared a second time.
  block.data_.reset(static_cast<uint8_t*>(std::calloc(bytes == 0 ? 1 : bytes, 1)));
  if (block.data_) block.size_ = bytes;
  return block;
}

}  // namespace platform
