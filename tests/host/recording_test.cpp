// Recorded rounds: the player's rounds recorded at the device seam play back
// to the same end, and the reader refuses what is no real round.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "host/headless_replay.h"
#include "host/recording.h"
#include "host/verify.h"
#include "soak/recorded.h"
#include "support/fixtures.h"

namespace kelpin {
namespace {

class RecordedRoundsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (test::BuiltSheet().empty()) GTEST_SKIP() << "no chip sheet built";
    std::filesystem::copy_file(test::BuiltSheet(), dir_.path() / "Kelpin.ima");
  }
  test::ScratchDir dir_;
};

// Whole rounds, rounds left by New and by Replay, name entries into a table
// that grows from round to round: every one plays back to the end it had.
TEST_F(RecordedRoundsTest, EveryRoundOfASessionPlaysBack) {
  soak::PlayerOptions options;
  options.seed = 11;
  options.rounds = 12;
  const soak::RecordedRounds played = soak::PlayRecorded(options);
  ASSERT_GE(played.rounds.size(), 12u);
  EXPECT_TRUE(played.dropped.empty());
  int complete = 0, news = 0, replays = 0;
  for (std::size_t i = 0; i < played.files.size(); ++i) {
    const Recording& round = played.rounds[i];
    complete += round.end == Recording::End::kComplete;
    news += round.opening == Recording::Opening::kNew;
    replays += round.opening == Recording::Opening::kReplay;
    EXPECT_LE(played.files[i].size(), 4096u) << "round " << i;
    const RoundCheck check = VerifyRecording(played.files[i]);
    EXPECT_TRUE(check.plays_back) << "round " << i << ": " << check.problem;
    EXPECT_EQ(check.score, round.score) << "round " << i;
    EXPECT_EQ(check.entry_place, round.entry_place) << "round " << i;
    EXPECT_EQ(check.deal, round.deal) << "round " << i;
  }
  EXPECT_GE(complete, 12);
  EXPECT_GT(news, 0);
  EXPECT_GT(replays, 0);
}

}  // namespace
}  // namespace kelpin
