#include "test_pictures.h"

#include <array>

#include "pc/graphics.h"
#include "ui/pictures.h"
#include "ui/widgets.h"

namespace kelpin::test {

namespace {

CheckedArray<std::array<std::uint8_t, kChipBlockBytes>, 1, 37> Blocks;

// The top four rows hold the code's six bits, four pixels a bit, white for 1
// and black for 0; the rest is a colour that also varies with the code.
std::uint8_t PicturePixel(int code, int px, int py) {
  if (py < 4) return (code >> (px / 4)) & 1 ? 15 : 0;
  return static_cast<std::uint8_t>(1 + code % 13);
}

std::uint8_t ScreenPixel(int x, int y) { return Screen()[static_cast<std::size_t>(y * kScreenWidth + x)]; }

bool GlyphBit(std::uint8_t c, int col, int row) {
  if (col < 0 || col > 7) return false;
  return (kFont8x8[c][row] >> (7 - col)) & 1;
}

// What the lettering leaves at column `col` of the text (relative to its
// point) and glyph row `row`: the face on top, then the layer drawn one pixel
// left, then the one drawn one pixel right, else the bar.
std::uint8_t LetteringPixel(std::string_view text, int col, int row) {
  const auto bit = [&](int c) {
    if (c < 0) return false;
    const auto i = static_cast<std::size_t>(c / 8);
    return i < text.size() && GlyphBit(static_cast<std::uint8_t>(text[i]), c % 8, row);
  };
  if (bit(col)) return 14;
  if (bit(col + 1)) return 2;
  if (bit(col - 1)) return 0;
  return 8;
}

}  // namespace

void InstallTestPictures() {
  for (int code = 1; code <= 37; ++code) {
    for (int py = 0; py < 24; ++py)
      for (int px = 0; px < 24; ++px)
        PutPixel(static_cast<std::int16_t>(px), static_cast<std::int16_t>(py), PicturePixel(code, px, py));
    PictureList& node = ChipPictures[code];
    node = PictureList{};
    node.width = 24;
    node.height = 24;
    node.picture = std::span<std::uint8_t>(Blocks[code].data(), ImageSize(0, 0, 23, 23));
    GetImage(0, 0, 23, 23, node.picture);
  }
  for (int py = 0; py < 24; ++py)
    for (int px = 0; px < 24; ++px) PutPixel(static_cast<std::int16_t>(px), static_cast<std::int16_t>(py), 0);
}

int PictureAt(const Framebuffer& frame, int x, int y) {
  const auto at = [&](int px, int py) { return frame[static_cast<std::size_t>(py * kScreenWidth + px)]; };
  int code = 0;
  for (int bit = 0; bit < 6; ++bit) code |= (at(x + 4 * bit, y) == 15) << bit;
  if (code < 1 || code > 37) return -1;
  for (int py = 0; py < 24; ++py)
    for (int px = 0; px < 24; ++px)
      if (at(x + px, y + py) != PicturePixel(code, px, py)) return -1;
  return code;
}

int PictureAt(int x, int y) { return PictureAt(Screen(), x, y); }

bool FieldShows(int x, int y, int bx1, int by1, int bx2, int by2, std::string_view text) {
  for (int py = by1; py <= by2; ++py) {
    for (int px = bx1; px <= bx2; ++px) {
      const int row = py - y;
      const std::uint8_t expected = row >= 0 && row < 8 ? LetteringPixel(text, px - x, row) : 8;
      if (ScreenPixel(px, py) != expected) return false;
    }
  }
  return true;
}

bool ScoreFieldShows(std::string_view text) { return FieldShows(552, 174, 551, 174, 600, 184, text); }
bool ChipsLeftFieldShows(std::string_view text) { return FieldShows(544, 54, 543, 54, 576, 64, text); }

}  // namespace kelpin::test
