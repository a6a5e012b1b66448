// The replaying worker: `kelpin-server --verify-worker`, started by the pool.
#include "rounds/verify.h"
#include "server/api.h"
#include "server/verify_pool.h"

namespace kelpin::server {

Verdict VerdictOf(const RoundCheck& c) {
  Verdict v;
  v.plays_back = c.plays_back;
  v.problem = c.problem;
  v.deal = c.deal;
  v.chips_placed = c.chips_placed;
  v.round_complete = c.round_complete;
  v.score = c.score;
  v.entry_place = c.entry_place;
  v.entry_name = c.entry_name;
  v.version = c.version;
  v.own_sheet = c.own_sheet;
  // With no recorded bytes the identity stays empty; hashing them anyway would give all such
  // rounds one shared, valid-looking identity.
  if (!c.recorded.empty()) v.round_id = RecordingHash(std::string(c.recorded.begin(), c.recorded.end()));
  return v;
}

// Returns 0 when a request's length can't be read or an answer can't be written, 2 for an
// oversized or cut-off recording, 1 when set-up fails.
int VerifyWorkerMain() {
  return RunVerifyWorker([](std::span<const std::uint8_t> bytes) { return VerdictOf(VerifyRecording(bytes)); });
}

}  // namespace kelpin::server
