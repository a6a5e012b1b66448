// Verification of recorded rounds: one file's bytes, read and played back.
#include "rounds/verify.h"

#include "host/recording.h"
#include "rounds/replay.h"

namespace kelpin {

RoundCheck VerifyRecording(std::span<const std::uint8_t> bytes) {
  RoundCheck check;
  Recording recording;
  std::size_t used = 0;
  if (!DecodeRecording(bytes, recording, used, check.problem)) return check;
  if (used != bytes.size()) {
    check.problem = "the file holds more than one round";
    return check;
  }
  return CheckRound(recording, std::nullopt);
}

}  // namespace kelpin
