// Losing the X server (a logout, a crash of the session) while the game runs.
//
// Xlib's default on a broken connection prints "X connection to :N broken"
// and exits with code 1, taking a name being typed with it. Here the loss is
// only noted: Xlib's handler returns, the connection stays marked broken (so
// Xlib calls on it return at once), and the SDL device, seeing DisplayLost(),
// stops using the display and asks the program to close, as the window's
// close request does. The entry is saved and the program ends with 0.
#pragma once

struct SDL_Window;

namespace kelpin {

// Takes over Xlib's I/O error handler (process-wide), quietly; called once
// the X11 driver is up, before any window exists.
void WatchX11Errors();
// Keeps Xlib from exiting when the window's connection breaks; nothing for a
// window on another driver. A connection not watched this way still ends
// the process, as before, only without the message.
void WatchX11Window(SDL_Window* window);
// Whether an X connection broke.
bool DisplayLost();

}  // namespace kelpin
