// Converts the chip sheet between Kelpin.ima and PNG, and renders the static
// screen, for editing the chips in a paint program and for the README.
//
//   kelpin-sheetpng to-png   Kelpin.ima sheet.png [scale]
//   kelpin-sheetpng from-png sheet.png Kelpin.ima
//   kelpin-sheetpng screen   Kelpin.ima screen.png [scale]
//
// to-png reads the sheet the way the game does (LoadPicturesFrom: the same
// checks, the same chips) and lays the 36 chips out again in their squares.
// from-png takes a 144 x 144 picture, or a whole multiple of it such as the
// output of to-png with a scale, and matches every pixel to the nearest of the
// 16 palette colours. All pixels pass through the headless screen and the
// library's GetImage and PutImage, so the files hold exactly the game's blocks.
// Every output is put in place whole or not at all (a temporary file, fsync,
// rename); a failed write or close says "cannot write ..." and exits 1.

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "host/headless_device.h"
#include "host/outfile.h"
#include "pc/graphics.h"
#include "pc/power.h"
#include "pc/runerror.h"
#include "sheetfile.h"
#include "stb_image.h"
#include "stb_image_write.h"
#include "ui/pictures.h"
#include "ui/screen.h"

namespace kelpin {
namespace {

// The palette's 6-bit registers as the display shows them.
Rgb8 PaletteRgb(int i) {
  auto eight = [](std::uint16_t v) { return static_cast<std::uint8_t>((v << 2) | (v >> 4)); };
  return {eight(kPalette[i].red), eight(kPalette[i].green), eight(kPalette[i].blue)};
}

// The screen rectangle (0, 0)..(w - 1, h - 1) through the palette, each pixel
// blown up to scale x scale.
bool WritePng(const char* path, int w, int h, int scale) {
  const int sw = w * scale, sh = h * scale;
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(sw) * static_cast<std::size_t>(sh) * 3);
  for (int y = 0; y < sh; ++y) {
    for (int x = 0; x < sw; ++x) {
      const Rgb8 c = PaletteRgb(GetPixel(static_cast<std::int16_t>(x / scale), static_cast<std::int16_t>(y / scale)));
      std::uint8_t* p =
          &rgb[(static_cast<std::size_t>(y) * static_cast<std::size_t>(sw) + static_cast<std::size_t>(x)) * 3];
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
    }
  }
  // Encoded in memory first: the library's own file writer does not check
  // its writes, so a full disk gave a truncated picture and success.
  std::vector<std::uint8_t> png;
  const auto append = [](void* context, void* data, int size) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(context);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
  };
  if (stbi_write_png_to_func(append, &png, sw, sh, 3, rgb.data(), sw * 3) == 0) {
    std::fprintf(stderr, "kelpin-sheetpng: cannot write %s: the picture could not be encoded\n", path);
    return false;
  }
  const int err = WriteWholeFile(path, png);
  if (err != 0) {
    std::fprintf(stderr, "kelpin-sheetpng: cannot write %s: %s\n", path, std::strerror(err));
    return false;
  }
  return true;
}

int ParseScale(int argc, char** argv, int index) {
  if (argc <= index) return 1;
  const int scale = std::atoi(argv[index]);
  return scale >= 1 && scale <= 16 ? scale : 0;
}

int ToPng(const char* ima, const char* png, int scale) {
  LoadPicturesFrom(ima);
  // The empty cell was drawn over chip 1's square: put every chip back.
  for (int k = 1; k <= 36; ++k)
    DrawPictureList(static_cast<std::int16_t>(kChipSize * ((k - 1) / 6)),
                    static_cast<std::int16_t>(kChipSize * ((k - 1) % 6)), &ChipPictures[k]);
  return WritePng(png, kSheetSize, kSheetSize, scale) ? 0 : 1;
}

int Nearest(const std::uint8_t* rgb) {
  int best = 0;
  long best_distance = -1;
  for (int i = 0; i <= 15; ++i) {
    const Rgb8 c = PaletteRgb(i);
    const long dr = rgb[0] - c.r, dg = rgb[1] - c.g, db = rgb[2] - c.b;
    const long d = dr * dr + dg * dg + db * db;
    if (best_distance < 0 || d < best_distance) {
      best = i;
      best_distance = d;
    }
  }
  return best;
}

int FromPng(const char* png, const char* ima) {
  int w = 0, h = 0, channels = 0;
  stbi_uc* pixels = stbi_load(png, &w, &h, &channels, 3);
  if (pixels == nullptr) {
    std::fprintf(stderr, "kelpin-sheetpng: cannot read %s: %s\n", png, stbi_failure_reason());
    return 1;
  }
  if (w != h || w % kSheetSize != 0) {
    std::fprintf(stderr, "kelpin-sheetpng: %s is %d x %d; the sheet is %d x %d or a whole multiple of it\n", png, w, h,
                 kSheetSize, kSheetSize);
    stbi_image_free(pixels);
    return 1;
  }
  // A scaled sheet is read at the centre of each of its blown-up pixels.
  const int scale = w / kSheetSize;
  for (int y = 0; y < kSheetSize; ++y) {
    for (int x = 0; x < kSheetSize; ++x) {
      const std::size_t sx = static_cast<std::size_t>(x * scale + scale / 2);
      const std::size_t sy = static_cast<std::size_t>(y * scale + scale / 2);
      const int c = Nearest(&pixels[(sy * static_cast<std::size_t>(w) + sx) * 3]);
      PutPixel(static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), static_cast<std::uint16_t>(c));
    }
  }
  stbi_image_free(pixels);

  return WriteSheetFromScreen(ima, "kelpin-sheetpng");
}

int ScreenPng(const char* ima, const char* png, int scale) {
  LoadPicturesFrom(ima);
  BuildScreen();
  DrawScreen();
  return WritePng(png, kScreenWidth, kScreenHeight, scale) ? 0 : 1;
}

int Usage() {
  std::fputs(
      "usage: kelpin-sheetpng to-png Kelpin.ima sheet.png [scale]\n"
      "       kelpin-sheetpng from-png sheet.png Kelpin.ima\n"
      "       kelpin-sheetpng screen Kelpin.ima screen.png [scale]\n",
      stderr);
  return 2;
}

int Run(int argc, char** argv) {
  if (argc < 4) return Usage();
  const std::string command = argv[1];
  if (command == "to-png" && argc <= 5) {
    const int scale = ParseScale(argc, argv, 4);
    return scale == 0 ? Usage() : ToPng(argv[2], argv[3], scale);
  }
  if (command == "from-png" && argc == 4) return FromPng(argv[2], argv[3]);
  if (command == "screen" && argc <= 5) {
    const int scale = ParseScale(argc, argv, 4);
    return scale == 0 ? Usage() : ScreenPng(argv[2], argv[3], scale);
  }
  return Usage();
}

}  // namespace
}  // namespace kelpin

int main(int argc, char** argv) {
  // A file size limit makes writes past it fail (EFBIG), reported as any
  // other failed write, instead of killing the tool half-way.
  std::signal(SIGXFSZ, SIG_IGN);
  kelpin::HeadlessDevice device;
  kelpin::StartPlatform(device);
  int code = 0;
  try {
    std::int16_t driver = kelpin::kDetect, mode = 0;
    kelpin::InitGraph(driver, mode, "");
    code = driver == kelpin::kVgaDriver ? kelpin::Run(argc, argv) : 1;
  } catch (const kelpin::ProgramExit& e) {
    // A missing or bad picture file: the game's run-time error line is
    // already printed on standard output; say which file on standard error.
    std::fprintf(stderr, "kelpin-sheetpng: %s is not a readable picture file\n", argc > 2 ? argv[2] : "?");
    code = e.code;
  }
  kelpin::StopPlatform();
  return code;
}
