/*
 * Gives tests a scratch current directory and a platform started and stopped around each test. The
 * current directory belongs to the whole process, so relative paths resolve inside the scratch
 * folder, and nested scratch folders must unwind in reverse order. The helpers read the emulated
 * screen and locate the built chip sheet.
 */
#include "support/fixtures.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "pc/power.h"

namespace kelpin::test {

ScratchDir::ScratchDir() : previous_(std::filesystem::current_path()) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "kelpin-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so tmpl holds the real name afterwards.
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
  std::filesystem::current_path(path_);
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // Errors go to ec because a destructor must not throw.
  std::filesystem::current_path(previous_, ec);
  // Give back write access first, in case a test took it away.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

void ScratchDir::Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
  std::ofstream f(path_ / name, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void ScratchDir::Write(const std::string& name, const std::string& bytes) const {
  std::ofstream f(path_ / name, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> ScratchDir::Read(const std::string& name) const {
  std::ifstream f(path_ / name, std::ios::binary);
  // A file that cannot be opened reads as an empty vector.
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

bool ScratchDir::Exists(const std::string& name) const { return std::filesystem::exists(path_ / name); }

void HeadlessTest::SetUp() {
  StartPlatform(device_);
  OpenGraphics();
}

// GoogleTest calls this before destroying the fixture, so device_ still exists while the platform
// stops.
void HeadlessTest::TearDown() { StopPlatform(); }

void HeadlessTest::OpenGraphics() {
  std::int16_t driver = kDetect, mode = 0;
  InitGraph(driver, mode, "");
  ASSERT_EQ(GraphResult(), kGrOk);
  ASSERT_EQ(driver, kVgaDriver);
}

int CountColour(int x1, int y1, int x2, int y2, std::uint8_t colour) {
  // From (0, 0) to (1, 1) this looks at four pixels; with x2 < x1 it returns 0.
  int n = 0;
  for (int y = y1; y <= y2; ++y)
    for (int x = x1; x <= x2; ++x) n += Pixel(x, y) == colour;
  return n;
}

std::filesystem::path BuiltSheet() {
  const std::filesystem::path p = std::filesystem::path(KELPIN_BUILD_DIR_FOR_SUPPORT) / "Kelpin.ima";
  return std::filesystem::exists(p) ? p : std::filesystem::path{};
}

}  // namespace kelpin::test
