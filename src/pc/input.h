// Entry points through which a Device hands host input to the emulated PC:
// the keyboard buffer, the mouse driver's release counters, Ctrl+Break and the
// window's close request. Devices call these from PumpEvents and Sleep.
#pragma once

#include <cstdint>

namespace kelpin {

// A key as the BIOS delivers it: a character code, and the scan code that
// follows a 0 for keys without a character. A full buffer drops the key.
void HostKey(std::uint8_t character, std::uint8_t scan);
// Mouse button 0 (left), 1 (right) or 2 (middle) released at a screen pixel
// of the 640 x 480 screen (clamped into it).
void HostButtonReleased(int button, int x, int y);
// The pointer moved to a screen pixel; nothing reads it but the host cursor.
void HostPointerMoved(int x, int y);
// Ctrl+Break, or an interrupt from the terminal: the program ends with 255
// at its next console or timing call.
void HostBreak();
// The window was closed: the program ends like Quit (see console.h).
void HostCloseRequested();

}  // namespace kelpin
