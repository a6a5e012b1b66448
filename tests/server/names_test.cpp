#include "server/names.h"

#include <gtest/gtest.h>

#include <vector>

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
      {"a\u00a0b", "a b"},                                                       // a no-break space is a space
      {"<b>x</b>", "<b>x</b>"},                                                  // text, shown as text
      {"", nullptr},
      {"   ", nullptr},  // white space alone
      {"\xc2\xa0", nullptr},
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
      EXPECT_EQ(Cp437ToUtf8(r.cp437), r.utf8);
    } else {
      EXPECT_NE(r.error, "") << c.utf8;
    }
  }
  EXPECT_EQ(CheckName(std::string("a\0b", 3)).error, "a name holds no control characters");
}

TEST(CheckName, NamesThatLookAlikeAreOneName) {
  // Each row: spellings of one name, the first as it is stored.
  const std::vector<std::vector<std::string>> names = {
      {"bob", "bob ", " bob", "bob\u00a0", "\u3000bob\u2003", "Bob", "BOB"},
      {"bob smith", "bob  smith", "bob\u00a0smith", "bob \u2002 smith", "  Bob Smith  "},
      {"Jos\xc3\xa9", "Jose\xcc\x81", "JOS\xc3\x89", "JOSE\xcc\x81"},  // é composed and decomposed
      {"stra\u00dfe", "STRASSE", "Strasse"},                           // ß folds to ss
  };
  for (const auto& row : names) {
    NameCheck first = CheckName(row[0]);
    ASSERT_EQ(first.error, "") << row[0];
    EXPECT_EQ(first.utf8, row[0]);
    for (const auto& spelling : row) {
      NameCheck c = CheckName(spelling);
      EXPECT_EQ(c.error, "") << spelling;
      EXPECT_EQ(NameKey(c.utf8), NameKey(first.utf8)) << spelling;
    }
  }
  EXPECT_EQ(CheckName("Jose\xcc\x81").utf8, "Jos\xc3\xa9");  // stored composed
  EXPECT_EQ(CheckName(" Bob  Smith ").utf8, "Bob Smith");    // and as given, spaces aside
  EXPECT_NE(NameKey("bob"), NameKey("bobs"));
  EXPECT_NE(NameKey("bob smith"), NameKey("bobsmith"));
  EXPECT_EQ(CheckName("a\tb").error, "a name holds no control characters");  // not a space to the game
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
