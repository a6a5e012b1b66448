#include "host/blit.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace kelpin {

namespace {

std::uint32_t Channel(std::uint8_t v, std::uint32_t mask) {
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const int bits = std::popcount(mask);
  const std::uint32_t value = bits >= 8 ? static_cast<std::uint32_t>(v) << (bits - 8) : v >> (8 - bits);
  return (value << shift) & mask;
}

// One row of 32-bit pixels, each repeated S times; S known at compile time so
// the inner loop is straight stores.
// The table is copied and the pointers are restrict-qualified: otherwise
// every store might change the table or the source, and each pixel would
// reload both.
template <int S>
void Row32(const std::uint8_t* __restrict src, int count, const HostColours& table, std::uint32_t* __restrict out) {
  const HostColours colours = table;
  for (int x = 0; x < count; ++x) {
    const std::uint32_t c = colours[src[x]];
    for (int k = 0; k < S; ++k) out[k] = c;
    out += S;
  }
}

void Row32Any(const std::uint8_t* src, int count, const HostColours& colours, int s, std::uint32_t* out) {
  for (int x = 0; x < count; ++x) {
    const std::uint32_t c = colours[src[x]];
    for (int k = 0; k < s; ++k) *out++ = c;
  }
}

void RowNarrow(const std::uint8_t* src, int count, const HostColours& colours, int s, int bpp, std::uint8_t* p) {
  for (int x = 0; x < count; ++x) {
    const std::uint32_t c = colours[src[x]];
    for (int k = 0; k < s; ++k) {
      if (bpp == 2) {
        const auto v = static_cast<std::uint16_t>(c);
        std::memcpy(p, &v, 2);
      } else if (bpp == 3) {
        p[0] = static_cast<std::uint8_t>(c);
        p[1] = static_cast<std::uint8_t>(c >> 8);
        p[2] = static_cast<std::uint8_t>(c >> 16);
      } else {
        *p = static_cast<std::uint8_t>(c);
      }
      p += bpp;
    }
  }
}

}  // namespace

std::uint32_t PackRgb(const Rgb8& c, std::uint32_t rmask, std::uint32_t gmask, std::uint32_t bmask) {
  return Channel(c.r, rmask) | Channel(c.g, gmask) | Channel(c.b, bmask);
}

Rect ConvertScaled(const Framebuffer& screen, const HostColours& colours, const Rect& area, int scale, int offset_x,
                   int offset_y, const HostPixels& dst) {
  const int s = std::max(1, scale);
  const int bpp = dst.bytes_per_pixel;
  if (dst.pixels == nullptr || bpp < 1 || bpp > 4 || offset_x < 0 || offset_y < 0) return Rect{};
  // Only whole squares are drawn: a screen pixel that would be cut by the
  // destination's edge is left out altogether.
  const int visible_w = std::min(kScreenWidth, (dst.width - offset_x) / s);
  const int visible_h = std::min(kScreenHeight, (dst.height - offset_y) / s);
  const int x1 = std::max(area.x1, 0), y1 = std::max(area.y1, 0);
  const int x2 = std::min(area.x2, visible_w - 1), y2 = std::min(area.y2, visible_h - 1);
  if (x1 > x2 || y1 > y2) return Rect{};
  const int count = x2 - x1 + 1;
  const std::size_t row_bytes = static_cast<std::size_t>(count) * static_cast<std::size_t>(s * bpp);
  for (int y = y1; y <= y2; ++y) {
    const std::uint8_t* src = screen.data() + static_cast<std::ptrdiff_t>(y) * kScreenWidth + x1;
    std::uint8_t* first = dst.pixels + static_cast<std::ptrdiff_t>(offset_y + y * s) * dst.pitch +
                          static_cast<std::ptrdiff_t>(offset_x + x1 * s) * bpp;
    if (bpp == 4) {
      // The surface's rows are 4-byte aligned for 32-bit pixels.
      auto* out = reinterpret_cast<std::uint32_t*>(first);
      switch (s) {
        case 1:
          Row32<1>(src, count, colours, out);
          break;
        case 2:
          Row32<2>(src, count, colours, out);
          break;
        case 3:
          Row32<3>(src, count, colours, out);
          break;
        default:
          Row32Any(src, count, colours, s, out);
          break;
      }
    } else {
      RowNarrow(src, count, colours, s, bpp, first);
    }
    // The further rows of a scaled pixel row are copies of the first.
    for (int k = 1; k < s; ++k) std::memcpy(first + static_cast<std::ptrdiff_t>(k) * dst.pitch, first, row_bytes);
  }
  return Rect{offset_x + x1 * s, offset_y + y1 * s, offset_x + (x2 + 1) * s - 1, offset_y + (y2 + 1) * s - 1};
}

}  // namespace kelpin
