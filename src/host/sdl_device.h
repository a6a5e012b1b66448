// The real window: SDL2, the window's own framebuffer, the picture scaled on
// the CPU (host/scaler.h) to fill the window, sharp or by whole multiples.
//
// The framebuffer is converted through the palette and scaled on the CPU
// straight into the window's surface (no renderer, no GL context): the
// cheapest way to the screen for a 16-colour 640 x 480 picture. Where the
// window system gives no such surface (SDL's Wayland driver without a
// renderer behind it), the same window-sized picture is drawn into memory and
// uploaded to a texture of SDL's renderer instead, the changed part only.
// On X11 every window has a surface: one that cannot be had is memory running
// short, and the window stays at the last size it was drawn at. On a 16-bit
// screen the sharp picture is drawn into memory and packed into the surface.
// How the window was left (scaling, full screen, size) is kept in the host's
// settings file (host/host_settings.h) from one run to the next. Host keys
// become what the PC BIOS delivered for a US keyboard; text typed through the
// host's text input arrives as code page 437 bytes. The arrow keys, Space,
// Enter and the gamepads drive the cell cursor (host/cell_cursor.h), whose
// spot the window's real pointer follows.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "host/cell_cursor.h"
#include "host/host_settings.h"
#include "host/scaler.h"
#include "host/sdl_pad.h"
#include "pc/device.h"

struct SDL_Window;
struct SDL_Surface;
struct SDL_Renderer;
struct SDL_Texture;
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
  // A deal shows its code in the window's title.
  void NoteRound(const RoundNote& note) override;

  // The largest whole multiple of 640 x 480 that fits a desktop of this size
  // with room for the window's frame and the desktop's panels.
  static int FittingScale(int desktop_width, int desktop_height);
  // Writes the host's settings file if the window's settings changed since
  // the start (done when the window closes and when the device goes; plain
  // file work, so also when the display is gone).
  void KeepSettings();

 private:
  void Handle(const SDL_Event& event);
  void HandleKeyDown(const SDL_Event& event);
  void HandleText(const SDL_Event& event);
  bool TakenByCursor(const SDL_Event& event);
  void FollowCursor();
  void PointerToScreen(int x, int y, int& sx, int& sy);
  bool Layout();
  // Layout, or where the window cannot be drawn at its size for want of
  // memory, the window back at the last size it was drawn at.
  bool Ready();
  bool KeepDrawnSize();
  bool OpenSmaller();
  void SayShortOfMemory(int width, int height, int kept_width, int kept_height, const char* how);
  bool StartRenderer();
  void StopRenderer();
  void Redraw();
  void Show(const Rect& dirty, bool whole_window);
  void SwitchScaling();
  void WindowResized(int width, int height);
  void SetFullScreen(bool on);
  bool WindowManagerDoesFullScreen();

  bool video_ = false;
  bool x11_ = false;  // SDL's X11 driver, where every window has a framebuffer
  SDL_Window* window_ = nullptr;
  SDL_Surface* surface_ = nullptr;
  // The renderer's way: the picture in memory (picture_), uploaded to a
  // texture.
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  std::vector<std::uint32_t> picture_;
  int texture_width_ = 0, texture_height_ = 0;
  int output_width_ = 0, output_height_ = 0;  // the window's drawable size in pixels
  bool use_renderer_ = false;
  // The sharp picture on a surface whose channels are not whole bytes: drawn
  // into picture_ and packed into the surface.
  bool through_picture_ = false;
  Scaler scaler_;
  // The host's settings as read at the start, and as they are now.
  std::string settings_path_;
  HostSettings loaded_, settings_;
  int opened_width_ = 0, opened_height_ = 0;  // the size the window was opened at
  // Full screen without a window manager to ask (a bare X server): the
  // window itself moved and sized to cover the display, and where it stood
  // before.
  bool filling_ = false;
  // The window's size when it was last drawn (laid out with a surface).
  int drawn_width_ = 0, drawn_height_ = 0;
  bool said_short_of_memory_ = false;
  int windowed_x_ = 0, windowed_y_ = 0, windowed_width_ = 0, windowed_height_ = 0;
  bool pointer_visible_ = true;
  const Framebuffer* pixels_ = nullptr;
  Colours colours_{};
  std::array<std::uint32_t, 16> host_colours_{};
  bool colours_known_ = false;
  std::uint64_t pumped_at_ = 0;            // when SDL last read the X connection
  std::uint32_t suppress_text_until_ = 0;  // a key we mapped ourselves also produced text
  CellCursor cursor_;
  SdlPads pads_;
  // Where the pointer was last moved to, in screen pixels: each move comes
  // back as a motion event, maybe after keys that moved the cursor on, and
  // must not count as the player's.
  struct Warp {
    int x = -1, y = -1;
  };
  std::array<Warp, 4> warps_{};
  std::size_t next_warp_ = 0;
};

}  // namespace kelpin
