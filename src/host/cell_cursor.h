// Play without a mouse: the arrow keys and a gamepad move a pointer from cell
// to cell of the board and onto the three buttons beside it, Space, Enter and
// the pad's buttons click there, and in the Top Ten's name entry the pad types
// a name letter by letter, as arcade machines took one.
//
// All of it is the host's: the program sees ordinary button releases and
// keys (a recording keeps them as it keeps any), and its rules, pictures and
// files stay as they are. The devices feed the cursor their keys, pointer
// moves and pad events, and carry out what it shows: the window moves its
// real pointer there, the page frames the spot and draws a pointer in it.
// Plain C++: the SDL window and the page's canvas share it.
//
// When it acts follows the program's round notes. From a deal to the last
// chip (and between the end of a round and the next deal) the arrows, Space
// and Enter are the cursor's: the program ignores them there. In the shower
// and the name entry every key is the program's, and the pad only types.
#pragma once

#include <cstdint>

#include "host/keymap.h"
#include "pc/device.h"

namespace kelpin {

// The screen as the program lays it out (a test pins these to the program's
// own constants): 18 x 10 cells of 24 pixels from (32, 48), and the three
// buttons (New, Replay, Quit) of 72 x 20 pixels at x 504.
namespace cursor_geometry {
inline constexpr int kColumns = 18;
inline constexpr int kRows = 10;
inline constexpr int kCell = 24;
inline constexpr int kBoardLeft = 32;
inline constexpr int kBoardTop = 48;
inline constexpr int kButtons = 3;
inline constexpr int kButtonLeft = 504;
inline constexpr int kButtonTop = 216;  // the first; each next one 24 pixels lower
inline constexpr int kButtonStep = 24;
inline constexpr int kButtonWidth = 72;
inline constexpr int kButtonHeight = 20;
}  // namespace cursor_geometry

// A standard pad's buttons, as SDL's game controller and the browser's
// standard mapping both name them.
enum class PadButton : std::uint8_t { kA, kB, kX, kY, kBack, kStart, kUp, kDown, kLeft, kRight };

// The keyboard's keys the cursor may take: the arrows, and Space or Enter.
enum class CursorKey : std::uint8_t { kUp, kDown, kLeft, kRight, kPress };
// The cursor's key for a host key (Space has none: it comes as text).
bool CursorKeyOf(HostKeyId key, CursorKey& out);

class CellCursor {
 public:
  enum class Phase : std::uint8_t {
    kIdle,    // before the first deal and after the program's end
    kPlay,    // a round in play, or over with its entry done
    kShower,  // from the last chip to the name entry (or the round's end)
    kEntry,   // the Top Ten's name entry
  };
  // A spot: a board cell (column 1..18, row 1..10), or a button (column 19,
  // row 1..3).
  struct Spot {
    int column = 0, row = 0;
    friend constexpr bool operator==(const Spot&, const Spot&) = default;
  };
  static constexpr int kButtonColumn = cursor_geometry::kColumns + 1;

  // The program's round notes, as the device gets them.
  void Note(const RoundNote& note);

  // A key of the keyboard; `repeat` when the host repeats a held key. True
  // when the cursor took it: it must then not reach the program.
  bool Key(CursorKey key, bool repeat);
  // The real pointer is at this screen pixel: a move of the mouse lets the
  // cursor go (the next key starts from there), unless it stays in the spot
  // the cursor shows (the window's own move of its pointer, or a nudge).
  void PointerMoved(int x, int y);

  // A pad's button (or d-pad direction) pressed or released, at this time
  // (microseconds on the device's clock).
  void Pad(PadButton button, bool down, std::uint64_t now);
  // The left stick's axes (-32768..32767): beyond a dead zone it holds the
  // direction it points to most, as the d-pad does.
  void Stick(int x, int y, std::uint64_t now);
  // The pad went away: what it held is let go.
  void PadGone();
  // Repeats a held direction; the device calls it as it pumps its events.
  void Tick(std::uint64_t now);

  Phase phase() const { return phase_; }
  // Whether the cursor shows (the page frames its spot).
  bool Engaged() const { return engaged_; }
  Spot At() const { return spot_; }
  // The spot's middle and its rectangle, in screen pixels.
  int X() const;
  int Y() const;
  Rect Frame() const;
  // Whether what the cursor shows changed since the last call (it moved, or
  // was taken up or let go).
  bool TakeChanged();

  // The letters the pad's name wheel turns through, as code page 437 bytes.
  static const std::uint8_t* WheelLetters(int& count);

 private:
  enum class Direction : std::uint8_t { kNone, kUp, kDown, kLeft, kRight };
  void Engage();
  void Step(Direction d);
  void Move(Direction d);
  void Click(int button);
  void Wheel(Direction d);
  void TypeWheelLetter();
  void TakeLetter();
  void DeleteLetter();
  void Hold(Direction d, bool pad_down, std::uint64_t now);

  Phase phase_ = Phase::kIdle;
  bool engaged_ = false;
  bool changed_ = false;
  Spot spot_{};
  int back_row_ = 0;  // the board row a move onto the buttons came from
  bool pointer_known_ = false;
  int pointer_x_ = 0, pointer_y_ = 0;
  // The pad's held direction (d-pad or stick) and when it next repeats.
  Direction held_ = Direction::kNone;
  Direction stick_ = Direction::kNone;
  std::uint64_t next_repeat_ = 0;
  // The name wheel: its letter, how many characters the pad typed, and
  // whether the last of them is still being chosen.
  int wheel_ = 0;
  int typed_ = 0;
  bool choosing_ = false;
};

}  // namespace kelpin
