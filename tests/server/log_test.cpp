#include "server/log.h"

#include <gtest/gtest.h>

namespace kelpin::server {
namespace {

using namespace std::chrono_literals;

// Under a flood each kind has one line a minute, and the next line says how
// many were held back; kinds do not hold each other back.
TEST(LineLimit, WritesOneLineOfAKindAMinuteAndCountsTheRest) {
  LineLimit limit;
  const auto t0 = LineLimit::Clock::time_point{} + 1h;
  struct Case {
    std::chrono::seconds at;
    const char* kind;
    const char* line;
    std::optional<std::string> written;
  } cases[] = {
      {0s, "database", "sqlite: disk I/O error", "sqlite: disk I/O error"},
      {1s, "database", "sqlite: disk I/O error", std::nullopt},
      {2s, "worker", "replaying worker 7 crashed", "replaying worker 7 crashed"},
      {59s, "database", "sqlite: disk full", std::nullopt},
      {60s, "database", "postgresql: server closed the connection\nunexpectedly\n",
       "postgresql: server closed the connection unexpectedly (2 more like it since the last such line)"},
      {121s, "database", "sqlite: disk I/O error", "sqlite: disk I/O error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(limit.Take(c.kind, c.line, t0 + c.at), c.written);
  }
}

}  // namespace
}  // namespace kelpin::server
