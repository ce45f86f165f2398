// Reads typed values from a fuzz input; past its end every read yields zero, so any input decodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace orvane::fuzz {

class ByteReader {
 public:
  ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool empty() const { return pos_ >= size_; }
  std::size_t remaining() const { return empty() ? 0 : size_ - pos_; }

  std::uint8_t u8() { return empty() ? 0 : data_[pos_++]; }
  std::int8_t i8() { return static_cast<std::int8_t>(u8()); }

  template <typename T>
  T raw() {
    T value{};
    std::uint8_t bytes[sizeof(T)] = {};
    for (std::size_t i = 0; i < sizeof(T); ++i) bytes[i] = u8();
    std::memcpy(&value, bytes, sizeof(T));
    return value;
  }

  // Copies up to n bytes into out and returns how many there were.
  std::size_t take(std::uint8_t* out, std::size_t n) {
    const std::size_t k = n < remaining() ? n : remaining();
    if (k > 0) std::memcpy(out, data_ + pos_, k);
    pos_ += k;
    return k;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

}  // namespace orvane::fuzz
