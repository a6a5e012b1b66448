/*
 * Polls the mouse and the keyboard until one of them gives something to act on, then carries out
 * one command. HandleInput calls WaitForInput, which returns a widget id or a key code, and brings
 * both to the same command number for its switch. The results reach the main loop through
 * QuitRequested and GameOver, which it checks after the call.
 */
#include "shell/input_dispatch.h"

#include "game/placement.h"
#include "game/round.h"
#include "pc/console.h"
#include "pc/mouse.h"
#include "pc/timing.h"
#include "ui/screen.h"

namespace kelpin {

namespace {

// The values 1 to 5 equal the widget ids that BuildScreen gives out, so a clicked widget's id
// serves as the command unchanged; the two numberings must stay in step.
enum Command : std::int16_t { kNone = 0, kNew = 1, kReplay = 2, kQuit = 3, kTopTen = 4, kPlace = 5 };

// The command keys by character code; every other code does nothing.
std::int16_t KeyCommand(std::int16_t key, std::int16_t otherwise) {
  switch (key) {
    case kEscapeKey:
    case 'Q':
    case 'q':
      return kQuit;
    case 'A':
    case 'a':
      return kReplay;
    case 'N':
    case 'n':
      return kNew;
    default:
      return otherwise;
  }
}

}  // namespace

void WaitMs(std::uint16_t milliseconds) { BiosWait(static_cast<std::uint32_t>(milliseconds) * 1000u); }

void ReadMouseReleases(std::int16_t& buttons, std::int16_t& x, std::int16_t& y) {
  buttons = 0;
  const ButtonReleases left = QueryButtonRelease(0);
  if (left.count > 0) {
    x = left.x;
    y = left.y;
    buttons = 1;
  }
  // When both buttons were released since the last poll, buttons becomes 1 + 2 = 3 and the right
  // button's position replaces the left one's.
  const ButtonReleases right = QueryButtonRelease(1);
  if (right.count > 0) {
    x = right.x;
    y = right.y;
    buttons = static_cast<std::int16_t>(buttons + 2);
  }
}

void WaitForInput(std::int16_t& buttons, std::int16_t& widget_id, std::int16_t& x, std::int16_t& y, std::int16_t& key,
                  std::int16_t& extended) {
  ShowPointer();
  key = -1;
  extended = -1;
  buttons = 0;
  widget_id = 0;
  do {
    WaitMs(kPollMilliseconds);
    ReadMouseReleases(buttons, x, y);
    // A release ends the wait only when HitTest gives a positive id; otherwise the next poll
    // starts afresh.
    if (buttons > 0) widget_id = HitTest(&Widgets[1], x, y);
  } while (widget_id <= 0 && !KeyPressed());
  if (KeyPressed()) {
    key = ReadKey();
    if (key == 0) extended = ReadKey();
  }
  HidePointer();
}

void HandleInput() {
  std::int16_t buttons = 0, command = 0, x = 0, y = 0, key = -1, extended = -1;
  WaitForInput(buttons, command, x, y, key, extended);
  // A key decides only when the last poll saw no release; otherwise it is dropped.
  if (buttons == 0) command = KeyCommand(key, command);
  switch (command) {
    case kNew:
      ShuffleDeck();
      DealRound();
      break;
    case kReplay:
      DealRound();
      break;
    case kQuit:
      QuitRequested = true;
      break;
    case kPlace: {
      bool placed = false;
      TryPlaceChip(x, y, placed, GameOver);
      break;
    }
    default:
      break;
  }
}

}  // namespace kelpin
