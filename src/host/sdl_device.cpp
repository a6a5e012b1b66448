#include "host/sdl_device.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "host/blit.h"
#include "host/deal_code.h"
#include "host/host_time.h"
#include "host/keymap.h"
#include "host/x11_desktop.h"
#include "pc/input.h"

namespace kelpin {

extern const std::uint8_t kWindowIcon[];  // the window's icon: generated/window_icon.cpp

namespace {

constexpr int kMinScale = 1;
// How long the X connection counts as just read.
constexpr std::uint64_t kFreshPumpMicros = 500;

bool EnvSet(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

// The SDL key as the shared map names it. Keypad keys with Num Lock off act
// as the cursor block; the keypad's 0 stays Insert and its 5 the middle key
// whatever Num Lock says.
HostKeyId KeyOf(SDL_Keycode sym, bool num_lock) {
  if (sym >= SDLK_a && sym <= SDLK_z) return LetterKey(sym - SDLK_a);
  if (sym >= SDLK_0 && sym <= SDLK_9) return DigitKey(sym - SDLK_0);
  if (sym >= SDLK_F1 && sym <= SDLK_F12)
    return static_cast<HostKeyId>(static_cast<int>(HostKeyId::kF1) + (sym - SDLK_F1));
  if (!num_lock) {
    switch (sym) {
      case SDLK_KP_8:
        return HostKeyId::kUp;
      case SDLK_KP_2:
        return HostKeyId::kDown;
      case SDLK_KP_4:
        return HostKeyId::kLeft;
      case SDLK_KP_6:
        return HostKeyId::kRight;
      case SDLK_KP_7:
        return HostKeyId::kHome;
      case SDLK_KP_1:
        return HostKeyId::kEnd;
      case SDLK_KP_9:
        return HostKeyId::kPageUp;
      case SDLK_KP_3:
        return HostKeyId::kPageDown;
      case SDLK_KP_PERIOD:
        return HostKeyId::kDelete;
      default:
        break;
    }
  }
  switch (sym) {
    case SDLK_UP:
      return HostKeyId::kUp;
    case SDLK_DOWN:
      return HostKeyId::kDown;
    case SDLK_LEFT:
      return HostKeyId::kLeft;
    case SDLK_RIGHT:
      return HostKeyId::kRight;
    case SDLK_HOME:
      return HostKeyId::kHome;
    case SDLK_END:
      return HostKeyId::kEnd;
    case SDLK_PAGEUP:
      return HostKeyId::kPageUp;
    case SDLK_PAGEDOWN:
      return HostKeyId::kPageDown;
    case SDLK_INSERT:
    case SDLK_KP_0:
      return HostKeyId::kInsert;
    case SDLK_DELETE:
      return HostKeyId::kDelete;
    case SDLK_KP_5:
      return HostKeyId::kKeypad5;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return HostKeyId::kEnter;
    case SDLK_ESCAPE:
      return HostKeyId::kEscape;
    case SDLK_BACKSPACE:
      return HostKeyId::kBackspace;
    case SDLK_TAB:
      return HostKeyId::kTab;
    case SDLK_PAUSE:
      return HostKeyId::kPause;
    default:
      return HostKeyId::kNone;
  }
}

// Decodes one UTF-8 sequence; returns the characters consumed or 0.
int DecodeUtf8(const unsigned char* s, char32_t& out) {
  if (s[0] < 0x80) {
    out = s[0];
    return 1;
  }
  int n = 0;
  if ((s[0] & 0xE0) == 0xC0) {
    n = 2;
    out = s[0] & 0x1F;
  } else if ((s[0] & 0xF0) == 0xE0) {
    n = 3;
    out = s[0] & 0x0F;
  } else if ((s[0] & 0xF8) == 0xF0) {
    n = 4;
    out = s[0] & 0x07;
  } else {
    return 0;
  }
  for (int i = 1; i < n; ++i) {
    if ((s[i] & 0xC0) != 0x80) return 0;
    out = (out << 6) | (s[i] & 0x3F);
  }
  return n;
}

}  // namespace

SdlDevice::SdlDevice() = default;

SdlDevice::~SdlDevice() {
  KeepSettings();
  StopRenderer();
  if (window_ != nullptr) SDL_DestroyWindow(window_);
  if (video_) SDL_Quit();
}

int SdlDevice::FittingScale(int desktop_width, int desktop_height) {
  const int by_width = (desktop_width - 32) / kScreenWidth;
  const int by_height = (desktop_height - 96) / kScreenHeight;
  return std::max(kMinScale, std::min(by_width, by_height));
}

namespace {

bool Contains(const std::string& list, std::string_view name) {
  std::size_t from = 0;
  while (from <= list.size()) {
    const std::size_t comma = std::min(list.find(',', from), list.size());
    if (std::string_view(list).substr(from, comma - from) == name) return true;
    from = comma + 1;
  }
  return false;
}

// Whether libwayland can find the compositor's socket without printing its
// own complaint: a relative WAYLAND_DISPLAY (or none) is looked up in
// XDG_RUNTIME_DIR, which must then be an absolute folder.
bool WaylandReachable() {
  if (EnvSet("WAYLAND_SOCKET")) return true;
  const char* display = std::getenv("WAYLAND_DISPLAY");
  if (display != nullptr && display[0] == '/') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime != nullptr && runtime[0] == '/';
}

// The pixel formats whose channels are whole bytes of a 32-bit pixel, which
// the sharp scaler blends byte by byte.
bool ByteChannels(const SDL_PixelFormat* f) {
  const auto byte_mask = [](std::uint32_t m) {
    return m == 0 || m == 0xFFu || m == 0xFF00u || m == 0xFF0000u || m == 0xFF000000u;
  };
  return f->BytesPerPixel == 4 && byte_mask(f->Rmask) && byte_mask(f->Gmask) && byte_mask(f->Bmask);
}

}  // namespace

Adapter SdlDevice::DetectAdapter(std::string& why) {
  // Only a real window system counts as the VGA the game needs. Decide before
  // SDL probes: with no display it would fall back to an offscreen driver, and
  // a Wayland probe without XDG_RUNTIME_DIR prints to the terminal. A driver
  // the player names in SDL_VIDEODRIVER is taken as named.
  std::string drivers;
  if (EnvSet("SDL_VIDEODRIVER")) {
    drivers = std::getenv("SDL_VIDEODRIVER");
  } else if (EnvSet("DISPLAY")) {
    drivers = "x11";
  } else if (EnvSet("WAYLAND_DISPLAY")) {
    drivers = "wayland";
  } else {
    why = "no window system (neither DISPLAY nor WAYLAND_DISPLAY is set)";
    return Adapter::kNone;
  }
  if (Contains(drivers, "wayland") && !WaylandReachable()) {
    // Leave Wayland out rather than let libwayland print its complaint; of
    // a list, the others may still serve.
    std::string rest;
    std::size_t from = 0;
    while (from <= drivers.size()) {
      const std::size_t comma = std::min(drivers.find(',', from), drivers.size());
      const std::string name = drivers.substr(from, comma - from);
      if (name != "wayland" && !name.empty()) rest += (rest.empty() ? "" : ",") + name;
      from = comma + 1;
    }
    if (rest.empty()) {
      why = "cannot reach the Wayland display (XDG_RUNTIME_DIR is not set)";
      return Adapter::kNone;
    }
    drivers = rest;
  }
  SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, drivers.c_str(), SDL_HINT_OVERRIDE);
  SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_OVERRIDE);
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  // An interrupt from the terminal is the platform's Ctrl+Break (exit 255),
  // not a close request, so SDL keeps its hands off the signals.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    why = std::string("cannot reach the display: ") + SDL_GetError();
    return Adapter::kNone;
  }
  video_ = true;
  // SDL's stand-ins for a display (offscreen, dummy and dummy's evdev
  // variant, which only an SDL_VIDEODRIVER can pick) show nothing to anybody.
  const char* current = SDL_GetCurrentVideoDriver();
  const std::string_view got = current != nullptr ? current : "";
  x11_ = got == "x11";
  if (got == "offscreen" || got == "dummy" || got == "evdev") {
    why = "the video driver \"" + std::string(got) + "\" shows no window";
    return Adapter::kNone;
  }
  return Adapter::kVga;
}

bool SdlDevice::OpenScreen(std::string& why) {
  settings_path_ = HostSettingsPath();
  loaded_ = LoadHostSettings(settings_path_);
  settings_ = loaded_;
  SDL_Rect usable{0, 0, kScreenWidth, kScreenHeight};
  if (SDL_GetDisplayUsableBounds(0, &usable) != 0) usable = {0, 0, kScreenWidth, kScreenHeight};
  const int scale = FittingScale(usable.w, usable.h);
  int width = kScreenWidth * scale, height = kScreenHeight * scale;
  if (settings_.window_width > 0) {
    // The size the player left it at, as far as this desktop has room.
    width = std::max(kScreenWidth, std::min(settings_.window_width, usable.w));
    height = std::max(kScreenHeight, std::min(settings_.window_height, usable.h));
    // and kept as it is used, so that the file never names a size the
    // window did not have.
    settings_.window_width = width;
    settings_.window_height = height;
  }
  opened_width_ = width;
  opened_height_ = height;
  window_ =
      SDL_CreateWindow("Kelpin", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height, SDL_WINDOW_RESIZABLE);
  if (window_ == nullptr) {
    why = std::string("cannot open a window: ") + SDL_GetError();
    return false;
  }
  SDL_SetWindowMinimumSize(window_, kScreenWidth, kScreenHeight);
  // The desktop icon's own 64 x 64 pixels (RGBA), drawn from the chip sheet by the build.
  if (SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint8_t*>(kWindowIcon), 64, 64, 32, 64 * 4,
                                                             SDL_PIXELFORMAT_RGBA32)) {
    SDL_SetWindowIcon(window_, icon);
    SDL_FreeSurface(icon);
  }
  SDL_ShowCursor(pointer_visible_ ? SDL_ENABLE : SDL_DISABLE);
  if (!Layout() && !OpenSmaller()) {
    why = std::string("cannot draw into the window: ") + SDL_GetError();
    SDL_DestroyWindow(window_);
    window_ = nullptr;
    return false;
  }
  if (settings_.fullscreen) {
    SetFullScreen(true);
    Ready();
  }
  pads_.Start();
  return true;
}

bool SdlDevice::OpenSmaller() {
  // A window too large for the memory there is (its framebuffer is the
  // largest thing the game holds) opens at the largest whole multiple that
  // can be drawn, rather than not at all.
  if (use_renderer_) return false;
  int width = 0, height = 0;
  SDL_GetWindowSize(window_, &width, &height);
  for (int scale = std::min(width / kScreenWidth, height / kScreenHeight); scale >= 1; --scale) {
    const int w = kScreenWidth * scale, h = kScreenHeight * scale;
    if (w >= width && h >= height) continue;
    SDL_SetWindowSize(window_, w, h);
    if (!Layout()) continue;
    SayShortOfMemory(width, height, w, h, "it opens at");
    opened_width_ = w;
    opened_height_ = h;
    if (settings_.window_width > 0) {
      settings_.window_width = w;
      settings_.window_height = h;
    }
    return true;
  }
  return false;
}

bool SdlDevice::KeepDrawnSize() {
  // The window grew (a resize, full screen) beyond what the memory there is
  // can draw: it goes back to the size it was last drawn at, and shows its
  // picture again.
  if (use_renderer_ || drawn_width_ == 0) return false;
  int width = 0, height = 0;
  SDL_GetWindowSize(window_, &width, &height);
  if (width == drawn_width_ && height == drawn_height_) return false;
  SayShortOfMemory(width, height, drawn_width_, drawn_height_, "it keeps");
  if (settings_.fullscreen) SetFullScreen(false);
  SDL_SetWindowSize(window_, drawn_width_, drawn_height_);
  return Layout();
}

void SdlDevice::SayShortOfMemory(int width, int height, int kept_width, int kept_height, const char* how) {
  // Once a run: a window manager may offer the same size again and again.
  if (said_short_of_memory_) return;
  said_short_of_memory_ = true;
  std::fprintf(stderr, "kelpin: not enough memory to draw the window at %dx%d; %s %dx%d\n", width, height, how,
               kept_width, kept_height);
}

bool SdlDevice::Ready() { return Layout() || KeepDrawnSize(); }

bool SdlDevice::WindowManagerDoesFullScreen() {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window_, &info)) return true;
  // Elsewhere (Wayland) the compositor is the window manager.
  if (info.subsystem != SDL_SYSWM_X11) return true;
  return kelpin::WindowManagerDoesFullScreen(info.info.x11.display);
}

void SdlDevice::SetFullScreen(bool on) {
  settings_.fullscreen = on;
  if (filling_ && !on) {
    filling_ = false;
    SDL_SetWindowSize(window_, windowed_width_, windowed_height_);
    SDL_SetWindowPosition(window_, windowed_x_, windowed_y_);
    return;
  }
  if (!on || WindowManagerDoesFullScreen()) {
    SDL_SetWindowFullscreen(window_, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    return;
  }
  // Nobody would act on SDL's request, and SDL would take the window to be
  // as large as the display while it stays as it is: the picture drawn for
  // the display's size, cropped to the window's. With no window manager the
  // window may place itself, so it covers the display on its own.
  SDL_Rect bounds{};
  const int display = SDL_GetWindowDisplayIndex(window_);
  if (SDL_GetDisplayBounds(display < 0 ? 0 : display, &bounds) != 0) {
    settings_.fullscreen = false;
    return;
  }
  SDL_GetWindowPosition(window_, &windowed_x_, &windowed_y_);
  SDL_GetWindowSize(window_, &windowed_width_, &windowed_height_);
  filling_ = true;
  SDL_SetWindowPosition(window_, bounds.x, bounds.y);
  SDL_SetWindowSize(window_, bounds.w, bounds.h);
  SDL_RaiseWindow(window_);
}

void SdlDevice::KeepSettings() {
  // How the window was shown is kept for the next start, written only when
  // it changed. Plain file work: it needs no display, which may be gone.
  if (settings_path_.empty() || settings_ == loaded_) return;
  SaveHostSettings(settings_path_, settings_);
  loaded_ = settings_;
}

void SdlDevice::LeaveGraphics() {
  KeepSettings();
  StopRenderer();
  if (window_ != nullptr) SDL_DestroyWindow(window_);
  window_ = nullptr;
  surface_ = nullptr;
  pixels_ = nullptr;
}

void SdlDevice::SetPointerVisible(bool visible) {
  pointer_visible_ = visible;
  if (video_) SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE);
}

bool SdlDevice::StartRenderer() {
  renderer_ = SDL_CreateRenderer(window_, -1, 0);
  if (renderer_ == nullptr) return false;
  use_renderer_ = true;
  return true;
}

void SdlDevice::StopRenderer() {
  if (texture_ != nullptr) SDL_DestroyTexture(texture_);
  if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
  texture_ = nullptr;
  renderer_ = nullptr;
  texture_width_ = texture_height_ = 0;
  picture_ = {};
}

bool SdlDevice::Layout() {
  colours_known_ = false;
  const Scaling scaling = settings_.scaling;
  if (!use_renderer_) {
    surface_ = SDL_GetWindowSurface(window_);
    if (surface_ != nullptr) {
      output_width_ = surface_->w;
      output_height_ = surface_->h;
      scaler_.SetLayout(scaling, output_width_, output_height_);
      // The sharp picture blends whole bytes: on a screen whose channels are
      // narrower (16 bits a pixel) it is drawn into memory first and packed
      // into the surface from there.
      through_picture_ = scaler_.Filtering() && !ByteChannels(surface_->format);
      const PictureLayout& l = scaler_.Layout();
      const std::size_t size =
          through_picture_ ? static_cast<std::size_t>(l.width) * static_cast<std::size_t>(l.height) : 0;
      if (picture_.size() != size) {
        picture_ = {};
        try {
          picture_.resize(size);
        } catch (const std::bad_alloc&) {
          surface_ = nullptr;
          return false;
        }
      }
      SDL_GetWindowSize(window_, &drawn_width_, &drawn_height_);
      return true;
    }
    // X11 always gives a window a framebuffer of its own: one that cannot be
    // had is memory running short, and SDL's renderer (OpenGL on a software
    // rasteriser) would need far more of it.
    if (x11_) return false;
    // No framebuffer of the window's own: SDL's renderer it is, for good.
    if (!StartRenderer()) return false;
  }
  if (SDL_GetRendererOutputSize(renderer_, &output_width_, &output_height_) != 0) return false;
  scaler_.SetLayout(scaling, output_width_, output_height_);
  const PictureLayout& l = scaler_.Layout();
  if (texture_ == nullptr || texture_width_ != l.width || texture_height_ != l.height) {
    if (texture_ != nullptr) SDL_DestroyTexture(texture_);
    // A static texture: every change is uploaded from picture_, so the
    // renderer needs no copy of its own as a streaming texture would keep.
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, l.width, l.height);
    if (texture_ == nullptr) return false;
    SDL_SetTextureBlendMode(texture_, SDL_BLENDMODE_NONE);
    texture_width_ = l.width;
    texture_height_ = l.height;
    picture_.assign(static_cast<std::size_t>(l.width) * static_cast<std::size_t>(l.height), 0xFF000000u);
  }
  return true;
}

void SdlDevice::Redraw() {
  if (window_ == nullptr) return;
  if (!Ready()) return;
  if (pixels_ == nullptr) return;
  if (!use_renderer_) SDL_FillRect(surface_, nullptr, SDL_MapRGB(surface_->format, 0, 0, 0));
  Show(kFullScreen, true);
}

void SdlDevice::Show(const Rect& dirty, bool whole_window) {
  if (!colours_known_) {
    for (std::size_t i = 0; i < 16; ++i) {
      host_colours_[i] = use_renderer_ || through_picture_
                             ? 0xFF000000u | PackRgb(colours_[i], 0xFF0000u, 0xFF00u, 0xFFu)
                             : SDL_MapRGB(surface_->format, colours_[i].r, colours_[i].g, colours_[i].b);
    }
    colours_known_ = true;
  }
  const PictureLayout& l = scaler_.Layout();
  if (use_renderer_) {
    const HostPixels dst{reinterpret_cast<std::uint8_t*>(picture_.data()), l.width * 4, 4, l.width, l.height};
    const Rect w = scaler_.Draw(*pixels_, host_colours_, dirty, dst, 0, 0);
    if (!w.Empty()) {
      const SDL_Rect area{w.x1, w.y1, w.x2 - w.x1 + 1, w.y2 - w.y1 + 1};
      SDL_UpdateTexture(texture_, &area, picture_.data() + static_cast<std::ptrdiff_t>(w.y1) * l.width + w.x1,
                        l.width * 4);
    }
    // The renderer draws a whole frame each time: black, then the picture.
    const SDL_Rect place{l.x, l.y, l.width, l.height};
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, texture_, nullptr, &place);
    SDL_RenderPresent(renderer_);
    return;
  }
  if (SDL_MUSTLOCK(surface_)) SDL_LockSurface(surface_);
  const HostPixels dst{static_cast<std::uint8_t*>(surface_->pixels), surface_->pitch, surface_->format->BytesPerPixel,
                       surface_->w, surface_->h};
  Rect written;
  if (through_picture_) {
    const HostPixels picture{reinterpret_cast<std::uint8_t*>(picture_.data()), l.width * 4, 4, l.width, l.height};
    const Rect w = scaler_.Draw(*pixels_, host_colours_, dirty, picture, 0, 0);
    if (!w.Empty()) {
      const SDL_PixelFormat* f = surface_->format;
      PackPixels(picture_.data() + static_cast<std::ptrdiff_t>(w.y1) * l.width + w.x1, l.width, w.x2 - w.x1 + 1,
                 w.y2 - w.y1 + 1, ChannelMasks{f->Rmask, f->Gmask, f->Bmask}, dst, l.x + w.x1, l.y + w.y1);
      written = Rect{l.x + w.x1, l.y + w.y1, l.x + w.x2, l.y + w.y2};
    }
  } else {
    written = scaler_.Draw(*pixels_, host_colours_, dirty, dst, l.x, l.y);
  }
  if (SDL_MUSTLOCK(surface_)) SDL_UnlockSurface(surface_);
  if (whole_window) {
    SDL_UpdateWindowSurface(window_);
    return;
  }
  if (written.Empty()) return;
  const SDL_Rect area{written.x1, written.y1, written.x2 - written.x1 + 1, written.y2 - written.y1 + 1};
  if (SDL_UpdateWindowSurfaceRects(window_, &area, 1) != 0) Redraw();
}

void SdlDevice::Present(const Framebuffer& pixels, const Colours& colours, const Rect& dirty) {
  if (window_ == nullptr) return;
  pixels_ = &pixels;
  if (colours != colours_) {
    colours_ = colours;
    colours_known_ = false;
  }
  if (!use_renderer_ && surface_ == nullptr && !Ready()) return;
  Show(dirty, false);
}

void SdlDevice::SwitchScaling() {
  settings_.scaling = settings_.scaling == Scaling::kSharp ? Scaling::kCrisp : Scaling::kSharp;
  Redraw();
}

void SdlDevice::WindowResized(int width, int height) {
  Redraw();
  // Remember the size the player gave the window, not full screen's or a
  // maximised one's, nor one it could not be drawn at and left.
  int now_width = 0, now_height = 0;
  SDL_GetWindowSize(window_, &now_width, &now_height);
  if (now_width != width || now_height != height) return;
  const Uint32 flags = SDL_GetWindowFlags(window_);
  if ((flags & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_MAXIMIZED)) == 0 && !filling_ &&
      (settings_.window_width != 0 || width != opened_width_ || height != opened_height_)) {
    settings_.window_width = width;
    settings_.window_height = height;
  }
}

void SdlDevice::HandleText(const SDL_Event& event) {
  if (event.text.timestamp <= suppress_text_until_) return;
  const auto* s = reinterpret_cast<const unsigned char*>(event.text.text);
  while (*s != 0) {
    char32_t code = 0;
    const int n = DecodeUtf8(s, code);
    if (n == 0) break;
    s += n;
    MapHostText(code);
  }
}

void SdlDevice::HandleKeyDown(const SDL_Event& event) {
  const SDL_Keysym& k = event.key.keysym;
  const SDL_Keycode sym = k.sym;
  if ((k.mod & KMOD_ALT) && (sym == SDLK_RETURN || sym == SDLK_KP_ENTER)) {
    // Alt+Enter belongs to the window.
    SetFullScreen(!settings_.fullscreen);
    suppress_text_until_ = event.key.timestamp + 1;
    Redraw();
    return;
  }
  if (sym == SDLK_F12) {
    // F12 belongs to the window too: it switches the scaling. The game has
    // no use for it: in play it ignores every function key, and the BIOS
    // read it was written for never delivered F11 or F12 at all, so its
    // name entry never saw one either.
    SwitchScaling();
    suppress_text_until_ = event.key.timestamp + 1;
    return;
  }
  if (TakenByCursor(event)) {
    suppress_text_until_ = event.key.timestamp + 1;
    return;
  }
  const KeyModifiers mods{(k.mod & KMOD_SHIFT) != 0, (k.mod & KMOD_CTRL) != 0, (k.mod & KMOD_LALT) != 0};
  // A key we turn into a code ourselves must not also arrive as text.
  if (MapHostKey(KeyOf(sym, (k.mod & KMOD_NUM) != 0), mods) == KeyMapping::kMapped)
    suppress_text_until_ = event.key.timestamp + 1;
}

// The arrows, Space and Enter while the cursor has them.
bool SdlDevice::TakenByCursor(const SDL_Event& event) {
  const SDL_Keysym& k = event.key.keysym;
  CursorKey key{};
  if (k.sym == SDLK_SPACE) {
    key = CursorKey::kPress;
  } else if (!CursorKeyOf(KeyOf(k.sym, (k.mod & KMOD_NUM) != 0), key)) {
    return false;
  }
  return cursor_.Key(key, event.key.repeat != 0);
}

// The real pointer goes to the middle of the cursor's spot.
void SdlDevice::FollowCursor() {
  if (!cursor_.TakeChanged() || !cursor_.Engaged() || window_ == nullptr) return;
  const PictureLayout& layout = scaler_.Layout();
  int x = layout.x + static_cast<int>((2LL * cursor_.X() + 1) * layout.width / (2 * kScreenWidth));
  int y = layout.y + static_cast<int>((2LL * cursor_.Y() + 1) * layout.height / (2 * kScreenHeight));
  if (use_renderer_ && output_width_ > 0 && output_height_ > 0) {
    int w = 0, h = 0;
    SDL_GetWindowSize(window_, &w, &h);
    x = static_cast<int>(static_cast<long long>(x) * w / output_width_);
    y = static_cast<int>(static_cast<long long>(y) * h / output_height_);
  }
  warps_[next_warp_] = {cursor_.X(), cursor_.Y()};
  next_warp_ = (next_warp_ + 1) % warps_.size();
  SDL_WarpMouseInWindow(window_, x, y);
}

// A pointer position in the window's coordinates, as the game's screen pixel
// under it.
void SdlDevice::PointerToScreen(int x, int y, int& sx, int& sy) {
  if (use_renderer_) {
    // The renderer's pixels may be finer than the window's coordinates.
    int w = 0, h = 0;
    SDL_GetWindowSize(window_, &w, &h);
    if (w > 0 && h > 0) {
      x = static_cast<int>(static_cast<long long>(x) * output_width_ / w);
      y = static_cast<int>(static_cast<long long>(y) * output_height_ / h);
    }
  }
  WindowToScreen(scaler_.Layout(), x, y, sx, sy);
}

void SdlDevice::Handle(const SDL_Event& event) {
  switch (event.type) {
    case SDL_QUIT:
      HostCloseRequested();
      break;
    case SDL_WINDOWEVENT:
      switch (event.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
          HostCloseRequested();
          break;
        // A resize also sends SIZE_CHANGED, which covers every change of size.
        case SDL_WINDOWEVENT_SIZE_CHANGED:
          WindowResized(event.window.data1, event.window.data2);
          break;
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_MAXIMIZED:
          Redraw();
          break;
        default:
          break;
      }
      break;
    case SDL_KEYDOWN:
      HandleKeyDown(event);
      break;
    case SDL_TEXTINPUT:
      HandleText(event);
      break;
    case SDL_MOUSEBUTTONUP: {
      int button = -1;
      if (event.button.button == SDL_BUTTON_LEFT) button = 0;
      if (event.button.button == SDL_BUTTON_RIGHT) button = 1;
      if (event.button.button == SDL_BUTTON_MIDDLE) button = 2;
      if (button < 0) break;
      int sx = 0, sy = 0;
      PointerToScreen(event.button.x, event.button.y, sx, sy);
      HostButtonReleased(button, sx, sy);
      break;
    }
    case SDL_MOUSEMOTION: {
      int sx = 0, sy = 0;
      PointerToScreen(event.motion.x, event.motion.y, sx, sy);
      const auto echo = std::find_if(warps_.begin(), warps_.end(), [&](const Warp& w) {
        return std::abs(w.x - sx) <= 1 && std::abs(w.y - sy) <= 1;
      });
      if (echo != warps_.end()) {
        *echo = Warp{};  // the window's own move of its pointer
        break;
      }
      cursor_.PointerMoved(sx, sy);
      break;
    }
    default:
      pads_.Handle(event, cursor_, MonotonicMicros());
      break;
  }
}

void SdlDevice::PumpEvents() {
  if (!video_) return;
  // Every poll asks for input right after its wait has returned, and the wait
  // has just read the X connection: reading it again at once finds nothing and
  // costs system calls on every beat of an idle game.
  if (MonotonicMicros() - pumped_at_ >= kFreshPumpMicros) {
    SDL_PumpEvents();
    pumped_at_ = MonotonicMicros();
  }
  pads_.Pump();
  SDL_Event event;
  while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) Handle(event);
  cursor_.Tick(MonotonicMicros());
  FollowCursor();
}

void SdlDevice::Sleep(std::uint32_t microseconds) {
  const std::uint64_t deadline = MonotonicMicros() + microseconds;
  if (!video_) {
    SDL_Delay((microseconds + 999) / 1000);
    return;
  }
  SDL_Event event;
  for (;;) {
    const std::uint64_t now = MonotonicMicros();
    if (now >= deadline) break;
    const int wait_ms = static_cast<int>((deadline - now + 999) / 1000);
    if (SDL_WaitEventTimeout(&event, wait_ms)) Handle(event);
  }
  pumped_at_ = MonotonicMicros();
  PumpEvents();
}

std::uint64_t SdlDevice::MonotonicMicros() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

TimeOfDay SdlDevice::LocalTime() { return HostTimeOfDay(); }

void SdlDevice::NoteRound(const RoundNote& note) {
  cursor_.Note(note);
  if (note.kind != RoundNote::Kind::kDeal || window_ == nullptr) return;
  // Plain buffers: a display lost inside SDL jumps past destructors.
  char title[48] = {};
  char plain[48] = {};
  {
    const std::string code = DealCode(note.deal);
    std::snprintf(title, sizeof title, "Kelpin \u2014 deal %s", code.c_str());
    std::snprintf(plain, sizeof plain, "Kelpin - deal %s", code.c_str());
  }
  SDL_SetWindowTitle(window_, title);
  // SDL 2.26 on X11 converts a title through the process's locale, which is
  // "C" here (the program never sets one): the dash then never reaches
  // _NET_WM_NAME. That property is UTF-8 whatever the locale, so it is set
  // directly, and WM_NAME (Latin-1) gets a plain hyphen.
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window_, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11)
    SetWindowTitle(info.info.x11.display, info.info.x11.window, title, plain);
}

}  // namespace kelpin
