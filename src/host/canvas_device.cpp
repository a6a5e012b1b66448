#include "host/canvas_device.h"

#include <emscripten.h>

#include <cmath>
#include <cstring>

#include "host/deal_code.h"
#include "host/keymap.h"
#include "host/record_device.h"
#include "pc/input.h"

// The page side, in web/canvas_device.js.
extern "C" {
int kelpin_canvas_available();
void kelpin_canvas_open();
void kelpin_canvas_close();
void kelpin_canvas_pointer(int visible);
void kelpin_canvas_present(const std::uint8_t* rgba, int x, int y, int width, int height);
int kelpin_canvas_next_event(std::int32_t* event);
void kelpin_canvas_typing(int typing);
void kelpin_canvas_cursor(int shown, int x1, int y1, int x2, int y2, int x, int y);
}

// The page shows the code of the deal on the board (Module.onDeal, optional).
EM_JS(void, kelpin_page_deal, (const char* code), {
  if (Module['onDeal']) Module['onDeal'](UTF8ToString(code));
});

// The time of day by the page's clock, in hundredths of a second since local
// midnight. The browser knows the zone; the C library's localtime would ask
// the browser for the zone's names first, a few milliseconds at the first
// deal, before the first picture.
EM_JS(int, kelpin_page_time_of_day, (), {
  var d = new Date();
  return ((d.getHours() * 60 + d.getMinutes()) * 60 + d.getSeconds()) * 100 + Math.floor(d.getMilliseconds() / 10);
});

namespace kelpin {

namespace {

// The screen in the canvas's own pixel layout (R, G, B, A bytes), which the
// page wraps as the canvas's ImageData without copying. Only the dirty part
// is converted at each present.
alignas(16) std::uint8_t g_rgba[kScreenWidth * kScreenHeight * 4];

constexpr std::uint32_t kOpaque = 0xFF000000u;

// The queued host events as the JS library writes them: four 32-bit words.
enum class CanvasEventKind : std::int32_t {
  kKey = 1,      // HostKeyId, modifier bits (kShift, kCtrl, kAlt)
  kText = 2,     // a Unicode character
  kRelease = 3,  // button (0 left, 1 right, 2 middle), x, y in screen pixels
  kClose = 4,    // the page goes away, or ends the program to start it again: the window's close request
  kMove = 5,     // the mouse moved: x, y in screen pixels
  kPad = 6,      // a pad's button (PadButton), 1 pressed or 0 released
  kStick = 7,    // the pad's left stick: x, y (-32767..32767)
  kPadGone = 8,  // the pad went away
};
constexpr int kShift = 1, kCtrl = 2, kAlt = 4, kRepeat = 8;
constexpr int kPadButtons = 10;

}  // namespace

// Hands one queued event to the cursor or the platform's input.
void CanvasDevice::Deliver(const std::int32_t (&event)[4]) {
  switch (static_cast<CanvasEventKind>(event[0])) {
    case CanvasEventKind::kKey: {
      const auto key = static_cast<HostKeyId>(event[1] & 0xFF);
      CursorKey cursor_key{};
      if (CursorKeyOf(key, cursor_key) && cursor_.Key(cursor_key, (event[2] & kRepeat) != 0)) break;
      const KeyModifiers mods{(event[2] & kShift) != 0, (event[2] & kCtrl) != 0, (event[2] & kAlt) != 0};
      MapHostKey(key, mods);
      break;
    }
    case CanvasEventKind::kText:
      if (event[1] == ' ' && cursor_.Key(CursorKey::kPress, event[2] != 0)) break;
      if (event[1] > 0) MapHostText(static_cast<char32_t>(event[1]));
      break;
    case CanvasEventKind::kMove:
      cursor_.PointerMoved(event[1], event[2]);
      break;
    case CanvasEventKind::kPad:
      if (event[1] >= 0 && event[1] < kPadButtons)
        cursor_.Pad(static_cast<PadButton>(event[1]), event[2] != 0, MonotonicMicros());
      break;
    case CanvasEventKind::kStick:
      cursor_.Stick(event[1], event[2], MonotonicMicros());
      break;
    case CanvasEventKind::kPadGone:
      cursor_.PadGone();
      break;
    case CanvasEventKind::kRelease:
      if (event[1] >= 0 && event[1] <= 2) HostButtonReleased(event[1], event[2], event[3]);
      break;
    case CanvasEventKind::kClose:
      HostCloseRequested();
      break;
    default:
      break;
  }
}

CanvasDevice::~CanvasDevice() {
  if (open_) kelpin_canvas_close();
}

Adapter CanvasDevice::DetectAdapter(std::string& why) {
  if (kelpin_canvas_available() != 0) return Adapter::kVga;
  why = "the page offers no canvas to draw on";
  return Adapter::kNone;
}

bool CanvasDevice::OpenScreen(std::string& /*why*/) {
  kelpin_canvas_open();
  open_ = true;
  return true;
}

void CanvasDevice::LeaveGraphics() {
  SetTyping(false);
  if (open_) kelpin_canvas_close();
  open_ = false;
}

void CanvasDevice::SetPointerVisible(bool visible) {
  pointer_visible_ = visible;
  if (visible) SetTyping(false);
  kelpin_canvas_pointer(visible ? 1 : 0);
}

void CanvasDevice::SetTyping(bool typing) {
  if (typing == typing_) return;
  typing_ = typing;
  kelpin_canvas_typing(typing ? 1 : 0);
}

void CanvasDevice::Present(const Framebuffer& pixels, const Colours& colours, const Rect& dirty) {
  if (!open_) return;
  presented_ = true;
  if (!colours_known_ || colours != colours_) {
    colours_ = colours;
    for (std::size_t i = 0; i < colours_.size(); ++i)
      host_colours_[i] = PackRgb(colours_[i], 0x000000FFu, 0x0000FF00u, 0x00FF0000u) | kOpaque;
    colours_known_ = true;
  }
  const HostPixels dst{g_rgba, kScreenWidth * 4, 4, kScreenWidth, kScreenHeight};
  const Rect written = ConvertScaled(pixels, host_colours_, dirty, 1, 0, 0, dst);
  if (written.Empty()) return;
  kelpin_canvas_present(g_rgba, written.x1, written.y1, written.x2 - written.x1 + 1, written.y2 - written.y1 + 1);
}

std::optional<FileImage> CanvasDevice::ReadFile(const char* name) {
  if (sheet_.empty() || std::strcmp(name, kSheetFileName) != 0) return std::nullopt;
  return FileImage{true, sheet_};
}

void CanvasDevice::PumpEvents() {
  std::int32_t event[4] = {};
  while (kelpin_canvas_next_event(event) != 0) Deliver(event);
  cursor_.Tick(MonotonicMicros());
  if (!cursor_.TakeChanged()) return;
  const Rect f = cursor_.Frame();
  kelpin_canvas_cursor(cursor_.Engaged() ? 1 : 0, f.x1, f.y1, f.x2, f.y2, cursor_.X(), cursor_.Y());
}

void CanvasDevice::Sleep(std::uint32_t microseconds) {
  if (open_ && !pointer_visible_ && !presented_ && !watching_) SetTyping(true);
  presented_ = false;
  // The browser's timers keep whole milliseconds and may fire a little late,
  // never early; the loop only guards the deadline.
  const std::uint64_t deadline = MonotonicMicros() + microseconds;
  for (;;) {
    const std::uint64_t now = MonotonicMicros();
    if (now >= deadline) break;
    emscripten_sleep(static_cast<unsigned>((deadline - now + 999) / 1000));
  }
  PumpEvents();
}

std::uint64_t CanvasDevice::MonotonicMicros() {
  return static_cast<std::uint64_t>(std::llround(emscripten_get_now() * 1000.0));
}

// A chosen first deal (#deal=CODE, "Today's deal") is the recorder's to
// answer, as on the desktop.
TimeOfDay CanvasDevice::LocalTime() {
  const int d = kelpin_page_time_of_day();
  return {d / 360000, d / 6000 % 60, d / 100 % 60, d % 100};
}

void CanvasDevice::NoteRound(const RoundNote& note) {
  cursor_.Note(note);
  if (note.kind != RoundNote::Kind::kDeal) return;
  char code[8];
  DealCodeInto(note.deal, code);
  kelpin_page_deal(code);
}

}  // namespace kelpin
