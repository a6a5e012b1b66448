// The web page's screen: a 640 x 480 canvas, the page's keyboard and pointer.
//
// The page side is a small JS library (web/canvas_device.js): it owns the
// canvas and the DOM events, and queues what the player did; this device
// drains that queue into the platform's input, converts the dirty part of the
// framebuffer through the palette and hands it over for putImageData. The
// program's blocking waits stay as they are: Sleep is emscripten_sleep, which
// under ASYNCIFY gives the browser back its thread until the time is up.
//
// The device also tells the page when the program is taking a name, from what
// it sees the program do: with the pointer hidden (no command, shower or name
// entry waits for the mouse) it sleeps without having drawn anything since its
// last sleep, which only a keyboard-polling wait does; the drawing pace of a
// deal or the shower always presents before it sleeps. That lasts until the
// pointer shows again (the main loop waits for a click) or graphics end.
// The arrow keys, Space, Enter and the page's gamepads drive the cell cursor
// (host/cell_cursor.h): the page cannot move the pointer, so it frames the
// cursor's spot and draws a pointer there.
// Compiled only by the web build.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "host/blit.h"
#include "host/cell_cursor.h"
#include "pc/device.h"

namespace kelpin {

class CanvasDevice final : public Device {
 public:
  CanvasDevice() = default;
  ~CanvasDevice() override;
  CanvasDevice(const CanvasDevice&) = delete;
  CanvasDevice& operator=(const CanvasDevice&) = delete;

  Adapter DetectAdapter(std::string& why) override;
  bool OpenScreen(std::string& why) override;
  void LeaveGraphics() override;
  bool HasMouse() override { return true; }
  void SetPointerVisible(bool visible) override;
  void Present(const Framebuffer& pixels, const Colours& colours, const Rect& dirty) override;
  void PumpEvents() override;
  void Sleep(std::uint32_t microseconds) override;
  std::uint64_t MonotonicMicros() override;
  TimeOfDay LocalTime() override;
  // Each deal's code goes beside the canvas.
  void NoteRound(const RoundNote& note) override;
  // The chip sheet is the page's own, built into the program: the program
  // reads it from memory, not from the stored folder (which arrives from the
  // browser's storage only after the program has started).
  void UseSheet(std::span<const std::uint8_t> sheet) { sheet_ = sheet; }
  std::optional<FileImage> ReadFile(const char* name) override;
  // A watched round: its name entry is the recording's, so the page offers
  // no keyboard for it and does not ask before the page is left.
  void Watching() { watching_ = true; }

 private:
  void SetTyping(bool typing);
  void Deliver(const std::int32_t (&event)[4]);

  bool open_ = false;
  bool pointer_visible_ = false;  // the driver's pointer starts hidden
  bool presented_ = false;        // since the last sleep
  bool typing_ = false;
  bool watching_ = false;
  Colours colours_{};
  HostColours host_colours_{};
  bool colours_known_ = false;
  std::span<const std::uint8_t> sheet_;
  CellCursor cursor_;
};

}  // namespace kelpin
