// The program's one screen: five widgets with their frames and captions, and
// the static picture painted once at start.
#pragma once

#include <initializer_list>
#include <string_view>

#include "ui/widgets.h"

namespace kelpin {

// Widget ids, which are also the commands of the input dispatch.
inline constexpr std::int16_t kNewButton = 1;
inline constexpr std::int16_t kReplayButton = 2;
inline constexpr std::int16_t kQuitButton = 3;
inline constexpr std::int16_t kTopTenPanel = 4;
inline constexpr std::int16_t kBoardWidget = 5;

// The board widget's rectangle: 18 x 10 cells of 24 pixels.
inline constexpr std::int16_t kBoardLeft = 32;
inline constexpr std::int16_t kBoardTop = 48;
inline constexpr std::int16_t kBoardWidth = 432;
inline constexpr std::int16_t kBoardHeight = 240;

// Widget 1 is the head of the hit-test list.
extern CheckedArray<Widget, 1, 5> Widgets;

void BuildScreen();
void DrawScreen();
// The 64-character title line.
ShortText TitleLine();

// Texts that stand out, as the title, the panel's captions and numbers and the
// Top Ten are drawn: black `shadow` pixels to the right, dark green one pixel
// to the left, then the face colour in place.
inline constexpr std::int16_t kShadowColour = 0;
inline constexpr std::int16_t kLeftEdgeColour = 2;
// The face of the panel's and the Top Ten's lettering (the title's is white).
inline constexpr std::int16_t kFaceColour = 14;

struct RaisedPiece {
  std::int16_t x;
  std::string_view text;
};
// Texts on one line drawn together: each pass draws every piece before the
// next colour, so where pieces overlap the faces stay on top.
void DrawRaisedTexts(std::int16_t y, std::int16_t shadow, std::int16_t face, std::initializer_list<RaisedPiece> pieces);
void DrawRaisedText(std::int16_t x, std::int16_t y, std::int16_t shadow, std::int16_t face, const ShortText& text);

}  // namespace kelpin
