// The SDL device as a desktop runs it: what the desktop does to end a
// program becomes the window's close request.
//
// SIGTERM and SIGHUP (host_signals.h) and the loss of the X server
// (display_loss.h) each make the keyboard deliver Escape for ever, as a
// close does: a name being typed is kept and saved, and the game ends with
// exit code 0. Once the display is gone nothing more goes to SDL: no present,
// no event pump, no SDL_Quit; waits are plain sleeps, and the game finishes
// its entry and its save without a window.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "pc/device.h"

namespace kelpin {

class SdlDevice;

class DesktopDevice final : public Device {
 public:
  DesktopDevice();
  ~DesktopDevice() override;
  DesktopDevice(const DesktopDevice&) = delete;
  DesktopDevice& operator=(const DesktopDevice&) = delete;

  Adapter DetectAdapter(std::string& why) override;
  bool OpenScreen(std::string& why) override;
  void LeaveGraphics() override;
  bool HasMouse() override;
  void SetPointerVisible(bool visible) override;
  void Present(const Framebuffer& pixels, const Colours& colours, const Rect& dirty) override;
  void PumpEvents() override;
  void Sleep(std::uint32_t microseconds) override;
  std::uint64_t MonotonicMicros() override;
  TimeOfDay LocalTime() override;
  void NoteRound(const RoundNote& note) override;

 private:
  void CheckHost();

  std::unique_ptr<SdlDevice> sdl_;
};

}  // namespace kelpin
