// The Top Ten panel's contents and the entry of a new name.
#pragma once

#include <cstdint>

namespace kelpin {

void DrawScores();
// After a round: inserts the score if it beats place 10, lets the player type
// a name where it will stand, redraws and saves. Returns the place the entry
// took, 1 to 10, or 0 when the score did not reach the table.
int EnterHighScore(std::int32_t score);

}  // namespace kelpin
