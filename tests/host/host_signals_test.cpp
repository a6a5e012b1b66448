// The stop signals as the SDL device takes them: a flag set by the handler,
// taken once; a signal inherited as ignored is left ignored.
#include "host/host_signals.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <csignal>

#include "host/headless_device.h"
#include "pc/power.h"

namespace kelpin {
namespace {

// Each test starts and ends with SIGTERM, SIGHUP and SIGINT as it found them.
class HostSignalsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::sigaction(SIGTERM, nullptr, &term_);
    ::sigaction(SIGHUP, nullptr, &hup_);
    ::sigaction(SIGINT, nullptr, &int_);
  }
  void TearDown() override {
    RestoreHostSignals();
    ::sigaction(SIGTERM, &term_, nullptr);
    ::sigaction(SIGHUP, &hup_, nullptr);
    ::sigaction(SIGINT, &int_, nullptr);
  }
  static void (*Handler(int number))(int) {
    struct sigaction now {};
    ::sigaction(number, nullptr, &now);
    return now.sa_handler;
  }
  using Action = struct sigaction;
  Action term_{};
  Action hup_{};
  Action int_{};
};

TEST_F(HostSignalsTest, EachStopSignalIsOneRequest) {
  for (const int number : {SIGTERM, SIGHUP}) {
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGHUP, SIG_DFL);
    InstallHostSignals();
    EXPECT_FALSE(TakeHostStopRequest());
    ASSERT_EQ(::raise(number), 0);
    EXPECT_TRUE(TakeHostStopRequest()) << "signal " << number;
    EXPECT_FALSE(TakeHostStopRequest()) << "taken once";
    RestoreHostSignals();
    EXPECT_EQ(Handler(number), SIG_DFL) << "put back";
  }
}

TEST_F(HostSignalsTest, InheritedIgnoredSignalStaysIgnored) {
  std::signal(SIGHUP, SIG_IGN);
  std::signal(SIGTERM, SIG_DFL);
  InstallHostSignals();
  EXPECT_EQ(Handler(SIGHUP), SIG_IGN);
  ASSERT_EQ(::raise(SIGHUP), 0);
  EXPECT_FALSE(TakeHostStopRequest());
  // The other one is still taken.
  ASSERT_EQ(::raise(SIGTERM), 0);
  EXPECT_TRUE(TakeHostStopRequest());
  RestoreHostSignals();
  EXPECT_EQ(Handler(SIGHUP), SIG_IGN);
}

// The run-time takes SIGINT as Ctrl+Break, unless it came ignored.
TEST_F(HostSignalsTest, InterruptIsTakenUnlessInheritedIgnored) {
  HeadlessDevice device;
  std::signal(SIGINT, SIG_DFL);
  StartPlatform(device);
  EXPECT_NE(Handler(SIGINT), SIG_DFL);
  StopPlatform();
  EXPECT_EQ(Handler(SIGINT), SIG_DFL);

  std::signal(SIGINT, SIG_IGN);
  StartPlatform(device);
  EXPECT_EQ(Handler(SIGINT), SIG_IGN);
  StopPlatform();
  EXPECT_EQ(Handler(SIGINT), SIG_IGN);
}

}  // namespace
}  // namespace kelpin
