// Waiting for a click or a key, and turning it into a command.
#pragma once

#include <cstdint>

namespace kelpin {

inline constexpr std::uint16_t kPollMilliseconds = 50;

void WaitMs(std::uint16_t milliseconds);
// buttons: 0 none, 1 left, 2 right, 3 both released since the last poll.
void ReadMouseReleases(std::int16_t& buttons, std::int16_t& x, std::int16_t& y);
void WaitForInput(std::int16_t& buttons, std::int16_t& widget_id, std::int16_t& x, std::int16_t& y, std::int16_t& key,
                  std::int16_t& extended);
// Waits for one command and carries it out.
void HandleInput();

}  // namespace kelpin
