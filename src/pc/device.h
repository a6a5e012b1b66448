// The one seam to the host.
//
// The platform layer keeps the emulated machine's state (framebuffer, palette,
// keyboard buffer, mouse driver, clock). A Device only carries things across:
// it presents the framebuffer, pumps host events into the platform's input
// entry points (pc/input.h), sleeps, tells the time, and reports what
// display the host offers. SdlDevice runs a real window, CanvasDevice a web
// page's canvas (web build only); HeadlessDevice runs on a virtual clock for
// the tests.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kelpin {

inline constexpr int kScreenWidth = 640;
inline constexpr int kScreenHeight = 480;

using Framebuffer = std::array<std::uint8_t, kScreenWidth * kScreenHeight>;

struct Rgb8 {
  std::uint8_t r = 0, g = 0, b = 0;
  friend constexpr bool operator==(const Rgb8&, const Rgb8&) = default;
};
// The 16 colours as they look now, already converted from 6-bit registers.
using Colours = std::array<Rgb8, 16>;

// A rectangle of screen pixels, both corners included; empty when x1 > x2.
struct Rect {
  int x1 = 0, y1 = 0, x2 = -1, y2 = -1;
  constexpr bool Empty() const { return x1 > x2 || y1 > y2; }
  constexpr void Add(const Rect& r) {
    if (r.Empty()) return;
    if (Empty()) {
      *this = r;
      return;
    }
    if (r.x1 < x1) x1 = r.x1;
    if (r.y1 < y1) y1 = r.y1;
    if (r.x2 > x2) x2 = r.x2;
    if (r.y2 > y2) y2 = r.y2;
  }
  friend constexpr bool operator==(const Rect&, const Rect&) = default;
};
inline constexpr Rect kFullScreen{0, 0, kScreenWidth - 1, kScreenHeight - 1};

// What graphics hardware the host offers, as the library's detection sees it.
enum class Adapter { kNone, kCga, kEga, kHercules, kAtt, kPc3270, kVga };

struct TimeOfDay {
  int hours = 0, minutes = 0, seconds = 0, hundredths = 0;
};

// A file as a device hands it to the program: its bytes, or that there is none.
struct FileImage {
  bool exists = false;
  std::span<const std::uint8_t> bytes;
};

// What the program tells its host about its rounds, through the PC (machine.h):
// a window title shows the deal, a recording cuts the input into rounds, and
// the cell cursor (host/cell_cursor.h) knows when the keys are the program's.
struct RoundNote {
  enum class Kind : std::uint8_t {
    kDeal,        // a deal is about to be laid out (at start-up, New or Replay)
    kLastChip,    // the last chip was laid: the shower falls next
    kNameEntry,   // the Top Ten's entry begins to take a name
    kRoundOver,   // the last chip was laid, the shower fell and the entry is done
    kProgramEnd,  // the program ends, by any way out
  };
  Kind kind = Kind::kDeal;
  // The deck's deal: the time of day its shuffle seeded from, in hundredths
  // of a second since midnight.
  std::uint32_t deal = 0;
  // kDeal: whether a shuffle came since the last deal (the start, or New);
  // false for Replay, which lays the same deck again.
  bool reshuffled = false;
  // kDeal: the random generator's state as the deal finds it.
  std::uint32_t random_state = 0;
  // The round that ends here (for kDeal, the one the deal ends, if any): its
  // score and chips left, and for kRoundOver the Top Ten entry it made (place
  // 0: none) and the name typed there, in code page 437.
  std::int32_t score = 0;
  int chips_left = 0;
  int entry_place = 0;
  std::string_view entry_name;
  // kProgramEnd: the exit code.
  int exit_code = 0;
};

class Device {
 public:
  virtual ~Device() = default;

  // Called by InitGraph's detection. On anything but kVga, `why` says what
  // stands in the way, for the one line the program prints.
  virtual Adapter DetectAdapter(std::string& why) = 0;
  // Opens the 640 x 480 screen after a detection that found kVga; false (and
  // `why`) when the host refuses.
  virtual bool OpenScreen(std::string& why) = 0;
  // Leaves graphics: the window goes away ("text mode").
  virtual void LeaveGraphics() = 0;

  // Whether a pointing device is there, asked once by the mouse reset.
  virtual bool HasMouse() = 0;
  virtual void SetPointerVisible(bool visible) = 0;

  // Shows the framebuffer through the colours; only `dirty` changed since the
  // last present (a device may redraw more, e.g. after a resize).
  virtual void Present(const Framebuffer& pixels, const Colours& colours, const Rect& dirty) = 0;

  // Moves waiting host events into the platform's input, without blocking.
  virtual void PumpEvents() = 0;
  // Waits this long, pumping host events as they come.
  virtual void Sleep(std::uint32_t microseconds) = 0;
  virtual std::uint64_t MonotonicMicros() = 0;
  virtual TimeOfDay LocalTime() = 0;

  // --- optional: the files and the rounds --------------------------------------
  // The files the program reads by bare name. A device may stand in for them
  // (a replay answers from its recording; a recording reads each file once
  // and keeps what it handed over); nullopt reads the current directory, as
  // always. The bytes must stay valid until the next call.
  virtual std::optional<FileImage> ReadFile(const char* /*name*/) { return std::nullopt; }
  // A save of `bytes` as `name`: true when the device took it and nothing is
  // to be written (a replay). False writes the file as always; Saved follows
  // when that succeeded.
  virtual bool TakeSave(const char* /*name*/, std::span<const std::uint8_t> /*bytes*/) { return false; }
  virtual void Saved(const char* /*name*/, std::span<const std::uint8_t> /*bytes*/) {}
  // The text read of an image this device handed over ended, having taken
  // its first `bytes` bytes: nothing after them reached the program.
  virtual void FileTaken(const char* /*name*/, std::size_t /*bytes*/) {}
  // The program's word about its rounds.
  virtual void NoteRound(const RoundNote& /*note*/) {}
};

// The machine's waits go through this, never to Device::Sleep itself. It is
// that call everywhere but in the page, whose waits give the browser its turn
// by unwinding the program's stack and winding it again: that passes only
// direct calls, so the page's build (KELPIN_DIRECT_WAITS) defines its own,
// which calls its devices' waits by their types.
void DeviceSleep(Device& device, std::uint32_t microseconds);

// Called before the program first reads its folder (the Top Ten). The folder
// is there from the start everywhere but in the page, whose stored folder
// arrives from the browser's storage while the program draws its first deal;
// the page's build defines this as the wait for it.
void AwaitFolder();

}  // namespace kelpin
