#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace platform {

// A block from the program's heap. A request larger than the emulated
// machine's largest heap block cannot be had: the block is then empty
// (the allocation policy of the suite: a failed request yields null).
class HeapBlock {
 public:
  HeapBlock() = default;
  // A zero-filled block of the given size; a request for 0 bytes yields a
  // valid (non-null) block of size 0.
  static HeapBlock Allocate(size_t bytes);

  uint8_t* data() { return data_.get(); }
  const uint8_t* data() const { return data_.get(); }
  size_t size() const { return size_; }
  explicit operator bool() const { return data_ != nullptr; }
  void Release() {
    data_.reset();
    size_ = 0;
  }

 private:
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t[], Free> data_;
  size_t size_ = 0;
};

}  // namespace platform
