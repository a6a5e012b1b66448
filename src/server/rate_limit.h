// Requests per address per minute, counted in memory only (addresses are never
// written anywhere). A fixed one-minute window per address.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

namespace kelpin::server {

// The address a limit counts (the rate limits and the connections per
// address): an IPv6 address by its /64, which one subscriber usually holds
// whole (else one player could take a new address for every request).
std::string LimitKey(const std::string& address);

class RateLimit {
 public:
  explicit RateLimit(unsigned per_minute) : per_minute_(per_minute) {}
  // Counts one request; false when the address is past its limit this minute.
  bool Allow(const std::string& address, std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
  std::size_t Tracked();

 private:
  struct Window {
    std::chrono::steady_clock::time_point start;
    unsigned count = 0;
  };
  unsigned per_minute_;
  std::mutex mutex_;
  std::unordered_map<std::string, Window> windows_;
  std::chrono::steady_clock::time_point last_sweep_{};
};

}  // namespace kelpin::server
