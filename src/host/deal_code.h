// Deal codes and the day's deal (docs/recordings.md): what the window's title
// and the page show, what `--deal` and `--daily` take, what a recording names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelpin {

// A deal is the time of day of its shuffle, in hundredths of a second since
// midnight: 0 .. kDealCount - 1.
inline constexpr std::uint32_t kDealCount = 8'640'000;

// Deal codes: the seed's time of day in hundredths of a second, 0 .. 8'639'999,
// as "XXXX-XX": five digits in base 29 and a check character (docs/recordings.md).
// An empty text for a number that is no deal.
std::string DealCode(std::uint32_t hundredths);
// The same into a buffer, for callers that keep to fixed storage (the page).
void DealCodeInto(std::uint32_t hundredths, char (&code)[8]);
// The deal a code names; nothing for a code that is no deal's (a wrong length,
// a character outside the alphabet, a wrong check character). Lower case, and
// the code without its hyphen, are taken too.
std::optional<std::uint32_t> ParseDealCode(std::string_view code);
// For a code whose only fault is its check character: the deal its digits
// name (whose code, DealCode, is the one meant had a digit not been mistyped).
std::optional<std::uint32_t> DealOfWrongCheck(std::string_view code);
// What to say after a text that is no deal code ("\"X\" " + this): why, and
// the code meant when only its check is wrong.
std::string NoDealCodeBecause(std::string_view code);
// The day's deal: a fixed function of the date in UTC (docs/recordings.md).
std::uint32_t DailyDeal(int year, int month, int day);

}  // namespace kelpin
