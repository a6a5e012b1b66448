// A short text: at most 255 bytes of code page 437 that carries its own length,
// held inline so that records of them never allocate.
#pragma once

#include <array>
#include <charconv>
#include <cstdint>
#include <string_view>

namespace kelpin {

class ShortText {
 public:
  static constexpr int kCapacity = 255;

  constexpr ShortText() = default;
  // Longer input is cut at 255 bytes, as assigning to a string[255] would.
  constexpr ShortText(std::string_view s) { Assign(s); }                  // NOLINT(google-explicit-constructor)
  constexpr ShortText(const char* s) : ShortText(std::string_view(s)) {}  // NOLINT

  constexpr void Assign(std::string_view s) {
    const std::size_t n = s.size() < kCapacity ? s.size() : kCapacity;
    for (std::size_t i = 0; i < n; ++i) bytes_[i] = static_cast<std::uint8_t>(s[i]);
    length_ = static_cast<std::uint8_t>(n);
  }
  // Appends one byte; a full text stays as it is.
  constexpr void Append(std::uint8_t c) {
    if (length_ < kCapacity) bytes_[length_++] = c;
  }
  constexpr void Append(std::string_view s) {
    for (const char c : s) Append(static_cast<std::uint8_t>(c));
  }
  constexpr void DropLast() {
    if (length_ > 0) --length_;
  }
  constexpr void Clear() { length_ = 0; }

  constexpr int size() const { return length_; }
  constexpr bool empty() const { return length_ == 0; }
  constexpr std::uint8_t operator[](int i) const { return bytes_[static_cast<std::size_t>(i)]; }
  constexpr const std::uint8_t* data() const { return bytes_.data(); }
  std::string_view view() const { return {reinterpret_cast<const char*>(bytes_.data()), length_}; }

  friend constexpr bool operator==(const ShortText& a, const ShortText& b) {
    if (a.length_ != b.length_) return false;
    for (int i = 0; i < a.length_; ++i)
      if (a.bytes_[static_cast<std::size_t>(i)] != b.bytes_[static_cast<std::size_t>(i)]) return false;
    return true;
  }

 private:
  std::uint8_t length_ = 0;
  std::array<std::uint8_t, kCapacity> bytes_{};
};

// A number in decimal, right-aligned in `width` characters with blanks on the
// left, as the run-time's Str(value:width) wrote it: a negative number keeps
// its sign and a longer number is written whole.
inline ShortText RightAligned(std::int32_t value, int width) {
  char digits[16];
  const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, value);
  const auto length = static_cast<int>(r.ptr - digits);
  ShortText text;
  for (int i = length; i < width; ++i) text.Append(' ');
  text.Append(std::string_view(digits, static_cast<std::size_t>(length)));
  return text;
}

}  // namespace kelpin
