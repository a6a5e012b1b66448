/*
 * Puts the game's picture in an SDL2 window and feeds the host's keys, text and mouse releases to
 * the shared input code. DetectAdapter has to succeed before OpenScreen; after that Present
 * remembers the picture and palette, and Blit converts the changed part into the window's surface.
 * PumpEvents and Sleep both pass events to Handle, which may call Redraw to paint the remembered
 * picture again. The scale and margins that Layout computes serve both drawing and the conversion
 * of mouse positions back to picture coordinates.
 */
#include "platform/sdl_device.h"

#include <SDL.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/blit.h"
#include "platform/input.h"
#include "platform/keymap.h"

namespace kelpin {

namespace {

// Keeps scale_ from becoming 0, which Handle divides by.
constexpr int kMinScale = 1;
// How long the X connection counts as just read.
constexpr std::uint64_t kFreshPumpMicros = 500;

// A variable that is set but empty counts as not set.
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
  if (sym >= SDLK_F1 && sym <= SDLK_F12) return static_cast<HostKeyId>(static_cast<int>(HostKeyId::kF1) + (sym - SDLK_F1));
  // With Num Lock on, the keypad's digits and period skip this switch. Apart from 0 and 5 they end
  // as kNone below, and their characters can still arrive through HandleText.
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
  // The lead byte gives the length and the top bits, and each further byte adds six. For C3 A9,
  // out starts as 3 and becomes (3 << 6) | 0x29 = 0xE9.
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
    // The string's closing zero fails this test too, so a sequence cut short is never read past
    // its end.
    if ((s[i] & 0xC0) != 0x80) return 0;
    out = (out << 6) | (s[i] & 0x3F);
  }
  return n;
}

}  // namespace

SdlDevice::SdlDevice() = default;

SdlDevice::~SdlDevice() {
  if (window_ != nullptr) SDL_DestroyWindow(window_);
  if (video_) SDL_Quit();
}

int SdlDevice::FittingScale(int desktop_width, int desktop_height) {
  // A 1920 x 1080 desktop gives 1888 / 640 = 2 and 984 / 480 = 2, so scale 2. At 1366 x 768 the
  // height allows only 672 / 480 = 1. A desktop of 640 x 480 gives 0, which is raised to 1.
  const int by_width = (desktop_width - 32) / kScreenWidth;
  const int by_height = (desktop_height - 96) / kScreenHeight;
  return std::max(kMinScale, std::min(by_width, by_height));
}

Adapter SdlDevice::DetectAdapter(std::string& why) {
  // Only a real window system counts as the VGA the game needs. Decide before
  // SDL probes: with no display it would fall back to an offscreen driver, and
  // a Wayland probe without XDG_RUNTIME_DIR prints to the terminal.
  const char* driver = nullptr;
  if (EnvSet("DISPLAY")) {
    driver = "x11";
  } else if (EnvSet("WAYLAND_DISPLAY")) {
    driver = "wayland";
  } else {
    why = "no window system (neither DISPLAY nor WAYLAND_DISPLAY is set)";
    return Adapter::kNone;
  }
  // The override priority makes this choice win over an SDL_VIDEODRIVER set in the environment.
  SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, driver, SDL_HINT_OVERRIDE);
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
  // Set only once SDL is up; the destructor, the cursor calls, PumpEvents and Sleep all test it
  // before relying on SDL's video side.
  video_ = true;
  return Adapter::kVga;
}

bool SdlDevice::OpenScreen(std::string& why) {
  SDL_Rect usable{0, 0, kScreenWidth, kScreenHeight};
  // If SDL cannot tell the bounds, the picture's own size stands in for them, and FittingScale
  // then gives 1.
  if (SDL_GetDisplayUsableBounds(0, &usable) != 0) usable = {0, 0, kScreenWidth, kScreenHeight};
  const int scale = FittingScale(usable.w, usable.h);
  window_ = SDL_CreateWindow("Kelpin", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kScreenWidth * scale,
                             kScreenHeight * scale, SDL_WINDOW_RESIZABLE);
  if (window_ == nullptr) {
    why = std::string("cannot open a window: ") + SDL_GetError();
    return false;
  }
  SDL_SetWindowMinimumSize(window_, kScreenWidth, kScreenHeight);
  // Applies a SetPointerVisible made before SDL was up, which could only be remembered.
  SDL_ShowCursor(pointer_visible_ ? SDL_ENABLE : SDL_DISABLE);
  Layout();
  return true;
}

// The surface belongs to the window and goes with it, so its pointer must be cleared as well.
// Clearing pixels_ ends the use of the caller's framebuffer until the next Present.
void SdlDevice::LeaveGraphics() {
  if (window_ != nullptr) SDL_DestroyWindow(window_);
  window_ = nullptr;
  surface_ = nullptr;
  pixels_ = nullptr;
}

void SdlDevice::SetPointerVisible(bool visible) {
  pointer_visible_ = visible;
  if (video_) SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE);
}

// A change of window size invalidates the old surface, so it is fetched anew here. A 1500 x 1000
// surface gets scale 2 and margins of (1500 - 1280) / 2 = 110 and (1000 - 960) / 2 = 20.
void SdlDevice::Layout() {
  surface_ = SDL_GetWindowSurface(window_);
  // The mapped colours depend on the surface's pixel format, so a new surface needs them computed
  // again.
  colours_known_ = false;
  if (surface_ == nullptr) return;
  scale_ = std::max(kMinScale, std::min(surface_->w / kScreenWidth, surface_->h / kScreenHeight));
  offset_x_ = std::max(0, (surface_->w - kScreenWidth * scale_) / 2);
  offset_y_ = std::max(0, (surface_->h - kScreenHeight * scale_) / 2);
}

void SdlDevice::Redraw() {
  if (window_ == nullptr) return;
  Layout();
  if (surface_ == nullptr || pixels_ == nullptr) return;
  // Blackens the margins as well, where a smaller or shifted picture would leave old pixels.
  SDL_FillRect(surface_, nullptr, SDL_MapRGB(surface_->format, 0, 0, 0));
  Blit(kFullScreen);
  SDL_UpdateWindowSurface(window_);
}

// Needs surface_ and pixels_ to be non-null. It takes picture coordinates and returns the area
// written in surface pixels; showing that area is left to the caller.
Rect SdlDevice::Blit(const Rect& r) {
  if (!colours_known_) {
    for (std::size_t i = 0; i < 16; ++i)
      host_colours_[i] = SDL_MapRGB(surface_->format, colours_[i].r, colours_[i].g, colours_[i].b);
    colours_known_ = true;
  }
  if (SDL_MUSTLOCK(surface_)) SDL_LockSurface(surface_);
  const HostPixels dst{static_cast<std::uint8_t*>(surface_->pixels), surface_->pitch, surface_->format->BytesPerPixel,
                       surface_->w, surface_->h};
  const Rect written = ConvertScaled(*pixels_, host_colours_, r, scale_, offset_x_, offset_y_, dst);
  if (SDL_MUSTLOCK(surface_)) SDL_UnlockSurface(surface_);
  return written;
}

void SdlDevice::Present(const Framebuffer& pixels, const Colours& colours, const Rect& dirty) {
  if (window_ == nullptr) return;
  // Only the address is kept, so the framebuffer must stay alive until LeaveGraphics or a Present
  // with another one. A later Redraw shows whatever it holds by then.
  pixels_ = &pixels;
  if (colours != colours_) {
    colours_ = colours;
    colours_known_ = false;
  }
  if (surface_ == nullptr) Layout();
  if (surface_ == nullptr) return;
  const Rect written = Blit(dirty);
  if (written.Empty()) return;
  // Rect's corners are inclusive, hence the + 1: x1 = 0 and x2 = 639 make a width of 640.
  const SDL_Rect area{written.x1, written.y1, written.x2 - written.x1 + 1, written.y2 - written.y1 + 1};
  // The update fails when the surface has gone stale, as after a resize; Redraw fetches a new one
  // and paints the whole picture.
  if (SDL_UpdateWindowSurfaceRects(window_, &area, 1) != 0) Redraw();
}

void SdlDevice::HandleText(const SDL_Event& event) {
  // Timestamps are in milliseconds. A key mapped at 5000 sets the limit to 5001, so text stamped
  // 5000 or 5001 is dropped and 5002 passes.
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
    fullscreen_ = !fullscreen_;
    SDL_SetWindowFullscreen(window_, fullscreen_ ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    suppress_text_until_ = event.key.timestamp + 1;
    Redraw();
    return;
  }
  // Only the left Alt counts as a modifier here, as the right one is AltGr on many layouts. Either
  // one works for Alt+Enter above.
  const KeyModifiers mods{(k.mod & KMOD_SHIFT) != 0, (k.mod & KMOD_CTRL) != 0, (k.mod & KMOD_LALT) != 0};
  // A key we turn into a code ourselves must not also arrive as text.
  if (MapHostKey(KeyOf(sym, (k.mod & KMOD_NUM) != 0), mods) == KeyMapping::kMapped)
    suppress_text_until_ = event.key.timestamp + 1;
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
      // Undoes Layout's margins and scale: with scale 2 and margins 110 and 20, a release at (750,
      // 500) becomes (320, 240). Nothing is clamped, so x = 100 on the left margin gives -5.
      HostButtonReleased(button, (event.button.x - offset_x_) / scale_, (event.button.y - offset_y_) / scale_);
      break;
    }
    default:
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
  // SDL_PeepEvents takes what is already queued without reading the connection, so the check above
  // really saves the read.
  SDL_Event event;
  while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) Handle(event);
}

// Events are handled as they arrive but do not shorten the sleep, because each wait is measured
// against one fixed deadline.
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
    // Rounds up, so the last 300 microseconds wait 1 ms instead of spinning with a timeout of 0.
    const int wait_ms = static_cast<int>((deadline - now + 999) / 1000);
    if (SDL_WaitEventTimeout(&event, wait_ms)) Handle(event);
  }
  // Makes the PumpEvents below normally skip its own read and just empty the queue.
  pumped_at_ = MonotonicMicros();
  PumpEvents();
}

// The steady clock ignores changes to the system time. Its starting point is arbitrary, so only
// differences between readings mean anything.
std::uint64_t SdlDevice::MonotonicMicros() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

TimeOfDay SdlDevice::LocalTime() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  std::tm t{};
  const std::time_t secs = tv.tv_sec;
  localtime_r(&secs, &t);
  // Seconds and hundredths come from the same reading, so they cannot disagree; 987654
  // microseconds give 98.
  return {t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(tv.tv_usec / 10000)};
}

}  // namespace kelpin
