// The deck and the deal: the shuffle's invariants and its pinned outputs, and
// what a deal leaves on the board, in the panel and in the round state.
#include "game/round.h"

#include <gtest/gtest.h>

#include <array>

#include "pc/mouse.h"
#include "pc/timing.h"
#include "support/fixtures.h"
#include "test_pictures.h"

namespace kelpin {
namespace {

using test::PictureAt;

// 10:20:30.40 seeds the generator with 10 * 256 + 20 + 65536 * (30 * 256 + 40).
constexpr TimeOfDay kMorning{10, 20, 30, 40};
constexpr std::uint32_t kMorningSeed = 505940500;

class RoundTest : public test::HeadlessTest {
 protected:
  void SetUp() override {
    test::HeadlessTest::SetUp();
    ResetRound();
    test::InstallTestPictures();
    device_.SetStartTime(kMorning);
  }
};

TEST_F(RoundTest, RandomBelowFollowsTheLinearCongruentialFormula) {
  // seed := seed * 134775813 + 1; result (seed div 65536) mod n. From 0 the
  // seeds are 1 and 134775814, so (by hand) 0 and 2056 mod 144 = 40.
  SetRandomSeed(0);
  EXPECT_EQ(RandomBelow(144), 0);
  EXPECT_EQ(RandomBelow(144), 40);
  EXPECT_EQ(RandomBelow(144), 125);
  EXPECT_EQ(RandomBelow(144), 28);
  EXPECT_EQ(RandomBelow(144), 30);
}

TEST_F(RoundTest, ShuffleOutputIsPinnedForAFixedTime) {
  // Whatever the generator held, the shuffle seeds afresh from the clock.
  SetRandomSeed(0xDEADBEEF);
  ShuffleDeck();
  // Seeded from the time of day, then exactly 1440 draws, one per exchange.
  std::uint32_t seed = kMorningSeed;
  for (int i = 0; i < 1440; ++i) seed = seed * 134775813u + 1u;
  EXPECT_EQ(RandomSeed(), seed);
  EXPECT_EQ(seed, 2748526196u);
  const std::array<std::int16_t, 12> first = {3, 33, 11, 21, 35, 9, 21, 18, 26, 1, 1, 8};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(Deck[i + 1], first[static_cast<std::size_t>(i)]) << "entry " << i + 1;
  const std::array<std::int16_t, 6> last = {32, 5, 20, 23, 19, 36};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Deck[139 + i], last[static_cast<std::size_t>(i)]) << "entry " << 139 + i;
}

TEST_F(RoundTest, ShuffleHoldsEveryCodeFourTimesAndLeavesEntryZero) {
  for (const TimeOfDay t : {kMorning, TimeOfDay{0, 0, 0, 0}, TimeOfDay{23, 59, 59, 99}}) {
    device_.SetStartTime(t);
    Deck[0] = 99;
    ShuffleDeck();
    std::array<int, 38> seen{};
    for (int i = 1; i <= 144; ++i) {
      ASSERT_GE(Deck[i], 1);
      ASSERT_LE(Deck[i], 36);
      ++seen[static_cast<std::size_t>(Deck[i])];
    }
    for (int code = 1; code <= 36; ++code) EXPECT_EQ(seen[static_cast<std::size_t>(code)], 4) << "code " << code;
    for (int i = 145; i <= 159; ++i) EXPECT_EQ(Deck[i], kNoChip);
    EXPECT_EQ(Deck[0], 99);
  }
}

TEST_F(RoundTest, ShuffleOrderDependsOnTheSeedAlone) {
  ShuffleDeck();
  const auto first = Deck;
  // Whatever the deck and the generator held before, the same time gives the same order.
  for (int i = 1; i <= 159; ++i) Deck[i] = 5;
  SetRandomSeed(777);
  ShuffleDeck();
  EXPECT_EQ(Deck, first);
  device_.SetStartTime({10, 20, 30, 41});
  ShuffleDeck();
  EXPECT_NE(Deck, first);
}

TEST_F(RoundTest, DealLaysTheSixStartChipsOnAnEmptyBoard) {
  ShuffleDeck();
  Board[3][3] = 12;  // left over from an earlier round
  GameOver = true;
  const int pointer = PointerCounter();
  DealRound();

  struct Start {
    int entry, column, row, x, y;
  };
  const Start starts[] = {{1, 1, 1, 32, 48},   {2, 1, 10, 32, 264},  {3, 18, 10, 440, 264},
                          {4, 18, 1, 440, 48}, {5, 10, 5, 248, 144}, {6, 9, 6, 224, 168}};
  for (const Start& s : starts) {
    EXPECT_EQ(Board[s.column][s.row], Deck[s.entry]) << "entry " << s.entry;
    EXPECT_EQ(PictureAt(s.x, s.y), Deck[s.entry]) << "entry " << s.entry;
  }
  int occupied = 0, empty_pictures = 0;
  for (int c = 1; c <= kColumns; ++c) {
    for (int r = 1; r <= kRows; ++r) {
      occupied += Board[c][r] != 0;
      empty_pictures += PictureAt(CellX(c), CellY(r)) == kNoChip;
    }
  }
  EXPECT_EQ(occupied, 6);
  EXPECT_EQ(empty_pictures, 180 - 6);

  EXPECT_EQ(Deck[0], 7);
  EXPECT_EQ(ChipsLeft, 138);
  EXPECT_EQ(Score, 30);
  EXPECT_FALSE(GameOver);
  EXPECT_TRUE(test::ScoreFieldShows("   30"));
  EXPECT_TRUE(test::ChipsLeftFieldShows("138"));
  EXPECT_EQ(PictureAt(536, 96), Deck[7]);
  EXPECT_EQ(PointerCounter(), pointer);
}

TEST_F(RoundTest, DealDrawsTheEmptyBoardColumnByColumnWithThePointerHidden) {
  ShuffleDeck();
  device_.SetKeepFrames(true);
  ShowPointer();
  ASSERT_TRUE(device_.PointerVisible());
  const int pointer_changes = device_.PointerChanges();
  DealRound();
  // The drawing pace shows the deal in several frames. Until the start chips
  // come, the empty cells drawn so far are a prefix of column 1 top to
  // bottom, then column 2, and so on.
  int partial = 0;
  for (const Framebuffer& frame : device_.Frames()) {
    int drawn = 0;
    bool gap = false, ordered = true, chips = false;
    for (int c = 1; c <= kColumns; ++c) {
      for (int r = 1; r <= kRows; ++r) {
        const int shown = test::PictureAt(frame, CellX(c), CellY(r));
        chips = chips || (shown >= 1 && shown <= 36);
        if (shown == kNoChip) {
          ordered = ordered && !gap;
          ++drawn;
        } else {
          gap = true;
        }
      }
    }
    if (chips || drawn == 0 || drawn == 180) continue;
    ++partial;
    EXPECT_TRUE(ordered) << drawn << " cells drawn";
  }
  EXPECT_GE(partial, 3);
  // Hidden once for the whole deal and shown again at its end.
  EXPECT_EQ(device_.PointerChanges(), pointer_changes + 2);
  EXPECT_TRUE(device_.PointerVisible());
}

TEST_F(RoundTest, ReplayDealsTheSameBoardAndSequence) {
  ShuffleDeck();
  DealRound();
  const auto board = Board;
  const auto deck = Deck;
  Board[5][5] = 3;
  Deck[0] = 40;
  Score = 500;
  DealRound();
  EXPECT_EQ(Board, board);
  EXPECT_EQ(Deck, deck);
  EXPECT_EQ(Score, 30);
}

}  // namespace
}  // namespace kelpin
