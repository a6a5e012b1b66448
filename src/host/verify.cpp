// Verification of recorded rounds: the whole program, played headlessly on a
// device that answers from the recording (record_device.h).
#include "host/verify.h"

#include "host/headless_device.h"
#include "host/record_device.h"
#include "host/recording.h"
#include "host/headless_replay.h"
#include "shell/program.h"

namespace kelpin {

namespace {

// The total that chips_placed is worked back from: a replay that ends with 5 chips left counts as
// 133 placed.
constexpr int kChipsToPlace = 138;

}  // namespace

std::span<const std::uint8_t> StandardSheet() { return {kStandardSheet, kStandardSheetSize}; }

ReplayDevice::Result ReplayHeadless(const Recording& recording, std::optional<std::span<const std::uint8_t>> sheet) {
  HeadlessDevice host;
  host.SetIdleCloseAfter(0);
  host.SetCopyFrames(false);
  ReplayDevice::Options options;
  options.speed = 0;
  // Only an absent sheet falls back to the standard one; a span that is present but empty is
  // passed on as it is.
  options.sheet = sheet ? *sheet : StandardSheet();
  ReplayDevice replay(host, recording, options);
  RunProgram(replay);
  return replay.Outcome();
}

// The counts, score and entry are filled in even when the replay fails, so they mean something
// only once plays_back has been looked at.
RoundCheck CheckRound(const Recording& recording, std::optional<std::span<const std::uint8_t>> sheet) {
  RoundCheck check;
  check.deal = recording.deal;
  const ReplayDevice::Result r = ReplayHeadless(recording, sheet);
  check.chips_placed = kChipsToPlace - r.chips_left;
  check.round_complete = r.chips_left == 0;
  check.score = r.score;
  check.entry_place = r.entry_place;
  check.entry_name = r.entry_name;
  check.plays_back = r.finished && r.matches;
  if (!check.plays_back) {
    check.problem = "this recording does not play back: it was made by another version, or it was changed";
    if (!r.problem.empty()) check.problem += " (" + r.problem + ")";
  }
  return check;
}

RoundCheck VerifyRecording(std::span<const std::uint8_t> bytes) {
  RoundCheck check;
  Recording recording;
  std::size_t used = 0;
  // The decoder puts its reason straight into check.problem; plays_back is still false and deal
  // still 0.
  if (!DecodeRecording(bytes, recording, used, check.problem)) return check;
  // One recording must use up the whole input: if it ends at byte 300 of 500, the input is refused
  // before anything is played.
  if (used != bytes.size()) {
    check.problem = "the file holds more than one round";
    return check;
  }
  return CheckRound(recording, std::nullopt);
}

}  // namespace kelpin
