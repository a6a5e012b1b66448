// Start and end of the emulated PC, and the few things every service shares:
// the current device, presenting at waits, and the pace of drawing.
#pragma once

#include <cstdint>

#include "platform/device.h"

namespace kelpin {

// Starts the services in the order of the original run-time: the run-time
// itself, the console, the graphics library's defaults, then the mouse
// service, which resets the driver. Everything before is forgotten, so tests
// can start afresh.
void StartPlatform(Device& device);
// The exit steps, whatever the way out: if pointer events were started the
// pointer is hidden and they stop.
void StopPlatform();

Device& CurrentDevice();

// Shows what changed on the screen, if anything did and graphics are open.
// Called before every wait, so an idle program presents nothing.
void PresentIfChanged();

// Every service that waits calls this: present, then sleep (pumping events).
void WaitMicros(std::uint32_t microseconds);

// Drawing on the machines the game was made for took time: putting a picture
// cost about a millisecond, so the end-of-round shower of 1000 pictures fell
// over a second and a deal of 186 took a fifth of one. Putting a picture
// charges that time here; once a frame's worth is owed, the screen is shown
// and the time slept, so long drawings are seen as they happen.
inline constexpr std::uint32_t kPutImageMicros = 1000;
inline constexpr std::uint32_t kFrameMicros = 16667;
void ChargeDrawingTime(std::uint32_t microseconds);

// Raises the pending Ctrl+Break, if any (exit code 255). Console and timing
// services call it, as the run-time checked for a break at console I/O.
void CheckBreak();

}  // namespace kelpin
