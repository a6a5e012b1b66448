// The BIOS wait, the clock and the random generator.
#pragma once

#include <cstdint>

namespace kelpin {

// Waits a number of microseconds; never fails here.
void BiosWait(std::uint32_t microseconds);

// seed := hours * 256 + minutes + 65536 * (seconds * 256 + hundredths).
void SeedRandom();
// seed := seed * 134775813 + 1 (mod 2^32); result (seed div 65536) mod n.
std::uint16_t RandomBelow(std::uint16_t n);
std::uint32_t RandomSeed();
void SetRandomSeed(std::uint32_t seed);

// The time of day the last SeedRandom took, in hundredths of a second since
// midnight (0 before any), and whether SeedRandom ran since the last ask.
std::uint32_t SeedTimeHundredths();
bool TakeReseeded();
// Forgets both, at the platform's start.
void ResetSeedTime();

}  // namespace kelpin
