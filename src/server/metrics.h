// The server's figures for --metrics-listen, in Prometheus' text format:
// rounds accepted and refused by reason, replay and commit times, the rounds
// waiting for a worker and for the disk. One set per process: the pool, the
// store and the HTTP front count into it as they work.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelpin::server::metrics {

// The reasons a round is refused, as `reason` labels. Every one is written,
// at 0 too, so that a rate over them needs no series to appear first.
inline constexpr std::array<std::string_view, 9> kRefusals = {
    "bad_request", "another_name", "too_large", "not_verified", "rate_limited", "busy", "database", "error", "other"};

// The reason of a refusal's status; 503 is "database" unless the answer says
// "busy" itself.
std::string_view RefusalOf(int status);

// Seconds, in buckets from 0.1 ms to the replay's time bound.
class Histogram {
 public:
  void Observe(double seconds);
  void Write(std::string& out, const char* name, const char* help) const;

  static constexpr std::array<double, 12> kBounds = {0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005,
                                                     0.01,   0.025,   0.05,   0.1,   0.5,    2.0};

 private:
  std::array<std::atomic<std::uint64_t>, kBounds.size() + 1> counts_{};
  std::atomic<std::uint64_t> sum_micros_{0};
};

struct Figures {
  std::atomic<std::uint64_t> accepted{0};
  std::array<std::atomic<std::uint64_t>, kRefusals.size()> refused{};
  Histogram replay;                           // one replay in a worker
  Histogram commit;                           // one batch of rounds, from its BEGIN to its COMMIT
  std::atomic<std::int64_t> replay_queue{0};  // rounds waiting for a worker
  std::atomic<std::int64_t> commit_queue{0};  // replayed rounds waiting for their commit
  std::atomic<std::uint64_t> database_failures{0};
  std::atomic<std::uint64_t> workers_replaced{0};
};

Figures& Get();
void Refused(std::string_view reason);
// The text a scrape is answered with.
std::string Text();

}  // namespace kelpin::server::metrics
