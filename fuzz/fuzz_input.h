// Reads typed values off the front of a fuzzer's input; past the end everything reads as 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace kestrin::fuzz {

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  template <class T>
  T Bits() {
    unsigned char bytes[sizeof(T)] = {};
    for (unsigned char& b : bytes) b = Byte();
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
  }
  // A text of up to `max` bytes, its length read first.
  std::string Text(size_t max) {
    const size_t n = Byte() % (max + 1);
    std::string s;
    for (size_t i = 0; i < n && at_ < size_; ++i) s += static_cast<char>(Byte());
    return s;
  }
  size_t Left() const { return size_ - at_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace kestrin::fuzz
