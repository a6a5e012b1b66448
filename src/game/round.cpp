#include "game/round.h"

#include "game/status.h"
#include "pc/mouse.h"
#include "pc/round_notes.h"
#include "pc/timing.h"
#include "ui/pictures.h"
#include "ui/widgets.h"

namespace kelpin {

namespace {

// Where the deal lays deck entries 1..6, in the order it lays them: the four
// corners, then two cells in the middle that touch only at a corner, so no
// start chip is another's neighbour and none is judged by the rule.
struct StartCell {
  std::int16_t entry, column, row;
};
constexpr StartCell kStartCells[kStartChips] = {
    {1, 1, 1}, {2, 1, kRows}, {3, kColumns, kRows}, {4, kColumns, 1}, {5, 10, 5}, {6, 9, 6},
};

constexpr int kShufflePasses = 10;

}  // namespace

void ResetRound() {
  for (auto& column : Board) column.Fill(0);
  Deck.Fill(0);
  Score = 0;
  ChipsLeft = 0;
  GraphicsReady = false;
  GameOver = false;
  QuitRequested = false;
}

// Called for New and once at start-up. Starting from the sorted layout each
// time makes the order depend on the seed alone; entry 0 (the chip in hand)
// is left for the deal to set.
void ShuffleDeck() {
  for (int i = 1; i <= kDeckChips; ++i) Deck[i] = static_cast<std::int16_t>(i % kChipKinds + 1);
  for (int i = kDeckChips + 1; i < kDeckSize; ++i) Deck[i] = kNoChip;
  SeedRandom();
  for (int pass = 0; pass < kShufflePasses; ++pass) {
    for (int k = 1; k <= kDeckChips; ++k) {
      const int j = RandomBelow(kDeckChips) + 1;
      const std::int16_t held = Deck[k];
      Deck[k] = Deck[j];
      Deck[j] = held;
    }
  }
}

// Called for New and Replay and once at start-up: the deck's current order is
// dealt again, so Replay repeats the last round's chips exactly.
void DealRound() {
  // The host hears of the deal first, with the round it ends.
  NoteDeal(Score, ChipsLeft);
  HidePointer();
  // Every cell is redrawn, which also wipes out the end-of-round shower.
  for (int column = 1; column <= kColumns; ++column) {
    for (int row = 1; row <= kRows; ++row) {
      Board[column][row] = 0;
      DrawPictureList(CellX(column), CellY(row), &ChipPictures[kEmptyCellPicture]);
    }
  }
  ChipsLeft = kDeckChips - kStartChips;
  Score = kStartScore;
  ShowScore(Score);
  ShowChipsLeft(ChipsLeft);
  for (const StartCell& s : kStartCells) {
    Board[s.column][s.row] = Deck[s.entry];
    DrawPictureList(CellX(s.column), CellY(s.row), &ChipPictures[Deck[s.entry]]);
  }
  Deck[0] = kStartChips + 1;
  ShowNextChip(Deck[Deck[0]]);
  GameOver = false;
  ShowPointer();
}

}  // namespace kelpin
