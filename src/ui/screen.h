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

}  // namespace kelpin
