/*
 * Defines the round's shared globals; ShuffleDeck must fill Deck before DealRound lays it out.
 */
#include "game/state.h"

namespace kelpin {

CheckedGrid<std::int16_t, 1, kColumns, 1, kRows> Board;
CheckedArray<std::int16_t, 0, kDeckSize - 1> Deck;
std::int32_t Score = 0;
// ChipsLeft + Deck[0] stays 145 from the deal (138 + 7) on.
std::int16_t ChipsLeft = 0;
bool GraphicsReady = false;
bool GameOver = false;
bool QuitRequested = false;

}  // namespace kelpin
