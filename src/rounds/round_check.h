// What a played-back round reached, as `--verify` prints it and a server
// stores it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelpin {

struct RoundCheck {
  bool plays_back = false;  // the replay reached what the recording says it reached
  std::string problem;      // one line, when it does not (or the file is no recording)
  std::uint32_t deal = 0;   // hundredths of the first shuffle
  int chips_placed = 0;
  bool round_complete = false;  // the last chip was laid
  int score = 0;
  int entry_place = 0;     // 0: no Top Ten entry
  std::string entry_name;  // code page 437 bytes
  // The round exactly as this program's recorder writes it for what the
  // replay consumed and reached, with this program's own version: two files
  // that play as the same round give the same bytes here. Filled whenever the
  // replay ran to the round's end (also when it then did not play back).
  std::vector<std::uint8_t> recorded;
  std::string version;     // the program version the recording states
  bool own_sheet = false;  // played with the chip sheet this program carries
  // Non-zero: the run-time error with which the save of the entry ended the
  // game (a full disk); the entry is the one that was being saved.
  int save_failure = 0;
};

}  // namespace kelpin
