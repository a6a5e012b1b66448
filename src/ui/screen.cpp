#include "ui/screen.h"

#include "pc/graphics.h"

namespace kelpin {

CheckedArray<Widget, 1, 5> Widgets;

namespace {

// The records the widgets point into. They are filled by BuildScreen and live
// for the whole run.

// Closed five-point outlines, one array per size, shared by the inner and the
// outer frame of every widget of that size (the button outline by six nodes).
PolylinePoints ButtonOutline;
PolylinePoints TopTenOutline;
PolylinePoints BoardOutline;

// Each caption is drawn three times, one table per layer: dark green a pixel
// to the left, black a pixel to the right, then white in place. Entry 5 of
// each stays empty and is linked nowhere.
CheckedArray<TextLabel, 1, 5> LeftCaptions;
CheckedArray<TextLabel, 1, 5> RightCaptions;
CheckedArray<TextLabel, 1, 5> FrontCaptions;

// A blue frame one pixel out, then a black one two pixels out.
CheckedArray<Polyline, 1, 5> InnerFrames;
CheckedArray<Polyline, 1, 5> OuterFrames;

struct WidgetPlace {
  std::int16_t x, y, width, height;
  const PolylinePoints* outline;
};

void SetOutline(PolylinePoints& points, std::int16_t w, std::int16_t h) {
  points.Fill(0);
  const std::int16_t corners[10] = {0, 0, w, 0, w, h, 0, h, 0, 0};
  for (int i = 0; i < 10; ++i) points[i] = corners[i];
}

void SetCaption(TextLabel& label, std::int16_t x, std::int16_t colour, const ShortText& text, TextLabel* next) {
  label = TextLabel{};
  label.x = x;
  label.y = 8;
  label.colour = colour;
  // The flag 0 means no bar, so this background is never drawn.
  label.background = 9;
  label.background_flag = 0;
  label.text = text;
  label.next = next;
}

void SetFrame(Polyline& frame, std::int16_t offset, std::int16_t colour, const PolylinePoints* outline,
              Polyline* next) {
  frame = Polyline{};
  frame.x = offset;
  frame.y = offset;
  frame.colour = colour;
  frame.reserved1 = 4;
  frame.reserved2 = 0;
  frame.count = 5;
  frame.points = outline;
  frame.next = next;
}

}  // namespace

void DrawRaisedTexts(std::int16_t y, std::int16_t shadow, std::int16_t face,
                     std::initializer_list<RaisedPiece> pieces) {
  struct Pass {
    std::int16_t dx, colour;
  };
  const Pass passes[] = {{shadow, kShadowColour}, {-1, kLeftEdgeColour}, {0, face}};
  for (const auto& pass : passes) {
    SetColor(static_cast<std::uint16_t>(pass.colour));
    for (const RaisedPiece& piece : pieces) OutTextXY(static_cast<std::int16_t>(piece.x + pass.dx), y, piece.text);
  }
}

void DrawRaisedText(std::int16_t x, std::int16_t y, std::int16_t shadow, std::int16_t face, const ShortText& text) {
  DrawRaisedTexts(y, shadow, face, {{x, text.view()}});
}

ShortText TitleLine() {
  ShortText line;
  auto pad_to = [&line](int column) {
    while (line.size() < column) line.Append(' ');
  };
  line.Append("K e l p i n");
  pad_to(33);
  line.Append("V.1.00");
  pad_to(59);
  line.Append("06/94");
  pad_to(64);
  return line;
}

void BuildScreen() {
  SetOutline(ButtonOutline, 72, 20);
  SetOutline(TopTenOutline, 546, 122);
  SetOutline(BoardOutline, 434, 242);

  const ShortText captions[4] = {"N e u", "A l t", "Q u i t", "T o p   T e n :"};
  for (int i = 1; i <= 5; ++i) {
    if (i == 5) {
      LeftCaptions[i] = TextLabel{};
      RightCaptions[i] = TextLabel{};
      FrontCaptions[i] = TextLabel{};
      continue;
    }
    const ShortText& text = captions[i - 1];
    SetCaption(FrontCaptions[i], 8, 15, text, nullptr);
    SetCaption(RightCaptions[i], 9, 0, text, &FrontCaptions[i]);
    SetCaption(LeftCaptions[i], 7, 2, text, &RightCaptions[i]);
  }

  const WidgetPlace places[5] = {
      {504, 216, 72, 20, &ButtonOutline},   // N e u
      {504, 240, 72, 20, &ButtonOutline},   // A l t
      {504, 264, 72, 20, &ButtonOutline},   // Q u i t
      {32, 304, 544, 120, &TopTenOutline},  // Top Ten panel
      // the board
      {kBoardLeft, kBoardTop, kBoardWidth, kBoardHeight, &BoardOutline},
  };
  for (int i = 1; i <= 5; ++i) {
    const WidgetPlace& p = places[i - 1];
    SetFrame(OuterFrames[i], -2, 0, p.outline, nullptr);
    SetFrame(InnerFrames[i], -1, 12, p.outline, &OuterFrames[i]);

    Widget& w = Widgets[i];
    w = Widget{};
    w.id = static_cast<std::int16_t>(i);
    w.x = p.x;
    w.y = p.y;
    w.width = p.width;
    w.height = p.height;
    w.normal_background = 4;
    w.alternate_background = 14;
    w.normal_lines = &InnerFrames[i];
    w.normal_labels = i <= 4 ? &LeftCaptions[i] : nullptr;
    w.kind = 0;
    w.alternate = false;
    w.visible = true;
    w.next = i < 5 ? &Widgets[i + 1] : nullptr;
  }
}

void DrawScreen() {
  FillBar(0, 0, 639, 479, 0);
  FillBar(0, 17, 639, 479, 8);
  // The title bar covers rows 0..15; row 16 stays black as a rule under it.
  FillBar(0, 0, 639, 15, 4);
  for (int i = 1; i <= 5; ++i) DrawWidget(Widgets[i]);

  DrawRaisedText(80, 4, 2, 15, TitleLine());

  // Where the status panel writes the chips left, the next chip and the score.
  DrawRaisedText(488, 54, 1, kFaceColour, "Chips: xxx");
  DrawRaisedText(488, 78, 1, kFaceColour,
                 "N\x84"
                 "chster Chip:");
  DrawRaisedText(488, 174, 1, kFaceColour, "Punkte: xxxxx");
}

}  // namespace kelpin
