/*
 * Keeps the emulated mouse driver's state in one global: a visibility counter and, per button, a
 * release count with the last position. Host events enter through HostButtonReleased and wait
 * there until QueryButtonRelease takes them. ResetMouse must run first, since until it finds a
 * mouse the other calls leave the state alone, apart from saving and restoring the buttons.
 */
#include "pc/mouse.h"

#include <array>
#include <limits>

#include "pc/device.h"
#include "pc/input.h"
#include "pc/machine.h"

namespace kelpin {

namespace {

struct ButtonState {
  std::uint16_t releases = 0;
  std::int16_t x = 0, y = 0;
};

struct MouseDriver {
  bool present = false;
  bool events_started = false;
  int counter = -1;  // the pointer shows exactly at 0
  bool shown = false;
  std::array<ButtonState, 3> buttons{};
};

MouseDriver g_mouse;

// Tells the device only when visibility flips, so hiding an already hidden pointer makes no device
// call.
void SyncPointer() {
  const bool show = g_mouse.counter == 0;
  if (show != g_mouse.shown) {
    g_mouse.shown = show;
    CurrentDevice().SetPointerVisible(show);
  }
}

std::int16_t Clamp(int v, int hi) { return static_cast<std::int16_t>(v < 0 ? 0 : v > hi ? hi : v); }

}  // namespace

void ResetMouse() {
  g_mouse = MouseDriver{};
  g_mouse.present = CurrentDevice().HasMouse();
}

bool MousePresent() { return g_mouse.present; }
int PointerCounter() { return g_mouse.counter; }

void ShowPointer() {
  if (!g_mouse.present) return;
  // Shows never add up past 0, but hides do: after two hides from 0 the counter is -2 and needs
  // two shows.
  if (g_mouse.counter < 0) ++g_mouse.counter;
  SyncPointer();
}

void HidePointer() {
  if (!g_mouse.present) return;
  if (g_mouse.counter > std::numeric_limits<int>::min()) --g_mouse.counter;
  SyncPointer();
}

void StartPointerEvents() {
  if (!g_mouse.present) return;
  g_mouse.events_started = true;
  ShowPointer();
}

void StopPointerEvents() {
  if (!g_mouse.present || !g_mouse.events_started) return;
  HidePointer();
  g_mouse.events_started = false;
}

ButtonReleases QueryButtonRelease(int button) {
  if (!g_mouse.present || button < 0 || button > 2) return {};
  ButtonState& b = g_mouse.buttons[static_cast<std::size_t>(button)];
  const ButtonReleases r{b.releases, b.x, b.y};
  // Only the count is cleared; a query with no new release still returns the last position.
  b.releases = 0;
  return r;
}

std::uint16_t ReleasesWaiting(int button) {
  if (!g_mouse.present || button < 0 || button > 2) return 0;
  return g_mouse.buttons[static_cast<std::size_t>(button)].releases;
}

void HostButtonReleased(int button, int x, int y) {
  // The tap comes before the presence, range and clamping steps, so it sees the raw event.
  if (InputTap* tap = CurrentInputTap(); tap != nullptr && !tap->ButtonReleased(button, x, y)) return;
  if (!g_mouse.present || button < 0 || button > 2) return;
  ButtonState& b = g_mouse.buttons[static_cast<std::size_t>(button)];
  // The driver's counter is a word; a flood of releases saturates it.
  if (b.releases < std::numeric_limits<std::uint16_t>::max()) ++b.releases;
  b.x = Clamp(x, kScreenWidth - 1);
  b.y = Clamp(y, kScreenHeight - 1);
}

void SaveButtons(PendingInput& input) {
  for (std::size_t i = 0; i < g_mouse.buttons.size(); ++i)
    input.buttons[i] = {g_mouse.buttons[i].releases, g_mouse.buttons[i].x, g_mouse.buttons[i].y};
}

void RestoreButtons(const PendingInput& input) {
  for (std::size_t i = 0; i < g_mouse.buttons.size(); ++i) {
    const PendingInput::Button& b = input.buttons[i];
    // Overwrites the counts without passing the tap, and clamps again: an x of 700 becomes 639.
    g_mouse.buttons[i] = {b.releases, Clamp(b.x, kScreenWidth - 1), Clamp(b.y, kScreenHeight - 1)};
  }
}

void HostPointerMoved(int /*x*/, int /*y*/) {}

}  // namespace kelpin
