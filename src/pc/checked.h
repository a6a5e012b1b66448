// Checked arrays with the index ranges of the original program (board columns
// 1..18, deck 0..159, score places 0..11, ...). An index out of range ends the
// program with run-time error 201, in every build, as the original's range
// checking did.
#pragma once

#include <array>
#include <cstddef>

#include "pc/runerror.h"

namespace kelpin {

template <typename T, int Lo, int Hi>
class CheckedArray {
  static_assert(Lo <= Hi);

 public:
  static constexpr int kLow = Lo;
  static constexpr int kHigh = Hi;
  static constexpr std::size_t kCount = static_cast<std::size_t>(Hi - Lo + 1);

  constexpr T& operator[](int i) { return items_[Slot(i)]; }
  constexpr const T& operator[](int i) const { return items_[Slot(i)]; }

  constexpr void Fill(const T& value) { items_.fill(value); }
  constexpr T* begin() { return items_.data(); }
  constexpr T* end() { return items_.data() + kCount; }
  constexpr const T* begin() const { return items_.data(); }
  constexpr const T* end() const { return items_.data() + kCount; }
  friend constexpr bool operator==(const CheckedArray&, const CheckedArray&) = default;

  std::array<T, kCount> items_{};

 private:
  static constexpr std::size_t Slot(int i) {
    if (i < Lo || i > Hi) RunError(kRangeCheckError);
    return static_cast<std::size_t>(i - Lo);
  }
};

// Two-dimensional checked array indexed [column][row], each with its own range.
template <typename T, int Lo1, int Hi1, int Lo2, int Hi2>
using CheckedGrid = CheckedArray<CheckedArray<T, Lo2, Hi2>, Lo1, Hi1>;

}  // namespace kelpin
