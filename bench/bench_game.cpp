// The game's hot paths on the headless device: a placement accepted and
// refused, a deal, the end-of-round shower, a whole round played to its end
// with the shower and a high-score entry, and the high-score file read and
// written. Run in a scratch folder in /dev/shm where there is one, so that a
// save measures the program and not the disk's flush.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <random>

#include "game/placement.h"
#include "game/round.h"
#include "game/status.h"
#include "host/headless_device.h"
#include "pc/graphics.h"
#include "pc/input.h"
#include "pc/power.h"
#include "scores/entry.h"
#include "scores/table.h"
#include "ui/pictures.h"
#include "ui/screen.h"

// Every C++ allocation is counted, so each benchmark can tell how many its
// timed loop made (the hot paths should make none).
namespace {
std::int64_t g_allocations = 0;
}

// GCC takes the malloc inside the counting new for a mismatch with free.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size) {
  ++g_allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace kelpin {
namespace {

// Reports the allocations made since `before`, per iteration.
void CountAllocations(benchmark::State& state, std::int64_t before) {
  state.counters["allocs_per_iter"] =
      static_cast<double>(g_allocations - before) / static_cast<double>(std::max<std::int64_t>(1, state.iterations()));
}

struct Cell {
  int column = 0, row = 0;
};

constexpr std::array<Cell, kStartChips> kStartCells = {{{1, 1}, {1, 10}, {18, 10}, {18, 1}, {10, 5}, {9, 6}}};

std::int16_t CellCentreX(int column) { return static_cast<std::int16_t>(CellX(column) + 12); }
std::int16_t CellCentreY(int row) { return static_cast<std::int16_t>(CellY(row) + 12); }

// A deck and the cells to play it on, found once before timing: every chip
// goes where the rule takes it, so the round runs to its end.
struct PlannedRound {
  std::array<std::int16_t, kDeckChips + 1> deck{};  // 1..144
  std::array<Cell, kDeckChips + 1> cells{};         // 7..144
};

// The placement rule on a plain board, to plan with.
bool Fits(const std::array<std::array<std::int16_t, kRows + 2>, kColumns + 2>& board, int c, int r, std::int16_t chip) {
  if (board[c][r] != 0) return false;
  int count = 0, low = 0, high = 0;
  const std::array<Cell, 4> around = {{{c - 1, r}, {c + 1, r}, {c, r + 1}, {c, r - 1}}};
  for (const Cell& n : around) {
    const std::int16_t other = board[n.column][n.row];
    if (other == 0) continue;
    ++count;
    const bool same_low = LowAttribute(other) == LowAttribute(chip);
    const bool same_high = HighAttribute(other) == HighAttribute(chip);
    if (same_low == same_high) return false;
    low += same_low;
    high += same_high;
  }
  if (count > 1 && (low == 0 || high == 0)) return false;
  if (count == 4 && (low != 2 || high != 2)) return false;
  return true;
}

bool Plan(PlannedRound& plan, unsigned seed) {
  std::mt19937 random(seed);
  std::array<std::array<std::int16_t, kRows + 2>, kColumns + 2> board{};
  std::array<int, kChipKinds + 1> left{};
  for (int k = 1; k <= kChipKinds; ++k) left[k] = 4;
  for (int i = 1; i <= kStartChips; ++i) {
    std::int16_t chip = 0;
    do chip = static_cast<std::int16_t>(1 + random() % kChipKinds);
    while (left[chip] == 0);
    --left[chip];
    plan.deck[i] = chip;
    board[kStartCells[i - 1].column][kStartCells[i - 1].row] = chip;
  }
  for (int i = kStartChips + 1; i <= kDeckChips; ++i) {
    // Crowded cells first, to keep the cells that take anything for last.
    int best = -1;
    Cell best_cell{};
    std::int16_t best_chip = 0;
    for (int c = 1; c <= kColumns; ++c) {
      for (int r = 1; r <= kRows; ++r) {
        if (board[c][r] != 0) continue;
        const int around =
            (board[c - 1][r] != 0) + (board[c + 1][r] != 0) + (board[c][r - 1] != 0) + (board[c][r + 1] != 0);
        const int score = around * 64 + static_cast<int>(random() % 64);
        if (score <= best) continue;
        const int start = static_cast<int>(random() % kChipKinds);
        for (int j = 0; j < kChipKinds; ++j) {
          const auto chip = static_cast<std::int16_t>(1 + (start + j) % kChipKinds);
          if (left[chip] > 0 && Fits(board, c, r, chip)) {
            best = score;
            best_cell = {c, r};
            best_chip = chip;
            break;
          }
        }
      }
    }
    if (best < 0) return false;
    --left[best_chip];
    board[best_cell.column][best_cell.row] = best_chip;
    plan.deck[i] = best_chip;
    plan.cells[i] = best_cell;
  }
  return true;
}

// The program's state as after start-up, on a headless device, in a scratch
// folder holding the chip sheet.
struct Machine {
  HeadlessDevice device;
  PlannedRound plan;
  bool ready = false;

  Machine() {
    const std::filesystem::path base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string folder = (base / "kelpin-bench-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) return;
    std::filesystem::copy_file(std::filesystem::path(KELPIN_BUILD_DIR) / kPictureFileName,
                               std::filesystem::path(folder) / kPictureFileName);
    std::filesystem::current_path(folder);
    device.SetIdleCloseAfter(0);
    device.SetCopyFrames(false);  // time the game, not the test device's copies
    StartPlatform(device);
    std::int16_t driver = kDetect, mode = 0;
    InitGraph(driver, mode, "");
    if (GraphResult() != kGrOk) return;
    LoadPictures();
    BuildScreen();
    DrawScreen();
    for (unsigned seed = 1; seed < 1000 && !ready; ++seed) ready = Plan(plan, seed);
  }
  ~Machine() {
    StopPlatform();
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::current_path(ec);
    std::filesystem::current_path("/", ec);
    std::filesystem::remove_all(folder, ec);
  }
  void LoadPlannedDeck() const {
    for (int i = 1; i <= kDeckChips; ++i) Deck[i] = plan.deck[static_cast<std::size_t>(i)];
    for (int i = kDeckChips + 1; i < kDeckSize; ++i) Deck[i] = kNoChip;
  }
};

Machine& TheMachine() {
  static Machine machine;
  return machine;
}

void BM_TryPlaceChipAccepted(benchmark::State& state) {
  Machine& m = TheMachine();
  if (!m.ready) return state.SkipWithError("no machine");
  m.LoadPlannedDeck();
  DealRound();
  const std::int16_t hand = Deck[0];
  const std::int32_t score = Score;
  const std::int16_t chips = ChipsLeft;
  bool placed = false, over = false;
  std::int64_t refused = 0;
  const std::int64_t before = g_allocations;
  for (auto _ : state) {
    // Cell (3, 2) has no neighbour: the chip in hand always goes there.
    TryPlaceChip(CellCentreX(3), CellCentreY(2), placed, over);
    refused += !placed;
    Board[3][2] = 0;
    Deck[0] = hand;
    Score = score;
    ChipsLeft = chips;
  }
  CountAllocations(state, before);
  if (refused > 0) state.SkipWithError("a placement on a free cell was refused");
}
BENCHMARK(BM_TryPlaceChipAccepted);

void BM_TryPlaceChipRefused(benchmark::State& state) {
  Machine& m = TheMachine();
  if (!m.ready) return state.SkipWithError("no machine");
  m.LoadPlannedDeck();
  DealRound();
  // The corner's chip made the same as the one in hand: both attributes
  // shared, so the cell beside it refuses.
  Board[1][1] = Deck[Deck[0]];
  bool placed = false, over = false;
  std::int64_t accepted = 0;
  const std::int64_t before = g_allocations;
  for (auto _ : state) {
    TryPlaceChip(CellCentreX(2), CellCentreY(1), placed, over);
    accepted += placed;
  }
  CountAllocations(state, before);
  if (accepted > 0) state.SkipWithError("a placement the rule forbids was accepted");
}
BENCHMARK(BM_TryPlaceChipRefused);

void BM_DealRound(benchmark::State& state) {
  if (!TheMachine().ready) return state.SkipWithError("no machine");
  const std::int64_t before = g_allocations;
  for (auto _ : state) DealRound();
  CountAllocations(state, before);
}
BENCHMARK(BM_DealRound)->Unit(benchmark::kMicrosecond);

void BM_GameOverShower(benchmark::State& state) {
  if (!TheMachine().ready) return state.SkipWithError("no machine");
  const std::int64_t before = g_allocations;
  for (auto _ : state) {
    GameOver = true;
    GameOverShower();
  }
  CountAllocations(state, before);
}
BENCHMARK(BM_GameOverShower)->Unit(benchmark::kMicrosecond);

void ClearScoreTable() {
  for (int i = 1; i <= 11; ++i) ScoreTable[i] = ScoreEntry{};
}

// Deal, 138 placements where the plan puts them, the shower, and a name typed
// into the Top Ten and saved.
void BM_WholeRound(benchmark::State& state) {
  Machine& m = TheMachine();
  if (!m.ready) return state.SkipWithError("no round could be planned");
  std::int64_t unfinished = 0;
  bool placed = false;
  const std::int64_t before = g_allocations;
  for (auto _ : state) {
    m.LoadPlannedDeck();
    DealRound();
    for (int i = kStartChips + 1; i <= kDeckChips; ++i) {
      const Cell& cell = m.plan.cells[static_cast<std::size_t>(i)];
      TryPlaceChip(CellCentreX(cell.column), CellCentreY(cell.row), placed, GameOver);
    }
    unfinished += !GameOver;
    GameOverShower();
    ClearScoreTable();
    for (const char c : {'B', 'e', 'n'}) HostKey(static_cast<std::uint8_t>(c), 0);
    HostKey(13, 28);
    EnterHighScore(Score);
  }
  CountAllocations(state, before);
  if (unfinished > 0) state.SkipWithError("a planned round did not end");
  state.counters["rounds_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WholeRound)->Unit(benchmark::kMicrosecond);

void BM_SaveScores(benchmark::State& state) {
  if (!TheMachine().ready) return state.SkipWithError("no machine");
  for (int i = 1; i <= 10; ++i) ScoreTable[i] = ScoreEntry{"Player", 1000 * (11 - i)};
  const std::int64_t before = g_allocations;
  for (auto _ : state) SaveScores();
  CountAllocations(state, before);
}
BENCHMARK(BM_SaveScores)->Unit(benchmark::kMicrosecond);

void BM_LoadScores(benchmark::State& state) {
  if (!TheMachine().ready) return state.SkipWithError("no machine");
  for (int i = 1; i <= 10; ++i) ScoreTable[i] = ScoreEntry{"Player", 1000 * (11 - i)};
  SaveScores();
  const std::int64_t before = g_allocations;
  for (auto _ : state) {
    LoadScores();
    benchmark::DoNotOptimize(ScoreTable[10].score);
  }
  CountAllocations(state, before);
  if (ScoreTable[10].score != 1000) state.SkipWithError("the saved table did not load back");
}
BENCHMARK(BM_LoadScores)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kelpin

BENCHMARK_MAIN();
