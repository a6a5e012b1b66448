// One wait for input and its command, over the real screen and chip sheet:
// which release or key becomes the command when several come in one poll.
#include <gtest/gtest.h>

#include "game/round.h"
#include "pc/console.h"
#include "pc/graphics.h"
#include "pc/mouse.h"
#include "scores/table.h"
#include "session_support.h"
#include "shell/input_dispatch.h"
#include "shell/program.h"
#include "ui/pictures.h"
#include "ui/screen.h"

namespace kelpin {
namespace {

using test::CellPoint;
using test::Point;

class DispatchTest : public test::HeadlessTest {
 protected:
  void SetUp() override {
    test::HeadlessTest::SetUp();
    test::CopySheetHere(dir_);
    ResetRound();
    LoadPictures();
    BuildScreen();
    DrawScreen();
    StartMouse();
    QuitRequested = false;
    ShuffleDeck();
    DealRound();
    // (5, 3) has no occupied neighbour after the deal: any chip goes there.
    ASSERT_EQ(Board[5][3], 0);
  }

  void Release(std::uint64_t after, const Point& p, int button = 0) {
    device_.Release(device_.Now() + after, button, p.x, p.y);
  }
  void Key(std::uint64_t after, std::uint8_t character, std::uint8_t scan = 0) {
    device_.Key(device_.Now() + after, character, scan);
  }

  test::ScratchDir dir_;
};

// What a wait ended in, judged from the round state it left.
enum class Outcome { kNothing, kPlacedAtFiveThree, kNewGame, kReplay, kQuit };

struct Snapshot {
  CheckedGrid<std::int16_t, 1, kColumns, 1, kRows> board;
  CheckedArray<std::int16_t, 0, kDeckSize - 1> deck;
  std::int32_t score;
};
Snapshot Take() { return {Board, Deck, Score}; }

Outcome Judge(const Snapshot& before) {
  if (QuitRequested) return Outcome::kQuit;
  if (Deck[0] == 7 && Board != before.board) {
    // A fresh deal: a new order of the same chips, or the same order again.
    bool same_order = true;
    for (int i = 1; i <= kDeckChips; ++i) same_order = same_order && Deck[i] == before.deck[i];
    return same_order ? Outcome::kReplay : Outcome::kNewGame;
  }
  if (Board[5][3] == before.deck[before.deck[0]] && Deck[0] == before.deck[0] + 1 && Score == before.score + 5)
    return Outcome::kPlacedAtFiveThree;
  EXPECT_EQ(Board, before.board);
  EXPECT_EQ(Deck, before.deck);
  return Outcome::kNothing;
}

struct PollCase {
  const char* name;
  // Scripted from the start of the wait; the first poll comes at 50 ms.
  struct Event {
    std::uint64_t at;
    bool key;
    Point where;  // for a release
    int button;
    std::uint8_t character, scan;
  };
  std::array<Event, 3> events;
  int count;
  Outcome outcome;
};

class PollTest : public DispatchTest, public ::testing::WithParamInterface<PollCase> {};

TEST_P(PollTest, OneWaitGivesOneCommand) {
  const PollCase& c = GetParam();
  // A chip first, so that a deal shows as a change of the board.
  Release(10'000, CellPoint(12, 8));
  HandleInput();
  ASSERT_NE(Board[12][8], 0);

  const std::uint64_t start = device_.Now();
  for (int i = 0; i < c.count; ++i) {
    const PollCase::Event& e = c.events[static_cast<std::size_t>(i)];
    if (e.key) {
      Key(e.at, e.character, e.scan);
    } else {
      Release(e.at, e.where, e.button);
    }
  }
  // Well after the events, so that a deal shuffles at another time of day.
  device_.SetStartTime({12, 0, 7, 0});
  const Snapshot before = Take();
  HandleInput();
  EXPECT_EQ(Judge(before), c.outcome);
  // Whatever the wait read, nothing of it is left for the next one.
  EXPECT_FALSE(KeyPressed());
  EXPECT_GE(device_.Now(), start + c.events[static_cast<std::size_t>(c.count - 1)].at);
}

constexpr Point kCell53 = CellPoint(5, 3);
using E = PollCase::Event;
constexpr E Click(std::uint64_t at, Point p, int button = 0) { return {at, false, p, button, 0, 0}; }
constexpr E Press(std::uint64_t at, std::uint8_t character, std::uint8_t scan = 0) {
  return {at, true, {}, 0, character, scan};
}

INSTANTIATE_TEST_SUITE_P(
    Polling, PollTest,
    ::testing::Values(
        PollCase{"LeftReleaseOnTheBoardPlaces", {Click(10'000, kCell53)}, 1, Outcome::kPlacedAtFiveThree},
        PollCase{"RightReleaseActsLikeLeft", {Click(10'000, kCell53, 1)}, 1, Outcome::kPlacedAtFiveThree},
        PollCase{"MiddleReleaseIsNeverAsked", {Click(10'000, kCell53, 2), Press(200'000, 'x')}, 2, Outcome::kNothing},
        PollCase{"BothButtonsGiveTheRightOnesPosition",
                 {Click(10'000, test::kNewPoint, 0), Click(20'000, kCell53, 1)},
                 2,
                 Outcome::kPlacedAtFiveThree},
        PollCase{"BothButtonsRightOnNew",
                 {Click(10'000, kCell53, 0), Click(20'000, test::kNewPoint, 1)},
                 2,
                 Outcome::kNewGame},
        PollCase{"LastReleaseOfAButtonInAPollCounts",
                 {Click(10'000, test::kQuitPoint), Click(20'000, test::kReplayPoint)},
                 2,
                 Outcome::kReplay},
        PollCase{"ReleaseOutsideEveryWidgetKeepsWaiting",
                 {Click(10'000, test::kNoWidgetPoint), Click(200'000, kCell53)},
                 2,
                 Outcome::kPlacedAtFiveThree},
        PollCase{"TopTenPanelEndsTheWaitAndDoesNothing", {Click(10'000, test::kTopTenPoint)}, 1, Outcome::kNothing},
        PollCase{"KeyWithAReleaseInOnePollIsDropped",
                 {Click(10'000, kCell53), Press(20'000, 'n')},
                 2,
                 Outcome::kPlacedAtFiveThree},
        PollCase{"KeyWithAReleaseOnNoWidgetIsDropped",
                 {Click(10'000, test::kNoWidgetPoint), Press(20'000, 'q')},
                 2,
                 Outcome::kNothing},
        PollCase{"KeyAPollLaterThanAReleaseOnNoWidgetDecides",
                 {Click(10'000, test::kNoWidgetPoint), Press(70'000, 'a')},
                 2,
                 Outcome::kReplay},
        PollCase{"NewKey", {Press(10'000, 'N')}, 1, Outcome::kNewGame},
        PollCase{"ReplayKey", {Press(10'000, 'a')}, 1, Outcome::kReplay},
        PollCase{"QuitKeyQ", {Press(10'000, 'Q')}, 1, Outcome::kQuit},
        PollCase{"QuitKeyEscape", {Press(10'000, 27)}, 1, Outcome::kQuit},
        PollCase{"OtherKeyDoesNothing", {Press(10'000, 'x')}, 1, Outcome::kNothing},
        PollCase{"PgDnIsTakenWholeAndDoesNothing", {Press(10'000, 0, 81)}, 1, Outcome::kNothing},
        PollCase{"F7IsTakenWholeAndDoesNothing", {Press(10'000, 0, 65)}, 1, Outcome::kNothing}),
    [](const ::testing::TestParamInfo<PollCase>& p) { return std::string(p.param.name); });

TEST_F(DispatchTest, TwoClicksOnNewInOnePollStartOneGame) {
  Release(10'000, test::kNewPoint);
  Release(30'000, test::kNewPoint);
  device_.SetStartTime({12, 0, 7, 0});
  HandleInput();
  const auto deck = Deck;
  const auto board = Board;
  // Another wait, ended by a key that is no command: no second deal is pending.
  Key(300'000, 'x');
  device_.SetStartTime({12, 0, 9, 0});
  HandleInput();
  EXPECT_EQ(Deck, deck);
  EXPECT_EQ(Board, board);
}

TEST_F(DispatchTest, PointerIsHiddenOnceTheWaitEnds) {
  ASSERT_TRUE(device_.PointerVisible());
  // A placement hides and shows it in pairs, so it stays hidden after the
  // wait for the main loop's end-of-round work, and the next wait shows it.
  Release(10'000, CellPoint(5, 3));
  HandleInput();
  ASSERT_NE(Board[5][3], 0);
  EXPECT_FALSE(device_.PointerVisible());
  Key(100'000, 'x');
  HandleInput();
  EXPECT_FALSE(device_.PointerVisible());
  EXPECT_EQ(PointerCounter(), -1);
}

}  // namespace
}  // namespace kelpin
