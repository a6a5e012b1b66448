// Start and end of the emulated PC: above every service, since it starts and
// ends each of them.
#pragma once

#include "pc/device.h"

namespace kelpin {

// Starts the services in the order of the original run-time: the run-time
// itself, the console, the graphics library's defaults, then the mouse
// service, which resets the driver. Everything before is forgotten, so tests
// can start afresh.
void StartPlatform(Device& device);
// The exit steps, whatever the way out: if pointer events were started the
// pointer is hidden and they stop.
void StopPlatform();

}  // namespace kelpin
