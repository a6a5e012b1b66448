// The side panel's live values and the end-of-round shower.
#pragma once

#include <cstdint>

namespace kelpin {

void ShowScore(std::int32_t score);
void ShowChipsLeft(std::int16_t count);
void ShowNextChip(std::int16_t code);
// 1000 random chip pictures over the board; then GameOver := false.
void GameOverShower();

}  // namespace kelpin
