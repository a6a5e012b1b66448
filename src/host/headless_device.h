// A device without a window, for tests, benchmarks and fuzzing.
//
// It runs on a virtual clock that only its sleeps advance, delivers a script
// of timed input events as the clock passes them, and keeps the last presented
// frame for inspection. When the script has run out and the program goes on
// waiting, it closes the "window" after a grace period, so a program under
// test always ends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pc/device.h"

namespace kelpin {

class HeadlessDevice final : public Device {
 public:
  struct Event {
    enum class Kind { kKey, kRelease, kBreak, kClose };
    std::uint64_t at = 0;  // virtual microseconds
    Kind kind = Kind::kKey;
    std::uint8_t character = 0, scan = 0;
    int button = 0, x = 0, y = 0;
  };

  HeadlessDevice();

  // --- how the host looks -------------------------------------------------------
  void SetAdapter(Adapter adapter, std::string why = {});
  void SetOpenFailure(std::string why);
  void SetMouse(bool present) { mouse_ = present; }
  void SetStartTime(TimeOfDay t) { start_time_ = t; }
  // Virtual time after the last scripted event at which the window is closed;
  // 0 turns that off.
  void SetIdleCloseAfter(std::uint64_t micros) { idle_close_after_ = micros; }
  // Whether Present keeps a copy of each frame (for the frame history).
  void SetKeepFrames(bool keep) { keep_frames_ = keep; }
  // Whether Present copies the screen into LastFrame at all; benchmarks and
  // the soak turn it off so that they time the game rather than this device.
  void SetCopyFrames(bool copy) { copy_frames_ = copy; }

  // --- the script, at absolute virtual times or relative to now ---------------------
  void Key(std::uint64_t at, std::uint8_t character, std::uint8_t scan = 0);
  void Release(std::uint64_t at, int button, int x, int y);
  void Break(std::uint64_t at);
  void Close(std::uint64_t at);
  std::uint64_t Now() const { return now_; }
  bool ScriptDone() const { return next_ >= script_.size(); }

  // --- what the program did ----------------------------------------------------------
  int PresentCount() const { return presents_; }
  const Framebuffer& LastFrame() const { return frame_; }
  const Colours& LastColours() const { return colours_; }
  const std::vector<Framebuffer>& Frames() const { return frames_; }
  bool PointerVisible() const { return pointer_visible_; }
  int PointerChanges() const { return pointer_changes_; }
  bool ScreenOpen() const { return screen_open_; }
  bool LeftGraphics() const { return left_graphics_; }
  std::uint64_t SleptMicros() const { return slept_; }

  // Device
  Adapter DetectAdapter(std::string& why) override;
  bool OpenScreen(std::string& why) override;
  void LeaveGraphics() override;
  bool HasMouse() override { return mouse_; }
  void SetPointerVisible(bool visible) override;
  void Present(const Framebuffer& pixels, const Colours& colours, const Rect& dirty) override;
  void PumpEvents() override;
  void Sleep(std::uint32_t microseconds) override;
  std::uint64_t MonotonicMicros() override { return now_; }
  TimeOfDay LocalTime() override;

 private:
  void Insert(const Event& e);
  void Deliver(const Event& e);

  Adapter adapter_ = Adapter::kVga;
  std::string adapter_why_;
  bool open_fails_ = false;
  std::string open_why_;
  bool mouse_ = true;
  TimeOfDay start_time_{12, 0, 0, 0};
  std::uint64_t idle_close_after_ = 600'000'000;
  bool keep_frames_ = false;
  bool copy_frames_ = true;

  std::vector<Event> script_;
  std::size_t next_ = 0;
  std::uint64_t now_ = 0;
  bool idle_closed_ = false;

  int presents_ = 0;
  Framebuffer frame_{};
  Colours colours_{};
  std::vector<Framebuffer> frames_;
  bool pointer_visible_ = false;
  int pointer_changes_ = 0;
  bool screen_open_ = false;
  bool left_graphics_ = false;
  std::uint64_t slept_ = 0;
};

}  // namespace kelpin
