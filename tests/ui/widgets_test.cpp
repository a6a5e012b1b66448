// Widget records drawn and hit: the layers in their order, both states, the
// label choice and the text field, the half-open hit rectangles, and the
// range errors.
#include "ui/widgets.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "pc/graphics.h"
#include "support/fixtures.h"
#include "ui_support.h"

namespace kelpin {
namespace {

using test::CountColour;
using test::ExpectRunError;
using test::Pixel;

// Exercises the drawing and hit-test routines on a headless screen: each drawing test builds
// records by hand, draws them, then reads back single pixels or counts a colour over an area. The
// tests climb from bars, polylines and labels to whole widgets and end with range errors and hit
// testing. Records are locals linked by plain pointers, so whatever a widget points to has to live
// until its last draw. Layers get colour indexes of their own, so a count tells which layer
// painted, and counts over the whole screen also catch stray pixels; they rely on a screen that
// starts out as colour 0.
class WidgetsTest : public test::HeadlessTest {
 protected:
  // A solid w x h picture block of one colour.
  static std::vector<std::uint8_t> SolidBlock(int w, int h, std::uint8_t colour) {
    // ImageSize takes inclusive corners, hence w - 1 and h - 1. The block must have its full size
    // before GetImage writes into it.
    std::vector<std::uint8_t> block(
        ImageSize(0, 0, static_cast<std::int16_t>(w - 1), static_cast<std::int16_t>(h - 1)));
    // The screen itself serves as the workshop: the colour is painted at (600, 400), captured,
    // then wiped to 0. Only 40 x 80 pixels lie between there and the screen's corner, so w and h
    // must stay within that, and anything a test has already drawn there is lost.
    FillBar(600, 400, static_cast<std::int16_t>(600 + w - 1), static_cast<std::int16_t>(400 + h - 1), colour);
    GetImage(600, 400, static_cast<std::int16_t>(600 + w - 1), static_cast<std::int16_t>(400 + h - 1), block);
    FillBar(600, 400, 639, 479, 0);
    return block;
  }
  // Values alternate x and y from index 0, so {0, 0, 4, 0} is one segment of two points, drawn
  // with a count of 2.
  static PolylinePoints Points(std::initializer_list<std::int16_t> values) {
    PolylinePoints p;
    int i = 0;
    for (const std::int16_t v : values) p[i++] = v;
    return p;
  }
};

TEST_F(WidgetsTest, FillBarIsSolidWithBothCornersAndLeavesTheFillSet) {
  FillBar(10, 20, 13, 22, 9);
  // Both corners belong to the bar: x 10 to 13 is 4 columns, y 20 to 22 is 3 rows.
  EXPECT_EQ(CountColour(0, 0, 639, 479, 9), 4 * 3);
  EXPECT_EQ(Pixel(10, 20), 9);
  EXPECT_EQ(Pixel(13, 22), 9);
  // The fill stays solid in the last colour for a later Bar.
  Bar(100, 100, 101, 101);
  EXPECT_EQ(CountColour(100, 100, 101, 101, 9), 4);
}

TEST_F(WidgetsTest, PolylineDrawsCountMinusOneJoinedSegmentsFromItsOrigin) {
  // count 5 closes a w x h rectangle: corners w and h apart.
  const PolylinePoints outline = Points({0, 0, 10, 0, 10, 6, 0, 6, 0, 0});
  // The node's own offset is added to the origin passed in: 101 - 1 puts the first corner at (100,
  // 100), and the opposite one, 10 and 6 further on, at (110, 106).
  Polyline frame{.x = -1, .y = -1, .colour = 12, .count = 5, .points = &outline};
  DrawPolylines(101, 101, &frame);
  // Top and bottom are 11 pixels each, ends included; the two sides add only the 5 rows between
  // them, so no corner is counted twice: 32 in all.
  EXPECT_EQ(CountColour(0, 0, 639, 479, 12), 2 * 11 + 2 * 5);
  EXPECT_EQ(Pixel(100, 100), 12);
  EXPECT_EQ(Pixel(110, 106), 12);
  EXPECT_EQ(Pixel(105, 103), 0);

  // count 1 and 0 set the colour and draw nothing.
  FillBar(0, 0, 639, 479, 0);
  for (const std::int16_t count : {std::int16_t{0}, std::int16_t{1}}) {
    // A different colour is set first, so the 7 read back can only have come from DrawPolylines.
    SetColor(3);
    Polyline dot{.colour = 7, .count = count, .points = &outline};
    DrawPolylines(50, 50, &dot);
    EXPECT_EQ(GetColor(), 7);
    EXPECT_EQ(CountColour(0, 0, 639, 479, 0), 640 * 480);
  }
}

TEST_F(WidgetsTest, PolylineListsShareOnePointsArray) {
  const PolylinePoints segment = Points({0, 0, 4, 0});
  Polyline second{.x = 0, .y = 3, .colour = 10, .count = 2, .points = &segment};
  Polyline first{.x = 0, .y = 0, .colour = 11, .count = 2, .points = &segment, .next = &second};
  DrawPolylines(20, 30, &first);
  // An end point is drawn too, so x 0 to 4 gives 5 pixels. The second node uses the same points
  // three rows lower, and its colour is the one left set.
  EXPECT_EQ(CountColour(20, 30, 24, 30, 11), 5);
  EXPECT_EQ(CountColour(20, 33, 24, 33, 10), 5);
  EXPECT_EQ(GetColor(), 10);
}

TEST_F(WidgetsTest, LabelBarOnlyWithFlagOneAndEightPixelsACharacter) {
  // Spaces set no pixels, so colour 5 could come only from a bar; a flag of 2 shows that non-zero
  // is not enough to get one.
  TextLabel plain{.x = 0, .y = 0, .colour = 15, .background = 5, .background_flag = 2, .text = "     "};
  DrawLabels(100, 100, &plain);
  EXPECT_EQ(CountColour(0, 0, 639, 479, 5), 0);

  TextLabel barred = plain;
  barred.background_flag = 1;
  barred.x = 3;
  DrawLabels(100, 100, &barred);
  // Five characters make a bar 40 wide and 8 high; with x = 3 it runs from 103 to 142, which the
  // pixels below pin down at both ends.
  EXPECT_EQ(CountColour(0, 0, 639, 479, 5), 40 * 8);
  EXPECT_EQ(Pixel(103, 100), 5);
  EXPECT_EQ(Pixel(142, 107), 5);
  EXPECT_EQ(Pixel(143, 107), 0);
}

TEST_F(WidgetsTest, LabelTextIsDrawnTransparentlyAtTheOffset) {
  FillBar(0, 0, 100, 100, 8);
  TextLabel second{.x = 8, .y = 0, .colour = 14, .text = "\xDB"};  // the full block glyph
  TextLabel first{.x = 0, .y = 0, .colour = 13, .text = "\xDB", .next = &second};
  DrawLabels(10, 20, &first);
  // The glyph's set pixels are drawn, the rest keep the grey beneath.
  int set = 0;
  // The expected count is taken from the font, whose bit 7 is the leftmost pixel, so the test
  // holds whatever the glyph looks like.
  for (int row = 0; row < 8; ++row)
    for (int col = 0; col < 8; ++col) set += (kFont8x8[0xDB][row] >> (7 - col)) & 1;
  EXPECT_EQ(CountColour(10, 20, 17, 27, 13), set);
  EXPECT_EQ(CountColour(18, 20, 25, 27, 14), set);
  // Two cells of 8 x 8 hold 128 pixels; those that neither glyph set must still be grey.
  EXPECT_EQ(CountColour(10, 20, 25, 27, 8), 128 - 2 * set);
}

TEST_F(WidgetsTest, LayersLieBackgroundPicturesLinesLabelsTextField) {
  std::vector<std::uint8_t> block = SolidBlock(16, 8, 2);
  PictureList picture{.x = 0, .y = 0, .width = 16, .height = 8, .picture = block};
  const PolylinePoints across = Points({0, 2, 30, 2});
  Polyline line{.colour = 3, .count = 2, .points = &across};
  TextLabel label{.x = 8, .y = 0, .colour = 7, .background = 5, .background_flag = 1, .text = "  "};
  TextField field{.x = 12, .y = 0, .width = 1, .colour = 7, .background = 6, .text = ""};
  Widget w{.id = 1, .x = 100, .y = 100, .width = 40, .height = 20, .normal_background = 1};
  w.normal_pictures = &picture;
  w.normal_lines = &line;
  w.normal_labels = &label;
  w.kind = 1;
  w.text_field = &field;
  // On row 102 the line spans x 100 to 130, the label bar 108 to 123 and the field bar 112 to 119,
  // so samples at 104, 109, 113 and 125 go from line to label to field and back to the line. The
  // picture ends at x 115 and y 107, which leaves (101, 110) to the background.
  DrawWidget(w);

  EXPECT_EQ(Pixel(101, 110), 1);  // background alone
  EXPECT_EQ(Pixel(101, 101), 2);  // picture over background
  EXPECT_EQ(Pixel(104, 102), 3);  // line over picture
  EXPECT_EQ(Pixel(109, 102), 5);  // label bar over line
  EXPECT_EQ(Pixel(113, 102), 6);  // text field over label
  EXPECT_EQ(Pixel(125, 102), 3);  // the line runs on past the bars
  EXPECT_EQ(Pixel(139, 119), 1);  // last pixel of the background
  EXPECT_EQ(Pixel(140, 119), 0);
  EXPECT_EQ(Pixel(139, 120), 0);
}

TEST_F(WidgetsTest, NothingIsClippedToTheWidget) {
  const PolylinePoints around = Points({0, 0, 12, 0, 12, 12, 0, 12, 0, 0});
  Polyline frame{.x = -2, .y = -2, .colour = 12, .count = 5, .points = &around};
  TextLabel label{.x = 20, .y = -10, .colour = 15, .background = 9, .background_flag = 1, .text = "x"};
  Widget w{.id = 1, .x = 200, .y = 200, .width = 10, .height = 10, .normal_background = 4};
  w.normal_lines = &frame;
  w.normal_labels = &label;
  DrawWidget(w);
  // The widget covers only 200 to 209 each way. The frame reaches one pixel past its far edge and
  // two before its near one.
  EXPECT_EQ(Pixel(198, 198), 12);
  EXPECT_EQ(Pixel(210, 210), 12);
  EXPECT_EQ(Pixel(220, 190), 9);  // the label's bar, outside the widget
}

TEST_F(WidgetsTest, AlternateStateDrawsOnlyItsOwnFields) {
  const PolylinePoints across = Points({0, 0, 19, 0});
  Polyline line{.colour = 12, .count = 2, .points = &across};
  TextLabel label{.colour = 15, .background = 9, .background_flag = 1, .text = "  "};
  Widget w{.id = 1, .x = 50, .y = 50, .width = 20, .height = 10, .normal_background = 4, .alternate_background = 14};
  w.normal_lines = &line;
  w.normal_labels = &label;
  w.alternate = true;
  DrawWidget(w);
  // The same 200 inside the widget and on the whole screen means that the normal line and label
  // left no mark on the fill, and that the fill stayed within 20 x 10.
  EXPECT_EQ(CountColour(50, 50, 69, 59, 14), 200);
  EXPECT_EQ(CountColour(0, 0, 639, 479, 14), 200);

  w.alternate = false;
  DrawWidget(w);
  EXPECT_EQ(CountColour(0, 0, 639, 479, 14), 0);
  // The bar is 16 x 8, so it hides the line up to x 65; x 68 still shows the line, and row 59 lies
  // below both.
  EXPECT_EQ(Pixel(55, 50), 9);  // the normal label's bar over the line
  EXPECT_EQ(Pixel(68, 50), 12);
  EXPECT_EQ(Pixel(60, 59), 4);
}

TEST_F(WidgetsTest, NegativeBackgroundShowsWhatLayBeneath) {
  FillBar(0, 0, 639, 479, 8);
  const PolylinePoints across = Points({0, 5, 19, 5});
  Polyline line{.colour = 12, .count = 2, .points = &across};
  Widget w{.id = 1, .x = 50, .y = 50, .width = 20, .height = 10, .normal_background = -1, .alternate_background = -7};
  w.normal_lines = &line;
  DrawWidget(w);
  EXPECT_EQ(CountColour(50, 50, 69, 59, 8), 200 - 20);
  EXPECT_EQ(CountColour(50, 55, 69, 55, 12), 20);
  w.alternate = true;
  DrawWidget(w);  // -7 is no error: no fill
  // The alternate state has no lines of its own, so these 20 pixels are left from the first draw;
  // a fill would have covered them.
  EXPECT_EQ(CountColour(50, 55, 69, 55, 12), 20);
}

TEST_F(WidgetsTest, InvisibleWidgetDrawsNothing) {
  const PolylinePoints across = Points({0, 0, 9, 0});
  Polyline line{.colour = 12, .count = 2, .points = &across};
  Widget w{.id = 1, .x = 50, .y = 50, .width = 20, .height = 10, .normal_background = 4};
  w.normal_lines = &line;
  w.visible = false;
  DrawWidget(w);
  EXPECT_EQ(CountColour(0, 0, 639, 479, 0), 640 * 480);
}

TEST_F(WidgetsTest, LabelChoiceSelectsTheLabelListOnEveryDraw) {
  TextLabel one{.colour = 15, .background = 9, .background_flag = 1, .text = " "};
  TextLabel two{.colour = 15, .background = 10, .background_flag = 1, .text = "  "};
  LabelChoice choice;
  choice.entries[1] = &one;
  choice.entries[2] = &two;
  choice.current = 2;
  Widget w{.id = 1, .x = 50, .y = 50, .width = 30, .height = 10, .normal_background = 4, .alternate_background = 4};
  w.kind = 2;
  w.choice = &choice;
  DrawWidget(w);
  // DrawWidget writes the chosen entry into the record, into both label lists whichever state is
  // drawn, so labels set by hand on a widget of kind 2 do not last.
  EXPECT_EQ(w.normal_labels, &two);
  EXPECT_EQ(w.alternate_labels, &two);
  EXPECT_EQ(CountColour(50, 50, 79, 59, 10), 16 * 8);

  choice.current = 1;
  w.alternate = true;  // the choice feeds the alternate state too
  DrawWidget(w);
  EXPECT_EQ(w.alternate_labels, &one);
  // The wider bar of the earlier draw is gone because the background is filled again before the
  // labels.
  EXPECT_EQ(CountColour(50, 50, 79, 59, 10), 0);
  EXPECT_EQ(CountColour(50, 50, 79, 59, 9), 8 * 8);

  // An empty entry means no labels.
  choice.current = 3;
  DrawWidget(w);
  EXPECT_EQ(w.alternate_labels, nullptr);
  EXPECT_EQ(CountColour(50, 50, 79, 59, 9), 0);
}

TEST_F(WidgetsTest, TextFieldBarFollowsItsWidthNotItsText) {
  TextField field{.x = 4, .y = 2, .width = 6, .colour = 15, .background = 1, .text = "\xDB"};
  Widget w{.id = 1, .x = 50, .y = 50, .width = 60, .height = 12, .normal_background = 4};
  w.kind = 1;
  w.text_field = &field;
  DrawWidget(w);
  // The glyph covers part of the bar, so its pixels are counted first and added back: a width of 6
  // characters gives 48 x 8, though the text has only one.
  const int glyph = CountColour(54, 52, 61, 59, 15);
  EXPECT_GT(glyph, 0);
  EXPECT_EQ(CountColour(54, 52, 101, 59, 1) + glyph, 48 * 8);
  EXPECT_EQ(Pixel(101, 59), 1);
  EXPECT_EQ(Pixel(102, 59), 4);

  // Any kind but 1 and 2 draws as a plain widget: no field.
  FillBar(0, 0, 639, 479, 0);
  w.kind = 3;
  DrawWidget(w);
  EXPECT_EQ(CountColour(0, 0, 639, 479, 1), 0);
  // The background is whole, all 60 x 12 pixels, so neither the field's bar nor its text was
  // drawn.
  EXPECT_EQ(CountColour(0, 0, 639, 479, 4), 60 * 12);
}

TEST_F(WidgetsTest, RangeErrorsEndTheProgramWith201) {
  const PolylinePoints points = Points({0, 0, 5, 5});
  TextLabel label{.colour = 15, .background = 9, .background_flag = 1, .text = "a"};
  LabelChoice choice;
  struct Case {
    const char* what;
    std::function<void()> body;
  };
  // The bodies run later, in the loop, and refer to the locals above. Label cases change one field
  // of a copy, and choice cases set the index themselves before drawing, so no case depends on the
  // one before.
  const Case cases[] = {
      {"FillBar colour -1", [] { FillBar(0, 0, 5, 5, -1); }},
      {"Polyline count 17",
       [&] {
         Polyline p{.colour = 3, .count = 17, .points = &points};
         DrawPolylines(0, 0, &p);
       }},
      {"Polyline colour -2",
       [&] {
         Polyline p{.colour = -2, .count = 2, .points = &points};
         DrawPolylines(0, 0, &p);
       }},
      {"label text colour -1",
       [&] {
         TextLabel l = label;
         l.colour = -1;
         DrawLabels(0, 0, &l);
       }},
      {"label bar colour -1",
       [&] {
         TextLabel l = label;
         l.background = -1;
         DrawLabels(0, 0, &l);
       }},
      {"choice entry 0",
       [&] {
         choice.current = 0;
         Widget w{.id = 1, .width = 1, .height = 1, .kind = 2, .choice = &choice};
         DrawWidget(w);
       }},
      {"choice entry 17",
       [&] {
         choice.current = 17;
         Widget w{.id = 1, .width = 1, .height = 1, .kind = 2, .choice = &choice};
         DrawWidget(w);
       }},
      {"text field colour -1",
       [&] {
         TextField f{.width = 2, .colour = -1, .background = 1, .text = ""};
         Widget w{.id = 1, .width = 1, .height = 1, .kind = 1, .text_field = &f};
         DrawWidget(w);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The exit arrives as an exception that the helper catches, so the loop carries on to the next
    // case.
    ExpectRunError(kRangeCheckError, c.body);
  }
  // A count of 16 is the most the array holds.
  Polyline full{.colour = 3, .count = 16, .points = &points};
  DrawPolylines(0, 0, &full);
}

TEST_F(WidgetsTest, HitTestRectanglesAreHalfOpen) {
  Widget w{.id = 7, .x = 100, .y = 50, .width = 30, .height = 20};
  struct Case {
    std::int16_t x, y, id;
  };
  // x 100 with width 30 takes in 100 to 129, and y 50 with height 20 takes in 50 to 69; 130 and 70
  // are the first values outside. A miss gives -1.
  for (const Case c : {Case{100, 50, 7}, Case{129, 69, 7}, Case{129, 50, 7}, Case{100, 69, 7}, Case{130, 50, -1},
                       Case{100, 70, -1}, Case{99, 60, -1}, Case{110, 49, -1}, Case{0, 0, -1}}) {
    EXPECT_EQ(HitTest(&w, c.x, c.y), c.id) << c.x << "," << c.y;
  }
}

TEST_F(WidgetsTest, HitTestTakesTheFirstVisibleWidgetInListOrder) {
  Widget back{.id = 3, .x = 0, .y = 0, .width = 100, .height = 100};
  Widget middle{.id = 2, .x = 10, .y = 10, .width = 50, .height = 50, .next = &back};
  // The three rectangles are nested and linked from smallest to largest, so at (25, 25) all of
  // them match and only the list order decides.
  Widget front{.id = 1, .x = 20, .y = 20, .width = 10, .height = 10, .next = &middle};
  EXPECT_EQ(HitTest(&front, 25, 25), 1);
  EXPECT_EQ(HitTest(&front, 15, 15), 2);
  EXPECT_EQ(HitTest(&front, 5, 5), 3);
  // 100 is already outside the largest widget, whose columns are 0 to 99.
  EXPECT_EQ(HitTest(&front, 100, 5), -1);
  // An invisible widget is passed through to the next one.
  front.visible = false;
  EXPECT_EQ(HitTest(&front, 25, 25), 2);
  middle.visible = false;
  EXPECT_EQ(HitTest(&front, 25, 25), 3);
  back.visible = false;
  EXPECT_EQ(HitTest(&front, 25, 25), -1);
}

}  // namespace
}  // namespace kelpin
