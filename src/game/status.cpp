#include "game/status.h"

#include "game/state.h"
#include "pc/graphics.h"
#include "pc/timing.h"
#include "ui/pictures.h"
#include "ui/screen.h"
#include "ui/widgets.h"

namespace kelpin {

namespace {

// A number field of the side panel: where its text starts, the bar that
// erases it (the panel's grey) and how many places it is right-aligned in.
struct NumberField {
  std::int16_t x, y;
  std::int16_t bar_left, bar_top, bar_right, bar_bottom;
  int places;
};
constexpr NumberField kChipsLeftField{544, 54, 543, 54, 576, 64, 3};
constexpr NumberField kScoreField{552, 174, 551, 174, 600, 184, 5};
constexpr std::int16_t kPanelBackground = 8;
constexpr std::int16_t kNextChipX = 536;
constexpr std::int16_t kNextChipY = 96;

// The shower's pictures land on whole-pixel corners anywhere within the
// board, so that each lies inside it: 408 = 17 cells, 216 = 9 cells.
constexpr std::uint16_t kShowerSpanX = kBoardWidth - 24;
constexpr std::uint16_t kShowerSpanY = kBoardHeight - 24;
constexpr int kShowerPictures = 1000;

void ShowNumber(const NumberField& field, std::int32_t value) {
  const ShortText text = RightAligned(value, field.places);

  FillBar(field.bar_left, field.bar_top, field.bar_right, field.bar_bottom, kPanelBackground);
  DrawRaisedText(field.x, field.y, 1, kFaceColour, text);
}

}  // namespace

void ShowScore(std::int32_t score) { ShowNumber(kScoreField, score); }

void ShowChipsLeft(std::int16_t count) { ShowNumber(kChipsLeftField, count); }

// The 24 x 24 picture covers the whole box, so nothing is erased first; the
// end marker 37 shows the empty cell once the deck is used up.
void ShowNextChip(std::int16_t code) { DrawPictureList(kNextChipX, kNextChipY, &ChipPictures[code]); }

// Run by the main loop once per finished round, with the pointer hidden. It
// draws as fast as it can; the platform paces the drawing so the shower is
// seen falling. Only the screen changes: the board keeps its chips.
void GameOverShower() {
  for (int i = 0; i < kShowerPictures; ++i) {
    // Three draws per picture, in this order, so a seed gives one shower.
    const auto x = static_cast<std::int16_t>(kBoardLeft + RandomBelow(kShowerSpanX));
    const auto y = static_cast<std::int16_t>(kBoardTop + RandomBelow(kShowerSpanY));
    const auto k = static_cast<std::int16_t>(1 + RandomBelow(kChipKinds));
    DrawPictureList(x, y, &ChipPictures[k]);
  }
  GameOver = false;
}

}  // namespace kelpin
