// Draws the desktop artwork from the game's own chip sheet, at build time:
//
//   kelpin-artwork icons      Kelpin.ima out-folder SIZE...   kelpin-SIZE.png, kelpin.svg, kelpin.rgba,
//                                                            kelpin-maskable.png
//   kelpin-artwork screenshot Kelpin.ima screenshot.png
//
// Everything is drawn by the game's own code on the headless device: the
// chips are cut from the sheet by LoadPicturesFrom, and the screenshot is a
// round in progress, dealt from a fixed time of day and played by placing
// each chip where the rule takes it, so the picture is the same every build.

#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "game/placement.h"
#include "game/round.h"
#include "host/headless_device.h"
#include "pc/graphics.h"
#include "pc/power.h"
#include "pc/runerror.h"
#include "scores/entry.h"
#include "scores/table.h"
#include "ui/pictures.h"
#include "ui/screen.h"
#include "ui/widgets.h"

namespace kelpin {
namespace {

constexpr const char* kTool = "kelpin-artwork";

// An RGBA picture.
struct Image {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  std::uint8_t* At(int x, int y) {
    return &rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4];
  }
};

Image Blank(int width, int height) {
  return {width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width * height) * 4)};
}

// The screen rectangle from (0, 0) through the colours the display shows.
Image Grab(int width, int height) {
  Image image = Blank(width, height);
  const Colours colours = CurrentColours();
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Rgb8 c = colours[GetPixel(static_cast<std::int16_t>(x), static_cast<std::int16_t>(y)) & 15];
      std::uint8_t* p = image.At(x, y);
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
      p[3] = 255;
    }
  }
  return image;
}

// Whole-multiple enlargement: pixel art stays sharp.
Image Enlarge(Image& from, int scale) {
  Image to = Blank(from.width * scale, from.height * scale);
  for (int y = 0; y < to.height; ++y)
    for (int x = 0; x < to.width; ++x) std::copy_n(from.At(x / scale, y / scale), 4, to.At(x, y));
  return to;
}

// Shrinking to size x size: each pixel the average of the part of the picture
// it covers, every source pixel weighed by how much of it lies there (in units
// of 1 / size of a source pixel, so the weights are whole numbers).
Image Shrink(Image& from, int size) {
  Image to = Blank(size, size);
  const int total = from.width * from.height;
  auto overlap = [&](int target, int source) {
    return std::max(
        0, std::min((target + 1) * from.width, (source + 1) * size) - std::max(target * from.width, source * size));
  };
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      for (int c = 0; c < 4; ++c) {
        int sum = 0;
        for (int sy = y * from.height / size; sy <= ((y + 1) * from.height - 1) / size; ++sy)
          for (int sx = x * from.width / size; sx <= ((x + 1) * from.width - 1) / size; ++sx)
            sum += from.At(sx, sy)[c] * overlap(x, sx) * overlap(y, sy);
        to.At(x, y)[c] = static_cast<std::uint8_t>((sum + total / 2) / total);
      }
    }
  }
  return to;
}

// The rows into the file, of `count` palette colours (none: RGBA). libpng
// reports a failure by a long jump back into this function, whose state
// all lives in its arguments.
bool EncodePng(std::FILE* f, png_structp png, png_infop info, const Image& image, int count, const png_color* colours,
               png_bytepp rows) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_init_io(png, f);
  png_set_compression_level(png, 9);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height),
               count > 0 && count <= 16 ? 4 : 8, count > 0 ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGBA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (count > 0) png_set_PLTE(png, info, colours, count);
  png_write_info(png, info);
  if (count > 0) png_set_packing(png);
  png_write_image(png, rows);
  png_write_end(png, info);
  return true;
}

// As a PNG of the picture's own palette where it has 256 colours or fewer
// (16 or fewer: four bits a pixel), as every picture drawn from the game's
// 16 colours does: a quarter of an RGBA file's size and less, which the page
// downloads for its worker's cache on the first visit.
bool WritePng(const std::filesystem::path& path, Image& image) {
  std::vector<std::uint32_t> palette;
  std::vector<std::uint8_t> indices(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
  bool opaque = true;
  for (int y = 0; y < image.height && palette.size() <= 256; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const std::uint8_t* p = image.At(x, y);
      opaque = opaque && p[3] == 255;
      const std::uint32_t c = static_cast<std::uint32_t>(p[0] << 16 | p[1] << 8 | p[2]);
      auto it = std::find(palette.begin(), palette.end(), c);
      if (it == palette.end()) it = palette.insert(palette.end(), c);
      indices[static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) + static_cast<std::size_t>(x)] =
          static_cast<std::uint8_t>(it - palette.begin());
    }
  }
  const bool indexed = opaque && palette.size() <= 256;
  std::array<png_color, 256> colours{};
  for (std::size_t i = 0; indexed && i < palette.size(); ++i)
    colours[i] = {static_cast<png_byte>(palette[i] >> 16), static_cast<png_byte>(palette[i] >> 8),
                  static_cast<png_byte>(palette[i])};
  std::vector<png_bytep> rows;
  for (int y = 0; y < image.height; ++y)
    rows.push_back(indexed ? &indices[static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width)]
                           : image.At(0, y));
  std::FILE* f = std::fopen(path.c_str(), "wb");
  png_structp png = f != nullptr ? png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr) : nullptr;
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  bool ok = info != nullptr &&
            EncodePng(f, png, info, image, indexed ? static_cast<int>(palette.size()) : 0, colours.data(), rows.data());
  if (png != nullptr) png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
  if (f != nullptr && std::fclose(f) != 0) ok = false;
  if (!ok) std::fprintf(stderr, "%s: cannot write %s\n", kTool, path.c_str());
  return ok;
}

// The icon's own pixels, 64 x 64: four chips on a piece of board, laid as
// the rule allows. Along the top the two share their colour, down the left
// their shape, and so on round.
constexpr int kIconSize = 64;
constexpr std::int16_t kIconChips[2][2] = {{1, 31}, {4, 34}};  // [row][column], chip codes

void DrawIcon() {
  FillBar(0, 0, kIconSize - 1, kIconSize - 1, 8);
  FillBar(2, 2, kIconSize - 3, kIconSize - 3, 4);
  for (int row = 0; row < 2; ++row)
    for (int column = 0; column < 2; ++column)
      DrawPictureList(static_cast<std::int16_t>(8 + kChipSize * column), static_cast<std::int16_t>(8 + kChipSize * row),
                      &ChipPictures[kIconChips[row][column]]);
}

// The same pixels as an SVG: the board's colour as one square, and the rest
// as rectangles, each a run of one colour in a row stretched down over the
// rows below that repeat it; one path a colour holds its rectangles, which
// keeps the file small enough for a page that loads it on every first visit.
bool WriteSvg(const std::filesystem::path& path, Image& image) {
  const std::string width = std::to_string(image.width), height = std::to_string(image.height);
  std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                    width + "\" height=\"" + height + "\" viewBox=\"0 0 " + width + " " + height +
                    "\" shape-rendering=\"crispEdges\">\n";
  auto colour = [&](int x, int y) {
    const std::uint8_t* p = image.At(x, y);
    char hex[8];
    std::snprintf(hex, sizeof hex, "#%02x%02x%02x", p[0], p[1], p[2]);
    return std::string(hex);
  };
  // The paths by colour, in the order each colour first appears.
  std::vector<std::pair<std::string, std::string>> paths;
  auto rect = [&](int x, int y, int w, int h, const std::string& fill) {
    auto it = std::find_if(paths.begin(), paths.end(), [&](const auto& p) { return p.first == fill; });
    if (it == paths.end()) it = paths.insert(paths.end(), {fill, std::string()});
    it->second += "M" + std::to_string(x) + " " + std::to_string(y) + "h" + std::to_string(w) + "v" +
                  std::to_string(h) + "h-" + std::to_string(w) + "z";
  };
  const std::string board = colour(image.width / 2, 4);
  rect(0, 0, image.width, image.height, board);
  std::vector<bool> done(static_cast<std::size_t>(image.width * image.height));
  auto taken = [&](int x, int y) { return done[static_cast<std::size_t>(y * image.width + x)]; };
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const std::string fill = colour(x, y);
      if (taken(x, y) || fill == board) continue;
      int w = 1;
      while (x + w < image.width && !taken(x + w, y) && colour(x + w, y) == fill) ++w;
      int h = 1;
      for (bool same = true; same && y + h < image.height; h += same ? 1 : 0)
        for (int i = 0; i < w && same; ++i) same = !taken(x + i, y + h) && colour(x + i, y + h) == fill;
      for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) done[static_cast<std::size_t>((y + j) * image.width + x + i)] = true;
      rect(x, y, w, h, fill);
    }
  }
  for (const auto& [fill, d] : paths) svg += "<path fill=\"" + fill + "\" d=\"" + d + "\"/>\n";
  svg += "</svg>\n";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  bool ok = f != nullptr && std::fwrite(svg.data(), 1, svg.size(), f) == svg.size();
  if (f != nullptr && std::fclose(f) != 0) ok = false;
  if (!ok) std::fprintf(stderr, "%s: cannot write %s\n", kTool, path.c_str());
  return ok;
}

// The icon for launchers that cut it to a shape of their own (a circle, a
// rounded square), 512 x 512: the board's blue to every edge, and the board
// within the grey frame enlarged five times in the middle, its chips inside
// the circle of four fifths of the width that every such shape keeps.
Image Maskable(Image& base) {
  constexpr int kSize = 512, kScale = 5, kFrame = 2;
  Image to = Blank(kSize, kSize);
  const int inner = (base.width - 2 * kFrame) * kScale, at = (kSize - inner) / 2;
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const bool in = x >= at && x < at + inner && y >= at && y < at + inner;
      const int bx = in ? kFrame + (x - at) / kScale : kFrame, by = in ? kFrame + (y - at) / kScale : kFrame;
      std::copy_n(base.At(bx, by), 4, to.At(x, y));
    }
  }
  return to;
}

// The icon at each size asked for (whole multiples of its own 64 pixels
// enlarged, smaller ones shrunk), the SVG, and kelpin.rgba: its own pixels,
// raw, which the window links in as its icon; and the page's maskable one.
int Icons(const char* sheet, const std::filesystem::path& folder, const std::vector<int>& sizes) {
  LoadPicturesFrom(sheet);
  DrawIcon();
  Image base = Grab(kIconSize, kIconSize);
  bool ok = WriteSvg(folder / "kelpin.svg", base);
  Image maskable = Maskable(base);
  ok = ok && WritePng(folder / "kelpin-maskable.png", maskable);
  for (const int size : sizes) {
    Image icon = size % kIconSize == 0 ? Enlarge(base, size / kIconSize) : Shrink(base, size);
    ok = ok && WritePng(folder / ("kelpin-" + std::to_string(size) + ".png"), icon);
  }
  std::FILE* raw = std::fopen((folder / "kelpin.rgba").c_str(), "wb");
  ok = ok && raw != nullptr && std::fwrite(base.rgba.data(), 1, base.rgba.size(), raw) == base.rgba.size();
  if (raw != nullptr && std::fclose(raw) != 0) ok = false;
  if (!ok) std::fprintf(stderr, "%s: cannot write the icons into %s\n", kTool, folder.c_str());
  return ok ? 0 : 1;
}

int OccupiedNeighbours(int column, int row) {
  int n = 0;
  if (column > 1 && Board[column - 1][row] != 0) ++n;
  if (column < kColumns && Board[column + 1][row] != 0) ++n;
  if (row > 1 && Board[column][row - 1] != 0) ++n;
  if (row < kRows && Board[column][row + 1] != 0) ++n;
  return n;
}

// Places the chip in hand on the free cell with the most occupied neighbours
// that the rule takes; false when only a cell without neighbours would.
bool PlaceSnugly() {
  std::vector<std::array<int, 3>> cells;  // -neighbours, column, row
  for (int column = 1; column <= kColumns; ++column)
    for (int row = 1; row <= kRows; ++row)
      if (Board[column][row] == 0 && OccupiedNeighbours(column, row) > 0)
        cells.push_back({-OccupiedNeighbours(column, row), column, row});
  std::sort(cells.begin(), cells.end());
  for (const auto& [minus, column, row] : cells) {
    bool placed = false;
    TryPlaceChip(static_cast<std::int16_t>(CellX(column) + 12), static_cast<std::int16_t>(CellY(row) + 12), placed,
                 GameOver);
    if (placed) return true;
  }
  return false;
}

int Screenshot(const char* sheet, const std::filesystem::path& out) {
  // The Top Ten is read from the current directory: an empty one, so the
  // picture shows the built-in table whatever lies around the build.
  const std::filesystem::path sheet_path = std::filesystem::absolute(sheet);
  std::string scratch = (std::filesystem::temp_directory_path() / "kelpin-artwork.XXXXXX").string();
  if (mkdtemp(scratch.data()) == nullptr || chdir(scratch.c_str()) != 0) {
    std::perror(kTool);
    return 1;
  }
  LoadPicturesFrom(sheet_path.c_str());
  BuildScreen();
  DrawScreen();
  QuitRequested = false;
  ShuffleDeck();
  DealRound();
  LoadScores();
  DrawScores();
  rmdir(scratch.c_str());
  // About half a round: enough chips to show the play, and a score.
  for (int i = 0; i < 64 && PlaceSnugly(); ++i) {
  }
  Image screen = Grab(kScreenWidth, kScreenHeight);
  Image shown = Enlarge(screen, 2);
  return WritePng(out, shown) ? 0 : 1;
}

int Usage() {
  std::fprintf(stderr, "usage: %s icons Kelpin.ima out-folder SIZE...\n       %s screenshot Kelpin.ima out.png\n",
               kTool, kTool);
  return 2;
}

int Run(int argc, char** argv) {
  if (argc < 4) return Usage();
  const std::string command = argv[1];
  if (command == "icons") {
    std::vector<int> sizes;
    for (int i = 4; i < argc; ++i) {
      const int size = std::atoi(argv[i]);
      if (size <= 0 || (size > kIconSize && size % kIconSize != 0)) return Usage();
      sizes.push_back(size);
    }
    return Icons(argv[2], argv[3], sizes);
  }
  if (command == "screenshot" && argc == 4) return Screenshot(argv[2], argv[3]);
  return Usage();
}

}  // namespace
}  // namespace kelpin

int main(int argc, char** argv) {
  kelpin::HeadlessDevice device;
  device.SetStartTime({14, 30, 0, 0});
  kelpin::StartPlatform(device);
  int code = 0;
  try {
    std::int16_t driver = kelpin::kDetect, mode = 0;
    kelpin::InitGraph(driver, mode, "");
    code = driver == kelpin::kVgaDriver ? kelpin::Run(argc, argv) : 1;
  } catch (const kelpin::ProgramExit& e) {
    // A bad sheet: the run-time error line is already printed.
    code = e.code;
  }
  kelpin::StopPlatform();
  return code;
}
