// The main program: start-up, the main loop and shut-down.
#pragma once

#include "pc/device.h"
#include "pc/shorttext.h"

namespace kelpin {

// Registers the nine linked-in drivers and fonts and starts graphics with
// detection; ready tells whether it came up on VGA.
void StartGraphics(bool& ready);
void RegisterLinkedDrivers();
[[noreturn]] void FatalGraphError(const ShortText& name);
void StartMouse();
void MainLoop();

// The whole program on a device; returns the exit code.
int RunProgram(Device& device);
// RunProgram's exit steps (the end of the round notes, the platform's stop);
// returns the code. A build without exceptions calls it from its program end
// (EndProgram) when the program ends before its main program returns.
int FinishProgram(int code);

}  // namespace kelpin
