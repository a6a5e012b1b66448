#include "platform/platform.h"

#include <signal.h>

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
volatile std::sig_atomic_t g_terminal_interrupt = 0;
bool g_interrupt_taken = false;  // SIGINT was not inherited as ignored and has our handler

void OnTerminalInterrupt(int) { g_terminal_interrupt = 1; }

}  // namespace

void StartPlatform(Device& device) {
  g_device = &device;
  g_drawing_owed = 0;
  g_terminal_interrupt = 0;
  // The run-time: an interrupt from the terminal is a Ctrl+Break. One that
  // arrives ignored (started in the background of a shell script) stays so.
  struct sigaction before {};
  const bool ignored =
      ::sigaction(SIGINT, nullptr, &before) == 0 && (before.sa_flags & SA_SIGINFO) == 0 && before.sa_handler == SIG_IGN;
  g_interrupt_taken = !ignored;
  if (g_interrupt_taken) std::signal(SIGINT, OnTerminalInterrupt);
  ResetConsole();
  ResetGraphics();
  SetRandomSeed(0);
  ResetMouse();
}

void StopPlatform() {
  if (g_device == nullptr) return;
  StopPointerEvents();
  if (g_interrupt_taken) std::signal(SIGINT, SIG_DFL);
  g_interrupt_taken = false;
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
