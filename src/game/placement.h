// The placement rule and scoring: the whole of play.
#pragma once

#include <cstdint>

namespace kelpin {

// Tries to put the chip in hand on the cell under a release at (x, y) inside
// the board. `placed` tells whether it went there; `game_over` is written only
// then, true once the deck's last chip is placed.
void TryPlaceChip(std::int16_t x, std::int16_t y, bool& placed, bool& game_over);

}  // namespace kelpin
