#include "platform/memory.h"

#include <new>

#include "platform/machine.h"

namespace platform {

HeapBlock HeapBlock::Allocate(size_t bytes) {
  HeapBlock block;
  if (bytes > Machine().largest_heap_block) return block;
  // A zero-byte request still yields a distinct, valid block.
  block.data_.reset(new (std::nothrow) uint8_t[bytes == 0 ? 1 : bytes]());
  if (block.data_) block.size_ = bytes;
  return block;
}

}  // namespace platform
