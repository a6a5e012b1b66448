/*
 * Works out from outside what a session should do, so that tests can compare it with what the
 * program did. ProbeStartUp runs the program once for a start time and returns the deck, seed and
 * time it left; PlayRound turns such a deck into moves, which tests script as clicks in a second
 * run with the same start time. Judge and PlayRound use only the board and deck passed to them.
 * CellsShowingBoard reads the global Board and ChipPictures, so it describes the latest run and
 * needs the pictures loaded.
 */
#include "session_support.h"

#include <filesystem>

#include "pc/timing.h"
#include "ui/pictures.h"

namespace kelpin::test {

void CopySheetHere(const ScratchDir& dir) {
  const std::filesystem::path sheet = BuiltSheet();
  ASSERT_FALSE(sheet.empty()) << "the build made no Kelpin.ima";
  std::filesystem::copy_file(sheet, dir.path() / "Kelpin.ima", std::filesystem::copy_options::overwrite_existing);
}

namespace {

// Codes count from 1 and hold two attributes in base 6: code 9 is High 2, Low 3, and code 36 is 6
// and 6. Code 37 gives High 7, which no code up to 36 has, and Low 1. 0 marks an empty cell and
// must not be passed.
int High(int code) { return (code - 1) / 6 + 1; }
int Low(int code) { return (code - 1) % 6 + 1; }

}  // namespace

// The rule, written out again from its table: every occupied side neighbour
// shares exactly one attribute; two or more share both between them; four
// share each twice.
int Judge(const BoardCells& board, int column, int row, int code) {
  // Callers have to test for a negative result: 0 is a legal cell without neighbours.
  if (board[column][row] != 0) return -1;
  int count = 0, lows = 0, highs = 0;
  const Move sides[4] = {{column - 1, row}, {column + 1, row}, {column, row + 1}, {column, row - 1}};
  for (const Move& s : sides) {
    // Index 0 exists in the arrays but is no cell, and one past the last column or row lies
    // outside them.
    if (s.column < 1 || s.column > kColumns || s.row < 1 || s.row > kRows) continue;
    const int n = board[s.column][s.row];
    if (n == 0) continue;
    const bool low = Low(n) == Low(code), high = High(n) == High(code);
    // Equal flags mean both attributes match or neither does. Code 9 (2, 3) may lie beside 8 (2,
    // 2), but not beside another 9 or beside 1 (1, 1).
    if (low == high) return -1;
    ++count;
    lows += low;
    highs += high;
  }
  if (count > 1 && (lows == 0 || highs == 0)) return -1;
  // Each neighbour adds to exactly one of the two sums, so four split 3 and 1 pass the check above
  // and are refused here.
  if (count == 4 && (lows != 2 || highs != 2)) return -1;
  return count;
}

namespace {

// A picture block's pixel: per row the planes 3, 2, 1, 0, leftmost pixel in the top bit.
int BlockPixel(const PictureList& picture, int x, int y) {
  // The width is stored less one, low byte first: 23, 0 means 24 pixels and 3 bytes per plane row.
  // Pixel (10, 2) then has its plane 3 bit in byte 4 + 8 * 3 + 1 = 29, under mask 0x20, and the
  // lower planes follow at 32, 35 and 38.
  const int width = picture.picture[0] + 256 * picture.picture[1] + 1;
  const int row_bytes = (width + 7) / 8;
  int colour = 0;
  for (int plane = 3, i = 0; plane >= 0; --plane, ++i) {
    const std::size_t at = static_cast<std::size_t>(4 + (y * 4 + i) * row_bytes + x / 8);
    if ((picture.picture[at] >> (7 - x % 8)) & 1) colour |= 1 << plane;
  }
  return colour;
}

}  // namespace

std::optional<PlayedRound> PlayRound(const CheckedArray<std::int16_t, 0, kDeckSize - 1>& deck) {
  PlayedRound round;
  // Has to match the cells and order of the program's own deal, or the scripted clicks would meet
  // another board. Deck entry 0 is the position of the chip in hand, so chips start at entry 1.
  const Move starts[kStartChips] = {{1, 1}, {1, kRows}, {kColumns, kRows}, {kColumns, 1}, {10, 5}, {9, 6}};
  for (int i = 0; i < kStartChips; ++i) round.board[starts[i].column][starts[i].row] = deck[i + 1];
  round.score = kStartScore;
  std::array<int, kChipKinds + 1> to_come{};
  for (int entry = kStartChips + 1; entry <= kDeckChips; ++entry) ++to_come[static_cast<std::size_t>(deck[entry])];

  // An empty cell that none of the chips still to come could take.
  const auto dead = [&](int c, int r) {
    // Cells off the board or occupied are not dead, so they cost nothing in the value below.
    if (c < 1 || c > kColumns || r < 1 || r > kRows || round.board[c][r] != 0) return false;
    for (int code = 1; code <= kChipKinds; ++code)
      if (to_come[static_cast<std::size_t>(code)] > 0 && Judge(round.board, c, r, code) >= 0) return false;
    return true;
  };

  for (int entry = kStartChips + 1; entry <= kDeckChips; ++entry) {
    const int code = deck[entry];
    // Taken off before the cells are weighed, so the chip in hand cannot keep a side alive.
    --to_come[static_cast<std::size_t>(code)];
    // Two points a neighbour, less one for each empty side left dead.
    int best = -1000;
    Move where{0, 0};
    for (int c = 1; c <= kColumns; ++c) {
      for (int r = 1; r <= kRows; ++r) {
        const int count = Judge(round.board, c, r, code);
        if (count < 0) continue;
        // Laid on trial, because the sides have to be judged with this chip as their neighbour,
        // and taken up again before the next cell.
        round.board[c][r] = static_cast<std::int16_t>(code);
        // Three neighbours and one dead side give 6 - 1 = 5, which beats two neighbours and none
        // dead at 4.
        const int value = 2 * count - dead(c - 1, r) - dead(c + 1, r) - dead(c, r + 1) - dead(c, r - 1);
        round.board[c][r] = 0;
        if (value > best) {
          best = value;
          where = {c, r};
        }
      }
    }
    // Column 0 is no cell: it is still set only if no cell was legal.
    if (where.column == 0) return std::nullopt;
    const int count = Judge(round.board, where.column, where.row, code);
    round.board[where.column][where.row] = static_cast<std::int16_t>(code);
    // 5 points with no neighbour, doubled for each one: 10, 20, 40, 80.
    round.score += 5 << count;
    round.moves.push_back(where);
  }
  return round;
}

std::uint32_t AdvanceSeed(std::uint32_t seed, int draws) {
  // Unsigned arithmetic wraps modulo 2^32, as the generator needs: seed 0 gives 1, then 134775814.
  for (int i = 0; i < draws; ++i) seed = seed * 134775813u + 1u;
  return seed;
}

int CellsShowingBoard(const Framebuffer& frame) {
  int matching = 0;
  for (int c = 1; c <= kColumns; ++c) {
    for (int r = 1; r <= kRows; ++r) {
      const int code = Board[c][r] == 0 ? kEmptyCellPicture : Board[c][r];
      const PictureList& picture = ChipPictures[code];
      bool same = true;
      for (int y = 0; y < 24 && same; ++y)
        for (int x = 0; x < 24 && same; ++x)
          same = frame[static_cast<std::size_t>((CellY(r) + y) * kScreenWidth + CellX(c) + x)] ==
                 BlockPixel(picture, x, y);
      // A single differing pixel makes the whole cell count as covered.
      matching += same;
    }
  }
  return matching;
}

StartUp ProbeStartUp(TimeOfDay start_time) {
  HeadlessDevice device;
  device.SetStartTime(start_time);
  // Stamped 0, the key is already due at the first poll, so the run ends there and its clock shows
  // when clicks can begin.
  device.Key(0, 27);
  const ProgramRun run = RunCaptured(device);
  EXPECT_EQ(run.code, 0);
  StartUp s;
  // The run leaves its results in globals, which the next run overwrites, so they are copied here.
  s.deck = Deck;
  s.seed_after_shuffle = RandomSeed();
  s.first_wait_over = device.Now();
  return s;
}

}  // namespace kelpin::test
