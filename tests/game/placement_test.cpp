// The placement rule and its scoring, judged by the cells around the target,
// and what an accepted or a refused placement leaves on the screen and in the
// round state.
#include "game/placement.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "game/round.h"
#include "pc/graphics.h"
#include "pc/mouse.h"
#include "support/fixtures.h"
#include "test_pictures.h"

namespace kelpin {
namespace {

using test::PictureAt;

// A chip lying on the board for a case; code 0 marks an unused entry.
struct Chip {
  int column = 0, row = 0;
  std::int16_t code = 0;
};
using Around = std::array<Chip, 4>;

// Each case starts from a dealt round: Deck[0] is 7, Score 30 and ChipsLeft 138. The pictures are
// installed before the deal so that the chips it paints can be decoded by PictureAt, and the fixed
// clock gives the same shuffle on each run.
class PlacementTest : public test::HeadlessTest {
 protected:
  void SetUp() override {
    test::HeadlessTest::SetUp();
    ResetRound();
    test::InstallTestPictures();
    device_.SetStartTime({9, 15, 0, 0});
    ShuffleDeck();
    DealRound();
  }

  // An empty board around the given chips, with `code` in hand.
  static void Arrange(std::int16_t code, const Around& chips = {}) {
    // Only Board and one deck entry change here. The dealt pictures, the score and the chip count
    // stay, so a test takes its reference copies after this call.
    for (int c = 1; c <= kColumns; ++c)
      for (int r = 1; r <= kRows; ++r) Board[c][r] = 0;
    for (const Chip& chip : chips)
      if (chip.code != 0) Board[chip.column][chip.row] = chip.code;
    // Deck[0] is the index of the chip in hand, so straight after a deal this overwrites entry 7.
    Deck[Deck[0]] = code;
  }

  // A release in the middle of a cell.
  static bool ClickCell(int column, int row) {
    // Starts as true so that a refusal has to be written by TryPlaceChip;
    // ReleasePositionPicksTheCellUnderIt starts from false to prove the same of an acceptance.
    bool placed = true;
    TryPlaceChip(static_cast<std::int16_t>(CellX(column) + 12), static_cast<std::int16_t>(CellY(row) + 12), placed,
                 GameOver);
    return placed;
  }
};

// Chip 8 is high attribute 2, low attribute 2. Around (5, 5): left (4, 5),
// right (6, 5), below (5, 6), above (5, 4).
struct RuleCase {
  const char* name;
  int column, row;
  Around around;
  int points;  // 0: refused
};

class PlacementRuleTest : public PlacementTest, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(PlacementRuleTest, ScoresOrRefusesByTheNeighbours) {
  const RuleCase& c = GetParam();
  Arrange(8, c.around);
  const auto board = Board;
  const std::int16_t hand = Deck[0];
  const std::int32_t score = Score;
  const std::int16_t left = ChipsLeft;
  const Framebuffer screen = Screen();

  const bool placed = ClickCell(c.column, c.row);

  if (c.points == 0) {
    EXPECT_FALSE(placed);
    EXPECT_EQ(Board, board);
    EXPECT_EQ(Deck[0], hand);
    EXPECT_EQ(Score, score);
    EXPECT_EQ(ChipsLeft, left);
    EXPECT_TRUE(Screen() == screen) << "a refused placement drew something";
  } else {
    EXPECT_TRUE(placed);
    EXPECT_EQ(Board[c.column][c.row], 8);
    EXPECT_EQ(PictureAt(CellX(c.column), CellY(c.row)), 8);
    EXPECT_EQ(Score, score + c.points);
    EXPECT_EQ(ChipsLeft, left - 1);
    EXPECT_EQ(Deck[0], hand + 1);
  }
}

// Codes run through six low attributes for each high one: 14 is high 3, low 2 and 7 is high 2, low
// 1, so each shares one attribute with chip 8, while 15 (3, 3) shares neither. A neighbour must
// share exactly one. Two or three neighbours need both attributes shared among them, and four need
// two of each. The points are 5 with no neighbour, then 10, 20, 40 and 80.
INSTANTIATE_TEST_SUITE_P(
    ChipEight, PlacementRuleTest,
    ::testing::Values(
        RuleCase{"NoNeighbourTakesAnyChip", 5, 5, {}, 5}, RuleCase{"SharingOnlyTheLow", 5, 5, {{{4, 5, 14}}}, 10},
        RuleCase{"SharingOnlyTheHigh", 5, 5, {{{6, 5, 7}}}, 10},
        RuleCase{"OneNeighbourBelow", 5, 5, {{{5, 6, 14}}}, 10}, RuleCase{"OneNeighbourAbove", 5, 5, {{{5, 4, 7}}}, 10},
        RuleCase{"SameCodeSharesBoth", 5, 5, {{{4, 5, 8}}}, 0}, RuleCase{"SharingNeither", 5, 5, {{{5, 4, 15}}}, 0},
        RuleCase{"TwoSharingOnlyTheLow", 5, 5, {{{4, 5, 14}, {6, 5, 20}}}, 0},
        RuleCase{"TwoSharingLowAndHigh", 5, 5, {{{4, 5, 14}, {5, 4, 7}}}, 20},
        RuleCase{"ThreeWithTheHighOnce", 5, 5, {{{4, 5, 14}, {6, 5, 20}, {5, 4, 7}}}, 40},
        RuleCase{"ThreeWithTheHighTwice", 5, 5, {{{4, 5, 7}, {6, 5, 9}, {5, 6, 14}}}, 40},
        RuleCase{"ThreeAllSharingTheLow", 5, 5, {{{4, 5, 14}, {6, 5, 20}, {5, 6, 26}}}, 0},
        RuleCase{"FourTwoOfEach", 5, 5, {{{4, 5, 14}, {6, 5, 20}, {5, 6, 7}, {5, 4, 9}}}, 80},
        RuleCase{"FourThreeLowOneHigh", 5, 5, {{{4, 5, 14}, {6, 5, 20}, {5, 6, 26}, {5, 4, 7}}}, 0},
        RuleCase{"FourThreeHighOneLow", 5, 5, {{{4, 5, 7}, {6, 5, 9}, {5, 6, 10}, {5, 4, 14}}}, 0},
        RuleCase{"GoodFirstNeighbourBadLastOne", 5, 5, {{{4, 5, 14}, {5, 4, 15}}}, 0},
        RuleCase{"DiagonalsAreNoNeighbours", 5, 5, {{{4, 4, 8}, {6, 6, 15}, {4, 6, 8}, {6, 4, 15}}}, 5},
        RuleCase{"CornerHasTwoSides", 1, 1, {{{2, 1, 14}, {1, 2, 7}}}, 20},
        RuleCase{"FarCornerHasTwoSides", 18, 10, {{{17, 10, 7}, {18, 9, 14}}}, 20},
        RuleCase{"EdgeHasThreeSides", 1, 5, {{{2, 5, 14}, {1, 6, 20}, {1, 4, 7}}}, 40},
        RuleCase{"BottomEdgeHasThreeSides", 9, 10, {{{8, 10, 14}, {10, 10, 7}, {9, 9, 9}}}, 40},
        RuleCase{"EdgeWithOnlyTheLowShared", 18, 5, {{{17, 5, 14}, {18, 6, 20}, {18, 4, 26}}}, 0}),
    [](const ::testing::TestParamInfo<RuleCase>& p) { return std::string(p.param.name); });

TEST_F(PlacementTest, ReleasePositionPicksTheCellUnderIt) {
  struct Case {
    std::int16_t x, y;
    int column, row;
  };
  // Cells are 24 pixels wide and high from (32, 48), so the column is (x - 32) / 24 + 1 and the
  // row (y - 48) / 24 + 1. Thus x = 55 is still column 1 and 56 begins column 2; the board's last
  // pixel, (463, 287), gives 17 + 1 and 9 + 1.
  for (const Case c : {Case{32, 48, 1, 1}, Case{55, 71, 1, 1}, Case{56, 48, 2, 1}, Case{463, 287, 18, 10},
                       Case{440, 264, 18, 10}, Case{439, 263, 17, 9}, Case{250, 150, 10, 5}}) {
    // Repeated for each point, because an accepted chip stays on the board and moves Deck[0] on to
    // an entry that need not hold 8.
    Arrange(8);
    bool placed = false;
    TryPlaceChip(c.x, c.y, placed, GameOver);
    EXPECT_TRUE(placed) << c.x << "," << c.y;
    EXPECT_EQ(Board[c.column][c.row], 8) << c.x << "," << c.y;
  }
}

TEST_F(PlacementTest, AcceptedPlacementUpdatesThePanel) {
  Arrange(8, {{{4, 5, 14}}});
  // The entry after the one in hand is the next to be shown, so 21 must appear in the box. One
  // neighbour adds 10 to the dealt 30, and 138 chips become 137.
  Deck[Deck[0] + 1] = 21;
  const int pointer = PointerCounter();
  ASSERT_TRUE(ClickCell(5, 5));
  EXPECT_TRUE(test::ScoreFieldShows("   40"));
  EXPECT_TRUE(test::ChipsLeftFieldShows("137"));
  EXPECT_EQ(PictureAt(536, 96), 21);
  EXPECT_FALSE(GameOver);
  EXPECT_EQ(PointerCounter(), pointer);
}

// Without Arrange the dealt board stands: (1, 1) and (10, 5) hold the start chips from deck
// entries 1 and 5.
TEST_F(PlacementTest, OccupiedCellTakesNothingStartChipsIncluded) {
  const auto board = Board;
  const Framebuffer screen = Screen();
  EXPECT_FALSE(ClickCell(1, 1));
  EXPECT_FALSE(ClickCell(10, 5));
  EXPECT_EQ(Board, board);
  EXPECT_EQ(Deck[0], 7);
  EXPECT_EQ(Score, 30);
  EXPECT_TRUE(Screen() == screen);
}

TEST_F(PlacementTest, NeighbourOfAStartChipIsJudgedByIt) {
  // Cell (2, 1) lies right of the start chip in the top-left corner.
  const std::int16_t start = Board[1][1];
  Deck[Deck[0]] = start;  // shares both attributes
  EXPECT_FALSE(ClickCell(2, 1));
  // Keeps the high attribute and steps the low one cyclically, so exactly one is shared: 8 (2, 2)
  // gives 6 + 2 + 1 = 9, and 12 (2, 6) wraps to 6 + 0 + 1 = 7. The corner chip is the only
  // neighbour, hence 30 + 10 points.
  const std::int16_t sharing_high =
      static_cast<std::int16_t>((HighAttribute(start) - 1) * 6 + LowAttribute(start) % 6 + 1);
  Deck[Deck[0]] = sharing_high;
  EXPECT_TRUE(ClickCell(2, 1));
  EXPECT_EQ(Score, 40);
}

TEST_F(PlacementTest, RefusedChipStaysInHandForAnotherCell) {
  Arrange(8, {{{4, 5, 15}}});
  const std::int16_t hand = Deck[0];
  EXPECT_FALSE(ClickCell(5, 5));
  EXPECT_TRUE(ClickCell(12, 8));
  EXPECT_EQ(Board[12][8], 8);
  EXPECT_EQ(Deck[0], hand + 1);
}

TEST_F(PlacementTest, LastChipEndsTheRound) {
  Arrange(8);
  // Entry 144 is the last chip of the deck, and the shuffle leaves kNoChip in entry 145, which the
  // box must show afterwards. ChipsLeft is set to 1 to agree with that position.
  Deck[0] = 144;
  Deck[144] = 8;
  ChipsLeft = 1;
  ASSERT_FALSE(GameOver);
  ASSERT_TRUE(ClickCell(5, 5));
  EXPECT_TRUE(GameOver);
  EXPECT_EQ(Deck[0], 145);
  EXPECT_EQ(ChipsLeft, 0);
  EXPECT_TRUE(test::ChipsLeftFieldShows("  0"));
  EXPECT_TRUE(test::ScoreFieldShows("   35"));
  EXPECT_EQ(PictureAt(536, 96), kNoChip);
}

TEST_F(PlacementTest, BoardTakesNothingAfterTheLastChip) {
  Arrange(8);
  Deck[0] = 144;
  Deck[144] = 8;
  ChipsLeft = 1;
  ASSERT_TRUE(ClickCell(5, 5));
  GameOver = false;  // as the end-of-round shower leaves it

  // The end marker in hand would fit an isolated cell and one beside a chip
  // of low attribute 1 (chip 1 here).
  Board[9][1] = 1;
  const auto board = Board;
  const std::int32_t score = Score;
  const Framebuffer screen = Screen();
  for (const auto& [c, r] : {std::pair{12, 8}, std::pair{9, 2}, std::pair{1, 10}}) {
    EXPECT_FALSE(ClickCell(c, r)) << c << "," << r;
  }
  EXPECT_EQ(Board, board);
  EXPECT_EQ(Deck[0], 145);
  EXPECT_EQ(Score, score);
  EXPECT_EQ(ChipsLeft, 0);
  EXPECT_FALSE(GameOver);
  EXPECT_TRUE(Screen() == screen);

  // The next deal opens the board again.
  DealRound();
  Arrange(8);
  EXPECT_TRUE(ClickCell(12, 8));
}

}  // namespace
}  // namespace kelpin
