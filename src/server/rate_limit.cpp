#include "server/rate_limit.h"

namespace kelpin::server {

bool RateLimit::Allow(const std::string& address, std::chrono::steady_clock::time_point now) {
  if (per_minute_ == 0) return true;
  constexpr auto kMinute = std::chrono::minutes(1);
  std::lock_guard lock(mutex_);
  // Windows that ended are forgotten once a minute, so memory follows the
  // addresses of the last minute or two.
  if (now - last_sweep_ >= kMinute) {
    for (auto it = windows_.begin(); it != windows_.end();) {
      it = now - it->second.start >= kMinute ? windows_.erase(it) : std::next(it);
    }
    last_sweep_ = now;
  }
  auto& w = windows_[address];
  if (w.count == 0 || now - w.start >= kMinute) {
    w.start = now;
    w.count = 0;
  }
  if (w.count >= per_minute_) return false;
  ++w.count;
  return true;
}

std::size_t RateLimit::Tracked() {
  std::lock_guard lock(mutex_);
  return windows_.size();
}

}  // namespace kelpin::server
