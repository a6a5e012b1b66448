#include "host/x11_desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace kelpin {

namespace {

// Set by TrapErrors when a request of ours failed; the check's own
// requests may name a window that is gone (a window manager that died
// leaves its check property behind), which must not reach SDL's handler,
// whose default ends the program.
bool g_failed = false;
int TrapErrors(Display*, XErrorEvent*) {
  g_failed = true;
  return 0;
}

// The first `count` items of property `name` of `window` of `type`, 32-bit
// each; 0 items when there is no such property.
unsigned long ReadLongs(Display* d, Window window, Atom name, Atom type, unsigned long* out, unsigned long count) {
  Atom got_type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, window, name, 0, static_cast<long>(count), False, type, &got_type, &format, &items, &after,
                         &data) != Success)
    return 0;
  unsigned long n = 0;
  if (got_type == type && format == 32 && data != nullptr) {
    // Xlib hands 32-bit items as longs.
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    for (; n < items && n < count; ++n) out[n] = values[n];
  }
  if (data != nullptr) XFree(data);
  return n;
}

bool Supported(Display* d, Window root) {
  const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", True);
  const Atom supported = XInternAtom(d, "_NET_SUPPORTED", True);
  const Atom fullscreen = XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", True);
  if (check == None || supported == None || fullscreen == None) return false;
  unsigned long wm = 0, confirmed = 0;
  if (ReadLongs(d, root, check, XA_WINDOW, &wm, 1) != 1) return false;
  // The window manager's own window names itself: a left-over property of
  // one that is gone names a window that is not there.
  if (ReadLongs(d, static_cast<Window>(wm), check, XA_WINDOW, &confirmed, 1) != 1 || confirmed != wm) return false;
  unsigned long atoms[256];
  const unsigned long n = ReadLongs(d, root, supported, XA_ATOM, atoms, 256);
  for (unsigned long i = 0; i < n; ++i)
    if (atoms[i] == fullscreen) return true;
  return false;
}

}  // namespace

bool WindowManagerDoesFullScreen(_XDisplay* display) {
  if (display == nullptr) return false;
  XSync(display, False);
  g_failed = false;
  const XErrorHandler previous = XSetErrorHandler(TrapErrors);
  const bool yes = Supported(display, DefaultRootWindow(display));
  XSync(display, False);
  XSetErrorHandler(previous);
  return yes && !g_failed;
}

}  // namespace kelpin
