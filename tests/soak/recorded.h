// Recorded rounds for tests: the headless player's rounds, recorded at the
// device seam as the desktop records them. Tests of the recording, and of
// anything that takes recordings (a server), get real rounds from here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/recording.h"
#include "soak/player.h"

namespace kelpin::soak {

struct RecordedRounds {
  std::vector<std::vector<std::uint8_t>> files;  // one recording each, in the order played
  std::vector<Recording> rounds;                 // the same, as recorded
  std::vector<std::string> dropped;              // why a round was not recorded
  int exit_code = 0;
};

// Plays `rounds` whole rounds (and the New and Replay the player throws in)
// in the current directory, which must hold Kelpin.ima, and records them.
RecordedRounds PlayRecorded(const PlayerOptions& options);

// The first whole round (the last chip laid, the entry typed) of a player
// seeded with `seed`, as the bytes of its recording: what a test hands to
// VerifyRecording. Plays in a temporary folder of its own, with the build's
// chip sheet, and leaves the current directory as it was.
std::vector<std::uint8_t> PlayOneRecordedRound(std::uint64_t seed);

}  // namespace kelpin::soak
