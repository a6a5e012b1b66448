/*
 * Checks the store of rounds and its boards through real databases, running the same cases on
 * SQLite and PostgreSQL. SetUp prepares an empty database and opens a Store on it; Put submits a
 * round and waits for the callback, and Top reads a deal's board. Two plain tests at the end cover
 * specs that are refused and a server that cannot be reached.
 */
#include "server/store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <random>

namespace kelpin::server {
namespace {

// Every case runs on SQLite, and on PostgreSQL where the test runs under
// postgres.py (KELPIN_TEST_PG); each PostgreSQL case starts on empty tables.
class StoreTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "sqlite") {
      // Process id and random number keep test processes running side by side out of each other's
      // files.
      dir_ = std::filesystem::temp_directory_path() /
             ("kelpin-store-" + std::to_string(getpid()) + "-" + std::to_string(std::random_device{}()));
      std::filesystem::create_directories(dir_);
      spec_ = "sqlite:" + (dir_ / "world.db").string();
    } else {
      const char* pg = std::getenv("KELPIN_TEST_PG");
      // The skip leaves SetUp with store_ and dir_ unset. TearDown still runs, so it has to cope
      // with both.
      if (pg == nullptr) GTEST_SKIP() << "no PostgreSQL here (run under tests/server/postgres.py)";
      spec_ = pg;
      // Creates the tables first, as TRUNCATE fails on missing ones.
      MakeConnector(spec_)()->Migrate();
      // Empty tables (the server itself never deletes), through psql.
      std::string cmd = "psql -q '" + spec_ + "' -c 'TRUNCATE rounds, entries' >/dev/null";
      ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    store_ = Open();
  }
  void TearDown() override {
    // The store goes before its directory, so the database is no longer in use when the files are
    // removed.
    store_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  std::unique_ptr<Store> Open() {
    auto s = std::make_unique<Store>(MakeConnector(spec_), std::chrono::milliseconds(0), GetParam() == "sqlite");
    s->Open();
    return s;
  }
  StoreAnswer Put(std::uint32_t deal, const std::string& name, int score, const std::string& hash) {
    std::promise<StoreAnswer> p;
    // Waiting on the future keeps p alive until the callback has set it.
    store_->Submit({deal, name, score, hash}, [&p](StoreAnswer a) { p.set_value(a); });
    return p.get_future().get();
  }
  std::vector<BoardRow> Top(std::uint32_t deal) {
    auto rows = store_->Top(deal);
    EXPECT_TRUE(rows);
    return rows.value_or(std::vector<BoardRow>{});
  }

  std::filesystem::path dir_;
  std::string spec_;
  std::unique_ptr<Store> store_;
};

TEST_P(StoreTest, ANameKeepsItsBestRoundPerDeal) {
  auto a = Put(7, "Ann", 500, "h1");
  EXPECT_EQ(a.status, StoreAnswer::kAccepted);
  EXPECT_EQ(a.place, 1);
  auto lower = Put(7, "Ann", 300, "h2");
  EXPECT_EQ(lower.status, StoreAnswer::kAccepted);
  // score is that of the round just sent, best the highest the name has on this deal.
  EXPECT_EQ(lower.score, 300);
  EXPECT_EQ(lower.best, 500);
  auto higher = Put(7, "Ann", 900, "h3");
  EXPECT_EQ(higher.best, 900);
  Put(8, "Ann", 100, "h4");  // another deal, another board
  auto top = Top(7);
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0].name, "Ann");
  EXPECT_EQ(top[0].score, 900);
  EXPECT_EQ(Top(8).size(), 1u);
  EXPECT_TRUE(Top(9).empty());
}

TEST_P(StoreTest, TheSameRecordingAgainChangesNothingAndCountsForOneNameOnly) {
  auto first = Put(7, "Ann", 500, "same");
  Put(7, "Bob", 600, "other");
  auto again = Put(7, "Ann", 500, "same");
  EXPECT_EQ(again.status, StoreAnswer::kAccepted);
  EXPECT_EQ(again.score, first.score);
  EXPECT_EQ(again.best, 500);
  // Bob's 600 came in between, so the repeated round is answered with the place as it is now, not
  // the one first given.
  EXPECT_EQ(again.place, 2);
  EXPECT_EQ(Put(7, "Eve", 500, "same").status, StoreAnswer::kOtherName);
  auto top = Top(7);
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[1].name, "Ann");
}

TEST_P(StoreTest, TheBoardIsTheTenBestWithTiesToTheEarlier) {
  // The order wanted is 1000, 700, the three 300s as sent (p2, p3, p7), then 100, 90, 80, 70 and
  // 60. That makes ten, so p4 with 50 and p6 with 10 drop off.
  const std::vector<std::pair<std::string, int>> rounds = {
      {"p1", 100}, {"p2", 300}, {"p3", 300}, {"p4", 50}, {"p5", 700}, {"p6", 10},
      {"p7", 300}, {"p8", 90},  {"p9", 80},  {"pA", 70}, {"pB", 60},  {"J\xc3\xbcrgen", 1000}};
  int i = 0;
  for (auto& [name, score] : rounds) Put(3, name, score, "r" + std::to_string(i++));
  auto top = Top(3);
  const std::vector<std::string> want = {"J\xc3\xbcrgen", "p5", "p2", "p3", "p7", "p1", "p8", "p9", "pA", "pB"};
  ASSERT_EQ(top.size(), want.size());
  for (std::size_t k = 0; k < want.size(); ++k) EXPECT_EQ(top[k].name, want[k]) << k;
  // Sending a known hash again asks for a place without adding a round. Places count beyond the
  // ten shown: p6 is last of 12.
  EXPECT_EQ(Put(3, "p6", 10, "r5").place, 12);
  EXPECT_EQ(Put(3, "p3", 300, "r2").place, 4);
}

// Rounds sent together are committed in batches; every one is answered, and
// every accepted one is there for a store opened afresh.
TEST_P(StoreTest, RoundsSentTogetherAreAllKept) {
  constexpr int kRounds = 300;
  // Sized once and never resized, since the callbacks refer to its elements.
  std::vector<std::promise<StoreAnswer>> answers(kRounds);
  for (int i = 0; i < kRounds; ++i) {
    // Each of the 100 names sends three rounds, n99 for one 99, 199 and 299. The ten best scores,
    // 299 down to 290, thus belong to ten different names.
    store_->Submit({42, "n" + std::to_string(i % 100), i, "x" + std::to_string(i)},
                   [&answers, i](StoreAnswer a) { answers[static_cast<std::size_t>(i)].set_value(a); });
  }
  for (auto& a : answers) EXPECT_EQ(a.get_future().get().status, StoreAnswer::kAccepted);
  // The new store is opened before the assignment destroys the old one, so both briefly share the
  // database.
  store_ = Open();  // migrations again: nothing to do
  auto top = Top(42);
  ASSERT_EQ(top.size(), 10u);
  EXPECT_EQ(top[0].score, kRounds - 1);
  EXPECT_EQ(top[9].score, kRounds - 10);
}

INSTANTIATE_TEST_SUITE_P(Databases, StoreTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& p) { return p.param; });

TEST(Store, AWrongSpecIsRefused) {
  // These are refused by MakeConnector itself, before any connection is tried.
  for (const char* database : {"", "sqlite:", "mysql://x", "/tmp/file.db"}) {
    EXPECT_THROW(MakeConnector(database), DbError) << database;
  }
}

TEST(Store, AnUnreachablePostgresIsAnErrorNotAHang) {
  // The spec is well formed, so the error comes only on calling the connector. A host that starts
  // with a slash names a socket directory, and this one does not exist.
  auto c = MakeConnector("postgresql:///postgres?host=/nonexistent-kelpin&connect_timeout=2");
  EXPECT_THROW(c(), DbError);
}

}  // namespace
}  // namespace kelpin::server
