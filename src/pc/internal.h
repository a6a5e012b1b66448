// Hooks between the platform's own services; nothing above the platform uses
// these.
#pragma once

namespace kelpin {

// Takes a pending Ctrl+Break (console.cpp).
bool TakeBreak();
// Marks graphics closed after text mode (graphics.cpp).
void CloseGraphics();

}  // namespace kelpin
