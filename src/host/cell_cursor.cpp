#include "host/cell_cursor.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "pc/input.h"

namespace kelpin {

namespace {

namespace g = cursor_geometry;

// A held direction repeats as a keyboard's keys do.
constexpr std::uint64_t kRepeatDelayMicros = 400'000;
constexpr std::uint64_t kRepeatEveryMicros = 110'000;
// The stick counts as pushed past a third of its way.
constexpr int kStickDeadZone = 11'000;
// The name entry ends by itself at this many characters.
constexpr int kNameLimit = 17;

// A–Z, a–z, 0–9, the space, the stop, hyphen and apostrophe a name may
// hold ("K.", "Jean-Luc", "O'Neil") and the letters of code page 437's upper
// half.
constexpr std::size_t kWheelSize = 26 + 26 + 10 + 4 + 27 + 6 + 1;
constexpr std::array<std::uint8_t, kWheelSize> kWheel = [] {
  std::array<std::uint8_t, kWheelSize> w{};
  std::size_t n = 0;
  for (int c = 'A'; c <= 'Z'; ++c) w[n++] = static_cast<std::uint8_t>(c);
  for (int c = 'a'; c <= 'z'; ++c) w[n++] = static_cast<std::uint8_t>(c);
  for (int c = '0'; c <= '9'; ++c) w[n++] = static_cast<std::uint8_t>(c);
  for (const char c : {' ', '.', '-', '\''}) w[n++] = static_cast<std::uint8_t>(c);
  for (int c = 128; c <= 154; ++c) w[n++] = static_cast<std::uint8_t>(c);  // Ç ü é â ä ... Ö Ü
  for (int c = 160; c <= 165; ++c) w[n++] = static_cast<std::uint8_t>(c);  // á í ó ú ñ Ñ
  w[n++] = 225;                                                            // ß
  return w;
}();

// Types one code page 437 byte as the host's text input would.
void TypeByte(std::uint8_t byte) { MapHostText(byte < 128 ? char32_t{byte} : kCp437Upper[byte - 128]); }

}  // namespace

bool CursorKeyOf(HostKeyId key, CursorKey& out) {
  switch (key) {
    case HostKeyId::kUp:
      out = CursorKey::kUp;
      return true;
    case HostKeyId::kDown:
      out = CursorKey::kDown;
      return true;
    case HostKeyId::kLeft:
      out = CursorKey::kLeft;
      return true;
    case HostKeyId::kRight:
      out = CursorKey::kRight;
      return true;
    case HostKeyId::kEnter:
      out = CursorKey::kPress;
      return true;
    default:
      return false;
  }
}

const std::uint8_t* CellCursor::WheelLetters(int& count) {
  count = static_cast<int>(kWheel.size());
  return kWheel.data();
}

void CellCursor::Note(const RoundNote& note) {
  Phase next = phase_;
  switch (note.kind) {
    case RoundNote::Kind::kDeal:
    case RoundNote::Kind::kRoundOver:
      next = Phase::kPlay;
      break;
    case RoundNote::Kind::kLastChip:
      next = Phase::kShower;
      break;
    case RoundNote::Kind::kNameEntry:
      next = Phase::kEntry;
      wheel_ = 0;
      typed_ = 0;
      choosing_ = false;
      break;
    case RoundNote::Kind::kProgramEnd:
      next = Phase::kIdle;
      break;
  }
  if (next == phase_) return;
  phase_ = next;
  held_ = stick_ = Direction::kNone;
  if (phase_ != Phase::kPlay && engaged_) {
    engaged_ = false;
    changed_ = true;
  }
}

int CellCursor::X() const {
  if (spot_.column == kButtonColumn) return g::kButtonLeft + g::kButtonWidth / 2;
  return g::kBoardLeft + g::kCell * (spot_.column - 1) + g::kCell / 2;
}

int CellCursor::Y() const {
  if (spot_.column == kButtonColumn) return g::kButtonTop + g::kButtonStep * (spot_.row - 1) + g::kButtonHeight / 2;
  return g::kBoardTop + g::kCell * (spot_.row - 1) + g::kCell / 2;
}

Rect CellCursor::Frame() const {
  if (spot_.column == kButtonColumn) {
    const int top = g::kButtonTop + g::kButtonStep * (spot_.row - 1);
    return {g::kButtonLeft, top, g::kButtonLeft + g::kButtonWidth - 1, top + g::kButtonHeight - 1};
  }
  const int left = g::kBoardLeft + g::kCell * (spot_.column - 1);
  const int top = g::kBoardTop + g::kCell * (spot_.row - 1);
  return {left, top, left + g::kCell - 1, top + g::kCell - 1};
}

bool CellCursor::TakeChanged() {
  const bool changed = changed_;
  changed_ = false;
  return changed;
}

// Takes the cursor up at the spot nearest the pointer (the middle of the
// board when the pointer was never seen).
void CellCursor::Engage() {
  engaged_ = true;
  changed_ = true;
  if (!pointer_known_) {
    spot_ = {g::kColumns / 2, g::kRows / 2};
    return;
  }
  if (pointer_x_ >= g::kBoardLeft + g::kCell * g::kColumns) {
    const int b = (pointer_y_ - g::kButtonTop + g::kButtonStep / 2 - g::kButtonHeight / 2) / g::kButtonStep;
    spot_ = {kButtonColumn, std::clamp(pointer_y_ < g::kButtonTop ? 0 : b, 0, g::kButtons - 1) + 1};
    back_row_ = 0;
    return;
  }
  spot_ = {std::clamp((pointer_x_ - g::kBoardLeft) / g::kCell + 1, 1, g::kColumns),
           std::clamp((pointer_y_ - g::kBoardTop) / g::kCell + 1, 1, g::kRows)};
  if (pointer_x_ < g::kBoardLeft) spot_.column = 1;
  if (pointer_y_ < g::kBoardTop) spot_.row = 1;
}

// One step of the cursor: across the board, off its right edge onto the
// button beside that row (the first for the rows above the buttons), and
// back to the row it came from. The edges hold.
void CellCursor::Move(Direction d) {
  Spot s = spot_;
  if (s.column == kButtonColumn) {
    if (d == Direction::kUp) s.row = std::max(1, s.row - 1);
    if (d == Direction::kDown) s.row = std::min(g::kButtons, s.row + 1);
    if (d == Direction::kLeft) s = {g::kColumns, back_row_ > 0 ? back_row_ : g::kRows - g::kButtons + s.row};
  } else {
    if (d == Direction::kUp) s.row = std::max(1, s.row - 1);
    if (d == Direction::kDown) s.row = std::min(g::kRows, s.row + 1);
    if (d == Direction::kLeft) s.column = std::max(1, s.column - 1);
    if (d == Direction::kRight) {
      if (s.column < g::kColumns) {
        ++s.column;
      } else {
        back_row_ = s.row;
        s = {kButtonColumn, std::max(1, s.row - (g::kRows - g::kButtons))};
      }
    }
  }
  if (s.column == kButtonColumn && spot_.column == kButtonColumn && s.row != spot_.row) back_row_ = 0;
  if (s == spot_) return;
  spot_ = s;
  changed_ = true;
}

void CellCursor::Step(Direction d) {
  if (phase_ == Phase::kEntry) return Wheel(d);
  if (phase_ != Phase::kPlay) return;
  if (!engaged_) return Engage();
  Move(d);
}

void CellCursor::Click(int button) {
  if (!engaged_) return Engage();
  HostButtonReleased(button, X(), Y());
}

bool CellCursor::Key(CursorKey key, bool repeat) {
  if (phase_ != Phase::kPlay) return false;
  switch (key) {
    case CursorKey::kUp:
      Step(Direction::kUp);
      break;
    case CursorKey::kDown:
      Step(Direction::kDown);
      break;
    case CursorKey::kLeft:
      Step(Direction::kLeft);
      break;
    case CursorKey::kRight:
      Step(Direction::kRight);
      break;
    case CursorKey::kPress:
      // A held Space clicks once.
      if (!repeat) Click(0);
      break;
  }
  return true;
}

void CellCursor::PointerMoved(int x, int y) {
  pointer_known_ = true;
  pointer_x_ = x;
  pointer_y_ = y;
  if (!engaged_) return;
  const Rect f = Frame();
  if (x >= f.x1 && x <= f.x2 && y >= f.y1 && y <= f.y2) return;
  engaged_ = false;
  changed_ = true;
}

// The name wheel: up and down turn the last letter (typing the first one
// when none is being chosen), right takes it, left deletes. It types with
// the program's own keys, so the entry's rules (and its end at the 17th
// character) stay the program's.
void CellCursor::Wheel(Direction d) {
  const int n = static_cast<int>(kWheel.size());
  switch (d) {
    case Direction::kUp:
    case Direction::kDown:
      if (choosing_) {
        MapHostKey(HostKeyId::kBackspace, {});
        wheel_ = (wheel_ + (d == Direction::kUp ? 1 : n - 1)) % n;
        TypeByte(kWheel[static_cast<std::size_t>(wheel_)]);
      } else if (typed_ < kNameLimit) {
        TypeWheelLetter();
        choosing_ = true;
      }
      break;
    case Direction::kRight:
      TakeLetter();
      break;
    case Direction::kLeft:
      DeleteLetter();
      break;
    case Direction::kNone:
      break;
  }
}

void CellCursor::TypeWheelLetter() {
  TypeByte(kWheel[static_cast<std::size_t>(wheel_)]);
  ++typed_;
}

// The letter being chosen stays; with none, the wheel's letter is typed and
// taken at once.
void CellCursor::TakeLetter() {
  if (choosing_) {
    choosing_ = false;
  } else if (typed_ < kNameLimit) {
    TypeWheelLetter();
  }
}

void CellCursor::DeleteLetter() {
  choosing_ = false;
  if (typed_ == 0) return;
  MapHostKey(HostKeyId::kBackspace, {});
  --typed_;
}

void CellCursor::Hold(Direction d, bool pad_down, std::uint64_t now) {
  if (pad_down) {
    held_ = d;
    next_repeat_ = now + kRepeatDelayMicros;
    Step(d);
  } else if (held_ == d) {
    held_ = Direction::kNone;
  }
}

void CellCursor::Pad(PadButton button, bool down, std::uint64_t now) {
  switch (button) {
    case PadButton::kUp:
      return Hold(Direction::kUp, down, now);
    case PadButton::kDown:
      return Hold(Direction::kDown, down, now);
    case PadButton::kLeft:
      return Hold(Direction::kLeft, down, now);
    case PadButton::kRight:
      return Hold(Direction::kRight, down, now);
    default:
      break;
  }
  if (!down) return;
  if (phase_ == Phase::kEntry) {
    if (button == PadButton::kA) TakeLetter();
    if (button == PadButton::kB) DeleteLetter();
    if (button == PadButton::kStart) MapHostKey(HostKeyId::kEnter, {});
    return;
  }
  if (phase_ != Phase::kPlay) return;
  switch (button) {
    case PadButton::kA:
      return Click(0);
    case PadButton::kB:
      return Click(1);
    case PadButton::kX:
      return TypeByte('n');
    case PadButton::kY:
      return TypeByte('a');
    case PadButton::kBack:
      return TypeByte('q');
    default:
      return;
  }
}

void CellCursor::Stick(int x, int y, std::uint64_t now) {
  Direction d = Direction::kNone;
  if (std::max(std::abs(x), std::abs(y)) > kStickDeadZone) {
    if (std::abs(x) >= std::abs(y)) {
      d = x < 0 ? Direction::kLeft : Direction::kRight;
    } else {
      d = y < 0 ? Direction::kUp : Direction::kDown;
    }
  }
  if (d == stick_) return;
  if (stick_ != Direction::kNone) Hold(stick_, false, now);
  stick_ = d;
  if (d != Direction::kNone) Hold(d, true, now);
}

void CellCursor::PadGone() { held_ = stick_ = Direction::kNone; }

void CellCursor::Tick(std::uint64_t now) {
  if (held_ == Direction::kNone || now < next_repeat_) return;
  // A late tick repeats once: the cursor never jumps for a stalled host.
  next_repeat_ = now + kRepeatEveryMicros;
  Step(held_);
}

}  // namespace kelpin
