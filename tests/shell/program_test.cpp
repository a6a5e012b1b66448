// Scripted sessions of the whole program: a round played to its last chip,
// New against Replay, and the keys the main loop finds waiting after a
// command.
#include <gtest/gtest.h>

#include <optional>

#include "game/round.h"
#include "pc/timing.h"
#include "scores/table.h"
#include "session_support.h"

namespace kelpin {
namespace {

using test::CellPoint;
using test::Point;
using test::ProgramRun;
using test::RunCaptured;

constexpr std::uint64_t kMs = 1000;
constexpr std::uint64_t kSecond = 1000 * kMs;

// A start time at which the simple player gets through the whole deck, with
// what start-up deals then and the round it plays.
struct PlayableStart {
  TimeOfDay time;
  test::StartUp start_up;
  test::PlayedRound round;
};

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { test::CopySheetHere(dir_); }

  static void Click(HeadlessDevice& device, std::uint64_t at, const Point& p) { device.Release(at, 0, p.x, p.y); }

  // Finds (once per test) a start time at which the deck can be played out.
  const PlayableStart& Playable() {
    if (!playable_) {
      for (int second = 0; second < 60 && !playable_; ++second) {
        const TimeOfDay t{12, 0, second, 0};
        const test::StartUp s = test::ProbeStartUp(t);
        if (const std::optional<test::PlayedRound> round = test::PlayRound(s.deck))
          playable_ = PlayableStart{t, s, *round};
      }
    }
    EXPECT_TRUE(playable_.has_value()) << "no start time in a minute gives the simple player a whole round";
    return *playable_;
  }

  // Scripts the whole round, one release every 100 ms from `from`; returns
  // the time of the last.
  static std::uint64_t ScriptRound(HeadlessDevice& device, const PlayableStart& p, std::uint64_t from) {
    std::uint64_t at = from;
    for (const test::Move& m : p.round.moves) {
      Click(device, at, CellPoint(m.column, m.row));
      at += 100 * kMs;
    }
    return at - 100 * kMs;
  }

  test::ScratchDir dir_;
  std::optional<PlayableStart> playable_;
};

TEST_F(ProgramTest, WholeRoundEndsOnceWithTheShowerAndOneEntry) {
  const PlayableStart& p = Playable();
  ASSERT_TRUE(playable_);
  HeadlessDevice device;
  device.SetStartTime(p.time);
  device.SetKeepFrames(false);
  const std::uint64_t last = ScriptRound(device, p, p.start_up.first_wait_over + 100 * kMs);
  // The name, typed once the shower is over and the entry waits.
  std::uint64_t at = last + 2 * kSecond;
  for (const std::uint8_t c : {std::uint8_t{'A'}, std::uint8_t{'n'}, std::uint8_t{'n'}, std::uint8_t{13}}) {
    device.Key(at, c);
    at += 100 * kMs;
  }
  // Clicks after the round on the cells where the end marker in hand would
  // pass the rule (no neighbour, or one of low attribute 1) place nothing.
  int marker_cells = 0;
  for (int c = 1; c <= kColumns; ++c) {
    for (int r = 1; r <= kRows; ++r) {
      if (test::Judge(p.round.board, c, r, kNoChip) < 0) continue;
      Click(device, at, CellPoint(c, r));
      at += 100 * kMs;
      ++marker_cells;
    }
  }
  ASSERT_GT(marker_cells, 0) << "no cell would take the end marker, so the clicks prove nothing";
  device.Key(at + kSecond, 27);

  const ProgramRun run = RunCaptured(device);
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out + run.err, "");

  for (int c = 1; c <= kColumns; ++c)
    for (int r = 1; r <= kRows; ++r)
      EXPECT_EQ(Board[c][r], p.round.board[static_cast<std::size_t>(c)][static_cast<std::size_t>(r)]) << c << "," << r;
  EXPECT_EQ(Deck[0], 145);
  EXPECT_EQ(ChipsLeft, 0);
  EXPECT_EQ(Score, p.round.score);
  EXPECT_FALSE(GameOver);
  // The shower ran exactly once: three draws for each of its thousand pictures.
  EXPECT_EQ(RandomSeed(), test::AdvanceSeed(p.start_up.seed_after_shuffle, 3000));
  // It lies over the board: few cells still show just their own chip.
  EXPECT_LT(test::CellsShowingBoard(device.LastFrame()), 40);
  // One entry, with the round's score, in its place.
  int entries = 0;
  for (int place = 1; place <= 10; ++place) {
    if (ScoreTable[place].name == ShortText("Ann")) {
      ++entries;
      EXPECT_EQ(ScoreTable[place].score, p.round.score);
    }
  }
  EXPECT_EQ(entries, 1);
  EXPECT_TRUE(dir_.Exists("Kelpin.hsc"));
}

TEST_F(ProgramTest, ReplayDealsTheNewGamesBoardAndSequenceAgain) {
  const PlayableStart& p = Playable();
  ASSERT_TRUE(playable_);
  const std::uint64_t t0 = p.start_up.first_wait_over + 100 * kMs;

  // New, then quit: the board and deck that New dealt.
  HeadlessDevice only_new;
  only_new.SetStartTime(p.time);
  only_new.Key(t0, 'n');
  only_new.Key(t0 + 2 * kSecond, 27);
  ASSERT_EQ(RunCaptured(only_new).code, 0);
  const auto new_board = Board;
  const auto new_deck = Deck;
  EXPECT_NE(new_deck, p.start_up.deck);
  const std::size_t board_row_bytes = kScreenWidth;
  const Framebuffer new_frame = only_new.LastFrame();

  // New, three chips on isolated cells, then Replay.
  HeadlessDevice replayed;
  replayed.SetStartTime(p.time);
  replayed.Key(t0, 'n');
  Click(replayed, t0 + 500 * kMs, CellPoint(5, 3));
  Click(replayed, t0 + 600 * kMs, CellPoint(14, 3));
  Click(replayed, t0 + 700 * kMs, CellPoint(5, 8));
  Click(replayed, t0 + 900 * kMs, test::kReplayPoint);
  replayed.Key(t0 + 2 * kSecond, 27);
  ASSERT_EQ(RunCaptured(replayed).code, 0);
  EXPECT_EQ(Board, new_board);
  EXPECT_EQ(Deck, new_deck);
  EXPECT_EQ(Score, 30);
  for (int y = 48; y <= 287; ++y)
    for (int x = 32; x <= 463; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * board_row_bytes + static_cast<std::size_t>(x);
      ASSERT_EQ(replayed.LastFrame()[i], new_frame[i]) << "board differs at " << x << "," << y;
    }
}

// The main loop finds a key waiting when a command is done.
TEST_F(ProgramTest, SecondNTypedDuringTheDealIsDropped) {
  const PlayableStart& p = Playable();
  ASSERT_TRUE(playable_);
  const std::uint64_t t0 = p.start_up.first_wait_over + 100 * kMs;
  struct Run {
    CheckedArray<std::int16_t, 0, kDeckSize - 1> deck;
    std::uint64_t ended;
  };
  const auto run = [&](bool twice) {
    HeadlessDevice device;
    device.SetStartTime(p.time);
    device.Key(t0, 'n');
    // The deal of 186 pictures takes about a fifth of a second.
    if (twice) device.Key(t0 + 80 * kMs, 'n');
    device.Key(t0 + 3 * kSecond, 27);
    EXPECT_EQ(RunCaptured(device).code, 0);
    return Run{Deck, device.Now()};
  };
  const Run once = run(false);
  const Run two = run(true);
  EXPECT_EQ(two.deck, once.deck) << "the second N started a game of its own";
  EXPECT_GE(two.ended, t0 + 3 * kSecond);
}

TEST_F(ProgramTest, EscapeWaitingAfterADealEndsTheProgram) {
  const PlayableStart& p = Playable();
  ASSERT_TRUE(playable_);
  const std::uint64_t t0 = p.start_up.first_wait_over + 100 * kMs;
  HeadlessDevice device;
  device.SetStartTime(p.time);
  device.Key(t0, 'n');
  device.Key(t0 + 80 * kMs, 27);
  const ProgramRun run = RunCaptured(device);
  EXPECT_EQ(run.code, 0);
  EXPECT_LT(device.Now(), t0 + kSecond);
  EXPECT_TRUE(device.LeftGraphics());
}

TEST_F(ProgramTest, ExtendedKeyWaitingAfterACommandIsTakenWholeAndDoesNotQuit) {
  const PlayableStart& p = Playable();
  ASSERT_TRUE(playable_);
  const std::uint64_t t0 = p.start_up.first_wait_over + 100 * kMs;
  // PgDn's second code is "Q" and F7's is "A": neither may act.
  for (const std::uint8_t scan : {std::uint8_t{81}, std::uint8_t{65}}) {
    HeadlessDevice device;
    device.SetStartTime(p.time);
    device.Key(t0, 'n');
    device.Key(t0 + 80 * kMs, 0, scan);
    Click(device, t0 + kSecond, CellPoint(5, 3));
    device.Key(t0 + 3 * kSecond, 27);
    EXPECT_EQ(RunCaptured(device).code, 0);
    EXPECT_GE(device.Now(), t0 + 3 * kSecond) << "scan " << int{scan};
    // The chip placed after it is still there: no Replay came between.
    EXPECT_NE(Board[5][3], 0) << "scan " << int{scan};
    EXPECT_EQ(Deck[0], 8) << "scan " << int{scan};
  }
}

// With a table no round can beat, the end of a round has no name entry, so
// what is typed or clicked during the shower reaches the main loop.
class ProgramWithHighTableTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    std::string file;
    for (int place = 1; place <= 10; ++place)
      file += std::to_string(20000 - place) + "\r\nHigh " + std::to_string(place) + "\r\n";
    dir_.Write("Kelpin.hsc", file);
    table_ = dir_.Read("Kelpin.hsc");
  }
  std::vector<std::uint8_t> table_;
};

TEST_F(ProgramWithHighTableTest, EscapeDuringTheShowerEndsTheProgram) {
  const PlayableStart& p = Playable();
  ASSERT_TRUE(playable_);
  HeadlessDevice device;
  device.SetStartTime(p.time);
  const std::uint64_t last = ScriptRound(device, p, p.start_up.first_wait_over + 100 * kMs);
  device.Key(last + 400 * kMs, 27);
  const ProgramRun run = RunCaptured(device);
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(Deck[0], 145);
  EXPECT_EQ(RandomSeed(), test::AdvanceSeed(p.start_up.seed_after_shuffle, 3000));
  EXPECT_LT(device.Now(), last + 3 * kSecond);
  EXPECT_EQ(dir_.Read("Kelpin.hsc"), table_);
}

TEST_F(ProgramWithHighTableTest, NewClickedDuringTheShowerStartsAGameAfterIt) {
  const PlayableStart& p = Playable();
  ASSERT_TRUE(playable_);
  HeadlessDevice device;
  device.SetStartTime(p.time);
  const std::uint64_t last = ScriptRound(device, p, p.start_up.first_wait_over + 100 * kMs);
  Click(device, last + 400 * kMs, test::kNewPoint);
  device.Key(last + 5 * kSecond, 27);
  ASSERT_EQ(RunCaptured(device).code, 0);
  EXPECT_EQ(Deck[0], 7);
  EXPECT_EQ(ChipsLeft, 138);
  EXPECT_NE(Deck, p.start_up.deck);
  // The deal came after the shower and wiped it out.
  EXPECT_EQ(test::CellsShowingBoard(device.LastFrame()), 180);
}

}  // namespace
}  // namespace kelpin
