// The mouse driver: a visibility counter (-1 after the reset, shown exactly at
// 0) and, per button, the number of releases since the last query with the
// position of the last one. With no mouse every call does nothing.
#pragma once

#include <cstdint>

namespace kelpin {

// Looks for a mouse and resets the driver (the mouse service's start).
void ResetMouse();
bool MousePresent();
void ShowPointer();
void HidePointer();
void StartPointerEvents();
// The exit step: hides the pointer if pointer events were started.
void StopPointerEvents();
int PointerCounter();

struct ButtonReleases {
  std::uint16_t count = 0;    // releases since the last query of this button
  std::int16_t x = 0, y = 0;  // position of the last of them
};
// Button 0 is the left one, 1 the right one.
ButtonReleases QueryButtonRelease(int button);
// The releases of a button the driver counts and no query has taken yet,
// without taking them: while there are any, the next release's position
// replaces the last one's before a query can see it.
std::uint16_t ReleasesWaiting(int button);

struct PendingInput;
// The buttons' part of the pending input (input.h).
void SaveButtons(PendingInput& input);
void RestoreButtons(const PendingInput& input);

}  // namespace kelpin
