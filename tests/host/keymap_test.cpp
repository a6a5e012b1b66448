// The host-neutral key map both keyboard devices share: what the BIOS
// delivered for each key and modifier, and typed text as code page 437.
#include "host/keymap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/console.h"
#include "pc/input.h"
#include "pc/runerror.h"
#include "support/fixtures.h"

namespace kelpin {
namespace {

// Feeds host keys and typed characters through the key map and reads back what reached the
// emulated keyboard buffer. MapHostKey says whether a key was dealt with, is left to the text path
// or is the break, and MapHostText delivers the characters. Drain empties the buffer after each
// case, so one case's codes cannot leak into the next.
class KeymapTest : public test::HeadlessTest {
 protected:
  // Every code the keyboard buffer gives, in order (an extended key as 0 and its scan code).
  std::vector<int> Drain() {
    // An extended key takes two rounds of the loop, so KeyPressed must still report true between
    // its 0 and its scan code.
    std::vector<int> codes;
    while (KeyPressed()) codes.push_back(ReadKey());
    return codes;
  }
};

// The mapping and the codes are checked apart, since a key can be taken and yet deliver nothing,
// as Alt+keypad 5 does.
struct KeyCase {
  const char* name;
  HostKeyId key;
  KeyModifiers mods;
  KeyMapping mapping;
  std::vector<int> codes;
};

constexpr KeyModifiers kPlain{};
constexpr KeyModifiers kShift{true, false, false};
constexpr KeyModifiers kCtrl{false, true, false};
constexpr KeyModifiers kAlt{false, false, true};

TEST_F(KeymapTest, KeysBecomeWhatTheBiosDelivered) {
  // LetterKey counts from 0, so 12 is M: Ctrl+M would give 13, but with Alt held too the result is
  // 0 and M's scan code 50. Alt+0 follows Alt+9, at 129 after 128. Keys answered with kText must
  // leave the buffer empty, or a character could arrive twice, once as a key and once as text.
  const std::vector<KeyCase> cases = {
      {"Up", HostKeyId::kUp, kPlain, KeyMapping::kMapped, {0, 72}},
      {"Ctrl+Left", HostKeyId::kLeft, kCtrl, KeyMapping::kMapped, {0, 115}},
      {"Alt+PgDn", HostKeyId::kPageDown, kAlt, KeyMapping::kMapped, {0, 161}},
      {"Shift+Home is Home", HostKeyId::kHome, kShift, KeyMapping::kMapped, {0, 71}},
      {"Del", HostKeyId::kDelete, kPlain, KeyMapping::kMapped, {0, 83}},
      {"F1", HostKeyId::kF1, kPlain, KeyMapping::kMapped, {0, 59}},
      {"Shift+F10", HostKeyId::kF10, kShift, KeyMapping::kMapped, {0, 93}},
      {"F11", HostKeyId::kF11, kPlain, KeyMapping::kMapped, {0, 133}},
      {"Alt+F12", HostKeyId::kF12, kAlt, KeyMapping::kMapped, {0, 140}},
      {"Alt+keypad 5 has no code but is taken", HostKeyId::kKeypad5, kAlt, KeyMapping::kMapped, {}},
      {"Ctrl+keypad 5", HostKeyId::kKeypad5, kCtrl, KeyMapping::kMapped, {0, 143}},
      {"Enter", HostKeyId::kEnter, kPlain, KeyMapping::kMapped, {13}},
      {"Ctrl+Enter is a line feed", HostKeyId::kEnter, kCtrl, KeyMapping::kMapped, {10}},
      {"Escape", HostKeyId::kEscape, kPlain, KeyMapping::kMapped, {27}},
      {"Backspace", HostKeyId::kBackspace, kPlain, KeyMapping::kMapped, {8}},
      {"Ctrl+Backspace", HostKeyId::kBackspace, kCtrl, KeyMapping::kMapped, {127}},
      {"Tab", HostKeyId::kTab, kPlain, KeyMapping::kMapped, {9}},
      {"Shift+Tab", HostKeyId::kTab, kShift, KeyMapping::kMapped, {0, 15}},
      {"Ctrl+A", LetterKey(0), kCtrl, KeyMapping::kMapped, {1}},
      {"Ctrl+Z", LetterKey(25), kCtrl, KeyMapping::kMapped, {26}},
      {"Alt+Q", LetterKey(16), kAlt, KeyMapping::kMapped, {0, 16}},
      {"Alt wins over Ctrl", LetterKey(12), KeyModifiers{false, true, true}, KeyMapping::kMapped, {0, 50}},
      {"Alt+1", DigitKey(1), kAlt, KeyMapping::kMapped, {0, 120}},
      {"Alt+9", DigitKey(9), kAlt, KeyMapping::kMapped, {0, 128}},
      {"Alt+0", DigitKey(0), kAlt, KeyMapping::kMapped, {0, 129}},
      {"a plain letter is text", LetterKey(0), kPlain, KeyMapping::kText, {}},
      {"a shifted letter is text", LetterKey(0), kShift, KeyMapping::kText, {}},
      {"a plain digit is text", DigitKey(5), kPlain, KeyMapping::kText, {}},
      {"Ctrl+digit is left to text", DigitKey(5), kCtrl, KeyMapping::kText, {}},
      {"Pause alone", HostKeyId::kPause, kPlain, KeyMapping::kText, {}},
      {"an unknown key", HostKeyId::kNone, kCtrl, KeyMapping::kText, {}},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MapHostKey(c.key, c.mods), c.mapping);
    EXPECT_EQ(Drain(), c.codes);
  }
}

TEST_F(KeymapTest, CtrlPauseIsTheBreak) {
  // The call itself returns normally; the program ends only at the next look at the keyboard,
  // which throws ProgramExit.
  EXPECT_EQ(MapHostKey(HostKeyId::kPause, kCtrl), KeyMapping::kBreak);
  try {
    (void)KeyPressed();
    FAIL() << "the break should have ended the program";
  } catch (const ProgramExit& e) {
    EXPECT_EQ(e.code, kBreakExitCode);
  }
}

TEST_F(KeymapTest, TypedTextArrivesAsCodePage437Bytes) {
  struct TextCase {
    char32_t code;
    int byte;  // -1: dropped
  };
  // Tab and U+007F are dropped here because control codes come from the key path. U+2302, the
  // house, has byte 127 in the code page. U+263A sits there below 32 and is dropped too, while
  // U+20AC and U+00E3 have no place in it.
  const std::vector<TextCase> cases = {
      {U'J', 'J'},      {U' ', 32},       {U'~', 126},      {U'\u00FC', 129}, {U'\u00E9', 130}, {U'\u00C4', 142},
      {U'\u00DF', 225}, {U'\u00A0', 255}, {U'\u2302', 127}, {U'\u2591', 176}, {U'\u03C0', 227}, {U'\u20AC', -1},
      {U'\u00E3', -1},  {U'\t', -1},      {U'\x7F', -1},    {U'\u263A', -1},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.code));
    EXPECT_EQ(Cp437Byte(c.code), c.byte < 32 ? -1 : c.byte);
    MapHostText(c.code);
    if (c.byte < 0) {
      // A dropped character must leave no trace, not even a 0 or a substitute.
      EXPECT_EQ(Drain(), std::vector<int>{});
    } else {
      // Bytes above 127 must come back positive: U+00A0 is 255, not -1.
      EXPECT_EQ(Drain(), std::vector<int>{c.byte});
    }
  }
}

}  // namespace
}  // namespace kelpin
