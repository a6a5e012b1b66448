/*
 * Holds the state the PC's services share, with ResetMachine to be called first because waits and
 * presents use the device pointer unchecked. Changed pixels gather in a dirty rectangle until a
 * wait, or a full frame of charged drawing time, presents it and then sleeps. A break from the
 * terminal or the host only sets a flag, which CheckBreak later turns into the end of the program.
 */
#include "pc/machine.h"

#include "pc/input.h"
#include "pc/runerror.h"

namespace kelpin {

VideoMemory g_video;

namespace {

Device* g_device = nullptr;
InputTap* g_tap = nullptr;
std::uint32_t g_drawing_owed = 0;
volatile std::sig_atomic_t g_terminal_interrupt = 0;
bool g_break = false;

}  // namespace

void ResetMachine(Device& device) {
  g_device = &device;
  g_drawing_owed = 0;
  g_terminal_interrupt = 0;
  g_break = false;
}

bool MachineStarted() { return g_device != nullptr; }

void OnTerminalInterrupt(int) { g_terminal_interrupt = 1; }

Device& CurrentDevice() { return *g_device; }

Colours VideoColours() {
  Colours c{};
  for (std::size_t i = 0; i < 16; ++i) {
    const Dac& d = g_video.dac[g_video.entries[i]];
    // Repeating the top two bits at the bottom spreads 0..63 over 0..255: 63 gives 252 | 3 = 255.
    c[i] = {static_cast<std::uint8_t>((d.r << 2) | (d.r >> 4)), static_cast<std::uint8_t>((d.g << 2) | (d.g >> 4)),
            static_cast<std::uint8_t>((d.b << 2) | (d.b >> 4))};
  }
  return c;
}

void PresentIfChanged() {
  if (!g_video.open) return;
  const Rect dirty = g_video.dirty;
  g_video.dirty = Rect{};
  if (!dirty.Empty()) g_device->Present(g_video.pixels, VideoColours(), dirty);
}

#if !defined(KELPIN_DIRECT_WAITS)
void DeviceSleep(Device& device, std::uint32_t microseconds) { device.Sleep(microseconds); }
void AwaitFolder() {}
#endif

void WaitMicros(std::uint32_t microseconds) {
  g_drawing_owed = 0;  // a wait lets the drawing catch up
  PresentIfChanged();
  DeviceSleep(*g_device, microseconds);
}

void ChargeDrawingTime(std::uint32_t microseconds) {
  if (!g_video.open) return;
  g_drawing_owed += microseconds;
  // Charges of 1000 add up to 16000 without a present; the 17th makes 17000, which is slept whole.
  if (g_drawing_owed < kFrameMicros) return;
  const std::uint32_t owed = g_drawing_owed;
  g_drawing_owed = 0;
  PresentIfChanged();
  DeviceSleep(*g_device, owed);
}

void HostBreak() {
  if (g_tap != nullptr && !g_tap->Break()) return;
  g_break = true;
}

void SetInputTap(InputTap* tap) { g_tap = tap; }
InputTap* CurrentInputTap() { return g_tap; }
bool BreakPending() { return g_break; }
void SetBreakPending(bool pending) { g_break = pending; }

void CheckBreak() {
  if (g_terminal_interrupt) HostBreak();
  if (g_break) {
    // Cleared first, since EndProgram does not return.
    g_break = false;
    EndProgram(kBreakExitCode);
  }
}

}  // namespace kelpin
