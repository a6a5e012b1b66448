#include "host/desktop_device.h"

#include <time.h>

#include "host/display_loss.h"
#include "host/host_signals.h"
#include "host/sdl_device.h"
#include "pc/input.h"

namespace kelpin {

// The handlers stay until the process ends: a logout may send SIGTERM and
// SIGHUP one after the other, and the second must not cut the exit short.
DesktopDevice::DesktopDevice() : sdl_(std::make_unique<SdlDevice>()) { InstallHostSignals(); }

DesktopDevice::~DesktopDevice() {
  // With the display gone, closing SDL would talk to it again; the process is
  // ending, so the device is left as it is, its settings file written first.
  if (DisplayLost()) {
    sdl_->KeepSettings();
    static_cast<void>(sdl_.release());
  }
}

Adapter DesktopDevice::DetectAdapter(std::string& why) {
  WatchX11Errors();
  Adapter adapter = Adapter::kNone;
  if (!RunGuarded([&] { adapter = sdl_->DetectAdapter(why); })) why = "the display went away";
  return adapter;
}

bool DesktopDevice::OpenScreen(std::string& why) {
  bool open = false;
  // A display lost while the window opens counts as opened and closed at
  // once: the program then ends as after a close, quietly.
  if (!RunGuarded([&] { open = sdl_->OpenScreen(why); })) open = true;
  if (open && !DisplayLost()) IgnoreLateWakeUps();
  CheckHost();
  return open;
}

void DesktopDevice::LeaveGraphics() {
  RunGuarded([&] { sdl_->LeaveGraphics(); });
}

bool DesktopDevice::HasMouse() { return sdl_->HasMouse(); }

void DesktopDevice::SetPointerVisible(bool visible) {
  RunGuarded([&] { sdl_->SetPointerVisible(visible); });
}

void DesktopDevice::Present(const Framebuffer& pixels, const Colours& colours, const Rect& dirty) {
  RunGuarded([&] { sdl_->Present(pixels, colours, dirty); });
}

void DesktopDevice::NoteRound(const RoundNote& note) {
  RunGuarded([&] { sdl_->NoteRound(note); });
}

void DesktopDevice::PumpEvents() {
  RunGuarded([&] { sdl_->PumpEvents(); });
  CheckHost();
}

void DesktopDevice::Sleep(std::uint32_t microseconds) {
  const std::uint64_t deadline = MonotonicMicros() + microseconds;
  // A signal does not cut SDL's wait short; the longest wait the program
  // asks for (50 ms) bounds how late it is seen.
  RunGuarded([&] { sdl_->Sleep(microseconds); });
  // Without a display the wait is a plain sleep, also for what is left of
  // one that the display's loss cut short.
  for (std::uint64_t now = MonotonicMicros(); now < deadline; now = MonotonicMicros()) {
    const std::uint64_t left = deadline - now;
    const timespec pause{static_cast<time_t>(left / 1000000), static_cast<long>(left % 1000000) * 1000};
    nanosleep(&pause, nullptr);
  }
  CheckHost();
}

std::uint64_t DesktopDevice::MonotonicMicros() { return sdl_->MonotonicMicros(); }

TimeOfDay DesktopDevice::LocalTime() { return sdl_->LocalTime(); }

// A stop signal, or the display gone, is the window's close request.
void DesktopDevice::CheckHost() {
  if (TakeHostStopRequest() || DisplayLost()) HostCloseRequested();
}

}  // namespace kelpin
