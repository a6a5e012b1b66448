/*
 * Turns a key press or a typed character into a character and scan code pair and passes it to
 * HostKey. MapHostKey tries Pause, then the extended-key table, then the four fixed keys, then
 * letters and digits with modifiers, and returns kText for what is left. The character of such a
 * key comes through MapHostText, which looks up its byte with Cp437Byte and passes 0 as the scan
 * code.
 */
#include "host/keymap.h"

#include <array>
#include <cstddef>

#include "pc/console.h"
#include "pc/input.h"

namespace kelpin {

namespace {

// Scan codes of the PC keyboard for the letters a..z.
constexpr std::array<std::uint8_t, 26> kLetterScan = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                                      49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};

struct ExtendedKey {
  HostKeyId key;
  std::uint8_t plain, shift, ctrl, alt;  // scan codes delivered after a 0; 0 for none
};

constexpr std::array<ExtendedKey, 23> kExtendedKeys = {{
    {HostKeyId::kUp, 72, 72, 141, 152},     {HostKeyId::kDown, 80, 80, 145, 160},
    {HostKeyId::kLeft, 75, 75, 115, 155},   {HostKeyId::kRight, 77, 77, 116, 157},
    {HostKeyId::kHome, 71, 71, 119, 151},   {HostKeyId::kEnd, 79, 79, 117, 159},
    {HostKeyId::kPageUp, 73, 73, 132, 153}, {HostKeyId::kPageDown, 81, 81, 118, 161},
    {HostKeyId::kInsert, 82, 82, 146, 162}, {HostKeyId::kDelete, 83, 83, 147, 163},
    {HostKeyId::kF1, 59, 84, 94, 104},      {HostKeyId::kF2, 60, 85, 95, 105},
    {HostKeyId::kF3, 61, 86, 96, 106},      {HostKeyId::kF4, 62, 87, 97, 107},
    {HostKeyId::kF5, 63, 88, 98, 108},      {HostKeyId::kF6, 64, 89, 99, 109},
    {HostKeyId::kF7, 65, 90, 100, 110},     {HostKeyId::kF8, 66, 91, 101, 111},
    {HostKeyId::kF9, 67, 92, 102, 112},     {HostKeyId::kF10, 68, 93, 103, 113},
    {HostKeyId::kF11, 133, 135, 137, 139},  {HostKeyId::kF12, 134, 136, 138, 140},
    {HostKeyId::kKeypad5, 76, 76, 143, 0},
}};

// The offset of `key` in the run of `count` ids that starts at `first`, or -1 outside it: id 66
// against kLetterA gives 2, the letter c.
int Index(HostKeyId key, HostKeyId first, int count) {
  const int i = static_cast<int>(key) - static_cast<int>(first);
  return i >= 0 && i < count ? i : -1;
}

}  // namespace

KeyMapping MapHostKey(HostKeyId key, KeyModifiers mods) {
  if (key == HostKeyId::kPause) {
    if (!mods.ctrl) return KeyMapping::kText;
    HostBreak();
    return KeyMapping::kBreak;
  }
  for (const ExtendedKey& e : kExtendedKeys) {
    if (e.key != key) continue;
    // Alt wins over Ctrl and Ctrl over Shift, so Ctrl+Shift+F1 gives 94, not 84.
    const std::uint8_t scan = mods.alt ? e.alt : mods.ctrl ? e.ctrl : mods.shift ? e.shift : e.plain;
    // With no code, as for Alt and the keypad's 5, nothing is delivered, yet the key still counts
    // as mapped.
    if (scan != 0) HostKey(0, scan);
    return KeyMapping::kMapped;
  }
  switch (key) {
    case HostKeyId::kEnter:
      HostKey(mods.ctrl ? 10 : 13, 28);
      return KeyMapping::kMapped;
    case HostKeyId::kEscape:
      HostKey(kEscapeKey, 1);
      return KeyMapping::kMapped;
    case HostKeyId::kBackspace:
      HostKey(mods.ctrl ? 127 : 8, 14);
      return KeyMapping::kMapped;
    case HostKeyId::kTab:
      HostKey(mods.shift ? 0 : 9, 15);
      return KeyMapping::kMapped;
    default:
      break;
  }
  if (const int letter = Index(key, HostKeyId::kLetterA, 26); letter >= 0 && (mods.ctrl || mods.alt)) {
    const std::uint8_t scan = kLetterScan[static_cast<std::size_t>(letter)];
    // Ctrl+C gives character 3 with scan 46; Alt+C gives character 0 with the same scan, also when
    // Ctrl is down.
    HostKey(mods.alt ? 0 : static_cast<std::uint8_t>(letter + 1), scan);
    return KeyMapping::kMapped;
  }
  if (const int digit = Index(key, HostKeyId::kDigit0, 10); digit >= 0 && mods.alt) {
    // Alt+1 to Alt+9 give 120 to 128, and Alt+0 comes after them with 129.
    HostKey(0, static_cast<std::uint8_t>(digit == 0 ? 129 : 119 + digit));
    return KeyMapping::kMapped;
  }
  // Everything else that types a character comes as text input.
  return KeyMapping::kText;
}

int Cp437Byte(char32_t code) {
  if (code >= 32 && code < 127) return static_cast<int>(code);
  if (code == 0x2302) return 127;
  // Turns away control characters and code 127 itself, since byte 127 belongs to the house.
  if (code < 128) return -1;
  for (std::size_t i = 0; i < 128; ++i)
    if (kCp437Upper[i] == code) return static_cast<int>(128 + i);
  return -1;
}

void MapHostText(char32_t code) {
  const int byte = Cp437Byte(code);
  if (byte >= 32) HostKey(static_cast<std::uint8_t>(byte), 0);
}

}  // namespace kelpin
