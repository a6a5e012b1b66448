#include "host/display_loss.h"

#include <X11/Xlib.h>
#include <X11/Xproto.h>

#include <csetjmp>

namespace kelpin {

namespace {

bool g_display_lost = false;
// Where the I/O error handler jumps to: the innermost RunGuarded under way.
sigjmp_buf* g_guard = nullptr;

// Xlib calls this on any system call error on a connection, with the
// connection marked broken and its lock released. Saying nothing keeps
// standard error quiet.
int OnIoError(Display*) {
  g_display_lost = true;
  if (g_guard != nullptr) siglongjmp(*g_guard, 1);
  return 0;  // unguarded: Xlib exits with 1
}

// The protocol error handler that was there before ours (SDL's, which ends in
// Xlib's default: print the error, exit with 1).
XErrorHandler g_previous_error_handler = nullptr;

// SDL wakes its own event wait by sending its window a message through a
// second connection. One sent as the window is destroyed at the end reaches
// a window that is gone, and the server answers BadWindow to that SendEvent;
// the message had nothing to say, so the error must not end the program.
int OnProtocolError(Display* display, XErrorEvent* error) {
  if (error->error_code == BadWindow && error->request_code == X_SendEvent) return 0;
  return g_previous_error_handler != nullptr ? g_previous_error_handler(display, error) : 0;
}

}  // namespace

void IgnoreLateWakeUps() {
  const XErrorHandler previous = XSetErrorHandler(OnProtocolError);
  if (previous != OnProtocolError) g_previous_error_handler = previous;
}

void WatchX11Errors() { XSetIOErrorHandler(OnIoError); }

bool RunGuarded(void (*body)(void*), void* context) {
  if (g_display_lost) return false;
  sigjmp_buf here;
  sigjmp_buf* const outer = g_guard;
  // The signal mask is not saved: nothing between here and the jump blocks
  // signals, and saving it would cost a system call on every present.
  if (sigsetjmp(here, 0) != 0) {
    g_guard = outer;
    return false;
  }
  g_guard = &here;
  body(context);
  g_guard = outer;
  return true;
}

bool DisplayLost() { return g_display_lost; }

}  // namespace kelpin
