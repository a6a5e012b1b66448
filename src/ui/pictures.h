// The palette and the chip pictures.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "ui/widgets.h"

namespace kelpin {

struct PaletteEntry {
  std::uint16_t red, green, blue;  // 0..63
};
extern const CheckedArray<PaletteEntry, 0, 15> kPalette;

inline constexpr int kChipSize = 24;
inline constexpr std::int16_t kEmptyCellPicture = 37;
inline constexpr const char* kPictureFileName = "Kelpin.ima";

// Entry 0 holds the picture file's header; 1..36 the chips by code; 37 the
// empty cell. Each of 1..37 draws exactly one picture.
extern CheckedArray<PictureList, 0, 37> ChipPictures;

// Sets the palette and fills ChipPictures from "Kelpin.ima", cutting the chips
// out of the screen's top-left corner.
void LoadPictures();
// The same from a picture file of another name; the tools use it to show a
// sheet that is not in the current directory.
void LoadPicturesFrom(const char* file_name);
// The sheet tools' picture file: the screen's top-left 144 x 144 pixels as the
// bytes of a file in the format LoadPictures reads.
std::vector<std::uint8_t> SheetFromScreen();

// Sizes of the file's parts: the header (laid out as a PictureList node) and
// the block of a 6 x 6 sheet of chips.
inline constexpr int kPictureHeaderBytes = 16;
inline constexpr int kSheetSize = 6 * kChipSize;
inline constexpr int kChipBlockBytes = 6 + 4 * ((kChipSize + 7) / 8) * kChipSize;  // 294

}  // namespace kelpin
