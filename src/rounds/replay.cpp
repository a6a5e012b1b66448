// Playing a recorded round back headlessly: the whole program on a device
// that answers from the recording (host/record_device.h).
#include "rounds/replay.h"

#include <signal.h>

#include "host/headless_device.h"
#include "shell/program.h"

namespace kelpin {

namespace {

constexpr int kChipsToPlace = 138;

}  // namespace

std::span<const std::uint8_t> StandardSheet() { return {kStandardSheet, kStandardSheetSize}; }

std::uint64_t StandardSheetHash() {
  static const std::uint64_t hash = HashBytes(StandardSheet());
  return hash;
}

ReplayDevice::Result ReplayHeadless(const Recording& recording, std::optional<std::span<const std::uint8_t>> sheet,
                                    std::vector<std::uint8_t>* recorded) {
  // The program takes SIGINT as its Ctrl+Break while it runs and leaves it at
  // the default as it ends; a process that verifies keeps its own.
  struct sigaction interrupt {};
  const bool saved = ::sigaction(SIGINT, nullptr, &interrupt) == 0;
  HeadlessDevice host;
  host.SetIdleCloseAfter(0);
  host.SetCopyFrames(false);
  ReplayDevice::Options options;
  options.speed = 0;
  options.sheet = sheet ? *sheet : StandardSheet();
  if (!sheet) options.sheet_hash = StandardSheetHash();
  ReplayCheck check(host, recording, options);
  RunProgram(check.Top());
  if (saved) ::sigaction(SIGINT, &interrupt, nullptr);
  const ReplayDevice::Result result = check.Conclude();
  if (recorded != nullptr) *recorded = check.Recorded();
  return result;
}

RoundCheck CheckRound(const Recording& recording, std::optional<std::span<const std::uint8_t>> sheet,
                      ReplayDevice::Result* replay) {
  RoundCheck check;
  check.deal = recording.deal;
  check.version = recording.version;
  check.own_sheet = recording.sheet_hash == StandardSheetHash();
  const ReplayDevice::Result r = ReplayHeadless(recording, sheet, &check.recorded);
  if (replay != nullptr) *replay = r;
  check.plays_back = r.finished && r.matches;
  if (!check.plays_back) {
    // What a replay that went astray reached says nothing of the round.
    check.problem = "this recording does not play back: it was made by another version, or it was changed";
    if (!r.problem.empty()) check.problem += " (" + r.problem + ")";
    return check;
  }
  check.chips_placed = kChipsToPlace - r.chips_left;
  check.round_complete = r.chips_left == 0;
  check.score = r.score;
  check.entry_place = r.entry_place;
  check.entry_name = r.entry_name;
  check.save_failure = recording.save_failure;
  return check;
}

}  // namespace kelpin
