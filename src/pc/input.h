// Entry points through which a Device hands host input to the emulated PC:
// the keyboard buffer, the mouse driver's release counters, Ctrl+Break and the
// window's close request. Devices call these from PumpEvents and Sleep.
#pragma once

#include <array>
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

// Sees every piece of host input before the machine takes it. A recording
// device keeps what passes; a replaying one turns the live host's input away
// (all but a close request and a break) while it hands over the recorded
// input itself. Set by a device; none by default, and the platform's start
// does not reset it.
class InputTap {
 public:
  virtual ~InputTap() = default;
  // Each returns whether the input goes on to the machine.
  virtual bool Key(std::uint8_t character, std::uint8_t scan) = 0;
  virtual bool ButtonReleased(int button, int x, int y) = 0;
  virtual bool Break() = 0;
  virtual bool CloseRequested() = 0;
};
void SetInputTap(InputTap* tap);
InputTap* CurrentInputTap();

// The input the machine holds but the program has not taken yet: the keys in
// the BIOS buffer, the mouse driver's releases, a pending close or break. A
// recording keeps it where a round begins, and a replay puts it back there.
struct PendingInput {
  struct Key {
    std::uint8_t character = 0, scan = 0;
  };
  struct Button {
    std::uint16_t releases = 0;
    std::int16_t x = 0, y = 0;
  };
  std::array<Key, 15> keys{};
  int key_count = 0;
  bool scan_pending = false;
  std::uint8_t pending_scan = 0;
  std::array<Button, 3> buttons{};
  bool close = false;
  bool brk = false;
};
PendingInput SavePendingInput();
void RestorePendingInput(const PendingInput& input);

}  // namespace kelpin
