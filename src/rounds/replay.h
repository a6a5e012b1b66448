// The chip sheet the build draws (tools/makesheet.cpp), linked into the
// verification so that a replay needs no file, and its helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "host/record_device.h"
#include "host/recording.h"
#include "rounds/round_check.h"

namespace kelpin {

extern const std::uint8_t kStandardSheet[];
extern const std::size_t kStandardSheetSize;
std::span<const std::uint8_t> StandardSheet();
std::uint64_t StandardSheetHash();

// Plays one recording headlessly with the given sheet (none: the standard one),
// recorded again as it plays (ReplayCheck); `recorded`, when given, receives
// the round as re-recorded.
ReplayDevice::Result ReplayHeadless(const Recording& recording, std::optional<std::span<const std::uint8_t>> sheet,
                                    std::vector<std::uint8_t>* recorded = nullptr);
// The same, as a verification says it: what the replay reached, when it
// played back, or only the deal and the problem.
// `replay`, when given, receives the replay's own result.
RoundCheck CheckRound(const Recording& recording, std::optional<std::span<const std::uint8_t>> sheet,
                      ReplayDevice::Result* replay = nullptr);

}  // namespace kelpin
