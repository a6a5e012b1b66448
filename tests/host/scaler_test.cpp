// Where the picture goes in a window of any size, how a click finds its game
// pixel, and what the sharp and crisp drawings put into the window.
#include "host/scaler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "host/blit.h"

namespace kelpin {
namespace {

// One window size and the layout it must give. want reads x, y, width, height, multiple. In the
// sharp rows the multiple is the scale rounded up, so 933 / 640, about 1.46, gives 2 and 1440 /
// 640 = 2.25 gives 3; in the crisp rows it is the scale itself.
struct FitCase {
  Scaling scaling;
  int window_w, window_h;
  PictureLayout want;
};

TEST(FitPicture, LargestFourByThreeOrWholeMultipleCentredInTheWindow) {
  // Worked for 1000 x 700 sharp: the height allows 700, the width is 700 * 4 / 3 = 933 rounded
  // down, and the spare 67 columns leave x = 33. Where the picture is larger than the window, as
  // at 600 x 400, the offset stays at 0 instead of going negative, so the cut falls on the right
  // and the bottom.
  const FitCase cases[] = {
      // sharp: the tallest 4:3 rectangle, width rounded down, centred
      {Scaling::kSharp, 640, 480, {0, 0, 640, 480, 1}},
      {Scaling::kSharp, 1000, 700, {33, 0, 933, 700, 2}},
      {Scaling::kSharp, 1920, 1080, {240, 0, 1440, 1080, 3}},
      {Scaling::kSharp, 700, 500, {17, 0, 666, 500, 2}},
      {Scaling::kSharp, 1300, 1000, {0, 12, 1300, 975, 3}},  // limited by the width
      {Scaling::kSharp, 2000, 1500, {0, 0, 2000, 1500, 4}},
      {Scaling::kSharp, 1281, 961, {0, 0, 1280, 960, 2}},  // a whole multiple: the crisp picture
      {Scaling::kSharp, 1300, 960, {10, 0, 1280, 960, 2}},
      {Scaling::kSharp, 1300, 970, {3, 0, 1293, 970, 3}},  // just past a whole multiple
      {Scaling::kSharp, 600, 400, {0, 0, 640, 480, 1}},    // smaller than the game: unscaled, cut
      {Scaling::kSharp, 700, 470, {30, 0, 640, 480, 1}},
      // crisp: today's whole multiples
      {Scaling::kCrisp, 1000, 700, {180, 110, 640, 480, 1}},
      {Scaling::kCrisp, 1920, 1080, {320, 60, 1280, 960, 2}},
      {Scaling::kCrisp, 2000, 1500, {40, 30, 1920, 1440, 3}},
      {Scaling::kCrisp, 1500, 1100, {110, 70, 1280, 960, 2}},
      {Scaling::kCrisp, 700, 500, {30, 10, 640, 480, 1}},
  };
  for (const FitCase& c : cases) {
    const PictureLayout got = FitPicture(c.scaling, c.window_w, c.window_h);
    EXPECT_EQ(got, c.want) << (c.scaling == Scaling::kSharp ? "sharp " : "crisp ") << c.window_w << "x" << c.window_h
                           << ": got " << got.x << "," << got.y << " " << got.width << "x" << got.height << " m"
                           << got.multiple;
  }
}

// A window pixel (wx, wy) and the game pixel (sx, sy) it must find. Points outside the picture are
// legal input and clamp to its nearest edge, each axis by itself.
struct PointCase {
  Scaling scaling;
  int window_w, window_h;
  int wx, wy, sx, sy;
};

TEST(WindowToScreen, TheGamePixelUnderTheMiddleOfTheWindowPixel) {
  // The middle decides: window pixel 44 is 11 columns into the 933 wide picture, and 11.5 * 640 /
  // 933 = 7.89 gives game pixel 7, while one column further 12.5 * 640 / 933 = 8.57 gives 8. Rows
  // work the same way with 480 / 700.
  const PointCase cases[] = {
      // 1000 x 700 sharp: the picture at (33, 0), 933 x 700
      {Scaling::kSharp, 1000, 700, 33, 0, 0, 0},
      {Scaling::kSharp, 1000, 700, 0, 350, 0, 240},      // left border: the picture's edge
      {Scaling::kSharp, 1000, 700, 965, 699, 639, 479},  // last pixel of the picture
      {Scaling::kSharp, 1000, 700, 999, 699, 639, 479},  // right border
      {Scaling::kSharp, 1000, 700, 44, 11, 7, 7},        // game pixel 8 starts at window pixel 45 (12)
      {Scaling::kSharp, 1000, 700, 45, 12, 8, 8},
      {Scaling::kSharp, 1000, 700, -5, -5, 0, 0},
      // 1920 x 1080 sharp, 2.25 window pixels per game pixel
      {Scaling::kSharp, 1920, 1080, 240, 0, 0, 0},
      {Scaling::kSharp, 1920, 1080, 241, 1, 0, 0},  // middle at 1.5 / 2.25 of a game pixel
      {Scaling::kSharp, 1920, 1080, 242, 2, 1, 1},  // middle at 2.5 / 2.25
      {Scaling::kSharp, 1920, 1080, 1679, 1079, 639, 479},
      {Scaling::kSharp, 1920, 1080, 1680, 0, 639, 0},
      // crisp: as today, (x - offset) / scale
      {Scaling::kCrisp, 1920, 1080, 320, 60, 0, 0},
      {Scaling::kCrisp, 1920, 1080, 321, 61, 0, 0},
      {Scaling::kCrisp, 1920, 1080, 322, 62, 1, 1},
      {Scaling::kCrisp, 1920, 1080, 1599, 1019, 639, 479},
      {Scaling::kCrisp, 1920, 1080, 1700, 1070, 639, 479},
      {Scaling::kCrisp, 1000, 700, 180, 110, 0, 0},
      {Scaling::kCrisp, 1000, 700, 100, 50, 0, 0},
  };
  for (const PointCase& c : cases) {
    // No case expects -1, so an output that is left unwritten fails the comparison.
    int sx = -1, sy = -1;
    WindowToScreen(FitPicture(c.scaling, c.window_w, c.window_h), c.wx, c.wy, sx, sy);
    EXPECT_EQ(sx, c.sx) << c.window_w << "x" << c.window_h << " at " << c.wx << "," << c.wy;
    EXPECT_EQ(sy, c.sy) << c.window_w << "x" << c.window_h << " at " << c.wx << "," << c.wy;
  }
}

TEST(WindowToScreen, EveryGamePixelGetsAnEqualRunOfWindowPixels) {
  // Going across the picture, the game pixel rises by one at a time, and
  // each one is hit by floor or ceil of (width / 640) window pixels.
  for (const auto& [w, h] : {std::pair{1000, 700}, {1920, 1080}, {700, 500}, {1366, 768}, {3840, 2160}}) {
    const PictureLayout l = FitPicture(Scaling::kSharp, w, h);
    // Counts how many window columns land on each game column.
    std::vector<int> run(kScreenWidth, 0);
    int previous = 0;
    for (int x = l.x; x < l.x + l.width; ++x) {
      int sx = 0, sy = 0;
      WindowToScreen(l, x, l.y, sx, sy);
      // Neither a step back nor a skipped game column is allowed. Starting at 1 would pass here,
      // but then game column 0 keeps a run of 0 and fails the check of run lengths below.
      ASSERT_TRUE(sx == previous || sx == previous + 1) << w << "x" << h << " at " << x;
      previous = sx;
      ++run[static_cast<std::size_t>(sx)];
    }
    EXPECT_EQ(previous, kScreenWidth - 1);
    // For the 933 wide picture lo is 1 and hi is 2; for 1440 they are 2 and 3. A division without
    // remainder would make both the same.
    const int lo = l.width / kScreenWidth, hi = (l.width + kScreenWidth - 1) / kScreenWidth;
    for (int k = 0; k < kScreenWidth; ++k)
      EXPECT_TRUE(run[static_cast<std::size_t>(k)] == lo || run[static_cast<std::size_t>(k)] == hi)
          << w << "x" << h << " game pixel " << k << " has " << run[static_cast<std::size_t>(k)];
  }
}

// --- the pixels ------------------------------------------------------------------

constexpr std::uint32_t kUntouched = 0xDEADBEEFu;

// Sixteen opaque colours that differ in every entry, since green alone falls by 16 each time;
// entry 1 is 0xFF25EF5B. The top byte is 0xFF in all of them, and so in any mix of them, while
// kUntouched has 0xDE there, so a pixel that was never drawn can't pass for a colour.
HostColours TestColours() {
  HostColours c{};
  for (std::size_t i = 0; i < 16; ++i)
    c[i] = static_cast<std::uint32_t>((i * 37 % 256) << 16 | (255 - i * 16) << 8 | (i * 91 % 256)) | 0xFF000000u;
  return c;
}

// A fixed seed gives the same picture on every run. Values stay in 0..15, the entries TestColours
// fills, and neighbours mostly differ, so a sample taken one pixel off shows up.
Framebuffer Noise(unsigned seed) {
  Framebuffer f{};
  std::mt19937 rng(seed);
  for (auto& p : f) p = static_cast<std::uint8_t>(rng() % 16);
  return f;
}

// A window's pixels in memory, row after row without padding, all set to kUntouched so that stray
// writes can be found afterwards.
struct Window {
  int w, h;
  std::vector<std::uint32_t> px;
  Window(int width, int height) : w(width), h(height), px(static_cast<std::size_t>(width) * height, kUntouched) {}
  // The result points into px and owns nothing, so the Window must outlive its use. A row takes w
  // * 4 bytes and a pixel 4.
  HostPixels Dst() { return {reinterpret_cast<std::uint8_t*>(px.data()), w * 4, 4, w, h}; }
  std::uint32_t At(int x, int y) const { return px[static_cast<std::size_t>(y) * w + x]; }
};

// Tells whether each byte of v lies within the range of the same byte in the four colours.
// Comparing whole words would let a high byte hide a wrong low one. Between 0xFF00FF00 and
// 0xFF25EF5B, for example, the lowest byte may be 0x00 to 0x5B and the next 0xEF to 0xFF.
bool Between(std::uint32_t v, std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  for (int shift = 0; shift < 32; shift += 8) {
    const auto byte = [shift](std::uint32_t p) { return (p >> shift) & 0xFFu; };
    const auto lo = std::min({byte(a), byte(b), byte(c), byte(d)});
    const auto hi = std::max({byte(a), byte(b), byte(c), byte(d)});
    if (byte(v) < lo || byte(v) > hi) return false;
  }
  return true;
}

// Checks a sharp drawing against the picture: a window pixel whose square
// lies inside one game pixel has that pixel's exact colour, any other is a
// mix of the game pixels its square touches, and nothing outside the
// picture was written.
void ExpectSharp(const Window& win, const PictureLayout& l, const Framebuffer& f, const HostColours& colours) {
  int exact = 0, wrong = 0;
  for (int y = 0; y < win.h; ++y) {
    for (int x = 0; x < win.w; ++x) {
      const std::uint32_t v = win.At(x, y);
      if (x < l.x || x >= l.x + l.width || y < l.y || y >= l.y + l.height) {
        // Every wrong pixel is counted but only the first four are printed, which keeps a broken
        // drawing from flooding the log. The checks below share the counter.
        if (v != kUntouched && ++wrong < 5) ADD_FAILURE() << "border written at " << x << "," << y;
        continue;
      }
      // The window pixel's square in game pixels: [x0, x1) * 640 / width.
      const long long px = x - l.x, py = y - l.y;
      const int gx0 = static_cast<int>(px * kScreenWidth / l.width);
      // The end of the square is exclusive, hence the - 1. At width 1440, column 8 covers 5120 /
      // 1440 = 3.56 up to exactly 4.0; 5759 / 1440 gives 3, so it lies inside game pixel 3, where
      // 5760 would wrongly add pixel 4.
      const int gx1 = static_cast<int>(((px + 1) * kScreenWidth - 1) / l.width);
      const int gy0 = static_cast<int>(py * kScreenHeight / l.height);
      const int gy1 = static_cast<int>(((py + 1) * kScreenHeight - 1) / l.height);
      const auto c = [&](int gx, int gy) { return colours[f[static_cast<std::size_t>(gy) * kScreenWidth + gx]]; };
      if (gx0 == gx1 && gy0 == gy1) {
        ++exact;
        if (v != c(gx0, gy0) && ++wrong < 5)
          ADD_FAILURE() << "window pixel " << x << "," << y << " inside game pixel " << gx0 << "," << gy0 << " is "
                        << std::hex << v << " instead of " << c(gx0, gy0);
      } else if (!Between(v, c(gx0, gy0), c(gx1, gy0), c(gx0, gy1), c(gx1, gy1)) && ++wrong < 5) {
        ADD_FAILURE() << "window pixel " << x << "," << y << " is no mix of game pixels " << gx0 << ".." << gx1 << ", "
                      << gy0 << ".." << gy1;
      }
    }
  }
  EXPECT_EQ(wrong, 0);
  // Without this the exact rule could pass by never having been applied.
  EXPECT_GT(exact, 0);
}

// The method spelled out in floating point: enlarge by the layout's whole
// multiple, nearest pixel, then sample that linearly at the middle of each
// window pixel. The drawing may differ from it by rounding only (weights in 256ths, the
// two directions rounded one after the other).
void ExpectLikeTheMethod(const Window& win, const PictureLayout& l, const Framebuffer& f, const HostColours& colours) {
  const int m = l.multiple;
  // One colour byte of the enlarged picture, which is never built: dividing by m finds the game
  // pixel. The clamp repeats the edge pixel when a neighbour would lie past the border.
  const auto enlarged = [&](int ex, int ey, int shift) {
    ex = std::clamp(ex, 0, kScreenWidth * m - 1);
    ey = std::clamp(ey, 0, kScreenHeight * m - 1);
    return static_cast<double>((colours[f[static_cast<std::size_t>(ey / m) * kScreenWidth + ex / m]] >> shift) & 0xFF);
  };
  int wrong = 0;
  for (int y = 0; y < l.height; ++y) {
    // Pixel middles sit at half positions, so 0.5 is added before scaling and taken off after.
    // With height 700 and m = 2, row 1 gives 1.5 * 960 / 700 - 0.5 = 1.56: enlarged rows 1 and 2,
    // which are game rows 0 and 1, mixed about 44 to 56. Row 0 gives 0.19, between two enlarged
    // rows of the same game row, and so stays pure.
    const double ey = (y + 0.5) * kScreenHeight * m / l.height - 0.5;
    const int y0 = static_cast<int>(std::floor(ey));
    const double fy = ey - y0;
    for (int x = 0; x < l.width; ++x) {
      const double ex = (x + 0.5) * kScreenWidth * m / l.width - 0.5;
      const int x0 = static_cast<int>(std::floor(ex));
      const double fx = ex - x0;
      const std::uint32_t v = win.At(l.x + x, l.y + y);
      for (int shift = 0; shift < 32; shift += 8) {
        // Mix across in both rows first, then down between the two results.
        const double top = enlarged(x0, y0, shift) * (1 - fx) + enlarged(x0 + 1, y0, shift) * fx;
        const double bottom = enlarged(x0, y0 + 1, shift) * (1 - fx) + enlarged(x0 + 1, y0 + 1, shift) * fx;
        const double want = top * (1 - fy) + bottom * fy;
        if (std::abs(static_cast<double>((v >> shift) & 0xFF) - want) > 3.0 && ++wrong < 5)
          ADD_FAILURE() << "window pixel " << x << "," << y << " byte " << shift / 8 << " is " << ((v >> shift) & 0xFF)
                        << ", the method gives " << want;
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(SharpScaler, InsidesExactEdgesMixedBordersUntouched) {
  const HostColours colours = TestColours();
  const Framebuffer f = Noise(1);
  for (const auto& [w, h] : {std::pair{1000, 700}, {1920, 1080}, {700, 500}, {1300, 1000}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    Scaler s;
    s.SetLayout(Scaling::kSharp, w, h);
    // The sizes in this list avoid whole multiples; otherwise the filtered path would not be what
    // is tested.
    ASSERT_TRUE(s.Filtering());
    Window win(w, h);
    const PictureLayout& l = s.Layout();
    const Rect r = s.Draw(f, colours, kFullScreen, win.Dst(), l.x, l.y);
    // The returned rectangle includes its last column and row: for 1000 x 700 it is 33, 0 to 965,
    // 699.
    EXPECT_EQ(r, (Rect{l.x, l.y, l.x + l.width - 1, l.y + l.height - 1}));
    // Both checks are needed. Plain nearest pixel drawing would satisfy this one, as one of the
    // touched colours counts as a mix; the next one pins down the weights.
    ExpectSharp(win, l, f, colours);
    ExpectLikeTheMethod(win, l, f, colours);
  }
}

TEST(SharpScaler, AWholeMultipleFitIsTheCrispPictureExactly) {
  const HostColours colours = TestColours();
  const Framebuffer f = Noise(2);
  for (const auto& [w, h] : {std::pair{1280, 960}, {1300, 960}, {1920, 1440}, {640, 480}}) {
    Scaler sharp;
    sharp.SetLayout(Scaling::kSharp, w, h);
    EXPECT_FALSE(sharp.Filtering()) << w << "x" << h;
    Window a(w, h), b(w, h);
    sharp.Draw(f, colours, kFullScreen, a.Dst(), sharp.Layout().x, sharp.Layout().y);
    const PictureLayout crisp = FitPicture(Scaling::kCrisp, w, h);
    ConvertScaled(f, colours, kFullScreen, crisp.multiple, crisp.x, crisp.y, b.Dst());
    // Compares whole windows, so the borders must match too and stay unwritten in both.
    EXPECT_TRUE(a.px == b.px) << w << "x" << h;
  }
}

TEST(SharpScaler, DrawingTheChangedPartGivesTheSamePictureAsDrawingAll) {
  const HostColours colours = TestColours();
  // Corners are included: a block in the middle, single pixels at two corners, a strip of full
  // height, a full row, and a rectangle that starts off the screen.
  const Rect changes[] = {{100, 50, 123, 73}, {0, 0, 0, 0},       {639, 479, 639, 479},
                          {300, 0, 301, 479}, {0, 200, 639, 200}, {-20, -20, 5, 5}};
  for (const auto& [w, h] : {std::pair{1000, 700}, {1920, 1080}}) {
    Scaler s;
    s.SetLayout(Scaling::kSharp, w, h);
    const PictureLayout& l = s.Layout();
    Framebuffer f = Noise(3);
    Window win(w, h);
    s.Draw(f, colours, kFullScreen, win.Dst(), l.x, l.y);
    std::mt19937 rng(4);
    for (const Rect& c : changes) {
      // The last change starts at -20, so the loops begin at 0 to stay inside f, while Draw below
      // gets the rectangle unclipped.
      for (int y = std::max(0, c.y1); y <= c.y2; ++y)
        for (int x = std::max(0, c.x1); x <= c.x2; ++x)
          f[static_cast<std::size_t>(y) * kScreenWidth + x] = static_cast<std::uint8_t>(rng() % 16);
      const std::vector<std::uint32_t> before = win.px;
      const Rect r = s.Draw(f, colours, c, win.Dst(), l.x, l.y);
      Window all(w, h);
      // A full drawing of the same frame is the reference. It catches window pixels beside the
      // change that mix in a changed game pixel but were not redrawn. win carries on from change
      // to change, so an error left behind would also show later.
      s.Draw(f, colours, kFullScreen, all.Dst(), l.x, l.y);
      ASSERT_TRUE(win.px == all.px) << w << "x" << h << " after a change at " << c.x1 << "," << c.y1;
      // Nothing outside the returned rectangle was touched, and it is small.
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          if (x < r.x1 || x > r.x2 || y < r.y1 || y > r.y2) {
            ASSERT_EQ(win.At(x, y), before[static_cast<std::size_t>(y) * w + x]) << x << "," << y;
          }
        }
      }
      const int cw = std::min(c.x2, 639) - std::max(c.x1, 0) + 1;
      // The 3 leaves room for partly covered columns at both ends. Game columns 100 to 123 at
      // width 933 span window columns 145 to 180 of the picture, 36 in all, against a limit of 34
      // + 3.
      EXPECT_LE(r.x2 - r.x1 + 1, cw * l.width / kScreenWidth + 3);
    }
  }
}

TEST(SharpScaler, ADestinationSmallerThanThePictureIsCut) {
  const HostColours colours = TestColours();
  const Framebuffer f = Noise(5);
  Scaler s;
  s.SetLayout(Scaling::kSharp, 1000, 700);
  Window small(400, 300);
  // The 933 x 700 picture is placed at 0, 0 in a 400 x 300 target, so the returned rectangle ends
  // at the target's last pixel, not the picture's.
  const Rect r = s.Draw(f, colours, kFullScreen, small.Dst(), 0, 0);
  EXPECT_EQ(r, (Rect{0, 0, 399, 299}));
  Window none(10, 10);
  // Starting at 20, 20 leaves nothing inside a 10 x 10 target: the result is empty and no pixel is
  // written.
  EXPECT_TRUE(s.Draw(f, colours, kFullScreen, none.Dst(), 20, 20).Empty());
  for (const std::uint32_t v : none.px) EXPECT_EQ(v, kUntouched);
}

TEST(SharpScaler, CrispModeIsTodaysWholeMultiples) {
  const HostColours colours = TestColours();
  const Framebuffer f = Noise(6);
  Scaler s;
  s.SetLayout(Scaling::kCrisp, 1000, 700);
  EXPECT_FALSE(s.Filtering());
  Window a(1000, 700), b(1000, 700);
  s.Draw(f, colours, kFullScreen, a.Dst(), s.Layout().x, s.Layout().y);
  // The multiple and offsets are written out, (1000 - 640) / 2 = 180 and (700 - 480) / 2 = 110, so
  // this reference does not depend on FitPicture.
  ConvertScaled(f, colours, kFullScreen, 1, 180, 110, b.Dst());
  EXPECT_TRUE(a.px == b.px);
}

}  // namespace
}  // namespace kelpin
