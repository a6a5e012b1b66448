// Chip pictures for the game's tests, independent of the picture file: each
// code 1..37 gets a 24 x 24 block whose pixels spell the code, so a test can
// tell from the screen exactly which picture lies at a corner.
#pragma once

#include <cstdint>
#include <string_view>

#include "pc/device.h"

namespace kelpin::test {

// Fills ChipPictures 1..37 with the test blocks (the screen's top-left corner
// is used as the work area and cleared again). Needs graphics open.
void InstallTestPictures();
// The code whose test picture lies with its corner at (x, y), or -1.
int PictureAt(int x, int y);
// The same in a presented frame.
int PictureAt(const Framebuffer& frame, int x, int y);

// Whether the side panel's field with text point (x, y) and erase bar
// (bx1, by1)-(bx2, by2) shows exactly `text` in its three-layer lettering,
// with nothing but the panel's grey elsewhere in the bar.
bool FieldShows(int x, int y, int bx1, int by1, int bx2, int by2, std::string_view text);
bool ScoreFieldShows(std::string_view text);
bool ChipsLeftFieldShows(std::string_view text);

}  // namespace kelpin::test
