/*
 * Limits requests per key in fixed one-minute windows, each starting at its key's first counted
 * request. LimitKey turns an address into a key; Allow counts under the mutex, and a limit of 0
 * turns counting off.
 */
#include "server/rate_limit.h"

#include <arpa/inet.h>

#include <cstring>

namespace kelpin::server {

std::string LimitKey(const std::string& address) {
  in6_addr a{};
  if (address.find(':') == std::string::npos || inet_pton(AF_INET6, address.c_str(), &a) != 1) return address;
  // Mapped IPv4 addresses share their upper 64 bits, so a /64 would put them all under one key.
  if (IN6_IS_ADDR_V4MAPPED(&a)) return address;
  std::memset(a.s6_addr + 8, 0, 8);
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(AF_INET6, &a, text, sizeof text);
  return std::string(text) + "/64";
}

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
  // A refusal neither counts nor moves the window's start, so repeated tries do not prolong the
  // wait.
  if (w.count >= per_minute_) return false;
  ++w.count;
  return true;
}

std::size_t RateLimit::Tracked() {
  std::lock_guard lock(mutex_);
  return windows_.size();
}

}  // namespace kelpin::server
