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

// Converts `area` of the screen (clipped to it) into `dst`, each screen pixel
// as a `scale` x `scale` square, the screen's top-left corner at (offset_x,
// offset_y) of `dst`. Whatever would fall outside `dst` is left out. Returns
// the part of `dst` written, in its own pixels; empty when nothing was.
Rect ConvertScaled(const Framebuffer& screen, const HostColours& colours, const Rect& area, int scale, int offset_x,
                   int offset_y, const HostPixels& dst);

}  // namespace kelpin
