// Deal codes and the verification of recorded rounds: what `kelpin --deal`,
// `--daily` and `--verify` use, and what a server links to check a submitted
// round by playing it back.
//
// VerifyRecording runs the whole program headlessly on a device that answers
// from the recording. The emulated PC and the game keep their state in
// globals, so it is NOT reentrant: call it from one thread of a process at a
// time (a server runs a pool of worker processes). It starts everything it
// touches afresh, so it can be called again and again in one process, and it
// writes no file (the Top Ten the replay would save is kept in memory).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kelpin {

// A deal is the time of day of its shuffle, in hundredths of a second since
// midnight: 0 .. kDealCount - 1.
inline constexpr std::uint32_t kDealCount = 8'640'000;

// Deal codes: the seed's time of day in hundredths of a second, 0 .. 8'639'999,
// as "XXXX-XX": five digits in base 29 and a check character (docs/recordings.md).
// An empty text for a number that is no deal.
std::string DealCode(std::uint32_t hundredths);
// The deal a code names; nothing for a code that is no deal's (a wrong length,
// a character outside the alphabet, a wrong check character). Lower case, and
// the code without its hyphen, are taken too.
std::optional<std::uint32_t> ParseDealCode(std::string_view code);
// The day's deal: a fixed function of the date in UTC (docs/recordings.md).
std::uint32_t DailyDeal(int year, int month, int day);

struct RoundCheck {
  bool plays_back = false;      // the replay reached what the recording says it reached
  std::string problem;          // one line, when it does not (or the file is no recording)
  std::uint32_t deal = 0;       // hundredths of the first shuffle
  int chips_placed = 0;
  bool round_complete = false;  // the last chip was laid
  int score = 0;
  int entry_place = 0;          // 0: no Top Ten entry
  std::string entry_name;       // code page 437 bytes
};

// Plays the recording back headlessly and says what it reached. Never throws
// for anything in `bytes`; a damaged, oversized or hand-made recording gives
// plays_back false and the reason, before anything is run where the reader
// can tell.
RoundCheck VerifyRecording(std::span<const std::uint8_t> bytes);

}  // namespace kelpin
