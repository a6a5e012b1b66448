/*
 * Derives table and expected file bytes from the generation number alone, so separate processes
 * agree without exchanging data.
 */
#include "robust/generations.h"

#include <cstdio>

#include "scores/table.h"

namespace kelpin::robust {

// Generation 1, place 1 scores 109 with 20 dots; generation 2 scores 209 with 27. The longest
// name, 63 characters, just fits the buffer.
void SetGeneration(std::uint32_t g) {
  for (int place = 1; place <= 10; ++place) {
    char name[64];
    const int pad = static_cast<int>((g * 7 + static_cast<std::uint32_t>(place) * 13) % 40);
    std::snprintf(name, sizeof name, "gen %u place %d %.*s", g, place, pad, "........................................");
    ScoreTable[place].name = name;
    ScoreTable[place].score = static_cast<std::int32_t>(g * 100 + static_cast<std::uint32_t>(10 - place));
  }
}

// Overwrites the global ScoreTable as a side effect.
std::string GenerationFile(std::uint32_t g) {
  SetGeneration(g);
  std::string file;
  for (int place = 1; place <= 10; ++place) {
    char score[16];
    std::snprintf(score, sizeof score, "%10d\r\n", ScoreTable[place].score);
    file += score;
    file += ScoreTable[place].name.view();
    file += "\r\n";
  }
  return file;
}

}  // namespace kelpin::robust
