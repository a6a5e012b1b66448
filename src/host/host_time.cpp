/*
 * Reads the wall clock once and splits it into local-time fields, cutting the microseconds down to
 * whole hundredths.
 */
#include "host/host_time.h"

#include <sys/time.h>

#include <ctime>

namespace kelpin {

TimeOfDay HostTimeOfDay() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  std::tm t{};
  const std::time_t secs = tv.tv_sec;
  localtime_r(&secs, &t);
  return {t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(tv.tv_usec / 10000)};
}

}  // namespace kelpin
