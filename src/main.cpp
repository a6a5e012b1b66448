// The game's entry point: the program on a real window.
#include "platform/sdl_device.h"
#include "shell/program.h"

int main() {
  kelpin::SdlDevice device;
  return kelpin::RunProgram(device);
}
