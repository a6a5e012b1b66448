/*
 * Plays a sorted list of timed events against a counter of virtual microseconds. Entries before
 * next_ have been delivered and those from next_ on are pending; Sleep and PumpEvents both move
 * next_ forward and pass each due event to Deliver, which turns it into a call on the platform's
 * input. PumpEvents leaves the clock alone, so a program that polls without sleeping sees no later
 * event. The remaining calls answer from preset values or record what the program did.
 */
#include "host/headless_device.h"

#include <algorithm>

#include "pc/input.h"

namespace kelpin {

HeadlessDevice::HeadlessDevice() { script_.reserve(64); }

void HeadlessDevice::SetAdapter(Adapter adapter, std::string why) {
  adapter_ = adapter;
  adapter_why_ = std::move(why);
}

void HeadlessDevice::SetOpenFailure(std::string why) {
  open_fails_ = true;
  open_why_ = std::move(why);
}

void HeadlessDevice::Insert(const Event& e) {
  // Keep the undelivered part sorted by time; equal times keep script order.
  const auto pos = std::upper_bound(script_.begin() + static_cast<std::ptrdiff_t>(next_), script_.end(), e,
                                    [](const Event& a, const Event& b) { return a.at < b.at; });
  // An event timed before now goes in at next_ or later, never among the delivered ones, so the
  // next pump still delivers it.
  script_.insert(pos, e);
}

void HeadlessDevice::Key(std::uint64_t at, std::uint8_t character, std::uint8_t scan) {
  Event e;
  e.at = at;
  e.kind = Event::Kind::kKey;
  e.character = character;
  e.scan = scan;
  Insert(e);
}

void HeadlessDevice::Release(std::uint64_t at, int button, int x, int y) {
  Event e;
  e.at = at;
  e.kind = Event::Kind::kRelease;
  e.button = button;
  e.x = x;
  e.y = y;
  Insert(e);
}

void HeadlessDevice::Break(std::uint64_t at) {
  Event e;
  e.at = at;
  e.kind = Event::Kind::kBreak;
  Insert(e);
}

void HeadlessDevice::Close(std::uint64_t at) {
  Event e;
  e.at = at;
  e.kind = Event::Kind::kClose;
  Insert(e);
}

Adapter HeadlessDevice::DetectAdapter(std::string& why) {
  // A preset reason wins; the stock text fills in only for an adapter other than VGA, and plain
  // VGA leaves why empty.
  why = adapter_why_.empty() && adapter_ != Adapter::kVga ? "the display is not VGA" : adapter_why_;
  return adapter_;
}

bool HeadlessDevice::OpenScreen(std::string& why) {
  if (open_fails_) {
    why = open_why_;
    return false;
  }
  screen_open_ = true;
  return true;
}

void HeadlessDevice::LeaveGraphics() {
  screen_open_ = false;
  left_graphics_ = true;
}

void HeadlessDevice::SetPointerVisible(bool visible) {
  pointer_visible_ = visible;
  ++pointer_changes_;
}

void HeadlessDevice::Present(const Framebuffer& pixels, const Colours& colours, const Rect& dirty) {
  ++presents_;
  if (!copy_frames_) return;
  // Only the changed rectangle is copied: the rest of the last frame is the same.
  const int x1 = std::max(dirty.x1, 0), x2 = std::min(dirty.x2, kScreenWidth - 1);
  // Both corners are inclusive, hence the + 1 in the copy. A rectangle wholly off the screen ends
  // with its bounds crossed and copies nothing.
  const int y1 = std::max(dirty.y1, 0), y2 = std::min(dirty.y2, kScreenHeight - 1);
  for (int y = y1; y <= y2 && x1 <= x2; ++y) {
    const auto from = static_cast<std::ptrdiff_t>(y) * kScreenWidth + x1;
    std::copy(pixels.begin() + from, pixels.begin() + from + (x2 - x1 + 1), frame_.begin() + from);
  }
  colours_ = colours;
  if (keep_frames_) frames_.push_back(pixels);
}

void HeadlessDevice::Deliver(const Event& e) {
  switch (e.kind) {
    case Event::Kind::kKey:
      HostKey(e.character, e.scan);
      break;
    case Event::Kind::kRelease:
      HostButtonReleased(e.button, e.x, e.y);
      break;
    case Event::Kind::kBreak:
      HostBreak();
      break;
    case Event::Kind::kClose:
      HostCloseRequested();
      break;
  }
}

void HeadlessDevice::PumpEvents() {
  while (next_ < script_.size() && script_[next_].at <= now_) Deliver(script_[next_++]);
  // The grace period runs from the last event's time, or from 0 with no script: a last event at
  // 2,000,000 and the default 600,000,000 close at 602,000,000. idle_closed_ keeps this to one
  // request.
  if (next_ >= script_.size() && idle_close_after_ != 0 && !idle_closed_) {
    const std::uint64_t last = script_.empty() ? 0 : script_.back().at;
    if (now_ >= last + idle_close_after_) {
      idle_closed_ = true;
      HostCloseRequested();
    }
  }
}

void HeadlessDevice::Sleep(std::uint32_t microseconds) {
  const std::uint64_t until = now_ + microseconds;
  while (next_ < script_.size() && script_[next_].at <= until) {
    // The clock stands at the event's own time while it is delivered; max keeps an overdue event
    // from turning it back. Sleeping 1,000 from 5,000 with an event at 5,400 delivers at 5,400 and
    // ends at 6,000.
    now_ = std::max(now_, script_[next_].at);
    Deliver(script_[next_++]);
  }
  now_ = until;
  slept_ += microseconds;
  PumpEvents();
}

TimeOfDay HeadlessDevice::LocalTime() {
  const std::uint64_t start =
      ((static_cast<std::uint64_t>(start_time_.hours) * 60 + start_time_.minutes) * 60 + start_time_.seconds) * 100 +
      start_time_.hundredths;
  // 10,000 microseconds make a hundredth, and the sum wraps at midnight: 23:59:59.50 plus one
  // second is 8,640,050, which becomes 50, or 00:00:00.50.
  const std::uint64_t t = (start + now_ / 10000) % (24ull * 3600 * 100);
  TimeOfDay d;
  d.hundredths = static_cast<int>(t % 100);
  d.seconds = static_cast<int>(t / 100 % 60);
  d.minutes = static_cast<int>(t / 6000 % 60);
  d.hours = static_cast<int>(t / 360000);
  return d;
}

}  // namespace kelpin
