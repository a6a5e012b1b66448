// What every service of the emulated PC shares, below all of them: the
// current device, the display's memory (what the graphics library draws into
// and a present shows), presenting at waits, the pace of drawing, and a
// pending Ctrl+Break. The services' start and end are above them (power.h).
#pragma once

#include <array>
#include <csignal>
#include <cstdint>

#include "pc/device.h"

namespace kelpin {

Device& CurrentDevice();

// The palette entries at power-on: the EGA's 16 colours in the registers the
// VGA keeps them in.
inline constexpr std::array<std::uint8_t, 16> kDefaultEntries = {0,  1,  2,  3,  4,  5,  20, 7,
                                                                 56, 57, 58, 59, 60, 61, 62, 63};

// One colour register of the DAC: 6-bit red, green, blue.
struct Dac {
  std::uint8_t r = 0, g = 0, b = 0;
};

// The adapter's memory: one colour index per pixel, the 16 palette entries
// and the colour registers they point at, and the part changed since the
// last present. `open` while the screen is in graphics mode.
struct VideoMemory {
  bool open = false;
  Framebuffer pixels{};
  std::array<std::uint8_t, 16> entries = kDefaultEntries;
  std::array<Dac, 256> dac{};
  Rect dirty;
};
extern VideoMemory g_video;

// The 16 palette entries as 8-bit colours, through their registers.
Colours VideoColours();

// Shows what changed on the screen, if anything did and graphics are open.
// Called before every wait, so an idle program presents nothing.
void PresentIfChanged();

// Every service that waits calls this: present, then sleep (pumping events).
void WaitMicros(std::uint32_t microseconds);

// Drawing on the machines the game was made for took time: putting a picture
// cost about a millisecond, so the end-of-round shower of 1000 pictures fell
// over a second and a deal of 186 took a fifth of one. Putting a picture
// charges that time here; once a frame's worth is owed, the screen is shown
// and the time slept, so long drawings are seen as they happen.
inline constexpr std::uint32_t kPutImageMicros = 1000;
inline constexpr std::uint32_t kFrameMicros = 16667;
void ChargeDrawingTime(std::uint32_t microseconds);

// Raises the pending Ctrl+Break, if any (exit code 255). Console and timing
// services call it, as the run-time checked for a break at console I/O.
void CheckBreak();

// A Ctrl+Break delivered and not raised yet, for the pending input (input.h).
bool BreakPending();
void SetBreakPending(bool pending);

// --- for the start and end of the PC (power.cpp) ------------------------------
// Takes the device and forgets every pending break and owed drawing time.
void ResetMachine(Device& device);
// True once a device was given (the exit steps have something to end).
bool MachineStarted();
// The run-time's handler for an interrupt from the terminal: a Ctrl+Break at
// the next check.
void OnTerminalInterrupt(int signal_number);

}  // namespace kelpin
