/*
 * Turns SDL's controller events into calls on the cell cursor, and can drive a virtual pad from
 * text commands. Start must succeed before any of it has an effect: it brings up the subsystem and
 * opens the command FIFO. Pump splits what the FIFO holds into lines and applies each to the
 * virtual pad, whose changes come back as ordinary SDL events. Handle receives those just like a
 * real pad's, opens and closes pads as they come and go, and forwards buttons and the left stick.
 * The stick position is one pair of values shared by all open pads.
 */
#include "host/sdl_pad.h"

#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace kelpin {

namespace {

// Returns false and leaves `out` untouched for buttons the cursor has no use for, such as the
// shoulders or the guide button.
bool PadButtonOf(Uint8 button, PadButton& out) {
  switch (button) {
    case SDL_CONTROLLER_BUTTON_A:
      out = PadButton::kA;
      return true;
    case SDL_CONTROLLER_BUTTON_B:
      out = PadButton::kB;
      return true;
    case SDL_CONTROLLER_BUTTON_X:
      out = PadButton::kX;
      return true;
    case SDL_CONTROLLER_BUTTON_Y:
      out = PadButton::kY;
      return true;
    case SDL_CONTROLLER_BUTTON_BACK:
      out = PadButton::kBack;
      return true;
    case SDL_CONTROLLER_BUTTON_START:
      out = PadButton::kStart;
      return true;
    case SDL_CONTROLLER_BUTTON_DPAD_UP:
      out = PadButton::kUp;
      return true;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN:
      out = PadButton::kDown;
      return true;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT:
      out = PadButton::kLeft;
      return true;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT:
      out = PadButton::kRight;
      return true;
    default:
      return false;
  }
}

// The test pad's button names, as SDL's game controller buttons.
int TestButton(const std::string& name) {
  // The position in this list is the button number, so entries PadButtonOf ignores must stay:
  // "back" is 4, "guide" 5 and "start" 6.
  static const char* const kNames[] = {"a",
                                       "b",
                                       "x",
                                       "y",
                                       "back",
                                       "guide",
                                       "start",
                                       "leftstick",
                                       "rightstick",
                                       "leftshoulder",
                                       "rightshoulder",
                                       "up",
                                       "down",
                                       "left",
                                       "right"};
  for (int i = 0; i < static_cast<int>(std::size(kNames)); ++i)
    if (name == kNames[i]) return i;  // the order of SDL_GameControllerButton
  return -1;
}

}  // namespace

SdlPads::~SdlPads() {
  // The virtual pad is opened through Handle like any other, so its handle is closed here before
  // the device is detached.
  for (SDL_GameController* pad : open_) SDL_GameControllerClose(pad);
  if (test_index_ >= 0) SDL_JoystickDetachVirtual(test_index_);
  if (test_fd_ >= 0) close(test_fd_);
}

void SdlPads::Start() {
  if (started_) return;
  // A failed start leaves started_ false, so a later call tries again.
  started_ = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
  const char* fifo = std::getenv("KELPIN_TEST_PAD");
  // O_NONBLOCK lets the open return although no writer has the FIFO open yet, and keeps the reads
  // in Pump from stalling the window.
  if (started_ && fifo != nullptr && *fifo != '\0') test_fd_ = open(fifo, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

bool SdlPads::Handle(const SDL_Event& event, CellCursor& cursor, std::uint64_t now) {
  switch (event.type) {
    case SDL_CONTROLLERDEVICEADDED:
      // For an added pad `which` is a device index, but for a removed one it is an instance ID,
      // hence the different lookup below.
      if (SDL_GameController* pad = SDL_GameControllerOpen(event.cdevice.which)) open_.push_back(pad);
      return true;
    case SDL_CONTROLLERDEVICEREMOVED: {
      const auto gone = std::find_if(open_.begin(), open_.end(), [&](SDL_GameController* pad) {
        return SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(pad)) == event.cdevice.which;
      });
      if (gone != open_.end()) {
        SDL_GameControllerClose(*gone);
        open_.erase(gone);
      }
      // A pad pulled out with its stick tilted sends no centring event, so the remembered position
      // is cleared here.
      stick_x_ = stick_y_ = 0;
      cursor.PadGone();
      return true;
    }
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP: {
      PadButton button{};
      // An unmapped button is still a pad's event: the cursor hears nothing, but the result is
      // true.
      if (PadButtonOf(event.cbutton.button, button)) cursor.Pad(button, event.type == SDL_CONTROLLERBUTTONDOWN, now);
      return true;
    }
    case SDL_CONTROLLERAXISMOTION:
      // An event carries one axis, so the other keeps its last value and the cursor gets both.
      if (event.caxis.axis == SDL_CONTROLLER_AXIS_LEFTX) stick_x_ = event.caxis.value;
      if (event.caxis.axis == SDL_CONTROLLER_AXIS_LEFTY) stick_y_ = event.caxis.value;
      cursor.Stick(stick_x_, stick_y_, now);
      return true;
    default:
      return false;
  }
}

void SdlPads::Pump() {
  if (test_fd_ < 0) return;
  char buffer[512];
  for (;;) {
    const ssize_t n = read(test_fd_, buffer, sizeof buffer);
    // Zero means no writer is connected, and a negative result includes an empty FIFO; either ends
    // the reading until the next call.
    if (n <= 0) break;
    test_input_.append(buffer, static_cast<std::size_t>(n));
  }
  std::size_t end = 0;
  // An unfinished line waits for its rest: "press a\nrel" runs "press a" and keeps "rel".
  while ((end = test_input_.find('\n')) != std::string::npos) {
    const std::string line = test_input_.substr(0, end);
    test_input_.erase(0, end + 1);
    RunTestCommand(line);
  }
}

// One command of the test pad. Each change is taken by SDL at once, so that
// a press and its release in one batch still come as two events.
void SdlPads::RunTestCommand(const std::string& line) {
  std::istringstream words(line);
  std::string what, name;
  words >> what;
  if (what == "attach" && test_index_ < 0) {
    SDL_VirtualJoystickDesc desc;
    std::memset(&desc, 0, sizeof desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    // One bit for each axis or button: six axes would give 0x3f.
    desc.button_mask = (1u << SDL_CONTROLLER_BUTTON_MAX) - 1;
    desc.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1;
    desc.name = "Test pad";
    test_index_ = SDL_JoystickAttachVirtualEx(&desc);
  } else if (what == "detach" && test_index_ >= 0) {
    SDL_JoystickDetachVirtual(test_index_);
    test_index_ = -1;
  } else if ((what == "press" || what == "release" || what == "stick") && test_index_ >= 0) {
    SDL_Joystick* joystick = SDL_JoystickFromInstanceID(SDL_JoystickGetDeviceInstanceID(test_index_));
    // SDL finds a joystick by instance ID once it is opened, so commands that arrive before Handle
    // has taken the added event are dropped.
    if (joystick == nullptr) return;
    if (what == "stick") {
      int x = 0, y = 0;
      words >> x >> y;
      // Clamping comes before the narrowing: 40000 becomes 32767, where a bare cast would wrap to
      // -25536. Missing numbers count as 0.
      SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTX,
                                 static_cast<Sint16>(std::clamp(x, -32768, 32767)));
      SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTY,
                                 static_cast<Sint16>(std::clamp(y, -32768, 32767)));
    } else {
      words >> name;
      const int button = TestButton(name);
      if (button < 0) return;
      SDL_JoystickSetVirtualButton(joystick, button, what == "press" ? SDL_PRESSED : SDL_RELEASED);
    }
    SDL_JoystickUpdate();
  }
}

}  // namespace kelpin
