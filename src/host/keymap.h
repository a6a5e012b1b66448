// Host keys as the PC BIOS delivered them for a US keyboard, shared by every
// device with a real keyboard (the SDL window and the web page's canvas).
//
// A device names the key it saw in these host-neutral terms and says which
// modifiers were down; MapHostKey puts the BIOS's codes into the keyboard
// buffer. Keys that type a character are not mapped here: they arrive as
// text, which MapHostText turns into code page 437 bytes.
#pragma once

#include <cstdint>

namespace kelpin {

enum class HostKeyId : std::uint8_t {
  kNone = 0,
  kUp,
  kDown,
  kLeft,
  kRight,
  kHome,
  kEnd,
  kPageUp,
  kPageDown,
  kInsert,
  kDelete,
  kF1,
  kF2,
  kF3,
  kF4,
  kF5,
  kF6,
  kF7,
  kF8,
  kF9,
  kF10,
  kF11,
  kF12,
  kKeypad5,  // the keypad's middle key, which has no cursor function
  kEnter,
  kEscape,
  kBackspace,
  kTab,
  kPause,
  kLetterA = 64,  // kLetterA + 0..25: the letter keys a..z
  kDigit0 = 96,   // kDigit0 + 0..9: the digit keys of the main block
};

inline constexpr HostKeyId LetterKey(int index) { return static_cast<HostKeyId>(64 + index); }
inline constexpr HostKeyId DigitKey(int digit) { return static_cast<HostKeyId>(96 + digit); }

struct KeyModifiers {
  bool shift = false;
  bool ctrl = false;
  bool alt = false;  // the left Alt only: the right one may be AltGr, which types text
};

enum class KeyMapping {
  kText,    // not ours: the key's character, if any, comes as text
  kMapped,  // turned into BIOS codes (or taken and dropped, as Alt+F keys with no code)
  kBreak,   // Ctrl+Break: the platform's break was raised
};

// Puts what the BIOS delivered for this key into the keyboard buffer.
// Alt+Enter is the host's (full screen) and must not reach this function.
KeyMapping MapHostKey(HostKeyId key, KeyModifiers mods);

// A code page 437 byte for a Unicode character, or -1: printable ASCII as
// itself, the house as 127 and the upper half from the linked-in table.
int Cp437Byte(char32_t code);

// A character typed through the host's text input: its code page 437 byte
// goes into the keyboard buffer; characters the code page lacks and control
// characters are dropped.
void MapHostText(char32_t code);

// The Unicode characters of code page 437's bytes 128..255, generated at
// build time from the C library's CP437 table (with the font, by fontconv).
extern const char32_t kCp437Upper[128];

}  // namespace kelpin
