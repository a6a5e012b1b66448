// Deal codes and the verification of recorded rounds: what `kelpin --deal`,
// `--daily` and `--verify` use, and what a server links to check a submitted
// round by playing it back.
//
// VerifyRecording runs the whole program headlessly on a device that answers
// from the recording. The emulated PC and the game keep their state in
// globals, so it is NOT reentrant: call it from one thread of a process at a
// time (a server runs a pool of worker processes). It starts everything it
// touches afresh, so it can be called again and again in one process, and it
// writes no file (the Top Ten the replay would save is kept in memory). While
// it runs, SIGINT is the program's (a Ctrl+Break); the caller's handler is put
// back after.
//
// Real rounds for tests: tests/soak/recorded.h (PlayOneRecordedRound, in the
// kelpin_player library) plays one to its end headlessly and returns its
// recording's bytes; the build's kelpin_example_round FILE [SEED] writes one.
#pragma once

#include <cstdint>
#include <span>

#include "host/deal_code.h"
#include "rounds/round_check.h"

namespace kelpin {

// Plays the recording back headlessly and says what it reached. Never throws
// for anything in `bytes`; a damaged, oversized or hand-made recording gives
// plays_back false and the reason, before anything is run where the reader
// can tell.
RoundCheck VerifyRecording(std::span<const std::uint8_t> bytes);

}  // namespace kelpin
