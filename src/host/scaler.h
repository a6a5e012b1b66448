// Where the 640 x 480 picture goes in a window of any size, and drawing it
// there: the geometry and the pixels, with no window system in sight.
//
// Two ways to fill the window, both keeping 4:3 with black borders around:
//  - crisp: the largest whole multiple that fits, each game pixel a square;
//  - sharp: the largest 4:3 rectangle that fits. The picture is thought of as
//    enlarged by the smallest whole multiple at least that large (nearest
//    pixel) and then stepped down to the fit with linear filtering, the way a
//    graphics card's linear sampler would. Every game pixel is then equally
//    wide, its inside is its exact colour, and only the one window pixel that
//    straddles an edge between two game pixels is a blend of the two. Where
//    the fit is itself a whole multiple no step down is needed and the
//    picture is exactly the crisp one.
//
// The SDL device draws with this into the window's surface or into the
// picture it uploads to a texture; the benchmarks and tests use plain memory.
#pragma once

#include <cstdint>
#include <vector>

#include "host/blit.h"
#include "pc/device.h"

namespace kelpin {

enum class Scaling { kSharp, kCrisp };

// The picture's place in the window, in window pixels.
struct PictureLayout {
  int x = 0, y = 0;                                  // its top-left corner
  int width = kScreenWidth, height = kScreenHeight;  // its size
  int multiple = 1;                                  // crisp: the scale; sharp: the enlargement before the step down
  friend constexpr bool operator==(const PictureLayout&, const PictureLayout&) = default;
};

// The picture's layout in a window (or full screen) of this size. A window
// smaller than 640 x 480 shows the picture unscaled from its top-left corner.
PictureLayout FitPicture(Scaling scaling, int window_width, int window_height);

// The game pixel under the middle of window pixel (wx, wy); outside the
// picture the nearest one on its edge.
void WindowToScreen(const PictureLayout& layout, int wx, int wy, int& sx, int& sy);

class Scaler {
 public:
  Scaler() { SetLayout(Scaling::kCrisp, kScreenWidth, kScreenHeight); }

  // Recomputes the geometry for a window of this size.
  void SetLayout(Scaling scaling, int window_width, int window_height);
  const PictureLayout& Layout() const { return layout_; }
  Scaling Mode() const { return scaling_; }
  // Whether sharp drawing is being done (false for crisp, and for a sharp
  // layout that came out as a whole multiple).
  bool Filtering() const { return filtering_; }

  // The part of the picture (in its own pixels, 0,0 at its top-left corner)
  // that depends on `area` of the screen.
  Rect PictureArea(const Rect& area) const;

  // Draws `area` of the screen through the colours into `dst`, the picture's
  // top-left corner at (x, y) of `dst`; what falls outside `dst` is left out.
  // Sharp drawing needs 32-bit pixels whose channels are whole bytes (as
  // every true-colour format is); other formats get the crisp picture at the
  // layout's place. Returns the part of `dst` written.
  Rect Draw(const Framebuffer& screen, const HostColours& colours, const Rect& area, const HostPixels& dst, int x,
            int y);

 private:
  // One window column (or row) of the sharp picture: game pixel `first`,
  // blended with `second` (first + 1) by weight/256; where weight is 0,
  // second is first.
  struct Tap {
    std::uint16_t first = 0, second = 0;
    std::uint16_t weight = 0;
  };
  struct Span {
    int first = 0, last = -1;  // the window columns (or rows) a game pixel reaches
  };
  // Where a game row's 639 edge mixes start in row_parts_, past its 640
  // colours, and the room for them.
  static constexpr int kEdges = kScreenWidth;
  static constexpr int kEdgeSlots = kScreenWidth;
  static void BuildTaps(int size, int screen_size, int multiple, std::vector<Tap>& taps, std::vector<Span>& spans);
  // One game row drawn across window columns x1..x2 into `out`.
  void HorizontalRow(const std::uint8_t* src, const HostColours& colours, int x1, int x2, std::uint32_t* out);

  Scaling scaling_ = Scaling::kCrisp;
  PictureLayout layout_;
  bool filtering_ = false;
  std::vector<Tap> columns_, rows_;
  std::vector<Span> column_spans_, row_spans_;
  // A window row holds only two kinds of pixel: a game pixel's own colour,
  // or the mix of two neighbours across their edge, and each edge has one
  // weight wherever it is crossed. HorizontalRow computes the 640 colours and
  // the 639 edge mixes of a game row once into `row_parts_` (colours first,
  // then edges) and picks each window column's pixel from them by
  // `column_parts_`. `edge_lanes_` holds each edge's weight four times over,
  // one for each byte of a pixel.
  std::vector<std::uint16_t> column_parts_, edge_lanes_;
  std::vector<std::uint32_t> row_parts_;
  // Game rows drawn across the window that have no window row of their own
  // in the part being drawn (only mixed rows of theirs are in it).
  std::vector<std::uint32_t> spare_[2];
};

}  // namespace kelpin
