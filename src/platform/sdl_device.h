// The real window: SDL2, the window's own framebuffer, whole-multiple scaling.
//
// The framebuffer is converted through the palette and scaled on the CPU
// straight into the window's surface (no renderer, no GL context): the
// cheapest way to the screen for a 16-colour 640 x 480 picture. Host keys
// become what the PC BIOS delivered for a US keyboard; text typed through the
// host's text input arrives as code page 437 bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/device.h"

struct SDL_Window;
struct SDL_Surface;
union SDL_Event;

namespace kelpin {

class SdlDevice final : public Device {
 public:
  SdlDevice();
  ~SdlDevice() override;
  SdlDevice(const SdlDevice&) = delete;
  SdlDevice& operator=(const SdlDevice&) = delete;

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

  // The largest whole multiple of 640 x 480 that fits a desktop of this size
  // with room for the window's frame and the desktop's panels.
  static int FittingScale(int desktop_width, int desktop_height);

 private:
  void Handle(const SDL_Event& event);
  void HandleKeyDown(const SDL_Event& event);
  void HandleText(const SDL_Event& event);
  void Layout();
  void Redraw();
  Rect Blit(const Rect& r);

  bool video_ = false;
  SDL_Window* window_ = nullptr;
  SDL_Surface* surface_ = nullptr;
  int scale_ = 1, offset_x_ = 0, offset_y_ = 0;
  bool fullscreen_ = false;
  bool pointer_visible_ = true;
  const Framebuffer* pixels_ = nullptr;
  Colours colours_{};
  std::array<std::uint32_t, 16> host_colours_{};
  bool colours_known_ = false;
  std::uint64_t pumped_at_ = 0;                           // when SDL last read the X connection
  std::uint32_t suppress_text_until_ = 0;  // a key we mapped ourselves also produced text
};

}  // namespace kelpin
