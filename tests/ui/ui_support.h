// Helpers shared by the screen-layer tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>

#include "pc/runerror.h"

namespace kelpin::test {

// Runs `body`, which must end the program with run-time error `code`, and
// checks the error line it printed.
inline void ExpectRunError(int code, const std::function<void()>& body) {
  ::testing::internal::CaptureStdout();
  int thrown = -1;
  try {
    body();
  } catch (const ProgramExit& e) {
    thrown = e.code;
  }
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(thrown, code);
  char expected[64];
  std::snprintf(expected, sizeof expected, "Runtime error %03d at [0-9A-F]{4}:[0-9A-F]{4}\\.\n", code);
  EXPECT_TRUE(std::regex_match(out, std::regex(expected))) << "printed: " << out;
}

}  // namespace kelpin::test
