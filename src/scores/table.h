// The Top Ten table and its file "Kelpin.hsc".
#pragma once

#include <cstdint>

#include "pc/checked.h"
#include "pc/shorttext.h"

namespace kelpin {

struct ScoreEntry {
  ShortText name;
  std::int32_t score = 0;
};

inline constexpr std::int32_t kSentinelScore = 9999999;
inline constexpr const char* kScoreFileName = "Kelpin.hsc";

// The places of the Top Ten.
inline constexpr int kFirstPlace = 1;
inline constexpr int kLastPlace = 10;

// Index 0 is the sentinel, 1..10 the Top Ten, 11 takes what falls out.
extern CheckedArray<ScoreEntry, 0, kLastPlace + 1> ScoreTable;

void LoadScores();
void SaveScores();

}  // namespace kelpin
