// The graphics library at its edges: corners and ends included, text cells
// and transparency, clipping at the screen's border, picture blocks.
#include "pc/graphics.h"

#include <gtest/gtest.h>

#include <vector>

#include "pc/machine.h"
#include "support/fixtures.h"

namespace kelpin {
namespace {

using test::CountColour;
using test::Pixel;

class GraphicsTest : public test::HeadlessTest {
 protected:
  static void Solid(std::uint16_t colour) {
    const std::uint8_t solid[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    SetFillPattern(solid, colour);
  }
};

TEST_F(GraphicsTest, ScreenStartsBlackAndWholeScreenIsDirty) {
  EXPECT_EQ(CountColour(0, 0, 639, 479, 0), 640 * 480);
  EXPECT_EQ(TakeDirty(), kFullScreen);
  EXPECT_TRUE(TakeDirty().Empty());
}

TEST_F(GraphicsTest, BarIncludesBothCornersWhicheverWayRound) {
  struct Case {
    std::int16_t x1, y1, x2, y2;
  };
  for (const Case c : {Case{10, 20, 13, 22}, Case{13, 22, 10, 20}, Case{13, 20, 10, 22}}) {
    Solid(0);
    Bar(0, 0, 639, 479);
    Solid(7);
    Bar(c.x1, c.y1, c.x2, c.y2);
    EXPECT_EQ(CountColour(0, 0, 639, 479, 7), 4 * 3);
    EXPECT_EQ(Pixel(10, 20), 7);
    EXPECT_EQ(Pixel(13, 22), 7);
    EXPECT_EQ(Pixel(14, 22), 0);
    EXPECT_EQ(Pixel(13, 23), 0);
  }
}

TEST_F(GraphicsTest, LineIncludesBothEnds) {
  struct Case {
    std::int16_t x1, y1, x2, y2;
    int pixels;
  };
  for (const Case c : {Case{5, 5, 15, 5, 11}, Case{5, 5, 5, 15, 11}, Case{15, 15, 5, 5, 11}, Case{7, 9, 7, 9, 1},
                       Case{0, 0, 20, 5, 21}}) {
    Solid(0);
    Bar(0, 0, 639, 479);
    SetColor(12);
    Line(c.x1, c.y1, c.x2, c.y2);
    EXPECT_EQ(Pixel(c.x1, c.y1), 12);
    EXPECT_EQ(Pixel(c.x2, c.y2), 12);
    EXPECT_EQ(CountColour(0, 0, 639, 479, 12), c.pixels);
  }
}

TEST_F(GraphicsTest, TextDrawsOnlyTheGlyphsSetPixelsInEightPixelCells) {
  Solid(8);
  Bar(0, 0, 639, 479);
  SetColor(14);
  OutTextXY(100, 50, "HI");
  const int set = CountColour(100, 50, 115, 57, 14);
  EXPECT_GT(set, 10);
  EXPECT_EQ(CountColour(100, 50, 115, 57, 8), 16 * 8 - set);  // the rest keeps the background
  EXPECT_EQ(CountColour(0, 0, 639, 479, 14), set);            // nothing outside the two cells
  // Each character is the font's glyph in its own cell.
  for (int k = 0; k < 2; ++k) {
    const std::uint8_t* glyph = kFont8x8[static_cast<unsigned char>("HI"[k])];
    for (int row = 0; row < 8; ++row)
      for (int col = 0; col < 8; ++col)
        EXPECT_EQ(Pixel(100 + 8 * k + col, 50 + row), (glyph[row] & (0x80 >> col)) ? 14 : 8);
  }
}

TEST_F(GraphicsTest, FontHoldsCodePage437) {
  // An umlaut is a letter with dots over it, unlike the plain letter; the box
  // drawing characters reach the cell's edges; 0 and the blank are empty.
  const auto rows = [](int c) {
    int n = 0;
    for (int r = 0; r < 8; ++r) n += __builtin_popcount(kFont8x8[c][r]);
    return n;
  };
  EXPECT_GT(rows(0x84), 0);
  EXPECT_NE(std::vector<std::uint8_t>(kFont8x8[0x84], kFont8x8[0x84] + 8),
            std::vector<std::uint8_t>(kFont8x8['a'], kFont8x8['a'] + 8));
  EXPECT_EQ(rows(0), 0);
  EXPECT_EQ(rows(' '), 0);
  EXPECT_EQ(rows(0xDB), 64);                               // the full block
  EXPECT_EQ(kFont8x8[0xC4][3] | kFont8x8[0xC4][4], 0xFF);  // a horizontal line across the cell
}

TEST_F(GraphicsTest, EverythingClipsToTheScreen) {
  Solid(9);
  Bar(630, 470, 700, 500);
  EXPECT_EQ(CountColour(630, 470, 639, 479, 9), 100);
  Bar(-50, -50, -1, -1);  // wholly outside: nothing
  EXPECT_EQ(CountColour(0, 0, 639, 479, 9), 100);
  SetColor(10);
  Line(-10, 5, 10, 5);
  EXPECT_EQ(CountColour(0, 5, 639, 5, 10), 11);
  SetColor(11);
  OutTextXY(632, 100, "WW");  // the second character falls off the right edge
  EXPECT_GT(CountColour(632, 100, 639, 107, 11), 0);
  OutTextXY(-4, 200, "W");  // half a character at the left edge
  EXPECT_GT(CountColour(0, 200, 3, 207, 11), 0);
  std::vector<std::uint8_t> block(ImageSize(0, 0, 23, 23));
  GetImage(630, 470, 653, 493, block);  // reading off-screen pixels gives 0
  PutImage(300, 300, block, 0);
  EXPECT_EQ(CountColour(300, 300, 309, 309, 9), 100);
  EXPECT_EQ(CountColour(310, 300, 323, 323, 9), 0);
  // A picture hanging over the corner shows its inner part only.
  PutImage(-10, -10, block, 0);
  EXPECT_EQ(Pixel(0, 0), 0);
  PutImage(630, 470, block, 0);
  EXPECT_EQ(CountColour(630, 470, 639, 479, 9), 100);
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 24; ++x)
      PutPixel(static_cast<std::int16_t>(100 + x), static_cast<std::int16_t>(100 + y),
               static_cast<std::uint16_t>((x + 2 * y) % 16));
  GetImage(100, 100, 123, 123, block);
  PutImage(-5, -7, block, 0);
  for (int y = 0; y < 17; ++y)
    for (int x = 0; x < 19; ++x) ASSERT_EQ(Pixel(x, y), Pixel(105 + x, 107 + y)) << x << "," << y;
}

TEST_F(GraphicsTest, ImageSizeFollowsTheBlockLayout) {
  struct Case {
    std::int16_t x1, y1, x2, y2;
    std::uint16_t bytes;
  };
  for (const Case c : {Case{0, 0, 23, 23, 294}, Case{1, 1, 144, 144, 10374}, Case{23, 23, 0, 0, 294},
                       Case{0, 0, 0, 0, 10}, Case{0, 0, 8, 0, 14}, Case{0, 0, 639, 479, 0},
                       Case{0, 0, 639, 203, 6 + 4 * 80 * 204}, Case{0, 0, 639, 204, 0}}) {
    EXPECT_EQ(ImageSize(c.x1, c.y1, c.x2, c.y2), c.bytes) << c.x2 << "," << c.y2;
  }
}

TEST_F(GraphicsTest, GetImageWritesPlanesThreeToZeroPerRowLeftmostPixelHigh) {
  // Row 0: colours 0..9 (10 pixels); row 1: all 15.
  for (int x = 0; x < 10; ++x) {
    PutPixel(static_cast<std::int16_t>(200 + x), 300, static_cast<std::uint16_t>(x));
    PutPixel(static_cast<std::int16_t>(200 + x), 301, 15);
  }
  std::vector<std::uint8_t> block(ImageSize(200, 300, 209, 301));
  ASSERT_EQ(block.size(), 6u + 4 * 2 * 2);
  GetImage(200, 300, 209, 301, block);
  const std::vector<std::uint8_t> expected = {9, 0, 1, 0,  // width - 1, height - 1
                                                           // row 0: colours 0 1 2 3 4 5 6 7 | 8 9
                                              0b00000000, 0b11000000,  // plane 3: 8 and 9
                                              0b00001111, 0b00000000,  // plane 2: 4..7
                                              0b00110011, 0b00000000,  // plane 1: 2, 3, 6, 7
                                              0b01010101, 0b01000000,  // plane 0: odd colours
                                              // row 1: all 15, bits past the right edge 0
                                              0b11111111, 0b11000000, 0b11111111, 0b11000000, 0b11111111, 0b11000000,
                                              0b11111111, 0b11000000, 0, 0};  // spare
  EXPECT_EQ(block, expected);
}

TEST_F(GraphicsTest, PutImageDrawsTheBlockBackAtAnyPlaceAndReadsNoFurtherThanItHolds) {
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 24; ++x)
      PutPixel(static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
               static_cast<std::uint16_t>((x * 3 + y) % 16));
  std::vector<std::uint8_t> block(ImageSize(0, 0, 23, 23));
  GetImage(0, 0, 23, 23, block);
  PutImage(300, 200, block, 0);
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 24; ++x) ASSERT_EQ(Pixel(300 + x, 200 + y), Pixel(x, y));
  // A block cut short draws only its whole rows.
  Solid(0);
  Bar(300, 200, 323, 223);
  const std::vector<std::uint8_t> half(block.begin(), block.begin() + 4 + 12 * 12);
  PutImage(300, 200, half, 0);
  EXPECT_EQ(Pixel(301, 211), Pixel(1, 11));
  EXPECT_EQ(CountColour(300, 212, 323, 223, 0), 24 * 12);
}

TEST_F(GraphicsTest, PaletteRegistersAreSixBitAndEntriesPointAtRegisters) {
  SetRGBPalette(4, 0, 0, 32);
  SetPalette(4, 4);
  SetRGBPalette(14, 0, 63, 63);
  SetPalette(14, 14);
  const Colours c = CurrentColours();
  EXPECT_EQ(c[4], (Rgb8{0, 0, 130}));     // 32 -> (32 << 2) | (32 >> 4)
  EXPECT_EQ(c[14], (Rgb8{0, 255, 255}));  // 63 -> 255
  // An entry shows whatever its register holds.
  SetPalette(3, 14);
  EXPECT_EQ(CurrentColours()[3], (Rgb8{0, 255, 255}));
}

TEST_F(GraphicsTest, PicturesAreDrawnAtTheOldMachinesPace) {
  std::vector<std::uint8_t> block(ImageSize(0, 0, 23, 23));
  GetImage(0, 0, 23, 23, block);
  const std::uint64_t start = device_.Now();
  const int presents = device_.PresentCount();
  PutImage(10, 10, block, 0);
  EXPECT_EQ(device_.Now(), start);  // one picture: no wait, shown at the next wait
  for (int i = 0; i < 999; ++i) PutImage(static_cast<std::int16_t>(i % 400), 100, block, 0);
  // 1000 pictures fall over about a second, shown frame by frame.
  EXPECT_GE(device_.Now() - start, 950'000u);
  EXPECT_LE(device_.Now() - start, 1'050'000u);
  EXPECT_GE(device_.PresentCount() - presents, 55);
}

TEST_F(GraphicsTest, PresentsOnlyWhatChangedAndNothingWhenIdle) {
  PresentIfChanged();
  const int presents = device_.PresentCount();
  PresentIfChanged();
  EXPECT_EQ(device_.PresentCount(), presents);
  PutPixel(5, 5, 3);
  PresentIfChanged();
  EXPECT_EQ(device_.PresentCount(), presents + 1);
  EXPECT_EQ(device_.LastFrame()[5 * 640 + 5], 3);
}

TEST_F(GraphicsTest, LinkedItemsRegisterAndADamagedOneIsRefused) {
  for (int i = 0; i < 5; ++i) EXPECT_GE(RegisterBGIdriver(LinkedItemAt(i)), 0) << i;
  for (int i = 5; i < 9; ++i) EXPECT_GE(RegisterBGIfont(LinkedItemAt(i)), 0) << i;
  EXPECT_EQ(GraphResult(), kGrOk);
  EXPECT_LT(RegisterBGIfont(LinkedItemAt(0)), 0);  // a driver is no font
  EXPECT_EQ(GraphResult(), kGrInvalidFont);
  EXPECT_EQ(GraphResult(), kGrOk);  // reading resets it
  std::span<std::uint8_t> bytes = LinkedItemBytes(1);
  bytes[7] ^= 0x40;
  EXPECT_LT(RegisterBGIdriver(LinkedItemAt(1)), 0);
  EXPECT_EQ(GraphResult(), kGrInvalidDriver);
  bytes[7] ^= 0x40;
  EXPECT_GE(RegisterBGIdriver(LinkedItemAt(1)), 0);
}

}  // namespace
}  // namespace kelpin
