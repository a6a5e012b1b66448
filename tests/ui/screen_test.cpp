// The static screen read back at its geometry: the title bar and the black
// row under it, the double frames and where they cross the buttons, the gaps
// between buttons, the three-layer captions, and the hit rectangles.
#include "ui/screen.h"

#include <gtest/gtest.h>

#include <string>

#include "pc/graphics.h"
#include "support/fixtures.h"

namespace kelpin {
namespace {

using test::CountColour;
using test::Pixel;

class ScreenTest : public test::HeadlessTest {
 protected:
  void SetUp() override {
    HeadlessTest::SetUp();
    BuildScreen();
    DrawScreen();
  }

  static bool GlyphAt(const std::string& text, int dx, int dy) {
    if (dx < 0 || dy < 0 || dy > 7 || dx >= 8 * static_cast<int>(text.size())) return false;
    const auto ch = static_cast<std::uint8_t>(text[static_cast<std::size_t>(dx / 8)]);
    return (kFont8x8[ch][dy] & (0x80 >> (dx % 8))) != 0;
  }

  // A text drawn raised over a plain background: black `shadow` pixels to the
  // right, dark green one to the left, the face on top. The screen's own
  // texts draw the black layer first; the widget captions, whose label lists
  // start at the left layer, draw the green one first. Every pixel of the area
  // the three layers can touch is checked.
  enum class First { kBlack, kGreen };
  static void ExpectRaisedText(int x, int y, const std::string& text, int shadow, int face, int background,
                               First first = First::kBlack) {
    int mismatches = 0;
    for (int py = y; py < y + 8; ++py) {
      for (int px = x - 1; px < x + 8 * static_cast<int>(text.size()) + shadow; ++px) {
        const bool green = GlyphAt(text, px - (x - 1), py - y);
        const bool black = GlyphAt(text, px - (x + shadow), py - y);
        int expected = background;
        if (GlyphAt(text, px - x, py - y))
          expected = face;
        else if (green && (first == First::kBlack || !black))
          expected = 2;
        else if (black)
          expected = 0;
        if (Pixel(px, py) != expected && ++mismatches <= 3)
          ADD_FAILURE() << "\"" << text << "\" at (" << px << ", " << py << "): " << int{Pixel(px, py)} << ", expected "
                        << expected;
      }
    }
    EXPECT_EQ(mismatches, 0) << "\"" << text << "\"";
  }
};

TEST_F(ScreenTest, TitleBarRowSixteenAndGreyBelow) {
  EXPECT_EQ(CountColour(0, 0, 639, 3, 4), 640 * 4);
  EXPECT_EQ(CountColour(0, 12, 639, 15, 4), 640 * 4);
  EXPECT_EQ(CountColour(0, 16, 639, 16, 0), 640);
  EXPECT_EQ(CountColour(0, 17, 639, 45, 8), 640 * 29);
  EXPECT_EQ(CountColour(0, 426, 639, 479, 8), 640 * 54);
  // The left margin beside the board and the panel is grey all the way down.
  EXPECT_EQ(CountColour(0, 17, 29, 479, 8), 30 * 463);
}

TEST_F(ScreenTest, FramesLieAroundTheirWidgetsAndOnTheButtonsEdges) {
  struct Case {
    int x, y, colour;
    const char* where;
  };
  const Case cases[] = {
      // Board: blue (31,47)-(465,289), black (30,46)-(464,288).
      {31, 47, 12, "board blue top-left"},
      {465, 289, 12, "board blue bottom-right"},
      {465, 47, 12, "board blue top-right"},
      {465, 288, 12, "board blue right side past the black corner"},
      {464, 47, 0, "board black right side over blue top"},
      {31, 288, 0, "board black bottom over blue left side"},
      {30, 46, 0, "board black top-left"},
      {464, 288, 0, "board black bottom-right"},
      {32, 48, 4, "board first pixel"},
      {463, 287, 4, "board last pixel"},
      {29, 45, 8, "outside the board"},
      {466, 290, 8, "outside the board, bottom-right"},
      // Top Ten: blue (31,303)-(577,425), black (30,302)-(576,424).
      {577, 425, 12, "Top Ten blue bottom-right"},
      {576, 424, 0, "Top Ten black bottom-right"},
      {575, 423, 4, "Top Ten last pixel"},
      {578, 426, 8, "outside the Top Ten"},
      // Button 1: blue (503,215)-(575,235), black (502,214)-(574,234); the
      // blue frame's right and bottom sides lie on the button, the black
      // frame's a pixel further in.
      {575, 235, 12, "button 1 blue bottom-right, the button's last pixel"},
      {575, 215, 12, "button 1 blue top-right"},
      {503, 235, 12, "button 1 blue bottom-left"},
      {574, 234, 0, "button 1 black bottom-right"},
      {574, 220, 0, "button 1 black right side on the button"},
      {540, 234, 0, "button 1 black bottom on the button"},
      {502, 214, 0, "button 1 black top-left"},
      {573, 233, 4, "button 1 inside"},
      {576, 225, 8, "right of button 1"},
      // The gap between buttons 1 and 2: rows 236 and 237 stay grey, 238 is
      // button 2's black top, 239 its blue one.
      {540, 236, 8, "gap, first row"},
      {540, 237, 8, "gap, second row"},
      {575, 238, 8, "gap, right of button 2's black top"},
      {540, 238, 0, "button 2 black top"},
      {540, 239, 12, "button 2 blue top"},
      {540, 240, 4, "button 2 first row"},
      {575, 283, 12, "button 3 blue bottom-right"},
      {540, 284, 8, "under button 3"},
  };
  for (const Case& c : cases) EXPECT_EQ(Pixel(c.x, c.y), c.colour) << c.where << " (" << c.x << ", " << c.y << ")";
}

TEST_F(ScreenTest, FramesAreDrawnWholeAndNothingElseIsBlue) {
  // Blue (12) is only the inner frames: each a whole W + 1 by H + 1 outline
  // but for the two pixels where the black frame's right and bottom sides
  // cross its top and left sides.
  const int board = 2 * 435 + 2 * 243 - 4 - 2;
  const int top_ten = 2 * 547 + 2 * 123 - 4 - 2;
  const int button = 2 * 73 + 2 * 21 - 4 - 2;
  EXPECT_EQ(CountColour(0, 0, 639, 479, 12), board + top_ten + 3 * button);
}

TEST_F(ScreenTest, CaptionsAreDrawnInThreeLayers) {
  ExpectRaisedText(512, 224, "N e u", 1, 15, 4, First::kGreen);
  ExpectRaisedText(512, 248, "A l t", 1, 15, 4, First::kGreen);
  ExpectRaisedText(512, 272, "Q u i t", 1, 15, 4, First::kGreen);
  ExpectRaisedText(40, 312, "T o p   T e n :", 1, 15, 4, First::kGreen);
}

TEST_F(ScreenTest, TitleAndStatusCaptions) {
  const ShortText title = TitleLine();
  ASSERT_EQ(title.size(), 64);
  const std::string text(title.view());
  EXPECT_NE(text.find("K e l p i n"), std::string::npos);
  EXPECT_NE(text.find("V.1.00"), std::string::npos);
  EXPECT_NE(text.find("06/94"), std::string::npos);
  // The title's black layer stands two pixels to the right.
  ExpectRaisedText(80, 4, text, 2, 15, 4);
  ExpectRaisedText(488, 54, "Chips: xxx", 1, 14, 8);
  ExpectRaisedText(488, 78,
                   "N\x84"
                   "chster Chip:",
                   1, 14, 8);
  ExpectRaisedText(488, 174, "Punkte: xxxxx", 1, 14, 8);
}

TEST_F(ScreenTest, ClicksAtTheRectanglesEdges) {
  struct Case {
    std::int16_t x, y, id;
  };
  const Case cases[] = {
      {504, 216, kNewButton},
      {575, 235, kNewButton},
      {576, 235, -1},
      {503, 215, -1},
      {504, 236, -1},
      {575, 239, -1},
      {504, 240, kReplayButton},
      {575, 259, kReplayButton},
      {504, 264, kQuitButton},
      {575, 283, kQuitButton},
      {540, 284, -1},
      {32, 48, kBoardWidget},
      {463, 287, kBoardWidget},
      {464, 287, -1},
      {463, 288, -1},
      {31, 47, -1},
      {32, 304, kTopTenPanel},
      {575, 423, kTopTenPanel},
      {576, 423, -1},
      {32, 424, -1},
      {300, 10, -1},
      {-1, -1, -1},
      {600, 100, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(HitTest(&Widgets[1], c.x, c.y), c.id) << "(" << c.x << ", " << c.y << ")";
}

TEST_F(ScreenTest, RecordsShareTheirOutlinesAndListInIdOrder) {
  for (int i = 1; i <= 5; ++i) {
    SCOPED_TRACE(i);
    const Widget& w = Widgets[i];
    EXPECT_EQ(w.id, i);
    EXPECT_EQ(w.next, i < 5 ? &Widgets[i + 1] : nullptr);
    ASSERT_NE(w.normal_lines, nullptr);
    ASSERT_NE(w.normal_lines->next, nullptr);
    EXPECT_EQ(w.normal_lines->next->next, nullptr);
    EXPECT_EQ(w.normal_lines->points, w.normal_lines->next->points);
    EXPECT_EQ(w.normal_lines->reserved1, 4);
    EXPECT_EQ(w.alternate_background, 14);
    EXPECT_EQ(w.alternate_lines, nullptr);
    EXPECT_EQ(w.alternate_labels, nullptr);
    if (i <= 4) {
      // left, right and front layer, then the end of the list
      const TextLabel* l = w.normal_labels;
      ASSERT_NE(l, nullptr);
      ASSERT_NE(l->next, nullptr);
      ASSERT_NE(l->next->next, nullptr);
      EXPECT_EQ(l->next->next->next, nullptr);
      EXPECT_EQ(l->background_flag, 0);
    } else {
      EXPECT_EQ(w.normal_labels, nullptr);
    }
  }
  // One outline array serves all six frame nodes of the buttons.
  EXPECT_EQ(Widgets[1].normal_lines->points, Widgets[2].normal_lines->points);
  EXPECT_EQ(Widgets[1].normal_lines->points, Widgets[3].normal_lines->points);
  EXPECT_NE(Widgets[1].normal_lines->points, Widgets[4].normal_lines->points);
  EXPECT_EQ((*Widgets[1].normal_lines->points)[10], 0);
}

}  // namespace
}  // namespace kelpin
