// The program's one screen: five widgets with their frames and captions, and
// the static picture painted once at start.
#pragma once

#include "ui/widgets.h"

namespace kelpin {

// Widget ids, which are also the commands of the input dispatch.
inline constexpr std::int16_t kNewButton = 1;
inline constexpr std::int16_t kReplayButton = 2;
inline constexpr std::int16_t kQuitButton = 3;
inline constexpr std::int16_t kTopTenPanel = 4;
inline constexpr std::int16_t kBoardWidget = 5;

// Widget 1 is the head of the hit-test list.
extern CheckedArray<Widget, 1, 5> Widgets;

void BuildScreen();
void DrawScreen();
// The 64-character title line.
ShortText TitleLine();
// Texts that stand out, as the title, the panel's captions and its numbers
// are drawn: black `shadow` pixels to the right, dark green one pixel to the
// left, then the face colour in place.
void DrawRaisedText(std::int16_t x, std::int16_t y, std::int16_t shadow, std::int16_t face, const ShortText& text);

}  // namespace kelpin
