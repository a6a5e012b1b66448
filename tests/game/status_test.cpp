// The side panel's number fields and next-chip box, and the end-of-round
// shower.
#include "game/status.h"

#include <gtest/gtest.h>

#include <string>

#include "game/round.h"
#include "pc/graphics.h"
#include "pc/timing.h"
#include "support/fixtures.h"
#include "test_pictures.h"

namespace kelpin {
namespace {

using test::PictureAt;

class StatusTest : public test::HeadlessTest {
 protected:
  void SetUp() override {
    test::HeadlessTest::SetUp();
    ResetRound();
    test::InstallTestPictures();
  }
};

// The values alternate between long and short: 30 must erase the digits of 11070, and 7 those of
// 123456. Five places are a minimum, so the six-digit number appears whole.
TEST_F(StatusTest, ScoreIsRightAlignedInFivePlaces) {
  struct Case {
    std::int32_t value;
    const char* text;
  };
  // Each is written over the one before, so no longer number may leave a trace.
  for (const Case c : {Case{11070, "11070"}, Case{30, "   30"}, Case{123456, "123456"}, Case{7, "    7"},
                       Case{-5, "   -5"}, Case{0, "    0"}}) {
    ShowScore(c.value);
    EXPECT_TRUE(test::ScoreFieldShows(c.text)) << c.value;
  }
}

TEST_F(StatusTest, ChipsLeftIsRightAlignedInThreePlaces) {
  struct Case {
    std::int16_t value;
    const char* text;
  };
  // 1000 needs a fourth place and must not be cut; 42 after it shows that this place is cleared
  // again.
  for (const Case c : {Case{138, "138"}, Case{0, "  0"}, Case{1000, "1000"}, Case{42, " 42"}, Case{-1, " -1"}}) {
    ShowChipsLeft(c.value);
    EXPECT_TRUE(test::ChipsLeftFieldShows(c.text)) << c.value;
  }
}

TEST_F(StatusTest, NextChipBoxShowsThePictureOfTheCode) {
  for (const std::int16_t code : {std::int16_t{1}, std::int16_t{36}, kNoChip, std::int16_t{17}}) {
    ShowNextChip(code);
    EXPECT_EQ(PictureAt(536, 96), code);
  }
}

class ShowerTest : public StatusTest {
 protected:
  void SetUp() override {
    StatusTest::SetUp();
    device_.SetStartTime({14, 5, 0, 0});
    ShuffleDeck();
    DealRound();
  }
};

TEST_F(ShowerTest, ShowerStaysOnTheBoardAndChangesNoState) {
  Score = 4321;
  ChipsLeft = 0;
  GameOver = true;
  const auto board = Board;
  const auto deck = Deck;
  const Framebuffer before = Screen();
  // Seeded after the fixture's shuffle, which sets the generator from the clock.
  SetRandomSeed(12345);
  GameOverShower();

  EXPECT_FALSE(GameOver);
  EXPECT_EQ(Board, board);
  EXPECT_EQ(Deck, deck);
  EXPECT_EQ(Score, 4321);
  EXPECT_EQ(ChipsLeft, 0);
  // 3000 draws, three a picture.
  EXPECT_EQ(RandomSeed(), 4024911393u);

  int changed_on_board = 0;
  for (int y = 0; y < kScreenHeight; ++y) {
    for (int x = 0; x < kScreenWidth; ++x) {
      const auto i = static_cast<std::size_t>(y * kScreenWidth + x);
      // Pictures are 24 pixels square and their corners lie at most 407 right of and 215 below
      // (32, 48), so they end at 439 + 23 = 462 and 263 + 23 = 286. The board's own last column,
      // 463, and last row, 287, therefore count as outside.
      const bool on_board = x >= 32 && x <= 462 && y >= 48 && y <= 286;
      if (!on_board) {
        ASSERT_EQ(Screen()[i], before[i]) << "outside the board at " << x << "," << y;
      }
      changed_on_board += Screen()[i] != before[i];
    }
  }
  EXPECT_GT(changed_on_board, 50000);
}

TEST_F(ShowerTest, ShowerDrawsColumnThenRowThenChip) {
  // From seed 12345 the last of the thousand draws x = 32 + 121, y = 48 + 184,
  // chip 36; nothing covers it afterwards.
  SetRandomSeed(12345);
  // Drawing in another order would give the three random numbers other roles, and the last picture
  // would land elsewhere or show another chip.
  GameOverShower();
  EXPECT_EQ(PictureAt(153, 232), 36);
}

TEST_F(ShowerTest, DealWipesTheShowerOut) {
  const auto board = Board;
  const Framebuffer dealt = Screen();
  SetRandomSeed(99);
  GameOverShower();
  // Makes sure the shower left something to wipe out; otherwise the final comparison would prove
  // nothing. No shuffle comes between, so the second deal lays the same chips.
  ASSERT_FALSE(Screen() == dealt);
  DealRound();
  EXPECT_EQ(Board, board);
  EXPECT_TRUE(Screen() == dealt);
}

}  // namespace
}  // namespace kelpin
