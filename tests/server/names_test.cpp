#include "server/names.h"

#include <gtest/gtest.h>

#include "server/rate_limit.h"

namespace kelpin::server {
namespace {

TEST(CheckName, TakesWhatTheGameTakes) {
  static const std::string kLong(200, 'a');
  struct Case {
    const char* utf8;
    const char* cp437;  // nullptr: refused
  };
  const Case cases[] = {
      {"Ann", "Ann"},
      {"J\xc3\xbcrgen", "J\x81rgen"},  // ü
      {"The Big Cheese", "The Big Cheese"},
      {"12345678901234567", "12345678901234567"},  // 17
      {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
       "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9",
       "\x82\x82\x82\x82\x82\x82\x82\x82\x82\x82\x82\x82\x82\x82\x82\x82\x82"},  // 17 × é, 34 bytes of UTF-8
      {"\xc2\xa0", "\xff"},                                                      // no-break space, the last byte
      {"   ", "   "},                                                            // the game takes blanks
      {"<b>x</b>", "<b>x</b>"},                                                  // text, shown as text
      {"", nullptr},
      {"123456789012345678", nullptr},  // 18
      {"a\tb", nullptr},
      {"a\nb", nullptr},
      {"\x7f", nullptr},          // DEL
      {"\xe2\x82\xac", nullptr},  // €: not in code page 437
      {"\xe2\x98\xba", nullptr},  // ☺: a control code's picture, not a character typed
      {"\xff\xfe", nullptr},      // not UTF-8
      {"\xc3", nullptr},          // cut UTF-8
      {kLong.c_str(), nullptr},
  };
  for (const auto& c : cases) {
    NameCheck r = CheckName(c.utf8);
    if (c.cp437) {
      EXPECT_EQ(r.error, "") << c.utf8;
      EXPECT_EQ(r.cp437, c.cp437) << c.utf8;
      EXPECT_EQ(r.utf8, c.utf8);
    } else {
      EXPECT_NE(r.error, "") << c.utf8;
    }
  }
  EXPECT_EQ(CheckName(std::string("a\0b", 3)).error, "a name holds no control characters");
}

TEST(Cp437ToUtf8, ConvertsAnEntryAndRefusesControls) {
  EXPECT_EQ(Cp437ToUtf8("J\x81rgen"), "J\xc3\xbcrgen");
  EXPECT_EQ(Cp437ToUtf8("\xe1"), "\xc3\x9f");  // ß
  EXPECT_FALSE(Cp437ToUtf8("a\x01"));
}

TEST(RateLimit, CountsPerAddressPerMinute) {
  using namespace std::chrono;
  RateLimit limit(3);
  auto t = steady_clock::now();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(limit.Allow("10.0.0.1", t + seconds(i)));
  EXPECT_FALSE(limit.Allow("10.0.0.1", t + seconds(10)));
  EXPECT_TRUE(limit.Allow("10.0.0.2", t + seconds(10)));
  EXPECT_TRUE(limit.Allow("10.0.0.1", t + seconds(61)));
  // Addresses not seen for a minute are forgotten.
  EXPECT_TRUE(limit.Allow("10.0.0.3", t + seconds(200)));
  EXPECT_EQ(limit.Tracked(), 1u);
  RateLimit none(0);
  for (int i = 0; i < 1000; ++i) EXPECT_TRUE(none.Allow("x"));
}

}  // namespace
}  // namespace kelpin::server
