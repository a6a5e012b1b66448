// Shared test fixtures: a headless machine with graphics open, a scratch
// directory as the current directory, and framebuffer helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "host/headless_device.h"
#include "pc/graphics.h"

namespace kelpin::test {

// A fresh temporary directory that is the current directory while it lives.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  void Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const;
  void Write(const std::string& name, const std::string& bytes) const;
  std::vector<std::uint8_t> Read(const std::string& name) const;
  bool Exists(const std::string& name) const;

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
};

// The platform started on a headless device; graphics open unless the test
// asks otherwise.
class HeadlessTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Starts graphics on the device (detection, VGA, 640 x 480).
  void OpenGraphics();

  HeadlessDevice device_;
};

// The pixel at (x, y) of the emulated screen.
inline std::uint8_t Pixel(int x, int y) { return Screen()[static_cast<std::size_t>(y * kScreenWidth + x)]; }
// Count of pixels of a colour in a rectangle, corners included.
int CountColour(int x1, int y1, int x2, int y2, std::uint8_t colour);
// The path of the chip sheet the build made, or empty when there is none.
std::filesystem::path BuiltSheet();

// Runs the whole program on a device and returns its exit code, with what it
// printed on standard output and standard error.
struct ProgramRun {
  int code = 0;
  std::string out;
  std::string err;
};
ProgramRun RunCaptured(HeadlessDevice& device);

}  // namespace kelpin::test
