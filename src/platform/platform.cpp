/*
 * Connects the program to one Device, which the caller owns and StartPlatform must set before
 * waits or drawing use it. Waits and charged drawing time both present the changed screen area
 * first and then sleep, so the player sees the latest picture during the pause.
 */
#include "platform/platform.h"

#include <csignal>

#include "platform/console.h"
#include "platform/graphics.h"
#include "platform/input.h"
#include "platform/internal.h"
#include "platform/mouse.h"
#include "platform/runerror.h"
#include "platform/timing.h"

namespace kelpin {

namespace {

Device* g_device = nullptr;
std::uint32_t g_drawing_owed = 0;
// The handler only sets this flag; CheckBreak acts on it later, outside the signal.
volatile std::sig_atomic_t g_terminal_interrupt = 0;

void OnTerminalInterrupt(int) { g_terminal_interrupt = 1; }

}  // namespace

void StartPlatform(Device& device) {
  g_device = &device;
  g_drawing_owed = 0;
  g_terminal_interrupt = 0;
  // The run-time: an interrupt from the terminal is a Ctrl+Break.
  std::signal(SIGINT, OnTerminalInterrupt);
  ResetConsole();
  ResetGraphics();
  SetRandomSeed(0);
  ResetMouse();
}

void StopPlatform() {
  if (g_device == nullptr) return;
  StopPointerEvents();
  std::signal(SIGINT, SIG_DFL);
}

Device& CurrentDevice() { return *g_device; }

void PresentIfChanged() {
  if (!GraphicsOpen()) return;
  const Rect dirty = TakeDirty();
  if (!dirty.Empty()) g_device->Present(Screen(), CurrentColours(), dirty);
}

void WaitMicros(std::uint32_t microseconds) {
  g_drawing_owed = 0;  // a wait lets the drawing catch up
  PresentIfChanged();
  g_device->Sleep(microseconds);
}

// Small charges add up until they reach a frame, then the whole sum is slept at once: with 1000
// short of a frame owed, a charge of 3000 sleeps a frame plus 2000.
void ChargeDrawingTime(std::uint32_t microseconds) {
  if (!GraphicsOpen()) return;
  g_drawing_owed += microseconds;
  if (g_drawing_owed < kFrameMicros) return;
  const std::uint32_t owed = g_drawing_owed;
  g_drawing_owed = 0;
  PresentIfChanged();
  g_device->Sleep(owed);
}

void CheckBreak() {
  if (g_terminal_interrupt) HostBreak();
  if (TakeBreak()) throw ProgramExit{kBreakExitCode};
}

}  // namespace kelpin
