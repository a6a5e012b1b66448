// The game's entry point: the program on a real window.
#include <cstdio>
#include <string_view>

#include "host/desktop_device.h"
#include "shell/program.h"

#ifndef KELPIN_VERSION
#error "KELPIN_VERSION comes from the build"
#endif

namespace {

constexpr const char kHelp[] =
    "Usage: kelpin [--help | --version]\n"
    "A tile-placing puzzle: lay 144 chips on a board of 18 x 10 cells so that\n"
    "every chip shares exactly one attribute with each of its neighbours.\n"
    "Reads the chip sheet Kelpin.ima and keeps the Top Ten in Kelpin.hsc,\n"
    "both in the current directory. Other arguments are ignored.\n";

}  // namespace

int main(int argc, char** argv) {
  // The game takes no arguments. These two are answered before any device is
  // made, so they open no window and no file; anything else is ignored.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const char* text = arg == "--help" ? kHelp : arg == "--version" ? "kelpin " KELPIN_VERSION "\n" : nullptr;
    if (text == nullptr) continue;
    std::fputs(text, stdout);
    return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? 0 : 1;
  }
  kelpin::DesktopDevice device;
  return kelpin::RunProgram(device);
}
