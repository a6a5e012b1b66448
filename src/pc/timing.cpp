/*
 * Break-aware waiting, plus one 32-bit random state that SeedRandom sets from the device's clock
 * and RandomBelow steps.
 */
#include "pc/timing.h"

#include "pc/machine.h"

namespace kelpin {

namespace {
std::uint32_t g_seed = 0;
std::uint32_t g_seed_time = 0;
bool g_reseeded = false;
}

// Checks on both sides, so a break that arrives during the wait takes effect before the caller
// goes on.
void BiosWait(std::uint32_t microseconds) {
  CheckBreak();
  WaitMicros(microseconds);
  CheckBreak();
}

void SeedRandom() {
  const TimeOfDay t = CurrentDevice().LocalTime();
  // 01:02:03.04 gives 372304.
  g_seed_time = static_cast<std::uint32_t>(((t.hours * 60 + t.minutes) * 60 + t.seconds) * 100 + t.hundredths);
  g_reseeded = true;
  g_seed = static_cast<std::uint32_t>(t.hours) * 256u + static_cast<std::uint32_t>(t.minutes) +
           65536u * (static_cast<std::uint32_t>(t.seconds) * 256u + static_cast<std::uint32_t>(t.hundredths));
}

std::uint16_t RandomBelow(std::uint16_t n) {
  g_seed = g_seed * 134775813u + 1u;
  // The seed has already stepped, so n = 0 still uses up a draw.
  if (n == 0) return 0;
  return static_cast<std::uint16_t>((g_seed >> 16) % n);
}

std::uint32_t RandomSeed() { return g_seed; }
void SetRandomSeed(std::uint32_t seed) { g_seed = seed; }

std::uint32_t SeedTimeHundredths() { return g_seed_time; }
void ResetSeedTime() {
  g_seed_time = 0;
  g_reseeded = false;
}

bool TakeReseeded() {
  const bool r = g_reseeded;
  g_reseeded = false;
  return r;
}

}  // namespace kelpin
