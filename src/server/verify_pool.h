// Replaying rounds in worker processes. The replay runs the game on the one
// emulated PC of its process, so rounds are verified one after another in each
// worker; a worker that crashes or runs past the time bound is killed and
// replaced, and its round answered as not verified.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kelpin::server {

// What a replay found (as the worker reports it).
struct Verdict {
  bool plays_back = false;
  std::string problem;
  std::uint32_t deal = 0;
  int chips_placed = 0;
  bool round_complete = false;
  int score = 0;
  int entry_place = 0;
  std::string entry_name;  // code page 437
  // The round's identity: the SHA-256 (hex) of the round as the recorder
  // writes it for what the replay consumed and reached. Two files that play
  // as one round have one identity, whatever else their bytes hold.
  std::string round_id;
  std::string version;     // the program version the recording states
  bool own_sheet = false;  // played with the game's own chip sheet
};

// The pipe protocol: a request is a 32-bit little-endian length and the
// recording; an answer is a 32-bit length and the encoded Verdict.
std::string EncodeVerdict(const Verdict& v);
std::optional<Verdict> DecodeVerdict(std::string_view bytes);

// Replays recordings; `done` gets the outcome, on any thread, once.
class Verifier {
 public:
  enum class Outcome { kVerified, kFailed, kBusy };
  virtual ~Verifier() = default;
  // The verdict is set only with kVerified.
  virtual void Verify(std::vector<std::uint8_t> recording, std::function<void(Outcome, Verdict)> done) = 0;
};

class VerifyPool : public Verifier {
 public:
  // `command`: the worker program and its arguments. `queue_limit`: rounds
  // that may wait for a worker; more are refused at once (Busy).
  VerifyPool(std::vector<std::string> command, unsigned workers, std::chrono::milliseconds time_bound,
             std::size_t queue_limit);
  ~VerifyPool() override;
  VerifyPool(const VerifyPool&) = delete;
  VerifyPool& operator=(const VerifyPool&) = delete;

  // `done` runs on a pool thread (or at once with kBusy).
  void Verify(std::vector<std::uint8_t> recording, std::function<void(Outcome, Verdict)> done) override;

  // Workers started so far (the first ones included): for tests and the log.
  unsigned Started() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The worker's side: reads requests on standard input until it ends and
// answers each on standard output. `verify` replays one recording.
int RunVerifyWorker(const std::function<Verdict(std::span<const std::uint8_t>)>& verify);

}  // namespace kelpin::server
