#include "game/placement.h"

#include "game/round.h"
#include "game/status.h"
#include "pc/mouse.h"
#include "ui/pictures.h"
#include "ui/widgets.h"

namespace kelpin {

namespace {

constexpr std::int32_t kBasePoints = 5;

// A round is under way from the deal (entry 0 = 7) until the last chip has
// been placed (entry 0 = 145). Past the last chip the chip in hand would be
// the end marker, which the attribute formulas read as a chip of high
// attribute 7: it could be "placed" as an empty-cell picture, scored, and end
// the round a second time. So the board takes nothing until the next deal.
bool ChipInHand() { return Deck[0] > kStartChips && Deck[0] <= kDeckChips; }

// Counts for one neighbour holding `n`; false when it does not share exactly
// one attribute with the chip in hand.
bool JudgeNeighbour(std::int16_t n, std::int16_t high, std::int16_t low, int& count, int& low_matches,
                    int& high_matches) {
  ++count;
  const bool same_low = LowAttribute(n) == low;
  const bool same_high = HighAttribute(n) == high;
  if (same_low) ++low_matches;
  if (same_high) ++high_matches;
  return same_low != same_high;
}

}  // namespace

// Called by the input dispatch for a release inside the board's widget, which
// covers exactly x 32..463, y 48..287. A refused click changes nothing at all.
void TryPlaceChip(std::int16_t x, std::int16_t y, bool& placed, bool& game_over) {
  placed = false;
  if (!ChipInHand()) return;

  const int column = (x - 8) / 24;
  const int row = (y - 24) / 24;
  placed = Board[column][row] == 0;
  if (!placed) return;

  const std::int16_t h = Deck[Deck[0]];
  const std::int16_t high = HighAttribute(h);
  const std::int16_t low = LowAttribute(h);
  int count = 0, low_matches = 0, high_matches = 0;

  // Left, right, below, above; the first neighbour that fails ends the look.
  // The order decides only which one that is, never the outcome.
  const auto judge = [&](int c, int r) {
    const std::int16_t n = Board[c][r];
    if (n > 0) placed = JudgeNeighbour(n, high, low, count, low_matches, high_matches);
  };
  if (placed && column > 1) judge(column - 1, row);
  if (placed && column < kColumns) judge(column + 1, row);
  if (placed && row < kRows) judge(column, row + 1);
  if (placed && row > 1) judge(column, row - 1);

  // Both attributes must be shared somewhere; with four neighbours, each by two.
  if (placed && count > 1) placed = low_matches >= 1 && high_matches >= 1;
  if (placed && count == 4) placed = low_matches == 2 && high_matches == 2;
  if (!placed) return;

  HidePointer();
  DrawPictureList(CellX(column), CellY(row), &ChipPictures[h]);
  Board[column][row] = h;
  Score += kBasePoints << count;
  --ChipsLeft;
  ShowChipsLeft(ChipsLeft);
  ++Deck[0];
  ShowScore(Score);
  game_over = Deck[0] > kDeckChips;
  ShowNextChip(Deck[Deck[0]]);
  ShowPointer();
}

}  // namespace kelpin
