#include "host/blit.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace kelpin {

namespace {

// Where one 8-bit channel goes in a packed pixel: shifted right to its
// width (or left, for channels wider than 8 bits), then up to its place.
struct ChannelPlace {
  int drop = 0, widen = 0, shift = 0;
  std::uint32_t mask = 0;
};

ChannelPlace PlaceOf(std::uint32_t mask) {
  if (mask == 0) return {};
  const int bits = std::popcount(mask);
  return ChannelPlace{bits >= 8 ? 0 : 8 - bits, bits >= 8 ? bits - 8 : 0, std::countr_zero(mask), mask};
}

inline std::uint32_t Place(std::uint32_t v, const ChannelPlace& c) {
  return (((v >> c.drop) << c.widen) << c.shift) & c.mask;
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

// A channel of at most 8 bits, straight from its byte of a 0x..RRGGBB pixel:
// the byte's top bits shifted to their place (right, or left) and masked.
struct Narrow {
  int right = 0, left = 0;
  std::uint32_t mask = 0;
};

Narrow NarrowOf(const ChannelPlace& c, int byte_at) {
  const int move = byte_at + c.drop - c.shift;
  return Narrow{move > 0 ? move : 0, move < 0 ? -move : 0, c.mask};
}

inline std::uint32_t PackOne(std::uint32_t p, const Narrow& r, const Narrow& g, const Narrow& b) {
  return (((p >> r.right) << r.left) & r.mask) | (((p >> g.right) << g.left) & g.mask) |
         (((p >> b.right) << b.left) & b.mask);
}

// Four pixels at a time in vector code (the same shifts for each), written
// as `Out` lanes: 16 or 32 bits.
template <typename Lane>
void PackRowOf(const std::uint32_t* __restrict in, int count, const Narrow& r, const Narrow& g, const Narrow& b,
               std::uint8_t* __restrict out) {
  using Words = std::uint32_t __attribute__((vector_size(16)));
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    Words p;
    std::memcpy(&p, in + i, sizeof p);
    const Words v = (((p >> r.right) << r.left) & r.mask) | (((p >> g.right) << g.left) & g.mask) |
                    (((p >> b.right) << b.left) & b.mask);
    const Lane lanes[4] = {static_cast<Lane>(v[0]), static_cast<Lane>(v[1]), static_cast<Lane>(v[2]),
                           static_cast<Lane>(v[3])};
    std::memcpy(out + static_cast<std::ptrdiff_t>(i) * static_cast<std::ptrdiff_t>(sizeof(Lane)), lanes, sizeof lanes);
  }
  for (; i < count; ++i) {
    const auto v = static_cast<Lane>(PackOne(in[i], r, g, b));
    std::memcpy(out + static_cast<std::ptrdiff_t>(i) * static_cast<std::ptrdiff_t>(sizeof(Lane)), &v, sizeof v);
  }
}

}  // namespace

void PackPixels(const std::uint32_t* src, int src_pitch, int width, int height, const ChannelMasks& masks,
                const HostPixels& dst, int x, int y) {
  const int bpp = dst.bytes_per_pixel;
  if (src == nullptr || dst.pixels == nullptr || bpp < 2 || bpp > 4 || x < 0 || y < 0) return;
  const int w = std::min(width, dst.width - x), h = std::min(height, dst.height - y);
  if (w <= 0) return;
  const ChannelPlace r = PlaceOf(masks.r), g = PlaceOf(masks.g), b = PlaceOf(masks.b);
  // Channels of up to 8 bits (every 16-bit format) take the fast rows.
  const bool narrow = r.widen == 0 && g.widen == 0 && b.widen == 0 && bpp != 3;
  const Narrow nr = NarrowOf(r, 16), ng = NarrowOf(g, 8), nb = NarrowOf(b, 0);
  for (int row = 0; row < h; ++row) {
    const std::uint32_t* in = src + static_cast<std::ptrdiff_t>(row) * src_pitch;
    std::uint8_t* out =
        dst.pixels + static_cast<std::ptrdiff_t>(y + row) * dst.pitch + static_cast<std::ptrdiff_t>(x) * bpp;
    if (narrow && bpp == 2) {
      PackRowOf<std::uint16_t>(in, w, nr, ng, nb, out);
    } else if (narrow) {
      PackRowOf<std::uint32_t>(in, w, nr, ng, nb, out);
    } else {
      for (int i = 0; i < w; ++i) {
        const std::uint32_t p = in[i];
        const std::uint32_t v = Place((p >> 16) & 0xFF, r) | Place((p >> 8) & 0xFF, g) | Place(p & 0xFF, b);
        if (bpp == 4) {
          std::memcpy(out, &v, 4);
        } else {
          out[0] = static_cast<std::uint8_t>(v);
          out[1] = static_cast<std::uint8_t>(v >> 8);
          out[2] = static_cast<std::uint8_t>(v >> 16);
        }
        out += bpp;
      }
    }
  }
}

std::uint32_t PackRgb(const Rgb8& c, std::uint32_t rmask, std::uint32_t gmask, std::uint32_t bmask) {
  return Place(c.r, PlaceOf(rmask)) | Place(c.g, PlaceOf(gmask)) | Place(c.b, PlaceOf(bmask));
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
