// What a played-back round reached, as `--verify` prints it and a server
// stores it.
#pragma once

#include <cstdint>
#include <string>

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
};

}  // namespace kelpin
