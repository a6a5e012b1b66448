// The web page's screen: a 640 x 480 canvas, the page's keyboard and pointer.
//
// The page side is a small JS library (web/canvas_device.js): it owns the
// canvas and the DOM events, and queues what the player did; this device
// drains that queue into the platform's input, converts the dirty part of the
// framebuffer through the palette and hands it over for putImageData. The
// program's blocking waits stay as they are: Sleep is emscripten_sleep, which
// under ASYNCIFY gives the browser back its thread until the time is up.
// Compiled only by the web build.
#pragma once

#include <cstdint>
#include <string>

#include "host/blit.h"
#include "pc/device.h"

namespace kelpin {

class CanvasDevice final : public Device {
 public:
  // first_deal: hundredths of a second since midnight for the program's
  // first shuffle (the page's #deal=CODE, its "Today's deal"), or -1 for the
  // clock's time of day.
  explicit CanvasDevice(std::int32_t first_deal = -1) : first_deal_(first_deal) {}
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

 private:
  std::int32_t first_deal_ = -1;
  bool open_ = false;
  Colours colours_{};
  HostColours host_colours_{};
  bool colours_known_ = false;
};

}  // namespace kelpin
