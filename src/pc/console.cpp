/*
 * Queues the keys the host sends and hands them out one code at a time, oldest first. HostKey and
 * HostCloseRequested fill the shared state unless a current input tap returns false; KeyPressed
 * and ReadKey pump the device before looking at it, so new events count at once. Once set, the
 * close flag stays until ResetConsole or RestorePendingInput changes it.
 */
#include "pc/console.h"

#include <array>

#include "pc/input.h"
#include "pc/machine.h"
#include "pc/mouse.h"

namespace kelpin {

namespace {

struct Key {
  std::uint8_t character;
  std::uint8_t scan;
};

// The BIOS's ring buffer: 15 keys, further keys dropped.
struct KeyboardBuffer {
  std::array<Key, kKeyBufferSize> keys{};
  int head = 0;
  int count = 0;
  bool scan_pending = false;  // an extended key's second code is next
  std::uint8_t pending_scan = 0;
};

KeyboardBuffer g_keys;
bool g_close = false;

constexpr std::uint32_t kReadKeyPollMicros = 10000;

}  // namespace

void HostKey(std::uint8_t character, std::uint8_t scan) {
  if (InputTap* tap = CurrentInputTap(); tap != nullptr && !tap->Key(character, scan)) return;
  if (KeyBufferFull()) return;
  // The first free slot, wrapping round: with head 13 and count 4 it is 17 % 15 = 2.
  g_keys.keys[static_cast<std::size_t>((g_keys.head + g_keys.count) % kKeyBufferSize)] = {character, scan};
  ++g_keys.count;
}

void HostCloseRequested() {
  if (InputTap* tap = CurrentInputTap(); tap != nullptr && !tap->CloseRequested()) return;
  g_close = true;
}

PendingInput SavePendingInput() {
  PendingInput p;
  p.key_count = g_keys.count;
  // Saved oldest first from index 0, so a restore can start with head at 0.
  for (int i = 0; i < g_keys.count; ++i) {
    const Key& k = g_keys.keys[static_cast<std::size_t>((g_keys.head + i) % kKeyBufferSize)];
    p.keys[static_cast<std::size_t>(i)] = {k.character, k.scan};
  }
  p.scan_pending = g_keys.scan_pending;
  p.pending_scan = g_keys.pending_scan;
  SaveButtons(p);
  p.close = g_close;
  p.brk = BreakPending();
  return p;
}

void RestorePendingInput(const PendingInput& p) {
  g_keys = KeyboardBuffer{};
  // Clamped to 0..15, so that the loop stays within the ring's slots.
  g_keys.count = p.key_count < 0 ? 0 : p.key_count > kKeyBufferSize ? kKeyBufferSize : p.key_count;
  for (int i = 0; i < g_keys.count; ++i) {
    const PendingInput::Key& k = p.keys[static_cast<std::size_t>(i)];
    g_keys.keys[static_cast<std::size_t>(i)] = {k.character, k.scan};
  }
  g_keys.scan_pending = p.scan_pending;
  g_keys.pending_scan = p.pending_scan;
  RestoreButtons(p);
  g_close = p.close;
  SetBreakPending(p.brk);
}
bool CloseRequested() { return g_close; }

bool KeyBufferFull() { return g_keys.count == kKeyBufferSize; }

// Drops a half-read extended key too; buttons and a pending break are left alone.
void ResetConsole() {
  g_keys = KeyboardBuffer{};
  g_close = false;
}

bool KeyPressed() {
  CurrentDevice().PumpEvents();
  CheckBreak();
  return g_keys.scan_pending || g_keys.count > 0 || g_close;
}

std::uint8_t ReadKey() {
  for (;;) {
    CurrentDevice().PumpEvents();
    CheckBreak();
    // Comes before the buffer, so that no other key gets between an extended key's two codes.
    if (g_keys.scan_pending) {
      g_keys.scan_pending = false;
      return g_keys.pending_scan;
    }
    if (g_keys.count > 0) {
      const Key k = g_keys.keys[static_cast<std::size_t>(g_keys.head)];
      g_keys.head = (g_keys.head + 1) % kKeyBufferSize;
      --g_keys.count;
      // The key has already left the ring, so its scan code is kept aside: {0, 72} gives 0 now, 72
      // next.
      if (k.character == 0) {
        g_keys.scan_pending = true;
        g_keys.pending_scan = k.scan;
      }
      return k.character;
    }
    if (g_close) return kEscapeKey;
    WaitMicros(kReadKeyPollMicros);
  }
}

void Delay(std::uint16_t milliseconds) {
  CheckBreak();
  // At most 65535 * 1000 = 65,535,000, which fits 32 bits.
  WaitMicros(static_cast<std::uint32_t>(milliseconds) * 1000u);
  CheckBreak();
}

void TextMode(std::int16_t /*mode*/) {
  // Only mode 3, 80 x 25 colour text, is ever asked for: leaving the window.
  CurrentDevice().LeaveGraphics();
  g_video.open = false;
}

}  // namespace kelpin
