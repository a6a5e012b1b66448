// Deal codes and the day's deal (verify.h; the rules are in docs/recordings.md).
#include "host/deal_code.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelpin {

namespace {

// 29 symbols, a prime, so that the weighted check below catches every single
// wrong character and every swap of two neighbours. No 0 or 1 (read as O, I
// or L), and of the letters no I, L, O (the same), S (5) or U (V).
constexpr std::string_view kAlphabet = "23456789ABCDEFGHJKMNPQRTVWXYZ";
constexpr std::uint32_t kBase = 29;
constexpr int kDigits = 5;  // 29^5 = 20,511,149 covers the 8,640,000 deals

int SymbolValue(char c) {
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  const std::size_t at = kAlphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// The check character's value: the digits weighted 2, 3, 4, 5, 6 from the
// left, summed modulo 29.
std::uint32_t CheckValue(const std::array<std::uint32_t, kDigits>& digits) {
  std::uint32_t sum = 0;
  for (int i = 0; i < kDigits; ++i) sum += static_cast<std::uint32_t>(i + 2) * digits[static_cast<std::size_t>(i)];
  return sum % kBase;
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

void DealCodeInto(std::uint32_t hundredths, char (&code)[8]) {
  code[0] = '\0';
  if (hundredths >= kDealCount) return;
  std::array<std::uint32_t, kDigits> digits{};
  std::uint32_t v = hundredths;
  for (int i = kDigits - 1; i >= 0; --i) {
    digits[static_cast<std::size_t>(i)] = v % kBase;
    v /= kBase;
  }
  std::size_t at = 0;
  for (int i = 0; i < kDigits; ++i) {
    if (i == 4) code[at++] = '-';
    code[at++] = kAlphabet[digits[static_cast<std::size_t>(i)]];
  }
  code[at++] = kAlphabet[CheckValue(digits)];
  code[at] = '\0';
}

std::string DealCode(std::uint32_t hundredths) {
  char code[8];
  DealCodeInto(hundredths, code);
  return code;
}

namespace {

// The deal a code's five digits name, and whether its check is right;
// nothing when the digits name none.
std::optional<std::uint32_t> ReadCode(std::string_view code, bool& check_right) {
  check_right = false;
  // The code without its hyphen.
  char plain[kDigits + 1];
  if (code.size() == kDigits + 2 && code[4] == '-') {
    for (std::size_t i = 0, at = 0; i < code.size(); ++i)
      if (i != 4) plain[at++] = code[i];
  } else if (code.size() == kDigits + 1) {
    for (std::size_t i = 0; i < code.size(); ++i) plain[i] = code[i];
  } else {
    return std::nullopt;
  }
  std::array<std::uint32_t, kDigits> digits{};
  std::uint32_t value = 0;
  for (int i = 0; i < kDigits; ++i) {
    const int d = SymbolValue(plain[static_cast<std::size_t>(i)]);
    if (d < 0) return std::nullopt;
    digits[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(d);
    value = value * kBase + static_cast<std::uint32_t>(d);
  }
  if (value >= kDealCount) return std::nullopt;
  const int check = SymbolValue(plain[kDigits]);
  check_right = check >= 0 && static_cast<std::uint32_t>(check) == CheckValue(digits);
  return value;
}

}  // namespace

std::optional<std::uint32_t> ParseDealCode(std::string_view code) {
  bool check_right = false;
  const std::optional<std::uint32_t> deal = ReadCode(code, check_right);
  if (!check_right) return std::nullopt;
  return deal;
}

std::optional<std::uint32_t> DealOfWrongCheck(std::string_view code) {
  bool check_right = false;
  const std::optional<std::uint32_t> deal = ReadCode(code, check_right);
  if (check_right) return std::nullopt;
  return deal;
}

std::string NoDealCodeBecause(std::string_view code) {
  if (const std::optional<std::uint32_t> meant = DealOfWrongCheck(code))
    return "is no deal code: its last character, the check, is wrong (" + DealCode(*meant) +
           " has the right one, if only the check was mistyped)";
  return "is no deal code (four characters, a hyphen and two more, such as D52N-YY, the last of them a check of "
         "the others)";
}

// The day's deal steps through all 8,640,000 deals, one a day, before any
// comes again: 1,234,567 shares no factor with 8,640,000 = 2^9 * 3^3 * 5^4.
std::uint32_t DailyDeal(int year, int month, int day) {
  const std::int64_t days = DaysFromCivil(year, month, day);
  const std::int64_t n = static_cast<std::int64_t>(kDealCount);
  std::int64_t v = (days % n * 1'234'567 + 765'432) % n;
  if (v < 0) v += n;
  return static_cast<std::uint32_t>(v);
}

}  // namespace kelpin
