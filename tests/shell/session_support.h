// Helpers for scripted sessions of the whole program: the chip sheet in a
// scratch folder, screen points of the widgets and cells, and a simple player
// that plays a dealt deck to its end by the placement rule.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "game/round.h"
#include "host/headless_device.h"
#include "pc/device.h"
#include "support/fixtures.h"

namespace kelpin::test {

// Copies the built chip sheet into the current (scratch) folder.
void CopySheetHere(const ScratchDir& dir);

struct Point {
  int x, y;
};
// The middle of a cell and of a button, as the screen lays them out.
constexpr Point CellPoint(int column, int row) { return {24 * column + 8 + 12, 24 * row + 24 + 12}; }
constexpr Point kNewPoint{540, 226};
constexpr Point kReplayPoint{540, 250};
constexpr Point kQuitPoint{540, 274};
constexpr Point kTopTenPoint{300, 360};
constexpr Point kNoWidgetPoint{600, 20};  // the title bar, which is no widget

using BoardCells = std::array<std::array<std::int16_t, kRows + 1>, kColumns + 1>;  // [column][row], from 1

// The occupied neighbours of the cell if `code` may go there by the rule,
// else -1. Any code is judged by the attribute formulas, the end marker too.
int Judge(const BoardCells& board, int column, int row, int code);

struct Move {
  int column, row;
};
// A whole round as the simple player plays it from a dealt deck: for each
// chip in turn the legal cell with the most neighbours, less half a point for
// each empty side it leaves that no chip still to come could take (the first
// in column order on a tie). Empty when some chip fits nowhere.
struct PlayedRound {
  std::vector<Move> moves;
  BoardCells board{};
  std::int32_t score = 0;
};
std::optional<PlayedRound> PlayRound(const CheckedArray<std::int16_t, 0, kDeckSize - 1>& deck);

// The generator's seed after n more draws.
std::uint32_t AdvanceSeed(std::uint32_t seed, int draws);

// How many board cells of a frame show exactly the picture of what Board
// holds there (the empty-cell picture for an empty cell).
int CellsShowingBoard(const Framebuffer& frame);

// Runs the program on a device whose script is only an Escape right after
// start-up: what start-up deals and when the program first waits.
struct StartUp {
  CheckedArray<std::int16_t, 0, kDeckSize - 1> deck;
  std::uint32_t seed_after_shuffle = 0;
  std::uint64_t first_wait_over = 0;  // virtual time when the first poll is past
};
StartUp ProbeStartUp(TimeOfDay start_time);

}  // namespace kelpin::test
