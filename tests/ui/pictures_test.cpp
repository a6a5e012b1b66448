// The palette and the chip pictures: chips cut column by column from the
// sheet on the screen, the empty cell, our own sheet's art, and every kind of
// bad picture file ending the program with its error.
#include "ui/pictures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "pc/graphics.h"
#include "support/fixtures.h"
#include "ui_support.h"

namespace kelpin {
namespace {

using test::CountColour;
using test::ExpectRunError;
using test::Pixel;

// A colour that differs from square to square and pixel to pixel, so that a
// chip cut from the wrong place or at the wrong stride shows.
std::uint8_t Pattern(int x, int y) { return static_cast<std::uint8_t>((x * 3 + y * 5 + (x / 24) * 7 + y / 24) % 16); }

class PicturesTest : public test::HeadlessTest {
 protected:
  // A picture file: header with W and H, then the block of the pattern as
  // GetImage captures it, then `extra` bytes.
  static std::vector<std::uint8_t> PatternFile(int w, int h, int extra = 0) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) PutPixel(static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), Pattern(x, y));
    const auto x2 = static_cast<std::int16_t>(w - 1), y2 = static_cast<std::int16_t>(h - 1);
    std::vector<std::uint8_t> file(16 + ImageSize(0, 0, x2, y2) + static_cast<std::size_t>(extra), 0xA5);
    std::fill(file.begin(), file.begin() + 16, 0);
    SetWord(file, 4, w);
    SetWord(file, 6, h);
    GetImage(0, 0, x2, y2, std::span<std::uint8_t>(file).subspan(16, ImageSize(0, 0, x2, y2)));
    FillBar(0, 0, 639, 479, 0);
    return file;
  }
  static void SetWord(std::vector<std::uint8_t>& bytes, std::size_t at, int value) {
    bytes[at] = static_cast<std::uint8_t>(value & 0xFF);
    bytes[at + 1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
  }
  static std::vector<std::uint8_t> BuiltSheetBytes() {
    const std::filesystem::path path = test::BuiltSheet();
    if (path.empty()) return {};
    std::FILE* f = std::fopen(path.c_str(), "rb");
    std::vector<std::uint8_t> bytes(70000);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
    std::fclose(f);
    return bytes;
  }
  // The pixels of picture k, drawn at a free place of the screen.
  static std::vector<std::uint8_t> ChipPixels(int k) {
    DrawPictureList(600, 440, &ChipPictures[k]);
    std::vector<std::uint8_t> pixels;
    for (int y = 0; y < kChipSize; ++y)
      for (int x = 0; x < kChipSize; ++x) pixels.push_back(Pixel(600 + x, 440 + y));
    return pixels;
  }

  test::ScratchDir dir_;
};

TEST_F(PicturesTest, PaletteIsSetAndEachIndexShowsItsOwnRegister) {
  dir_.Write(kPictureFileName, PatternFile(144, 144));
  // Cross the entries first: LoadPictures must point index i back at register i.
  for (int i = 0; i <= 15; ++i) SetPalette(static_cast<std::int16_t>(i), static_cast<std::int16_t>(15 - i));
  LoadPictures();
  const int expected[16][3] = {{0, 0, 0},   {32, 0, 0},   {0, 32, 0},   {32, 32, 0}, {0, 0, 32}, {32, 0, 32},
                               {0, 32, 32}, {48, 48, 48}, {32, 32, 32}, {63, 0, 0},  {0, 63, 0}, {63, 63, 0},
                               {0, 0, 63},  {63, 0, 63},  {0, 63, 63},  {63, 63, 63}};
  const Colours shown = CurrentColours();
  auto eight = [](int v) { return static_cast<std::uint8_t>((v << 2) | (v >> 4)); };
  for (int i = 0; i <= 15; ++i) {
    EXPECT_EQ(kPalette[i].red, expected[i][0]) << i;
    EXPECT_EQ(kPalette[i].green, expected[i][1]) << i;
    EXPECT_EQ(kPalette[i].blue, expected[i][2]) << i;
    EXPECT_EQ(shown[static_cast<std::size_t>(i)],
              (Rgb8{eight(expected[i][0]), eight(expected[i][1]), eight(expected[i][2])}))
        << i;
  }
  EXPECT_EQ(shown[4], (Rgb8{0, 0, 130}));
  EXPECT_EQ(shown[14], (Rgb8{0, 255, 255}));
}

TEST_F(PicturesTest, ChipsAreCutColumnByColumnFromTheSheetsCorner) {
  // Larger than 6 x 6 chips, with bytes after the block: the whole sheet is
  // drawn, only its top-left 144 x 144 become chips, the rest is not read.
  dir_.Write(kPictureFileName, PatternFile(160, 150, 100));
  LoadPictures();
  EXPECT_EQ(ChipPictures[0].width, 160);
  EXPECT_EQ(ChipPictures[0].height, 150);
  EXPECT_TRUE(ChipPictures[0].picture.empty());
  for (const auto& [x, y] : {std::pair{159, 149}, {150, 10}, {10, 145}, {30, 30}, {143, 143}})
    EXPECT_EQ(Pixel(x, y), Pattern(x, y)) << x << "," << y;

  for (int k = 1; k <= 36; ++k) {
    SCOPED_TRACE(k);
    const PictureList& node = ChipPictures[k];
    EXPECT_EQ(node.x, 0);
    EXPECT_EQ(node.y, 0);
    EXPECT_EQ(node.width, 24);
    EXPECT_EQ(node.height, 24);
    EXPECT_EQ(node.next, nullptr);
    EXPECT_EQ(node.picture.size(), 294u);
    // Chip 1 at (0, 0), 2 at (0, 24), 6 at (0, 120), 7 at (24, 0), 31 at (120, 0).
    const int sx = 24 * ((k - 1) / 6), sy = 24 * ((k - 1) % 6);
    const std::vector<std::uint8_t> pixels = ChipPixels(k);
    int wrong = 0;
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 24; ++x) wrong += pixels[static_cast<std::size_t>(y * 24 + x)] != Pattern(sx + x, sy + y);
    EXPECT_EQ(wrong, 0);
  }
}

TEST_F(PicturesTest, EmptyCellIsGreyWithADarkBlueTopAndLeft) {
  dir_.Write(kPictureFileName, PatternFile(144, 144));
  LoadPictures();
  // It is drawn at the screen's corner, over chip 1's square.
  EXPECT_EQ(Pixel(0, 0), 4);
  EXPECT_EQ(Pixel(23, 23), 8);
  FillBar(0, 0, 639, 479, 0);
  DrawPictureList(300, 200, &ChipPictures[kEmptyCellPicture]);
  EXPECT_EQ(Pixel(300, 200), 4);
  EXPECT_EQ(Pixel(323, 200), 4);
  EXPECT_EQ(Pixel(300, 223), 4);
  EXPECT_EQ(Pixel(301, 201), 8);
  EXPECT_EQ(Pixel(323, 223), 8);
  EXPECT_EQ(CountColour(300, 200, 323, 223, 4), 24 + 23);
  EXPECT_EQ(CountColour(300, 200, 323, 223, 8), 23 * 23);
  EXPECT_EQ(CountColour(0, 0, 639, 479, 0), 640 * 480 - 24 * 24);
  EXPECT_EQ(ChipPictures[kEmptyCellPicture].next, nullptr);
}

TEST_F(PicturesTest, OurSheetLoadsEachChipFromItsSquare) {
  const std::vector<std::uint8_t> file = BuiltSheetBytes();
  ASSERT_EQ(file.size(), 16u + 10374u)
      << "the build's Kelpin.ima (target kelpin_sheet) is missing or of the wrong size";
  dir_.Write(kPictureFileName, file);
  LoadPictures();
  // The sheet again, at a place of its own, to compare with.
  PutImage(300, 0, std::span<const std::uint8_t>(file).subspan(16), 0);
  for (int k = 1; k <= 36; ++k) {
    SCOPED_TRACE(k);
    const int sx = 300 + 24 * ((k - 1) / 6), sy = 24 * ((k - 1) % 6);
    const std::vector<std::uint8_t> pixels = ChipPixels(k);
    int wrong = 0;
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 24; ++x) wrong += pixels[static_cast<std::size_t>(y * 24 + x)] != Pixel(sx + x, sy + y);
    EXPECT_EQ(wrong, 0);
  }
}

TEST_F(PicturesTest, OurChipsShowColumnAsShapeAndRowAsColourAndPips) {
  const std::vector<std::uint8_t> file = BuiltSheetBytes();
  ASSERT_FALSE(file.empty());
  dir_.Write(kPictureFileName, file);
  LoadPictures();
  const std::vector<std::uint8_t> empty = ChipPixels(kEmptyCellPicture);

  auto face_of = [](const std::vector<std::uint8_t>& pixels) { return pixels[2 * 24 + 2]; };
  std::set<std::vector<std::uint8_t>> pictures;
  std::set<std::vector<bool>> shapes_seen;
  for (int column = 0; column < 6; ++column) {
    std::vector<bool> shape;
    for (int row = 0; row < 6; ++row) {
      const int k = 6 * column + row + 1;
      SCOPED_TRACE(k);
      const std::vector<std::uint8_t> pixels = ChipPixels(k);
      pictures.insert(pixels);

      // Nowhere near the empty cell: no dark blue, few pixels in common.
      int same = 0;
      for (std::size_t i = 0; i < pixels.size(); ++i) same += pixels[i] == empty[i];
      EXPECT_LT(same, 24 * 24 / 10);
      EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 4), 0);

      // The shape, the ink (the colour at the chip's centre) within the
      // shape's box, is the same down a column.
      const std::uint8_t ink = pixels[9 * 24 + 11];
      std::vector<bool> mask;
      for (int y = 2; y <= 17; ++y)
        for (int x = 2; x <= 20; ++x) mask.push_back(pixels[static_cast<std::size_t>(y * 24 + x)] == ink);
      if (row == 0)
        shape = mask;
      else
        EXPECT_EQ(mask, shape);

      // The row's face colour fills the chip, apart from its ink; the pips
      // under the shape count the row: row r has r + 1 pips of 2 x 2.
      EXPECT_NE(face_of(pixels), ink);
      const std::uint8_t face = face_of(pixels);
      const std::uint8_t row_face = face_of(ChipPixels(row + 1));
      EXPECT_EQ(face, row_face);
      EXPECT_GE(std::count(pixels.begin(), pixels.end(), face), 200);
      int pip_pixels = 0;
      for (int y = 18; y <= 21; ++y)
        for (int x = 1; x <= 21; ++x) pip_pixels += pixels[static_cast<std::size_t>(y * 24 + x)] == ink;
      EXPECT_EQ(pip_pixels, 4 * (row + 1));
    }
    shapes_seen.insert(shape);
  }
  EXPECT_EQ(pictures.size(), 36u);
  EXPECT_EQ(shapes_seen.size(), 6u);
  std::set<std::uint8_t> faces;
  for (int row = 0; row < 6; ++row) faces.insert(face_of(ChipPixels(row + 1)));
  EXPECT_EQ(faces.size(), 6u);
}

TEST_F(PicturesTest, BadPictureFilesEndTheProgram) {
  const std::vector<std::uint8_t> good = PatternFile(144, 144);
  struct Case {
    const char* what;
    int code;
    std::vector<std::uint8_t> bytes;  // empty: no file at all
  };
  std::vector<Case> cases;
  cases.push_back({"missing", kFileNotFound, {}});
  cases.push_back({"header only, short", kDiskReadError, std::vector<std::uint8_t>(good.begin(), good.begin() + 10)});
  cases.push_back(
      {"header without a block", kDiskReadError, std::vector<std::uint8_t>(good.begin(), good.begin() + 16)});
  cases.push_back({"block one byte short", kDiskReadError, std::vector<std::uint8_t>(good.begin(), good.end() - 1)});
  auto with_word = [&good, this](std::size_t at, int value) {
    std::vector<std::uint8_t> bytes = good;
    SetWord(bytes, at, value);
    return bytes;
  };
  cases.push_back({"W = 0", kDiskReadError, with_word(4, 0)});
  cases.push_back({"H negative", kDiskReadError, with_word(6, -5)});
  cases.push_back({"block too big to size", kDiskReadError, [&] {
                     std::vector<std::uint8_t> bytes = with_word(4, 30000);
                     SetWord(bytes, 6, 30000);
                     return bytes;
                   }()});
  cases.push_back({"block width word disagrees", kDiskReadError, with_word(16, 142)});
  cases.push_back({"block height word disagrees", kDiskReadError, with_word(18, 144)});
  // A header one row shorter than its block: the block's own words disagree.
  cases.push_back({"header height too small", kDiskReadError, with_word(6, 143)});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(kPictureFileName);
    if (!c.bytes.empty()) dir_.Write(kPictureFileName, c.bytes);
    FillBar(0, 0, 639, 479, 0);
    ExpectRunError(c.code, [] { LoadPictures(); });
    // Nothing of a bad sheet reaches the screen.
    EXPECT_EQ(CountColour(0, 0, 143, 143, 0), 144 * 144);
  }

  // A directory in the file's place cannot be read: access denied.
  std::filesystem::remove(kPictureFileName);
  std::filesystem::create_directory(kPictureFileName);
  ExpectRunError(kAccessDenied, [] { LoadPictures(); });
}

}  // namespace
}  // namespace kelpin
