// Losing the X server (a logout, a crash of the session) while the game runs.
//
// Xlib's default on a broken connection prints "X connection to :N broken"
// and exits with code 1, taking a name being typed with it. Returning from
// Xlib's I/O error handler, or from the exit handler that libX11 1.7 added
// (XSetIOErrorExitHandler), is no way out either: control goes back into
// SDL in the middle of whatever it was doing, and SDL 2.26 does not expect
// a call on the connection to fail there. Its keyboard-state code reads the
// NULL that XGetModifierMapping returns (SIGSEGV), and events still unread
// make it write a wake-up on the second connection it opens, whose exit
// handler no API of SDL lets us set (exit 1).
//
// So every call into SDL runs inside RunGuarded. When a connection breaks
// inside it, the I/O error handler jumps straight back there; RunGuarded
// returns false and DisplayLost() holds from then on. The display, SDL and
// the window are never touched again (see DesktopDevice), so what the jump
// left behind in them does not matter.
//
// The jump skips the frames between RunGuarded and Xlib without running
// destructors: code called inside it (the SDL device) keeps no object with
// a non-trivial destructor alive across a call into SDL.
#pragma once

#include <type_traits>

namespace kelpin {

// Takes over Xlib's I/O error handler, for every connection the process has
// (SDL opens two). Outside RunGuarded, a broken connection still ends the
// process with 1, as before, only without the message.
void WatchX11Errors();
// Takes over Xlib's protocol error handler once SDL has set its own (after
// the window opened): a wake-up SDL sent to its window as it was destroyed is
// ignored, every other error goes on to SDL's handler.
void IgnoreLateWakeUps();
// Calls body(context); false when the display broke during it (or had
// broken before, in which case body is not called).
bool RunGuarded(void (*body)(void*), void* context);
template <typename F>
bool RunGuarded(F&& f) {
  using Body = std::remove_reference_t<F>;
  return RunGuarded([](void* c) { (*static_cast<Body*>(c))(); }, &f);
}
// Whether an X connection broke.
bool DisplayLost();

}  // namespace kelpin
