// The cell cursor: keys and a pad move a pointer over the board and the
// buttons and click there; in the name entry the pad turns a letter wheel.
// What it does reaches the machine as ordinary releases and keys.
#include "host/cell_cursor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/state.h"
#include "pc/console.h"
#include "pc/mouse.h"
#include "support/fixtures.h"
#include "ui/screen.h"

namespace kelpin {
namespace {

using Spot = CellCursor::Spot;
// In a Spot with this column the second number is a button, 1 to 3 from the top, instead of a
// board row.
constexpr int kButtons = CellCursor::kButtonColumn;

RoundNote NoteOf(RoundNote::Kind kind) {
  RoundNote note;
  note.kind = kind;
  return note;
}

// Each test starts with a new cursor that has been told of a deal, one of the notes after which it
// takes keys and pad commands.
class CellCursorTest : public test::HeadlessTest {
 protected:
  void SetUp() override {
    HeadlessTest::SetUp();
    cursor_.Note(NoteOf(RoundNote::Kind::kDeal));
  }
  // Every code the keyboard buffer gives, in order.
  static std::vector<int> Drain() {
    // Reading empties the buffer, so a second call returns only what was typed since the first.
    std::vector<int> codes;
    while (KeyPressed()) codes.push_back(ReadKey());
    return codes;
  }
  // Any character other than u, d, l and r stands for a press; the tests write a space. Every key
  // must be taken by the cursor, so this helper fits only the phases of play. The false says that
  // the key is not a held repeat.
  void Keys(const std::string& keys) {
    for (const char k : keys) {
      const CursorKey key = k == 'u'   ? CursorKey::kUp
                            : k == 'd' ? CursorKey::kDown
                            : k == 'l' ? CursorKey::kLeft
                            : k == 'r' ? CursorKey::kRight
                                       : CursorKey::kPress;
      EXPECT_TRUE(cursor_.Key(key, false));
    }
  }
  // Down and up carry the same time and no Tick comes between them, so a direction pressed this
  // way steps once and never repeats.
  void Press(PadButton b) {
    cursor_.Pad(b, true, now_);
    cursor_.Pad(b, false, now_);
  }

  CellCursor cursor_;
  // Never advanced: tests of held input pass offsets from it.
  std::uint64_t now_ = 1'000'000;
};

TEST_F(CellCursorTest, GeometryIsTheProgramsOwn) {
  namespace g = cursor_geometry;
  EXPECT_EQ(g::kColumns, kColumns);
  EXPECT_EQ(g::kRows, kRows);
  EXPECT_EQ(g::kBoardLeft, kBoardLeft);
  EXPECT_EQ(g::kBoardTop, kBoardTop);
  EXPECT_EQ(g::kCell * g::kColumns, kBoardWidth);
  EXPECT_EQ(g::kCell * g::kRows, kBoardHeight);
  EXPECT_EQ(g::kBoardLeft, CellX(1));
  EXPECT_EQ(g::kBoardTop, CellY(1));
  // Fills Widgets, which hold no positions before this call.
  BuildScreen();
  // The buttons are consecutive widgets from id 1, their tops 24 pixels apart: 216, 240 and 264.
  for (int b = 0; b < g::kButtons; ++b) {
    const Widget& w = Widgets[kNewButton + b];
    EXPECT_EQ(w.x, g::kButtonLeft);
    EXPECT_EQ(w.y, g::kButtonTop + b * g::kButtonStep);
    EXPECT_EQ(w.width, g::kButtonWidth);
    EXPECT_EQ(w.height, g::kButtonHeight);
  }
}

struct MoveCase {
  const char* name;
  // When false, px and py are ignored and the cursor starts without having seen a pointer.
  bool pointer = false;  // where the real pointer was seen before the first key
  int px = 0, py = 0;
  std::string keys;  // u d l r; the first only takes the cursor up
  Spot at;
};

TEST_F(CellCursorTest, KeysStepOverTheBoardAndTheButtons) {
  // Pointer positions map to cells by the 24-pixel grid from (32, 48): x 460 is column (460 - 32)
  // / 24 + 1 = 18, and y 260 is row (260 - 48) / 24 + 1 = 9. Row 9 begins at y 240, the top of
  // button 2, so a step right lands there. Button 3 starts at 264 like row 10, which is why going
  // left after a move down to it ends in row 10 and not in the row left earlier.
  const std::vector<MoveCase> cases = {
      {"the first key takes it up in the middle", false, 0, 0, "u", {9, 5}},
      {"or on the cell under the pointer", true, 100, 100, "d", {3, 3}},
      {"or the nearest cell to a pointer off the board", true, 2, 470, "l", {1, 10}},
      {"or the button beside it", true, 530, 252, "r", {kButtons, 2}},
      {"the edges hold", false, 0, 0, "uuuuuuulllllllllll", {1, 1}},
      {"the bottom holds", false, 0, 0, "udddddddddd", {9, 10}},
      {"off the right edge onto the button of that row", true, 460, 260, "rr", {kButtons, 2}},
      {"rows above the buttons lead to the first", true, 460, 60, "rr", {kButtons, 1}},
      {"and back to the row it came from", true, 460, 60, "rrl", {18, 1}},
      {"buttons step up and down and hold", true, 520, 220, "rdddd", {kButtons, 3}},
      {"a move among them goes back beside the button", true, 460, 60, "rrddl", {18, 10}},
      {"right of the buttons holds", true, 520, 220, "rrr", {kButtons, 1}},
  };
  for (const MoveCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh cursor for each case, so neither the spot nor the row it came from carries over; it
    // needs its own deal note again.
    cursor_ = CellCursor{};
    cursor_.Note(NoteOf(RoundNote::Kind::kDeal));
    if (c.pointer) cursor_.PointerMoved(c.px, c.py);
    Keys(c.keys);
    EXPECT_TRUE(cursor_.Engaged());
    EXPECT_EQ(cursor_.At(), c.at);
  }
  EXPECT_TRUE(Drain().empty()) << "moves type nothing";
}

TEST_F(CellCursorTest, SpaceReleasesTheLeftButtonInTheSpotsMiddle) {
  Keys(" ");  // takes the cursor up only
  EXPECT_EQ(QueryButtonRelease(0).count, 0);
  // Two steps from the middle cell (9, 5) lead to column 11, so the release is expected at (284,
  // 156).
  Keys("rr ");
  const ButtonReleases left = QueryButtonRelease(0);
  EXPECT_EQ(left.count, 1);
  EXPECT_EQ(left.x, CellX(11) + 12);
  EXPECT_EQ(left.y, CellY(5) + 12);
  // The repeat is still reported as taken although it clicks nothing. The query above has already
  // used up the first release, so the count is 0 again.
  EXPECT_TRUE(cursor_.Key(CursorKey::kPress, true));
  EXPECT_EQ(QueryButtonRelease(0).count, 0) << "a held Space clicks once";
}

TEST_F(CellCursorTest, ThePadClicksBothButtonsAndTypesTheCommands) {
  Press(PadButton::kA);  // takes it up
  Press(PadButton::kA);
  Press(PadButton::kB);
  // Two presses of A make one release, because the first only brings the cursor up.
  EXPECT_EQ(QueryButtonRelease(0).count, 1);
  const ButtonReleases right = QueryButtonRelease(1);
  EXPECT_EQ(right.count, 1);
  EXPECT_EQ(right.x, CellX(9) + 12);
  Press(PadButton::kX);
  Press(PadButton::kY);
  Press(PadButton::kBack);
  Press(PadButton::kStart);
  // Four buttons were pressed but three codes arrive: one of them types nothing during play.
  EXPECT_EQ(Drain(), (std::vector<int>{'n', 'a', 'q'}));
}

TEST_F(CellCursorTest, KeysAreTheProgramsOutsidePlay) {
  struct PhaseCase {
    const char* name;
    RoundNote::Kind note;
    bool taken;
  };
  const std::vector<PhaseCase> cases = {
      {"the shower", RoundNote::Kind::kLastChip, false},      {"the name entry", RoundNote::Kind::kNameEntry, false},
      {"after the round", RoundNote::Kind::kRoundOver, true}, {"after the end", RoundNote::Kind::kProgramEnd, false},
      {"a new deal", RoundNote::Kind::kDeal, true},
  };
  // Brings the cursor up first, so that the first case really tests its being let go.
  Keys("u");
  for (const PhaseCase& c : cases) {
    SCOPED_TRACE(c.name);
    cursor_.Note(NoteOf(c.note));
    // The order of the cases matters: the key taken after the round brings the cursor up again,
    // and the note of the program's end must then drop it.
    EXPECT_EQ(cursor_.Key(CursorKey::kUp, false), c.taken);
    EXPECT_EQ(cursor_.Key(CursorKey::kPress, false), c.taken);
    // The pad's commands would be letters of a name there.
    Press(PadButton::kX);
    EXPECT_EQ(Drain().size(), c.taken ? 1u : 0u);
    if (!c.taken) {
      EXPECT_FALSE(cursor_.Engaged()) << "the cursor is let go";
    }
  }
}

TEST_F(CellCursorTest, TheMouseLetsGoOnlyOffTheSpot) {
  Keys("u");
  // Reading the flag clears it, so the change made by taking the cursor up does not count below.
  cursor_.TakeChanged();
  cursor_.PointerMoved(cursor_.X(), cursor_.Y());  // the window's own warp
  // A corner of the spot's frame still belongs to the spot.
  cursor_.PointerMoved(cursor_.Frame().x2, cursor_.Frame().y1);
  EXPECT_TRUE(cursor_.Engaged());
  EXPECT_FALSE(cursor_.TakeChanged());
  cursor_.PointerMoved(300, 400);
  EXPECT_FALSE(cursor_.Engaged());
  EXPECT_TRUE(cursor_.TakeChanged());
  Keys("u");
  // x 300 falls in column 12; y 400 lies below the board, whose last row ends at 287, so row 10 is
  // the nearest.
  EXPECT_EQ(cursor_.At(), (Spot{12, 10})) << "back from where the pointer is";
}

TEST_F(CellCursorTest, HeldDirectionsRepeat) {
  Keys("u");
  cursor_.Pad(PadButton::kRight, true, now_);  // a step at once
  // The first repeat comes 400'000 after the press and the next 110'000 later; the ticks just
  // before each limit must not step.
  cursor_.Tick(now_ + 399'000);
  EXPECT_EQ(cursor_.At(), (Spot{10, 5}));
  cursor_.Tick(now_ + 400'000);
  cursor_.Tick(now_ + 509'000);
  EXPECT_EQ(cursor_.At(), (Spot{11, 5}));
  cursor_.Tick(now_ + 510'000);
  EXPECT_EQ(cursor_.At(), (Spot{12, 5}));
  cursor_.Pad(PadButton::kRight, false, now_ + 520'000);
  cursor_.Tick(now_ + 2'000'000);
  EXPECT_EQ(cursor_.At(), (Spot{12, 5}));
  // The stick: its stronger axis past the dead zone, held as the d-pad.
  cursor_.Stick(-30000, 12000, now_);
  // A second report in the same direction continues the hold and adds no step: column 12 goes to
  // 11 once.
  cursor_.Stick(-31000, 14000, now_);
  EXPECT_EQ(cursor_.At(), (Spot{11, 5}));
  // A change of the stronger axis steps at once; positive y is down.
  cursor_.Stick(5000, 32000, now_);
  EXPECT_EQ(cursor_.At(), (Spot{11, 6}));
  cursor_.Stick(0, 0, now_);
  cursor_.Stick(0, 20000, now_);
  // Losing the pad must end the hold, or the late tick would move the cursor on from row 7.
  cursor_.PadGone();
  cursor_.Tick(now_ + 2'000'000);
  EXPECT_EQ(cursor_.At(), (Spot{11, 7}));
}

TEST_F(CellCursorTest, ThePadTypesANameOnAWheel) {
  int count = 0;
  const std::uint8_t* wheel = CellCursor::WheelLetters(count);
  // The codes expected below rest on these two ends of the wheel.
  ASSERT_EQ(wheel[0], 'A');
  ASSERT_EQ(wheel[count - 1], 225) << "ß last";
  cursor_.Note(NoteOf(RoundNote::Kind::kNameEntry));
  constexpr int kBs = 8;
  struct WheelCase {
    const char* name;
    std::vector<PadButton> buttons;
    std::vector<int> keys;
  };
  // One entry runs through all the cases, so each starts from the letters and wheel position the
  // previous one left. A turn replaces the letter being chosen, hence a backspace before the new
  // one; after a letter is taken, the first turn only types the wheel's current letter.
  const std::vector<WheelCase> cases = {
      {"up shows the wheel's letter", {PadButton::kUp}, {'A'}},
      {"and turns it on", {PadButton::kUp, PadButton::kUp}, {kBs, 'B', kBs, 'C'}},
      {"down turns it back", {PadButton::kDown}, {kBs, 'B'}},
      {"A takes it; right types and takes the wheel's letter", {PadButton::kA, PadButton::kRight}, {'B'}},
      {"down wraps round to ß", {PadButton::kDown, PadButton::kDown, PadButton::kDown}, {'B', kBs, 'A', kBs, 225}},
      {"B deletes the one being chosen", {PadButton::kB}, {kBs}},
      {"left deletes a taken one", {PadButton::kLeft}, {kBs}},
      {"the commands are no letters here", {PadButton::kX, PadButton::kY, PadButton::kBack}, {}},
      {"Start ends the entry", {PadButton::kStart}, {13}},
  };
  for (const WheelCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const PadButton b : c.buttons) Press(b);
    EXPECT_EQ(Drain(), c.keys);
  }
}

TEST_F(CellCursorTest, TheWheelTypesNoMoreThanTheEntryTakes) {
  cursor_.Note(NoteOf(RoundNote::Kind::kNameEntry));
  std::size_t typed = 0;
  for (int i = 0; i < 20; ++i) {
    Press(PadButton::kRight);
    // Emptied after each press, so the total does not depend on how many codes the buffer can
    // hold.
    typed += Drain().size();
  }
  Press(PadButton::kUp);
  typed += Drain().size();
  // Of the 20 letters 17 are typed, and the wheel's turn after them adds nothing.
  EXPECT_EQ(typed, 17u);
  // Deleting past the start types no extra backspace.
  cursor_.Note(NoteOf(RoundNote::Kind::kRoundOver));
  // Begins a new entry with no letters, so the first B deletes the A and the second finds nothing
  // to delete.
  cursor_.Note(NoteOf(RoundNote::Kind::kNameEntry));
  Press(PadButton::kUp);
  Press(PadButton::kB);
  Press(PadButton::kB);
  EXPECT_EQ(Drain(), (std::vector<int>{'A', 8}));
}

}  // namespace
}  // namespace kelpin
