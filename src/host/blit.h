// Turning the framebuffer into host pixels: each colour index looked up in the
// host's 16 pixel values and drawn as a whole-multiple square.
//
// The SDL device calls this for the dirty part of the screen at every present;
// the benchmarks call it on a plain buffer. It knows nothing of SDL: the
// destination is a block of memory with a pitch and a pixel size.
#pragma once

#include <array>
#include <cstdint>

#include "pc/device.h"

namespace kelpin {

// The 16 colours as pixel values in the destination's format.
using HostColours = std::array<std::uint32_t, 16>;

struct HostPixels {
  std::uint8_t* pixels = nullptr;
  int pitch = 0;            // bytes from one row to the next
  int bytes_per_pixel = 4;  // 1, 2, 3 or 4
  int width = 0, height = 0;
};

// Packs an 8-bit colour into a pixel value with these channel masks (as the
// host's pixel format gives them).
std::uint32_t PackRgb(const Rgb8& c, std::uint32_t rmask, std::uint32_t gmask, std::uint32_t bmask);

// A pixel format's red, green and blue masks.
struct ChannelMasks {
  std::uint32_t r = 0xFF0000u, g = 0xFF00u, b = 0xFFu;
};

// Converts a block of `width` x `height` pixels 0x..RRGGBB (8 bits a channel,
// rows `src_pitch` pixels apart) into `dst`'s format, the block's top-left
// corner at (x, y) of `dst`; each channel is packed as PackRgb packs it.
// What falls outside `dst` is left out. For formats whose channels are not
// whole bytes (16-bit screens), which the sharp scaler cannot blend in place.
void PackPixels(const std::uint32_t* src, int src_pitch, int width, int height, const ChannelMasks& masks,
                const HostPixels& dst, int x, int y);

// Converts `area` of the screen (clipped to it) into `dst`, each screen pixel
// as a `scale` x `scale` square, the screen's top-left corner at (offset_x,
// offset_y) of `dst`. Whatever would fall outside `dst` is left out. Returns
// the part of `dst` written, in its own pixels; empty when nothing was.
Rect ConvertScaled(const Framebuffer& screen, const HostColours& colours, const Rect& area, int scale, int offset_x,
                   int offset_y, const HostPixels& dst);

}  // namespace kelpin
