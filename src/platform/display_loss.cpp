#include "platform/display_loss.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include <atomic>

namespace kelpin {

namespace {

std::atomic<bool> g_display_lost{false};

// Xlib calls this first on any system call error on a connection; the
// connection is already marked broken. Saying nothing keeps standard error
// quiet; what the program does next is decided at its next event poll.
int OnIoError(Display*) {
  g_display_lost = true;
  return 0;
}

// Called after OnIoError in place of Xlib's exit(1). Returning leaves the
// connection broken, and every later Xlib call on it returns at once.
void OnIoErrorExit(Display*, void*) { g_display_lost = true; }

}  // namespace

void WatchX11Errors() { XSetIOErrorHandler(OnIoError); }

void WatchX11Window(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (window == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return;
  XSetIOErrorExitHandler(info.info.x11.display, OnIoErrorExit, nullptr);
}

bool DisplayLost() { return g_display_lost; }

}  // namespace kelpin
