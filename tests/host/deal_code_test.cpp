// Deal codes and the day's deal, against the rules as docs/recordings.md
// gives them.
#include "host/deal_code.h"

#include <gtest/gtest.h>

#include <string>

namespace kelpin {
namespace {

constexpr char kAlphabet[] = "23456789ABCDEFGHJKMNPQRTVWXYZ";

// The documented code, worked out here on its own: five base-29 digits, most
// significant first, and a check of the digits weighted 2..6, modulo 29.
std::string ModelCode(std::uint32_t v) {
  int d[5];
  for (int i = 4; i >= 0; --i) {
    d[i] = static_cast<int>(v % 29);
    v /= 29;
  }
  int check = 0;
  for (int i = 0; i < 5; ++i) check += (i + 2) * d[i];
  std::string s;
  for (int i = 0; i < 5; ++i) s += kAlphabet[d[i]];
  s += kAlphabet[check % 29];
  return s.substr(0, 4) + "-" + s.substr(4);
}

TEST(DealCode, EveryDealHasTheDocumentedCodeAndReadsBack) {
  for (std::uint32_t v = 0; v < kDealCount; v += 7919) {
    const std::string code = DealCode(v);
    ASSERT_EQ(code, ModelCode(v)) << v;
    ASSERT_EQ(ParseDealCode(code), v) << code;
  }
  EXPECT_EQ(DealCode(0), "2222-22");
  EXPECT_EQ(ParseDealCode(DealCode(kDealCount - 1)), kDealCount - 1);
  EXPECT_EQ(DealCode(kDealCount), "");
}

// One wrong character, or two neighbours swapped, is always caught.
TEST(DealCode, EveryTypoOfOneCharacterAndEverySwapIsRefused) {
  for (const std::uint32_t v : {0u, 1u, 4'321'000u, 7'853'836u, 8'639'999u}) {
    std::string code = DealCode(v);
    code.erase(4, 1);
    for (std::size_t at = 0; at < code.size(); ++at) {
      for (const char c : std::string(kAlphabet)) {
        if (c == code[at]) continue;
        std::string typo = code;
        typo[at] = c;
        EXPECT_FALSE(ParseDealCode(typo)) << typo;
      }
      if (at + 1 < code.size() && code[at] != code[at + 1]) {
        std::string swapped = code;
        std::swap(swapped[at], swapped[at + 1]);
        EXPECT_FALSE(ParseDealCode(swapped)) << swapped;
      }
    }
  }
}

TEST(DealCode, TakesLowerCaseAndNoHyphenAndRefusesTheRest) {
  const std::string code = DealCode(7'853'836);  // D52N-YY
  EXPECT_EQ(ParseDealCode("d52n-yy"), 7'853'836u);
  EXPECT_EQ(ParseDealCode("D52NYY"), 7'853'836u);
  for (const char* bad : {"", "D52N-Y", "D52N-YYY", "D52-NYY", "D52N YY", "D52N--YY", "O52N-YY", "D5IN-YY", "D50N-YY",
                          "D51N-YY", "D5SN-YY", "D52N-YY\n"})
    EXPECT_FALSE(ParseDealCode(bad)) << '"' << bad << '"';
  // Five digits reach past the last deal; such a code is none, whatever its check.
  EXPECT_FALSE(ParseDealCode(ModelCode(kDealCount)));
  EXPECT_FALSE(ParseDealCode("ZZZZ-Z" + std::string(1, ModelCode(20'511'148).back())));
}

TEST(DailyDeal, IsTheDocumentedFunctionOfTheDate) {
  struct Case {
    int y, m, d;
    const char* code;
  };
  for (const Case c : {Case{1970, 1, 1, "34D6-8Q"}, Case{2000, 1, 1, "AXZ6-WZ"}, Case{2024, 2, 29, "AYHH-W7"},
                       Case{2026, 12, 25, "D52N-YY"}})
    EXPECT_EQ(DealCode(DailyDeal(c.y, c.m, c.d)), c.code) << c.y << "-" << c.m << "-" << c.d;
  // Neighbouring days never share a deal.
  EXPECT_NE(DailyDeal(2026, 12, 31), DailyDeal(2027, 1, 1));
}

}  // namespace
}  // namespace kelpin
