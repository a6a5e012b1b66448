// Fuzz target for the picture file "Kelpin.ima".
//
// Every input is written as the picture file and loaded the way the program
// does at start. Whatever the bytes, LoadPictures must either load or end
// with run-time error 100, and which of the two is decided by the file alone:
// it loads exactly when the header's width and height are positive, their
// block fits the library's 64 KiB, the file holds the whole block, and the
// block's own dimension words agree with the header. A file that loads must
// give 37 pictures of 24 x 24 whose pixels are the sheet's.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "host/headless_device.h"
#include "pc/graphics.h"
#include "pc/power.h"
#include "pc/runerror.h"
#include "ui/pictures.h"

namespace {

using kelpin::fuzz::Fail;

int Word(const std::uint8_t* p) { return static_cast<std::int16_t>(p[0] | (p[1] << 8)); }

// The colour of pixel (x, y) of a 16-colour picture block whose rows hold
// `bpl` bytes per plane.
int BlockPixel(const std::uint8_t* block, int bpl, int x, int y) {
  const std::uint8_t* row = block + 4 + 4 * bpl * y;
  const int byte = x / 8, bit = 7 - x % 8;
  int colour = 0;
  for (int plane = 3; plane >= 0; --plane) colour = colour * 2 + ((row[(3 - plane) * bpl + byte] >> bit) & 1);
  return colour;
}

// Whether the file must load, worked out from its bytes without the loader.
bool WellFormed(const std::uint8_t* data, std::size_t size) {
  if (size < 16) return false;
  const long w = Word(data + 4), h = Word(data + 6);
  if (w <= 0 || h <= 0) return false;
  const long block = 6 + 4 * ((w + 7) / 8) * h;
  if (block > 65535) return false;
  if (size < 16 + static_cast<std::size_t>(block)) return false;
  return Word(data + 16) == w - 1 && Word(data + 18) == h - 1;
}

void CheckLoaded(const std::uint8_t* data) {
  const int w = Word(data + 4), h = Word(data + 6);
  const int bpl = (w + 7) / 8;
  const std::uint8_t* sheet = data + 16;
  for (int k = 1; k <= 37; ++k) {
    const kelpin::PictureList& node = kelpin::ChipPictures[k];
    if (node.x != 0 || node.y != 0 || node.width != 24 || node.height != 24 || node.next != nullptr)
      Fail("a chip picture node is not a lone 24 x 24 picture");
    if (node.picture.size() != static_cast<std::size_t>(kelpin::kChipBlockBytes))
      Fail("a chip picture block has the wrong size");
    if (Word(node.picture.data()) != 23 || Word(node.picture.data() + 2) != 23)
      Fail("a chip picture block does not say 24 x 24");
  }
  // Chip k was cut from column (k-1) div 6 and row (k-1) mod 6 of the sheet;
  // where the sheet covers that square, the pixels must be the sheet's.
  for (int k = 1; k <= 36; ++k) {
    const int left = 24 * ((k - 1) / 6), top = 24 * ((k - 1) % 6);
    const std::uint8_t* chip = kelpin::ChipPictures[k].picture.data();
    for (int y = 0; y < 24 && top + y < h; ++y)
      for (int x = 0; x < 24 && left + x < w; ++x)
        if (BlockPixel(chip, 3, x, y) != BlockPixel(sheet, bpl, left + x, top + y))
          Fail("a chip's pixel differs from the sheet's");
  }
  const std::uint8_t* empty = kelpin::ChipPictures[37].picture.data();
  if (BlockPixel(empty, 3, 0, 0) != 4 || BlockPixel(empty, 3, 23, 0) != 4 || BlockPixel(empty, 3, 0, 23) != 4 ||
      BlockPixel(empty, 3, 1, 1) != 8 || BlockPixel(empty, 3, 23, 23) != 8)
    Fail("the empty cell is not grey with a dark blue top and left edge");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kelpin::fuzz::EnterScratchDirectory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kelpin::fuzz::WriteInput(kelpin::kPictureFileName, data, size);

  static kelpin::HeadlessDevice device;
  kelpin::StartPlatform(device);
  std::int16_t driver = kelpin::kDetect, mode = 0;
  kelpin::InitGraph(driver, mode, "");
  if (kelpin::GraphResult() != kelpin::kGrOk) Fail("graphics did not start");

  bool loaded = false;
  int code = 0;
  try {
    kelpin::LoadPictures();
    loaded = true;
  } catch (const kelpin::ProgramExit& e) {
    code = e.code;
  }
  kelpin::StopPlatform();

  if (WellFormed(data, size)) {
    if (!loaded) Fail("a well-formed picture file did not load");
    CheckLoaded(data);
  } else {
    if (loaded) Fail("a malformed picture file loaded");
    if (code != kelpin::kDiskReadError) Fail("a malformed picture file ended with a code other than 100");
  }
  return 0;
}
