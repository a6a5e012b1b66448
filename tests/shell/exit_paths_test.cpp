// The program's ways out, each with its exit code and what it prints.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "platform/graphics.h"
#include "support/fixtures.h"

namespace kelpin {
namespace {

using test::ProgramRun;
using test::RunCaptured;
using test::ScratchDir;

class ExitPathsTest : public ::testing::Test {
 protected:
  // A folder holding the built chip sheet, as the game expects to start in.
  void WithSheet() {
    const auto sheet = test::BuiltSheet();
    ASSERT_FALSE(sheet.empty()) << "the build made no Kelpin.ima";
    std::filesystem::copy_file(sheet, dir_.path() / "Kelpin.ima");
  }
  ScratchDir dir_;
  HeadlessDevice device_;
};

TEST_F(ExitPathsTest, QuitKeysEndWithZeroAndNothingPrinted) {
  for (const std::uint8_t key : {std::uint8_t{27}, std::uint8_t{'Q'}, std::uint8_t{'q'}}) {
    if (!dir_.Exists("Kelpin.ima")) WithSheet();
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
    EXPECT_TRUE(std::regex_match(run.err, std::regex("kelpin: [^\n]+\n"))) << run.err;
    if (!c.why.empty()) {
      EXPECT_NE(run.err.find(c.why), std::string::npos);
    }
    EXPECT_FALSE(device.ScreenOpen());
    EXPECT_EQ(device.PresentCount(), 0);
  }
}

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
    std::span<std::uint8_t> bytes = LinkedItemBytes(c.item);
    bytes[0] ^= 0xFF;
    HeadlessDevice device;
    const ProgramRun run = RunCaptured(device);
    bytes[0] ^= 0xFF;
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out.rfind(c.line, 0), 0u) << run.out;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1);
    EXPECT_FALSE(device.ScreenOpen());  // registration comes before the graphics start
  }
}

TEST_F(ExitPathsTest, MissingSheetIsRunTimeError2) {
  const ProgramRun run = RunCaptured(device_);
  EXPECT_EQ(run.code, 2);
  EXPECT_TRUE(std::regex_match(run.out, std::regex("Runtime error 002 at [0-9A-F]{4}:[0-9A-F]{4}\\.\n"))) << run.out;
  EXPECT_EQ(run.err, "");
}

TEST_F(ExitPathsTest, TruncatedSheetIsRunTimeError100) {
  WithSheet();
  std::filesystem::resize_file(dir_.path() / "Kelpin.ima", 5000);
  const ProgramRun run = RunCaptured(device_);
  EXPECT_EQ(run.code, 100);
  EXPECT_EQ(run.out.rfind("Runtime error 100 at ", 0), 0u) << run.out;
}

}  // namespace
}  // namespace kelpin
