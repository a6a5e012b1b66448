// Draws the game's chip sheet and writes it as Kelpin.ima.
//
//   kelpin_makesheet <path of Kelpin.ima>
//
// The sheet holds 6 x 6 chips of 24 x 24 pixels. A chip's column (its high
// attribute) is the shape in its middle; its row (the low attribute) is the
// chip's colour, told a second way by the count of pips under the shape, so a
// player who cannot tell the colours apart still reads the row. Every chip has
// a black rim and a coloured face, which nothing shares with the empty cell
// (grey with a dark blue top row and left column).
//
// The pixels are drawn on the headless screen and captured with GetImage, so
// the block is exactly what the game's PutImage reads back.

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "host/headless_device.h"
#include "pc/graphics.h"
#include "pc/power.h"
#include "pc/runerror.h"
#include "sheetfile.h"
#include "ui/pictures.h"

namespace kelpin {
namespace {

constexpr std::uint8_t kBlack = 0;

// Row colours, top to bottom: the face, a darker shade for the chip's lower
// and right side, and the ink of the shape and pips. The six are spread over
// hue and lightness so that each pair stays apart for at least one kind of
// colour vision; blue is the one dark face and takes white ink, which sets it
// apart from magenta for players who see both as blue. The pip count covers
// the pairs that some players still see alike (yellow and white, cyan and
// white).
struct RowColour {
  std::uint8_t face, shade, ink;
};
constexpr RowColour kRows[6] = {
    {9, 1, kBlack},    // red, dark red
    {11, 3, kBlack},   // yellow, olive
    {12, kBlack, 15},  // blue, white ink
    {14, 6, kBlack},   // cyan, dark cyan
    {13, 5, kBlack},   // magenta, dark magenta
    {15, 7, kBlack},   // white, light grey
};

// The shape's box: 15 x 15 pixels centred at (11, 9) of the chip; the pips
// sit in rows 19..20 under it.
constexpr double kCx = 11.0, kCy = 9.0;

// Point in polygon at a pixel centre (even-odd rule).
bool InPolygon(const double (*pts)[2], int n, double x, double y) {
  bool in = false;
  for (int i = 0, j = n - 1; i < n; j = i++) {
    const double xi = pts[i][0], yi = pts[i][1], xj = pts[j][0], yj = pts[j][1];
    if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
  }
  return in;
}

// Whether the pixel (px, py) of a chip belongs to the shape of column `shape`
// (0..5), sampled at the pixel's centre.
bool InShape(int shape, int px, int py) {
  const double dx = px + 0.5 - (kCx + 0.5), dy = py + 0.5 - (kCy + 0.5);
  switch (shape) {
    case 0:  // disc
      return dx * dx + dy * dy <= 7.6 * 7.6;
    case 1: {  // triangle, apex up
      if (dy < -7.5 || dy > 7.5) return false;
      return std::fabs(dx) <= (dy + 7.5) * 0.54 + 0.3;
    }
    case 2:  // square, a little smaller than the box so it weighs like the disc
      return std::fabs(dx) <= 6.5 && std::fabs(dy) <= 6.5;
    case 3:  // diamond
      return std::fabs(dx) + std::fabs(dy) <= 7.6;
    case 4:  // plus
      return (std::fabs(dx) <= 2.5 && std::fabs(dy) <= 7.5) || (std::fabs(dy) <= 2.5 && std::fabs(dx) <= 7.5);
    default: {  // five-pointed star
      double pts[10][2];
      for (int i = 0; i < 10; ++i) {
        const double r = (i % 2 == 0) ? 8.6 : 3.6;
        const double a = -M_PI / 2 + i * M_PI / 5;
        pts[i][0] = r * std::cos(a);
        pts[i][1] = r * std::sin(a) + 0.7;
      }
      return InPolygon(pts, 10, dx, dy);
    }
  }
}

// Pip k (0-based) of a row of `count`: 2 x 2 pixels in groups of three, so
// that four, five and six read as 3 + 1, 3 + 2 and 3 + 3.
void PipPosition(int count, int k, int& x, int& y) {
  const int group_gap = count > 3 ? 2 : 0;
  const int width = 3 * count - 1 + group_gap;
  const int left = 12 - (width + 1) / 2;
  x = left + 3 * k + (k >= 3 ? group_gap : 0);
  y = 19;
}

void DrawChip(int column, int row) {
  const int ox = kChipSize * column, oy = kChipSize * row;
  const RowColour colour = kRows[row];
  auto put = [&](int x, int y, std::uint8_t c) {
    PutPixel(static_cast<std::int16_t>(ox + x), static_cast<std::int16_t>(oy + y), c);
  };
  for (int y = 0; y < kChipSize; ++y) {
    for (int x = 0; x < kChipSize; ++x) {
      std::uint8_t c = colour.face;
      if (x == 0 || y == 0 || x == kChipSize - 1 || y == kChipSize - 1)
        c = kBlack;  // the rim
      else if (x == kChipSize - 2 || y == kChipSize - 2)
        c = colour.shade;  // the tile's lower and right side
      put(x, y, c);
    }
  }
  // Rounded corners: the rim's corner pixel goes, its inner neighbour darkens.
  const int last = kChipSize - 1;
  for (const auto& [cx, cy, ix, iy] : {std::array<int, 4>{0, 0, 1, 1},
                                       {last, 0, last - 1, 1},
                                       {0, last, 1, last - 1},
                                       {last, last, last - 1, last - 1}}) {
    put(cx, cy, 8);
    put(ix, iy, kBlack);
  }

  for (int y = 1; y < kChipSize - 1; ++y)
    for (int x = 1; x < kChipSize - 1; ++x)
      if (InShape(column, x, y)) put(x, y, colour.ink);

  const int pips = row + 1;
  for (int k = 0; k < pips; ++k) {
    int x = 0, y = 0;
    PipPosition(pips, k, x, y);
    put(x, y, colour.ink);
    put(x + 1, y, colour.ink);
    put(x, y + 1, colour.ink);
    put(x + 1, y + 1, colour.ink);
  }
}

int WriteSheet(const char* path) {
  for (int column = 0; column < 6; ++column)
    for (int row = 0; row < 6; ++row) DrawChip(column, row);

  return WriteSheetFromScreen(path, "kelpin_makesheet");
}

}  // namespace
}  // namespace kelpin

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <Kelpin.ima to write>\n", argv[0]);
    return 2;
  }
  kelpin::HeadlessDevice device;
  kelpin::StartPlatform(device);
  int code = 0;
  try {
    std::int16_t driver = kelpin::kDetect, mode = 0;
    kelpin::InitGraph(driver, mode, "");
    if (driver != kelpin::kVgaDriver) {
      std::fprintf(stderr, "%s: the headless screen did not open\n", argv[0]);
      code = 1;
    } else {
      code = kelpin::WriteSheet(argv[1]);
    }
  } catch (const kelpin::ProgramExit& e) {
    code = e.code;
  }
  kelpin::StopPlatform();
  return code;
}
