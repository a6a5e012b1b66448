// Packing 8-bit colours into a host pixel format whose channels are not whole
// bytes: what the sharp picture goes through on 16-bit screens.
#include "host/blit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace kelpin {
namespace {

// Each pixel packed by PackPixels is the one PackRgb makes of its colour, in
// every format a screen may have; what lies outside the destination is left
// as it was.
TEST(PackPixels, EachPixelIsPackedAsPackRgbPacksItsColourAndNothingOutsideIsWritten) {
  const struct {
    const char* name;
    ChannelMasks masks;
    int bytes;
  } formats[] = {
      {"RGB565", {0xF800u, 0x07E0u, 0x001Fu}, 2},          {"RGB555", {0x7C00u, 0x03E0u, 0x001Fu}, 2},
      {"BGR565", {0x001Fu, 0x07E0u, 0xF800u}, 2},          {"RGB888 in 3 bytes", {0xFF0000u, 0xFF00u, 0xFFu}, 3},
      {"ARGB2101010", {0x3FF00000u, 0xFFC00u, 0x3FFu}, 4},
  };
  // Palette colours, mixes between them, the extremes.
  const std::vector<std::uint32_t> colours = {0x000000u, 0xFFFFFFu, 0x0000AAu, 0x55FF55u, 0xAA5500u,
                                              0x7F3F1Fu, 0x818283u, 0xFE0102u, 0x123456u};
  const int count = static_cast<int>(colours.size());
  for (const auto& f : formats) {
    // Drawn at x = 1 into a row with room for all but the last two, in a
    // buffer longer than the row: before x and past the row stay untouched.
    const int room = count - 2;
    const auto row_end = static_cast<std::size_t>((room + 1) * f.bytes);
    std::vector<std::uint8_t> out(row_end + 8, 0xEE);
    const HostPixels dst{out.data(), static_cast<int>(out.size()), f.bytes, room + 1, 1};
    PackPixels(colours.data(), count, count, 1, f.masks, dst, 1, 0);
    for (int i = 0; i < f.bytes; ++i) EXPECT_EQ(out[static_cast<std::size_t>(i)], 0xEE) << f.name << ": before x";
    for (std::size_t i = row_end; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << f.name << ": past the row";
    for (int i = 0; i < room; ++i) {
      const std::uint32_t c = colours[static_cast<std::size_t>(i)];
      const Rgb8 rgb{static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8),
                     static_cast<std::uint8_t>(c)};
      std::uint32_t got = 0;
      std::memcpy(&got, out.data() + static_cast<std::ptrdiff_t>((i + 1) * f.bytes), static_cast<std::size_t>(f.bytes));
      EXPECT_EQ(got, PackRgb(rgb, f.masks.r, f.masks.g, f.masks.b)) << f.name << ": colour " << std::hex << c;
    }
  }
}

}  // namespace
}  // namespace kelpin
