// Keyboard buffer, mouse driver, timing and random services, the run-time
// error line and checked arrays.
#include <gtest/gtest.h>

#include <regex>

#include "pc/checked.h"
#include "pc/console.h"
#include "pc/files.h"
#include "pc/input.h"
#include "pc/machine.h"
#include "pc/mouse.h"
#include "pc/power.h"
#include "pc/runerror.h"
#include "pc/timing.h"
#include "support/fixtures.h"

namespace kelpin {
namespace {

// Uses the fixture's device_, whose clock counts microseconds and moves only as the tested calls
// wait.
class ServicesTest : public test::HeadlessTest {};

TEST_F(ServicesTest, ExtendedKeysComeAsZeroThenTheirScanCode) {
  HostKey('a', 30);
  // A character of 0 marks an extended key, which takes two reads: first the 0, then the scan
  // code. For the other keys the scan code is not delivered.
  HostKey(0, 81);  // PgDn
  HostKey(13, 28);
  EXPECT_TRUE(KeyPressed());
  EXPECT_EQ(ReadKey(), 'a');
  EXPECT_EQ(ReadKey(), 0);
  EXPECT_TRUE(KeyPressed());  // the second code is waiting
  EXPECT_EQ(ReadKey(), 81);
  EXPECT_EQ(ReadKey(), 13);
  EXPECT_FALSE(KeyPressed());
}

TEST_F(ServicesTest, KeyboardBufferHoldsFifteenKeysAndDropsTheRest) {
  for (int i = 0; i < 100; ++i) HostKey(static_cast<std::uint8_t>('A' + i % 26), 0);
  int read = 0;
  while (KeyPressed()) {
    // The letters show which keys survive: the oldest ones in their order, with late arrivals
    // dropped rather than overwriting them.
    EXPECT_EQ(ReadKey(), 'A' + read % 26);
    ++read;
  }
  EXPECT_EQ(read, kKeyBufferSize);
}

TEST_F(ServicesTest, ScriptedKeysArriveWhenTheVirtualClockPassesThem) {
  // The device takes microseconds and Delay milliseconds: the key is due after 120 ms, so it is
  // still missing after 100 and there after 150.
  device_.Key(device_.Now() + 120'000, 'x');
  EXPECT_FALSE(KeyPressed());
  Delay(100);
  EXPECT_FALSE(KeyPressed());
  Delay(50);
  ASSERT_TRUE(KeyPressed());
  EXPECT_EQ(ReadKey(), 'x');
  // A blocking ReadKey waits for the next key.
  device_.Key(device_.Now() + 2'000'000, 'y');
  EXPECT_EQ(ReadKey(), 'y');
  // Nothing else moves the clock here, so ReadKey itself must have waited up to the key's time.
  EXPECT_GE(device_.Now(), 2'000'000u);
}

TEST_F(ServicesTest, ClosedWindowDeliversBufferedKeysThenEscapeForever) {
  HostKey('z', 44);
  HostCloseRequested();
  EXPECT_TRUE(CloseRequested());
  EXPECT_EQ(ReadKey(), 'z');
  // Reading the Escape (27) does not use it up, so a loop that waits for a key still gets one
  // after the window was closed.
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(KeyPressed());
    EXPECT_EQ(ReadKey(), 27);
  }
}

TEST_F(ServicesTest, BreakEndsTheProgramWith255AtTheNextConsoleOrTimingCall) {
  HostBreak();
  try {
    // HostBreak only records the request; the exit is thrown as ProgramExit from the next call
    // that waits.
    BiosWait(50'000);
    FAIL() << "no exit";
  } catch (const ProgramExit& e) {
    EXPECT_EQ(e.code, 255);
  }
  // This time the break arrives while ReadKey is already blocked with no key to return.
  device_.Break(device_.Now() + 10'000);
  try {
    (void)ReadKey();
    FAIL() << "no exit";
  } catch (const ProgramExit& e) {
    EXPECT_EQ(e.code, 255);
  }
}

TEST_F(ServicesTest, PointerShowsExactlyWhileTheCounterIsZero) {
  EXPECT_EQ(PointerCounter(), -1);
  EXPECT_FALSE(device_.PointerVisible());
  StartPointerEvents();
  EXPECT_EQ(PointerCounter(), 0);
  EXPECT_TRUE(device_.PointerVisible());
  // Were the counter to rise to 1 here, the two hides below would end at -1 and a single
  // ShowPointer would bring the pointer back.
  ShowPointer();  // never above 0
  EXPECT_EQ(PointerCounter(), 0);
  HidePointer();
  HidePointer();
  EXPECT_EQ(PointerCounter(), -2);
  EXPECT_FALSE(device_.PointerVisible());
  ShowPointer();
  EXPECT_FALSE(device_.PointerVisible());
  ShowPointer();
  EXPECT_TRUE(device_.PointerVisible());
  StopPlatform();  // the exit step hides it
  EXPECT_FALSE(device_.PointerVisible());
}

TEST_F(ServicesTest, ReleasesAreCountedPerButtonWithTheLastPosition) {
  HostButtonReleased(0, 10, 20);
  HostButtonReleased(0, 30, 40);
  HostButtonReleased(1, 50, 60);
  HostButtonReleased(2, 70, 80);    // the middle button is counted but never asked about here
  // The last left release, so its clamped position, 639 and 0, is what the query reports along
  // with the count of 3.
  HostButtonReleased(0, 2000, -5);  // clamped into the screen
  const ButtonReleases left = QueryButtonRelease(0);
  EXPECT_EQ(left.count, 3);
  EXPECT_EQ(left.x, 639);
  EXPECT_EQ(left.y, 0);
  const ButtonReleases right = QueryButtonRelease(1);
  EXPECT_EQ(right.count, 1);
  EXPECT_EQ(right.x, 50);
  EXPECT_EQ(right.y, 60);
  EXPECT_EQ(QueryButtonRelease(0).count, 0);  // the query resets the count
  // A flood saturates rather than wrapping to zero.
  for (int i = 0; i < 100'000; ++i) HostButtonReleased(1, 1, 1);
  // A 16-bit count that wrapped would show 100000 - 65536 = 34464.
  EXPECT_EQ(QueryButtonRelease(1).count, 65535);
}

TEST(MouseAbsentTest, WithNoMouseNothingIsReportedOrShown) {
  HeadlessDevice device;
  // The mouse is taken away before StartPlatform, which is why this test has its own device and
  // does not use the fixture.
  device.SetMouse(false);
  StartPlatform(device);
  StartPointerEvents();
  ShowPointer();
  EXPECT_FALSE(device.PointerVisible());
  EXPECT_EQ(device.PointerChanges(), 0);
  HostButtonReleased(0, 5, 5);
  EXPECT_EQ(QueryButtonRelease(0).count, 0);
  StopPlatform();
}

TEST_F(ServicesTest, SeedComesFromTheTimeOfDay) {
  HeadlessDevice device;
  device.SetStartTime({12, 34, 56, 78});
  StartPlatform(device);
  SeedRandom();
  // Hour and minute form the low word, seconds and hundredths the high word: 12:34:56.78 gives
  // 0x384E0C22, one byte for each part.
  EXPECT_EQ(RandomSeed(), 12u * 256 + 34 + 65536u * (56 * 256 + 78));
  StopPlatform();
}

TEST_F(ServicesTest, RandomBelowFollowsTheLinearCongruence) {
  // From seed 0: seeds 1, 134775814, 3698175007, 870078620; results are the
  // high words mod n.
  SetRandomSeed(0);
  EXPECT_EQ(RandomBelow(144), 0);
  EXPECT_EQ(RandomSeed(), 1u);
  // Each call first steps the seed to seed * 134775813 + 1, then takes the high word mod n.
  // 134775814 / 65536 is 2056, and 2056 % 144 = 40.
  EXPECT_EQ(RandomBelow(144), 2056 % 144);
  EXPECT_EQ(RandomSeed(), 134775814u);
  EXPECT_EQ(RandomBelow(144), 56429 % 144);
  EXPECT_EQ(RandomBelow(144), 13276 % 144);
  SetRandomSeed(0xFFFFFFFFu);  // wraps mod 2^32
  (void)RandomBelow(10);
  // The u suffixes keep this product unsigned, so it wraps the same way as the seed.
  EXPECT_EQ(RandomSeed(), 0xFFFFFFFFu * 134775813u + 1u);
}

TEST_F(ServicesTest, RunErrorPrintsItsLineAndEndsWithTheCode) {
  // The code is padded to three decimal digits, and both halves of the address to four upper case
  // hex digits.
  EXPECT_EQ(RunErrorLine(2, 0x1A2B, 0x00C3), "Runtime error 002 at 1A2B:00C3.");
  EXPECT_EQ(RunErrorLine(201, 0, 65535), "Runtime error 201 at 0000:FFFF.");
  testing::internal::CaptureStdout();
  try {
    RunError(101);
    FAIL();
  } catch (const ProgramExit& e) {
    EXPECT_EQ(e.code, 101);
  }
  const std::string out = testing::internal::GetCapturedStdout();
  // regex_match must cover the whole output, so anything printed besides this one line fails. The
  // address itself is left open.
  EXPECT_TRUE(std::regex_match(out, std::regex("Runtime error 101 at [0-9A-F]{4}:[0-9A-F]{4}\\.\n"))) << out;
}

TEST_F(ServicesTest, CheckedArraysRaiseRangeError201) {
  CheckedArray<int, 1, 18> columns{};
  columns[1] = 5;
  columns[18] = 6;
  EXPECT_EQ(columns[1] + columns[18], 11);
  testing::internal::CaptureStdout();
  // One below the range, one above it, and a negative index; the bounds 1 and 18 themselves are
  // valid.
  for (const int bad : {0, 19, -1}) {
    try {
      columns[bad] = 1;
      ADD_FAILURE() << bad;
    } catch (const ProgramExit& e) {
      EXPECT_EQ(e.code, 201);
    }
  }
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Runtime error 201 at "), std::string::npos);
}

TEST_F(ServicesTest, FileErrorsBecomeDosErrorNumbers) {
  test::ScratchDir dir;
  testing::internal::CaptureStdout();
  // Gives 0 when the file opens, otherwise the exit code that the failed open raised.
  const auto open_code = [](const char* name) {
    try {
      BinaryFile f(name);
      return 0;
    } catch (const ProgramExit& e) {
      return e.code;
    }
  };
  // DOS error 2 is file not found; 5, for the folder below, is access denied.
  EXPECT_EQ(open_code("Kelpin.ima"), 2);
  std::filesystem::create_directory("folder");
  EXPECT_EQ(open_code("folder"), 5);
  dir.Write("short", std::string("abc"));
  // Ends the capture and throws away the error lines printed by the two failed opens.
  testing::internal::GetCapturedStdout();
  BinaryFile f("short");
  std::uint8_t buf[16];
  EXPECT_EQ(f.Read(buf), 3u);  // a short read is no error
  EXPECT_EQ(f.Read(buf), 0u);
}

}  // namespace
}  // namespace kelpin
