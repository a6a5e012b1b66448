// The program's ways out, each with its exit code and what it prints.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <thread>

#include "pc/graphics.h"
#include "support/fixtures.h"

namespace kelpin {
namespace {

using test::ProgramRun;
using test::RunCaptured;
using test::ScratchDir;

// The scratch folder starts without a sheet. Tests that need one call WithSheet, and the tests of
// a missing or odd sheet depend on its absence. Runs share this process, so anything a test
// changes outside the folder has to be put back.
class ExitPathsTest : public ::testing::Test {
 protected:
  // A folder holding the built chip sheet, as the game expects to start in.
  void WithSheet() {
    const auto sheet = test::BuiltSheet();
    // A failed ASSERT returns from this helper only, so the calling test still goes on to its run.
    ASSERT_FALSE(sheet.empty()) << "the build made no Kelpin.ima";
    // Without an overwrite option copy_file throws when the target exists, so this can be called
    // just once per folder.
    std::filesystem::copy_file(sheet, dir_.path() / "Kelpin.ima");
  }
  ScratchDir dir_;
  HeadlessDevice device_;
};

TEST_F(ExitPathsTest, QuitKeysEndWithZeroAndNothingPrinted) {
  for (const std::uint8_t key : {std::uint8_t{27}, std::uint8_t{'Q'}, std::uint8_t{'q'}}) {
    // All three keys use the same folder, so the sheet is copied on the first turn only; a second
    // copy would throw.
    if (!dir_.Exists("Kelpin.ima")) WithSheet();
    // A device of its own for each key, so that the script of a run holds that key alone.
    HeadlessDevice device;
    device.Key(300'000, key);
    const ProgramRun run = RunCaptured(device);
    EXPECT_EQ(run.code, 0) << int{key};
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(device.LeftGraphics());
    EXPECT_FALSE(device.PointerVisible());
    EXPECT_FALSE(dir_.Exists("Kelpin.hsc"));  // nothing is saved without a new entry
  }
}

TEST_F(ExitPathsTest, ClosingTheWindowEndsLikeQuit) {
  WithSheet();
  device_.Close(1'000'000);
  const ProgramRun run = RunCaptured(device_);
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out + run.err, "");
  EXPECT_TRUE(device_.LeftGraphics());
}

TEST_F(ExitPathsTest, BreakEndsWith255) {
  WithSheet();
  device_.Break(500'000);
  const ProgramRun run = RunCaptured(device_);
  EXPECT_EQ(run.code, 255);
  EXPECT_FALSE(device_.PointerVisible());  // the exit steps still ran
}

TEST_F(ExitPathsTest, NoVgaSaysWhyOnStandardErrorAndExitsWithOneOpeningNoFile) {
  struct Case {
    Adapter adapter;
    std::string why;
  };
  for (const Case& c :
       {Case{Adapter::kNone, "no window system"}, Case{Adapter::kEga, ""}, Case{Adapter::kHercules, ""}}) {
    HeadlessDevice device;
    device.SetAdapter(c.adapter, c.why);
    // No Kelpin.ima here: opening it would end with run-time error 2 instead.
    const ProgramRun run = RunCaptured(device);
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, "");
    // regex_match has to cover the whole text: one line, with something after the prefix and
    // nothing before or after it.
    EXPECT_TRUE(std::regex_match(run.err, std::regex("kelpin: [^\n]+\n"))) << run.err;
    // An empty reason gives no text to look for, so those adapters are held only to the form of
    // the line.
    if (!c.why.empty()) {
      EXPECT_NE(run.err.find(c.why), std::string::npos);
    }
    EXPECT_FALSE(device.ScreenOpen());
    EXPECT_EQ(device.PresentCount(), 0);
  }
}

// No sheet is copied here either, so a program that went on to open it would end with 2, not 1.
TEST_F(ExitPathsTest, AWindowTheHostRefusesCountsAsNoVga) {
  device_.SetOpenFailure("cannot open a window: refused");
  const ProgramRun run = RunCaptured(device_);
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.err.find("refused"), std::string::npos);
}

TEST_F(ExitPathsTest, ADamagedLinkedItemReportsItsNameAndExitsWithOne) {
  struct Case {
    int item;
    std::string line;
  };
  for (const Case& c : {Case{1, "EGA/VGA: "}, Case{8, "Triplex: "}}) {
    // The span gives access to the linked bytes themselves, not a copy. XOR with 0xFF changes
    // every bit of the first byte, and doing it again restores it (0x50 to 0xAF and back). Left
    // damaged, item 1 would still be reported in the turn for item 8.
    std::span<std::uint8_t> bytes = LinkedItemBytes(c.item);
    bytes[0] ^= 0xFF;
    HeadlessDevice device;
    const ProgramRun run = RunCaptured(device);
    bytes[0] ^= 0xFF;
    EXPECT_EQ(run.code, 1);
    // rfind with position 0 can match only at the start, so it returns 0 exactly when the output
    // begins with this text.
    EXPECT_EQ(run.out.rfind(c.line, 0), 0u) << run.out;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1);
    EXPECT_FALSE(device.ScreenOpen());  // registration comes before the graphics start
  }
}

TEST_F(ExitPathsTest, MissingSheetIsRunTimeError2) {
  const ProgramRun run = RunCaptured(device_);
  EXPECT_EQ(run.code, 2);
  // The address is checked by its form alone, four upper-case hex digits on each side of the
  // colon, so it may change without failing the test.
  EXPECT_TRUE(std::regex_match(run.out, std::regex("Runtime error 002 at [0-9A-F]{4}:[0-9A-F]{4}\\.\n"))) << run.out;
  EXPECT_EQ(run.err, "");
}

TEST_F(ExitPathsTest, TruncatedSheetIsRunTimeError100) {
  WithSheet();
  // resize_file also lengthens: a sheet of under 5000 bytes would be filled up with zeros, so the
  // case counts on a longer one.
  std::filesystem::resize_file(dir_.path() / "Kelpin.ima", 5000);
  const ProgramRun run = RunCaptured(device_);
  EXPECT_EQ(run.code, 100);
  EXPECT_EQ(run.out.rfind("Runtime error 100 at ", 0), 0u) << run.out;
}

// What stands at the sheet's name instead of a regular file. A FIFO would
// hold open() until someone writes to it: a writer stands by here, so that a
// program that waits is let go at once and fails the test instead of hanging.
struct OddSheetCase {
  // Becomes part of the test's name, so it may hold only letters and digits and must be unique in
  // the table.
  const char* title;
  // Runs in the scratch folder and uses relative names. As a plain function pointer it takes only
  // lambdas without captures.
  void (*make)();
  int code;
};

const OddSheetCase kOddSheetCases[] = {
    {"ADirectoryIsNoAccess", [] { std::filesystem::create_directory("Kelpin.ima"); }, 5},
    {"AFifoIsNoAccessAndNotWaitedFor", [] { ASSERT_EQ(::mkfifo("Kelpin.ima", 0644), 0); }, 5},
    {"ALinkToADeviceIsNoAccess", [] { ASSERT_EQ(::symlink("/dev/zero", "Kelpin.ima"), 0); }, 5},
    {"ALoopOfLinksIsPathNotFound",
     [] {
       // Each link names the other, so following either one never reaches a file and open() gives
       // up with an error.
       ASSERT_EQ(::symlink("Kelpin.loop", "Kelpin.ima"), 0);
       ASSERT_EQ(::symlink("Kelpin.ima", "Kelpin.loop"), 0);
     },
     3},
};

// GoogleTest finds this by argument type, so it has to stay in the struct's namespace; otherwise a
// failure would show the case as raw bytes.
void PrintTo(const OddSheetCase& c, std::ostream* os) { *os << c.title; }

class OddSheetTest : public ExitPathsTest, public ::testing::WithParamInterface<OddSheetCase> {};

TEST_P(OddSheetTest, EndsWithTheRunTimeErrorOpeningNoWindow) {
  const OddSheetCase& c = GetParam();
  c.make();
  std::atomic<bool> done{false};
  // With O_NONBLOCK, opening a FIFO that has no reader fails at once, so this thread never blocks
  // itself. If the program is stuck opening it to read, the next try, some 5 ms later, succeeds
  // and frees it. The other kinds either refuse the open or are closed again with nothing written.
  std::thread writer([&done] {
    while (!done) {
      const int fd = ::open("Kelpin.ima", O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const ProgramRun run = RunCaptured(device_);
  // Has to come before join, since the loop ends only on this flag.
  done = true;
  writer.join();
  EXPECT_EQ(run.code, c.code);
  char line[32];
  // Padded to three digits: code 5 gives "Runtime error 005 at ".
  std::snprintf(line, sizeof line, "Runtime error %03d at ", c.code);
  EXPECT_EQ(run.out.rfind(line, 0), 0u) << run.out;
  EXPECT_EQ(run.err, "");
}

INSTANTIATE_TEST_SUITE_P(Files, OddSheetTest, ::testing::ValuesIn(kOddSheetCases),
                         [](const auto& p) { return std::string(p.param.title); });

}  // namespace
}  // namespace kelpin
