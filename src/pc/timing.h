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

}  // namespace kelpin
