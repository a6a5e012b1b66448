// The window's gamepads: SDL's game controllers, known to SDL's own mapping
// database (and to any mappings the player adds through SDL's
// SDL_GAMECONTROLLERCONFIG), fed to the cell cursor. A pad that comes or
// goes is taken or let go as it happens, without a word to the program.
//
// For the tests, KELPIN_TEST_PAD names a FIFO of commands for a virtual pad
// of SDL's ("attach", "detach", "press a", "release up", "stick X Y"), read
// as the window pumps its events; so a test drives the real controller path
// of the real program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/cell_cursor.h"

union SDL_Event;
struct _SDL_GameController;

namespace kelpin {

class SdlPads {
 public:
  SdlPads() = default;
  ~SdlPads();
  SdlPads(const SdlPads&) = delete;
  SdlPads& operator=(const SdlPads&) = delete;

  // Starts SDL's game controllers (after the video); nothing when it cannot.
  void Start();
  // A pad's event to the cursor; false when the event is no pad's.
  bool Handle(const SDL_Event& event, CellCursor& cursor, std::uint64_t now);
  // The test pad's waiting commands.
  void Pump();

 private:
  void RunTestCommand(const std::string& line);

  bool started_ = false;
  std::vector<_SDL_GameController*> open_;
  int stick_x_ = 0, stick_y_ = 0;
  int test_fd_ = -1;
  int test_index_ = -1;
  std::string test_input_;
};

}  // namespace kelpin
