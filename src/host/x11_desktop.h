// What the X desktop around the window offers, asked of the X server itself
// where SDL has no answer.
#pragma once

struct _XDisplay;

namespace kelpin {

// Whether a window manager runs that takes a window to full screen when
// asked (EWMH: a live _NET_SUPPORTING_WM_CHECK window, and
// _NET_WM_STATE_FULLSCREEN among _NET_SUPPORTED). Without one, nobody acts
// on SDL's request, and SDL takes the window to have the screen's size
// while it keeps its own.
bool WindowManagerDoesFullScreen(_XDisplay* display);

}  // namespace kelpin
