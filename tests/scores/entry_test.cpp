// The Top Ten on the screen and the entry of a new name: where a score lands,
// what each key does to the name, and what the editor leaves on the screen.
#include "scores/entry.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "pc/console.h"
#include "pc/graphics.h"
#include "scores/table.h"
#include "support/fixtures.h"

namespace kelpin {
namespace {

using test::Pixel;
using test::ScratchDir;

// (character, scan) as the keyboard delivers a key; scan 0 for plain ones.
using KeyPress = std::pair<std::uint8_t, std::uint8_t>;
constexpr std::uint64_t kKeyGapMicros = 60'000;  // a little more than one poll

// The screen as the table's rules say it must look: the font's pixels of
// each text, clipped to the screen.
void ModelText(Framebuffer& fb, int x, int y, std::string_view text, std::uint8_t colour) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto& glyph = kFont8x8[static_cast<std::uint8_t>(text[i])];
    for (int row = 0; row < 8; ++row)
      for (int col = 0; col < 8; ++col) {
        const int px = x + 8 * static_cast<int>(i) + col, py = y + row;
        if ((glyph[row] & (0x80 >> col)) && px >= 0 && px < kScreenWidth && py >= 0 && py < kScreenHeight)
          fb[static_cast<std::size_t>(py * kScreenWidth + px)] = colour;
      }
  }
}
void ModelBar(Framebuffer& fb, int x1, int y1, int x2, int y2, std::uint8_t colour) {
  for (int y = y1; y <= y2; ++y)
    for (int x = x1; x <= x2; ++x) fb[static_cast<std::size_t>(y * kScreenWidth + x)] = colour;
}

class ScoresScreenTest : public test::HeadlessTest {
 protected:
  void SetUp() override {
    HeadlessTest::SetUp();
    LoadScores();  // no file: the defaults
  }

  // Keys one after another, each a little over a poll after the last.
  void Type(const std::vector<KeyPress>& keys) {
    std::uint64_t at = device_.Now();
    for (const auto& [character, scan] : keys) device_.Key(at += kKeyGapMicros, character, scan);
  }
  std::string NameAt(int place) const { return std::string(ScoreTable[place].name.view()); }

  ScratchDir dir_;
};

TEST_F(ScoresScreenTest, DrawScoresPaintsTwoColumnsOfStandingOutText) {
  ScoreTable[6].name = ShortText(std::string(300, 'W'));  // runs off the screen's right edge
  ScoreTable[3].score = -1234567890;                      // wider than its field
  Framebuffer expected = Screen();
  ModelBar(expected, 32, 328, 575, 407, 8);
  for (int place = 1; place <= 10; ++place) {
    const int shift = place <= 5 ? 0 : 280;
    const int y = 328 + 12 * (place <= 5 ? place : place - 5);
    char number[8], score[16];
    std::snprintf(number, sizeof number, "%2d. ", place);
    std::snprintf(score, sizeof score, "%8d", ScoreTable[place].score);
    const std::string text = (number + std::string(ScoreTable[place].name.view())).substr(0, 255);
    const std::pair<int, std::uint8_t> passes[] = {{1, 0}, {-1, 2}, {0, 14}};
    for (const auto& [dx, colour] : passes) {
      ModelText(expected, 48 + shift + dx, y, text, colour);
      ModelText(expected, 200 + shift + dx, y, score, colour);
    }
  }
  DrawScores();
  for (std::size_t i = 0; i < expected.size(); ++i)
    if (Screen()[i] != expected[i]) {
      ADD_FAILURE() << "first difference at (" << i % kScreenWidth << ", " << i / kScreenWidth
                    << "): " << int{Screen()[i]} << " where " << int{expected[i]} << " was due";
      break;
    }
  EXPECT_EQ(GetColor(), 14);
}

// --- where a score lands ------------------------------------------------------------

struct PlaceCase {
  const char* title;
  std::int32_t score;
  int place;  // 0: the score does not enter
};

// The defaults run 1900, 1800, ... 1000 down places 1 to 10.
const PlaceCase kPlaceCases[] = {
    {"EqualToPlaceTenDoesNotEnter", 1000, 0},  {"BelowPlaceTenDoesNotEnter", 5, 0},
    {"JustAbovePlaceTen", 1001, 10},           {"EqualToPlaceFiveGoesBelowIt", 1500, 6},
    {"EqualToPlaceOneGoesBelowIt", 1900, 2},   {"AbovePlaceOne", 1901, 1},
    {"EqualToTheSentinel", kSentinelScore, 1}, {"AboveTheSentinelStopsThere", kSentinelScore + 1, 1},
    {"LargestScore", 2147483647, 1},
};

void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.title; }

class PlaceSearchTest : public ScoresScreenTest, public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(PlaceSearchTest, InsertsBelowEqualScoresAndDropsPlaceTen) {
  const PlaceCase& c = GetParam();
  CheckedArray<ScoreEntry, 0, 11> before = ScoreTable;
  Type({{'Z', 0}, {13, 0}});
  EnterHighScore(c.score);
  if (c.place == 0) {
    for (int i = 0; i <= 10; ++i)
      EXPECT_TRUE(ScoreTable[i].name == before[i].name && ScoreTable[i].score == before[i].score);
    EXPECT_FALSE(dir_.Exists(kScoreFileName));
    return;
  }
  for (int i = 1; i <= 10; ++i) {
    const ScoreEntry want = i < c.place ? before[i] : i == c.place ? ScoreEntry{"Z", c.score} : before[i - 1];
    EXPECT_EQ(ScoreTable[i].score, want.score) << "place " << i;
    EXPECT_EQ(ScoreTable[i].name, want.name) << "place " << i;
  }
  EXPECT_EQ(ScoreTable[11].name, before[10].name);
  EXPECT_EQ(ScoreTable[0].score, kSentinelScore);
  // The file holds the new table: the former place 10 is gone from it.
  const CheckedArray<ScoreEntry, 0, 11> entered = ScoreTable;
  LoadScores();
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(ScoreTable[i].name, entered[i].name) << "place " << i;
}

INSTANTIATE_TEST_SUITE_P(Scores, PlaceSearchTest, ::testing::ValuesIn(kPlaceCases),
                         [](const auto& p) { return std::string(p.param.title); });

TEST_F(ScoresScreenTest, TheLaterOfTwoEqualScoresGoesDirectlyBelow) {
  Type({{'A', 0}, {13, 0}});
  EnterHighScore(1550);
  Type({{'B', 0}, {13, 0}});
  EnterHighScore(1550);
  EXPECT_EQ(NameAt(5), "A");
  EXPECT_EQ(NameAt(6), "B");
  EXPECT_EQ(ScoreTable[7].score, 1500);
}

// --- the name editor's keys ---------------------------------------------------------

struct KeysCase {
  const char* title;
  std::vector<KeyPress> keys;
  std::string name;
  int left_over;  // the key the main loop finds waiting afterwards, or -1
};

std::vector<KeyPress> Chars(const std::string& s) {
  std::vector<KeyPress> keys;
  for (const char c : s) keys.push_back({static_cast<std::uint8_t>(c), 0});
  return keys;
}
std::vector<KeyPress> operator+(std::vector<KeyPress> a, const std::vector<KeyPress>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
const std::vector<KeyPress> kEnter{{13, 0}};

const KeysCase kKeysCases[] = {
    {"EnterFirstKeepsAnEmptyName", kEnter + Chars("x"), "", 'x'},
    {"EscapeFirstKeepsAnEmptyName", {{27, 0}}, "", -1},
    {"EscapeKeepsWhatWasTyped", Chars("Ab") + std::vector<KeyPress>{{27, 0}}, "Ab", -1},
    {"SixteenCharactersThenEnter", Chars("abcdefghijklmnop") + kEnter, "abcdefghijklmnop", -1},
    {"TheSeventeenthCharacterEndsTheEntry", Chars("abcdefghijklmnopqr"), "abcdefghijklmnopq", 'r'},
    {"BackspaceAtTheStartDoesNothing", {{8, 0}, {'A', 0}, {13, 0}}, "A", -1},
    {"BackspaceDropsTheLastCharacter", Chars("ABC") + std::vector<KeyPress>{{8, 0}} + kEnter, "AB", -1},
    {"BackspaceToEmptyAndOnAgain", {{'A', 0}, {8, 0}, {8, 0}, {'B', 0}, {13, 0}}, "B", -1},
    {"CursorKeysTypeTheirScanCodes", {{0, 72}, {0, 75}, {0, 77}, {0, 80}, {13, 0}}, "HKMP", -1},
    {"AltAEndsTheEntry", Chars("Q") + std::vector<KeyPress>{{0, 30}} + Chars("W"), "Q", 'W'},
    {"CtrlCEndsTheEntry", Chars("A") + std::vector<KeyPress>{{3, 0}} + Chars("B"), "A", 'B'},
    {"TabEndsTheEntry", Chars("A") + std::vector<KeyPress>{{9, 0}}, "A", -1},
    {"CodePageBytesAndDeleteAreTyped", {{132, 0}, {127, 0}, {255, 0}, {13, 0}}, "\x84\x7f\xff", -1},
};

void PrintTo(const KeysCase& c, std::ostream* os) { *os << c.title; }

class NameKeysTest : public ScoresScreenTest, public ::testing::WithParamInterface<KeysCase> {};

TEST_P(NameKeysTest, GiveTheNameThatIsSaved) {
  const KeysCase& c = GetParam();
  Type(c.keys);
  EnterHighScore(1950);
  EXPECT_EQ(NameAt(1), c.name);
  const std::vector<std::uint8_t> bytes = dir_.Read(kScoreFileName);
  const std::string file(bytes.begin(), bytes.end());
  EXPECT_EQ(file.substr(0, 12 + c.name.size() + 2), "      1950\r\n" + c.name + "\r\n");
  // The main loop's next read takes what the editor left (the script's
  // later keys arrive as the virtual clock reaches them).
  if (c.left_over >= 0) {
    EXPECT_EQ(ReadKey(), c.left_over);
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, NameKeysTest, ::testing::ValuesIn(kKeysCases),
                         [](const auto& p) { return std::string(p.param.title); });

TEST_F(ScoresScreenTest, ClosingTheWindowMidEntryKeepsAndSavesTheName) {
  Type(Chars("Jo"));
  device_.Close(device_.Now() + 3 * kKeyGapMicros);
  EnterHighScore(1950);
  EXPECT_EQ(NameAt(1), "Jo");
  LoadScores();
  EXPECT_EQ(NameAt(1), "Jo");
}

TEST_F(ScoresScreenTest, TakesAtMostOneKeyPerPoll) {
  const std::uint64_t start = device_.Now();
  for (const std::uint8_t c : {std::uint8_t{'A'}, std::uint8_t{'B'}, std::uint8_t{'C'}, std::uint8_t{13}})
    device_.Key(start + 1, c);
  EnterHighScore(1950);
  EXPECT_EQ(NameAt(1), "ABC");
  EXPECT_GE(device_.Now() - start, 4 * 50'000u);
  EXPECT_LT(device_.Now() - start, 5 * 50'000u);
}

// --- what the editor leaves on the screen -------------------------------------------

// The editor's cell k of the name at (x, y): 8 pixels wide, y - 2 .. y + 8,
// is it a colour-12 cell holding `c` in colour 15?
::testing::AssertionResult EditedCell(const Framebuffer& fb, int x, int y, int k, char c) {
  for (int py = y - 2; py <= y + 8; ++py)
    for (int px = x + 8 * k; px < x + 8 * k + 8; ++px) {
      const int row = py - y, col = px - x - 8 * k;
      const bool ink = c != ' ' && row >= 0 && row < 8 && (kFont8x8[static_cast<std::uint8_t>(c)][row] & (0x80 >> col));
      const std::uint8_t got = fb[static_cast<std::size_t>(py * kScreenWidth + px)];
      if (got != (ink ? 15 : 12))
        return ::testing::AssertionFailure() << "cell " << k << " pixel (" << px << ", " << py << ") is " << int{got};
    }
  return ::testing::AssertionSuccess();
}

int CountIn(const Framebuffer& fb, int x1, int y1, int x2, int y2, std::uint8_t colour) {
  int n = 0;
  for (int y = y1; y <= y2; ++y)
    for (int x = x1; x <= x2; ++x) n += fb[static_cast<std::size_t>(y * kScreenWidth + x)] == colour;
  return n;
}

// The last frame shown before the entry ended is the editor's last state:
// the key that ends it is read after the final poll's wait.
TEST_F(ScoresScreenTest, BackspaceAfterThreeLeavesTheLastTwoCellsMarked) {
  Type(Chars("ABC") + std::vector<KeyPress>{{8, 0}} + kEnter);
  EnterHighScore(1950);  // place 1: the name stands at (80, 340)
  const Framebuffer& f = device_.LastFrame();
  EXPECT_TRUE(EditedCell(f, 80, 340, 0, 'A'));
  EXPECT_TRUE(EditedCell(f, 80, 340, 1, 'B'));
  EXPECT_TRUE(EditedCell(f, 80, 340, 2, '_'));
  EXPECT_TRUE(EditedCell(f, 80, 340, 3, ' '));
  EXPECT_EQ(CountIn(f, 32, 328, 575, 407, 12), 4 * 8 * 11 - CountIn(f, 80, 340, 111, 347, 15));
  // Drawing the table again took every mark away.
  EXPECT_EQ(CountIn(Screen(), 32, 328, 575, 407, 12), 0);
  EXPECT_EQ(CountIn(Screen(), 32, 328, 575, 407, 15), 0);
}

TEST_F(ScoresScreenTest, BackspaceBeforeAnyCharacterLeavesOnlyTheCursor) {
  Type({{8, 0}, {13, 0}});
  EnterHighScore(1950);
  const Framebuffer& f = device_.LastFrame();
  EXPECT_EQ(CountIn(f, 0, 0, kScreenWidth - 1, kScreenHeight - 1, 12), 0);
  Framebuffer cursor{};
  ModelText(cursor, 80, 340, "_", 15);
  EXPECT_EQ(CountIn(f, 80, 340, 87, 347, 15), CountIn(cursor, 80, 340, 87, 347, 15));
  EXPECT_EQ(CountIn(f, 88, 328, 575, 407, 15), 0);
}

TEST_F(ScoresScreenTest, ThePlaceInTheRightColumnIsEditedThere) {
  Type(Chars("Q") + kEnter);
  EnterHighScore(1350);  // place 7: the right column's second row, (360, 352)
  EXPECT_TRUE(EditedCell(device_.LastFrame(), 360, 352, 0, 'Q'));
  EXPECT_EQ(NameAt(7), "Q");
}

}  // namespace
}  // namespace kelpin
