#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace formats {

// A length-prefixed string of at most N code page 437 characters, the form
// of every record field and in-memory text of the suite. Assigning a longer
// value cuts it to the capacity.
template <size_t N>
class ShortString {
  static_assert(N >= 1 && N <= 255);

 public:
  static constexpr size_t kCapacity = N;
  // Bytes of the on-disk form: the length byte and N characters.
  static constexpr size_t kStoredSize = N + 1;

  ShortString() = default;
  ShortString(std::string_view text) { Assign(text); }  // NOLINT: texts convert freely

  void Assign(std::string_view text) {
    length_ = static_cast<uint8_t>(std::min(text.size(), N));
    std::copy_n(text.data(), length_, chars_.data());
  }
  ShortString& operator=(std::string_view text) {
    Assign(text);
    return *this;
  }
  void Append(std::string_view text) {
    const size_t room = N - length_;
    const size_t n = std::min(room, text.size());
    std::copy_n(text.data(), n, chars_.data() + length_);
    length_ = static_cast<uint8_t>(length_ + n);
  }
  void Truncate(size_t length) {
    length_ = static_cast<uint8_t>(std::min<size_t>(length, length_));
  }

  size_t size() const { return length_; }
  bool empty() const { return length_ == 0; }
  std::string_view view() const { return {chars_.data(), length_}; }
  std::string str() const { return std::string(view()); }
  operator std::string_view() const { return view(); }  // NOLINT
  // 0-based access. Pre: i < size().
  char& operator[](size_t i) { return chars_[i]; }
  char operator[](size_t i) const { return chars_[i]; }

  // Reads the on-disk form at p (kStoredSize bytes). A length byte above the
  // capacity is cut to the capacity.
  void Load(const uint8_t* p) {
    length_ = static_cast<uint8_t>(std::min<size_t>(p[0], N));
    std::copy_n(p + 1, length_, reinterpret_cast<uint8_t*>(chars_.data()));
  }
  // Writes the on-disk form at p: the length, the characters, then zero bytes.
  void Store(uint8_t* p) const {
    p[0] = length_;
    std::copy_n(reinterpret_cast<const uint8_t*>(chars_.data()), length_, p + 1);
    std::fill(p + 1 + length_, p + 1 + N, uint8_t{0});
  }

  friend bool operator==(const ShortString& a, const ShortString& b) {
    return a.view() == b.view();
  }
  friend bool operator==(const ShortString& a, std::string_view b) { return a.view() == b; }

 private:
  uint8_t length_ = 0;
  std::array<char, N> chars_{};
};

}  // namespace formats
