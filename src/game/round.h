// The two operations that start a round, and its reset.
#pragma once

#include "game/state.h"

namespace kelpin {

void ShuffleDeck();
void DealRound();
// All round state back to zero, as before the first deal.
void ResetRound();

}  // namespace kelpin
