// The round's state, read by the deal, the placement rule and the panel
// alike: the board, the deck, the score, the flags of the round's course, and
// the bounds and geometry they are sized by.
#pragma once

#include <cstdint>

#include "pc/checked.h"

namespace kelpin {

inline constexpr int kColumns = 18;
inline constexpr int kRows = 10;
inline constexpr int kChipKinds = 36;
inline constexpr int kDeckChips = 144;
inline constexpr int kDeckSize = 160;        // entries 0..159
inline constexpr std::int16_t kNoChip = 37;  // end marker; also the empty-cell picture
inline constexpr int kStartChips = 6;
inline constexpr std::int32_t kStartScore = 30;

// Board[column][row]: 0 empty, 1..36 the chip lying there.
extern CheckedGrid<std::int16_t, 1, kColumns, 1, kRows> Board;
// Entry 0: index of the chip in hand; 1..144 the chips in play order; 145..159 the marker 37.
extern CheckedArray<std::int16_t, 0, kDeckSize - 1> Deck;
extern std::int32_t Score;
extern std::int16_t ChipsLeft;
extern bool GraphicsReady;
extern bool GameOver;
extern bool QuitRequested;

constexpr std::int16_t HighAttribute(std::int16_t code) { return static_cast<std::int16_t>((code - 1) / 6 + 1); }
constexpr std::int16_t LowAttribute(std::int16_t code) { return static_cast<std::int16_t>((code - 1) % 6 + 1); }
// Top-left corner of a board cell on the screen.
constexpr std::int16_t CellX(int column) { return static_cast<std::int16_t>(24 * column + 8); }
constexpr std::int16_t CellY(int row) { return static_cast<std::int16_t>(24 * row + 24); }

}  // namespace kelpin
