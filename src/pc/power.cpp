#include "pc/power.h"

#include <signal.h>

#include <csignal>

#include "pc/console.h"
#include "pc/graphics.h"
#include "pc/machine.h"
#include "pc/mouse.h"
#include "pc/timing.h"

namespace kelpin {

namespace {

bool g_interrupt_taken = false;  // SIGINT was not inherited as ignored and has our handler

}  // namespace

void StartPlatform(Device& device) {
  ResetMachine(device);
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
  ResetSeedTime();
  ResetMouse();
}

void StopPlatform() {
  if (!MachineStarted()) return;
  StopPointerEvents();
  if (g_interrupt_taken) std::signal(SIGINT, SIG_DFL);
  g_interrupt_taken = false;
}

}  // namespace kelpin
