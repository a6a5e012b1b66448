#include "ui/pictures.h"

#include <cstddef>
#include <span>
#include <vector>

#include "pc/files.h"
#include "pc/graphics.h"
#include "pc/runerror.h"

namespace kelpin {

// Six-bit intensities, 63 = full. Index i shows colour register i once
// LoadPictures has run; these indices are the colours of the whole program.
const CheckedArray<PaletteEntry, 0, 15> kPalette = {{{
    {0, 0, 0},     // 0 black
    {32, 0, 0},    // 1 dark red
    {0, 32, 0},    // 2 dark green
    {32, 32, 0},   // 3 olive
    {0, 0, 32},    // 4 dark blue
    {32, 0, 32},   // 5 dark magenta
    {0, 32, 32},   // 6 dark cyan
    {48, 48, 48},  // 7 light grey
    {32, 32, 32},  // 8 grey
    {63, 0, 0},    // 9 red
    {0, 63, 0},    // 10 green
    {63, 63, 0},   // 11 yellow
    {0, 0, 63},    // 12 blue
    {63, 0, 63},   // 13 magenta
    {0, 63, 63},   // 14 cyan
    {63, 63, 63},  // 15 white
}}};

CheckedArray<PictureList, 0, 37> ChipPictures;

namespace {

// The picture blocks of entries 1..37, kept for the whole run.
CheckedArray<std::array<std::uint8_t, kChipBlockBytes>, 1, 37> ChipBlocks;

// The sheet's block lives only from reading the file until the chips are cut;
// the largest block the library can size is 65535 bytes.
std::array<std::uint8_t, 65535> SheetBlock;

std::int16_t WordAt(const std::uint8_t* bytes) { return static_cast<std::int16_t>(bytes[0] | (bytes[1] << 8)); }

// A picture file that is short or does not describe its own block would draw
// garbage chips: it ends the program like an unreadable one.
[[noreturn]] void BadPictureFile() { RunError(kDiskReadError); }

// Entries 1..37: one 24 x 24 picture at the base point, nothing linked.
void CutPicture(int k, std::int16_t x, std::int16_t y) {
  PictureList& node = ChipPictures[k];
  node = PictureList{};
  node.x = 0;
  node.y = 0;
  node.width = kChipSize;
  node.height = kChipSize;
  node.next = nullptr;
  const std::uint16_t size = ImageSize(1, 1, node.width, node.height);
  std::array<std::uint8_t, kChipBlockBytes>& block = ChipBlocks[k];
  if (size > block.size()) RunError(kHeapOverflow);
  node.picture = std::span<std::uint8_t>(block.data(), size);
  GetImage(x, y, static_cast<std::int16_t>(x + kChipSize - 1), static_cast<std::int16_t>(y + kChipSize - 1),
           node.picture);
}

}  // namespace

void LoadPicturesFrom(const char* file_name) {
  for (int i = 0; i <= 15; ++i) {
    const PaletteEntry& c = kPalette[i];
    const auto reg = static_cast<std::int16_t>(i);
    SetRGBPalette(reg, static_cast<std::int16_t>(c.red), static_cast<std::int16_t>(c.green),
                  static_cast<std::int16_t>(c.blue));
    SetPalette(reg, reg);
  }

  BinaryFile file(file_name);

  // The header has the layout of a PictureList node; only its width and
  // height count, to size the sheet.
  std::uint8_t header[kPictureHeaderBytes] = {};
  if (file.Read(header) < sizeof header) BadPictureFile();
  PictureList& sheet = ChipPictures[0];
  sheet = PictureList{};
  sheet.x = WordAt(header + 0);
  sheet.y = WordAt(header + 2);
  sheet.width = WordAt(header + 4);
  sheet.height = WordAt(header + 6);
  if (sheet.width <= 0 || sheet.height <= 0) BadPictureFile();

  const std::uint16_t size = ImageSize(1, 1, sheet.width, sheet.height);
  if (size == 0) BadPictureFile();
  sheet.picture = std::span<std::uint8_t>(SheetBlock.data(), size);
  if (file.Read(sheet.picture) < size) BadPictureFile();
  // PutImage sizes the picture from the block's own words; they must be the
  // header's, or the block's rows would be read at the wrong stride.
  if (WordAt(SheetBlock.data()) != sheet.width - 1 || WordAt(SheetBlock.data() + 2) != sheet.height - 1)
    BadPictureFile();

  // The screen's top-left corner is the work area: the sheet goes there and
  // the chips are captured back; the screen is painted over it afterwards.
  PutImage(0, 0, sheet.picture, 0);
  sheet.picture = {};
  file.Close();

  // Column by column, so that code k = 6 * (column) + row + 1.
  int k = 0;
  for (int i = 0; i <= 5; ++i) {
    for (int j = 0; j <= 5; ++j) {
      ++k;
      CutPicture(k, static_cast<std::int16_t>(kChipSize * i), static_cast<std::int16_t>(kChipSize * j));
    }
  }

  // The empty cell: grey with a dark blue top row and left column, so that
  // empty cells side by side show a grid.
  FillBar(0, 0, 23, 23, 4);
  FillBar(1, 1, 23, 23, 8);
  CutPicture(kEmptyCellPicture, 0, 0);
}

void LoadPictures() { LoadPicturesFrom(kPictureFileName); }

std::vector<std::uint8_t> SheetFromScreen() {
  constexpr std::int16_t last = kSheetSize - 1;
  std::vector<std::uint8_t> bytes(kPictureHeaderBytes + ImageSize(0, 0, last, last), 0);
  // The header is laid out as a picture node: x, y, width, height, then two
  // references that the reader ignores.
  bytes[4] = kSheetSize & 0xFF;
  bytes[5] = kSheetSize >> 8;
  bytes[6] = kSheetSize & 0xFF;
  bytes[7] = kSheetSize >> 8;
  GetImage(0, 0, last, last, std::span<std::uint8_t>(bytes).subspan(kPictureHeaderBytes));
  return bytes;
}

}  // namespace kelpin
