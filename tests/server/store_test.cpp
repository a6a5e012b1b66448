#include "server/store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <random>
#include <thread>

namespace kelpin::server {
namespace {

// Every case runs on SQLite, and on PostgreSQL where the test runs under
// postgres.py (KELPIN_TEST_PG); each PostgreSQL case starts on empty tables.
class StoreTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "sqlite") {
      dir_ = std::filesystem::temp_directory_path() /
             ("kelpin-store-" + std::to_string(getpid()) + "-" + std::to_string(std::random_device{}()));
      std::filesystem::create_directories(dir_);
      spec_ = "sqlite:" + (dir_ / "world.db").string();
    } else {
      const char* pg = std::getenv("KELPIN_TEST_PG");
      if (pg == nullptr) GTEST_SKIP() << "no PostgreSQL here (run under tests/server/postgres.py)";
      spec_ = pg;
      MakeConnector(spec_)()->Migrate();
      // Empty tables (the server itself never deletes), through psql.
      std::string cmd = "psql -q '" + spec_ + "' -c 'TRUNCATE rounds, entries' >/dev/null";
      ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    store_ = Open();
  }
  void TearDown() override {
    store_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  std::unique_ptr<Store> Open(std::chrono::seconds forget_after = std::chrono::seconds(0)) {
    auto s = std::make_unique<Store>(MakeConnector(spec_), std::chrono::milliseconds(0), GetParam() == "sqlite",
                                     forget_after);
    s->Open();
    return s;
  }
  // The recording stored with a round is "file of " and its identity.
  StoreAnswer Put(std::uint32_t deal, const std::string& name, int score, const std::string& hash) {
    std::promise<StoreAnswer> p;
    store_->Submit({deal, name, score, hash, "file of " + hash, ""}, [&p](StoreAnswer a) { p.set_value(a); });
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
  std::vector<std::promise<StoreAnswer>> answers(kRounds);
  for (int i = 0; i < kRounds; ++i) {
    store_->Submit({42, "n" + std::to_string(i % 100), i, "x" + std::to_string(i), "file", ""},
                   [&answers, i](StoreAnswer a) { answers[static_cast<std::size_t>(i)].set_value(a); });
  }
  for (auto& a : answers) EXPECT_EQ(a.get_future().get().status, StoreAnswer::kAccepted);
  store_ = Open();  // migrations again: nothing to do
  auto top = Top(42);
  ASSERT_EQ(top.size(), 10u);
  EXPECT_EQ(top[0].score, kRounds - 1);
  EXPECT_EQ(top[9].score, kRounds - 10);
}

// One round sent under two names at once (most likely one batch): the name it
// came with first has it, the other is refused.
TEST_P(StoreTest, OneRoundSentTwiceAtOnceCountsForTheFirstName) {
  for (int i = 0; i < 20; ++i) {
    const std::string round = "twice" + std::to_string(i);
    std::promise<StoreAnswer> first, second;
    store_->Submit({11, "First", 100 + i, round, "f", ""}, [&first](StoreAnswer a) { first.set_value(a); });
    store_->Submit({11, "Second", 100 + i, round, "f", ""}, [&second](StoreAnswer a) { second.set_value(a); });
    EXPECT_EQ(first.get_future().get().status, StoreAnswer::kAccepted) << i;
    EXPECT_EQ(second.get_future().get().status, StoreAnswer::kOtherName) << i;
  }
  auto top = Top(11);
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0].name, "First");
}

// Names with one key are one name: one entry, shown as spelled with its best
// round; a round sent under one spelling is the same name's under another.
TEST_P(StoreTest, NamesThatLookAlikeShareOneEntry) {
  EXPECT_EQ(Put(5, "Bob", 500, "b1").status, StoreAnswer::kAccepted);
  EXPECT_EQ(Put(5, "BOB", 400, "b2").best, 500);
  EXPECT_EQ(Put(5, "bob", 600, "b3").best, 600);
  EXPECT_EQ(Put(5, "BoB", 600, "b3").status, StoreAnswer::kAccepted);  // the same round, the same name
  EXPECT_EQ(Put(5, "Bobby", 600, "b3").status, StoreAnswer::kOtherName);
  auto top = Top(5);
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0].name, "bob");
  EXPECT_EQ(top[0].score, 600);
}

// Each entry keeps the recording of its best round; a beaten round gives way.
TEST_P(StoreTest, AnEntryKeepsItsBestRoundsRecording) {
  Put(6, "Ann", 500, "a1");
  Put(6, "Cy", 700, "c1");
  auto top = Top(6);
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[1].round, "a1");
  auto a1 = store_->Round("a1");
  ASSERT_TRUE(a1);
  EXPECT_EQ(a1->recording, "file of a1");
  EXPECT_EQ(a1->name, "Ann");
  EXPECT_EQ(a1->score, 500);
  EXPECT_EQ(a1->place, 2);
  EXPECT_EQ(a1->deal, 6u);
  Put(6, "Ann", 300, "a2");  // lower: the entry keeps a1
  EXPECT_EQ(Top(6)[1].round, "a1");
  EXPECT_EQ(store_->Round("a2")->recording, "");
  Put(6, "Ann", 900, "a3");
  EXPECT_EQ(Top(6)[0].round, "a3");
  EXPECT_EQ(store_->Round("a3")->recording, "file of a3");
  EXPECT_EQ(store_->Round("a3")->place, 1);
  EXPECT_EQ(store_->Round("a1")->recording, "");
  // Bytes are kept as bytes, NULs and all.
  const std::string bytes("KLP\0\x01\xff\x00z", 8);
  std::promise<StoreAnswer> p;
  store_->Submit({6, "Dee", 100, "d1", bytes, ""}, [&p](StoreAnswer a) { p.set_value(a); });
  EXPECT_EQ(p.get_future().get().status, StoreAnswer::kAccepted);
  EXPECT_EQ(store_->Round("d1")->recording, bytes);
}

// Rounds accepted longer ago than the store keeps them are forgotten, but
// never one behind an entry: that one still counts for its name alone.
TEST_P(StoreTest, ForgottenRoundsAreThoseBehindNoEntry) {
  Put(9, "Ann", 500, "kept");
  Put(9, "Ann", 300, "beaten");
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  store_ = Open(std::chrono::seconds(1));
  EXPECT_EQ(Put(9, "Eve", 500, "kept").status, StoreAnswer::kOtherName);
  EXPECT_EQ(Put(9, "Eve", 300, "beaten").status, StoreAnswer::kAccepted);  // known no more
  EXPECT_EQ(Top(9).size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Databases, StoreTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& p) { return p.param; });

// A board kept before names had keys: its spellings of one name become that
// name's one entry (the best), and its rounds still count for their names.
TEST(Store, EntriesOfEarlierVersionsGetTheirNamesKeys) {
  const auto dir = std::filesystem::temp_directory_path() / ("kelpin-store-old-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "world.db").string();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  const std::string old = Migrations().at(0).second +
                          "CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY);"
                          "INSERT INTO schema_migrations VALUES (1);"
                          "INSERT INTO rounds VALUES ('h1', 5, 'Bob', 500, 1), ('h2', 5, 'BOB ', 700, 2),"
                          " ('h3', 5, 'Ann', 300, 3);"
                          "INSERT INTO entries VALUES (5, 'Bob', 500, 1), (5, 'BOB ', 700, 2), (5, 'Ann', 300, 3);";
  ASSERT_EQ(sqlite3_exec(db, old.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
  {
    Store store(MakeConnector("sqlite:" + path), std::chrono::milliseconds(0), true);
    store.Open();
    auto top = store.Top(5);
    ASSERT_TRUE(top);
    ASSERT_EQ(top->size(), 2u);
    EXPECT_EQ((*top)[0].name, "BOB ");
    EXPECT_EQ((*top)[0].score, 700);
    EXPECT_EQ((*top)[0].round, "");  // no recording was kept then
    EXPECT_EQ((*top)[1].name, "Ann");
    // The rounds of then were known by their files' hashes: `file` here.
    auto put = [&store](const std::string& name, int score, const std::string& hash, const std::string& file) {
      std::promise<StoreAnswer> p;
      store.Submit({5, name, score, hash, "file", file}, [&p](StoreAnswer a) { p.set_value(a); });
      return p.get_future().get();
    };
    EXPECT_EQ(put("bob", 600, "h9", "h9").best, 700);
    EXPECT_EQ(put("Eve", 500, "h1", "h1").status, StoreAnswer::kOtherName);
    EXPECT_EQ(put("bob", 500, "h1", "h1").status, StoreAnswer::kAccepted);
    // The same file, now known by what it plays: still Bob's alone.
    EXPECT_EQ(put("Eve", 500, "played-h1", "h1").status, StoreAnswer::kOtherName);
    EXPECT_EQ(put("Eve", 500, "played-h1", "h1").status, StoreAnswer::kOtherName);
    EXPECT_EQ(put("BOB", 500, "played-h1", "h1").best, 700);
    EXPECT_EQ(put("Eve", 500, "played-h1", "other file").status, StoreAnswer::kOtherName);
    EXPECT_EQ(store.Top(5)->size(), 2u);
  }
  std::filesystem::remove_all(dir);
}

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
