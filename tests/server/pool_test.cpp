#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

#include "server/verify_pool.h"

namespace kelpin::server {
namespace {

using Outcome = VerifyPool::Outcome;

std::vector<std::uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

std::pair<Outcome, Verdict> Ask(VerifyPool& pool, const std::string& recording) {
  std::promise<std::pair<Outcome, Verdict>> p;
  auto f = p.get_future();
  // Capturing p by reference relies on f.get() below, which keeps this frame alive until the
  // callback has run. A callback that never came would block here for good.
  pool.Verify(Bytes(recording), [&p](Outcome o, Verdict v) { p.set_value({o, std::move(v)}); });
  return f.get();
}

VerifyPool MakePool(unsigned workers, std::size_t queue = 16) {
  return VerifyPool({KELPIN_WORKER_DOUBLE}, workers, std::chrono::milliseconds(500), queue);
}

TEST(VerdictCodec, RoundTripsAndRefusesDamage) {
  Verdict v{true, "problem", 1234567, 138, true, 4321, 3, "J\x81rgen"};
  std::string e = EncodeVerdict(v);
  auto d = DecodeVerdict(e);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->deal, 1234567u);
  EXPECT_EQ(d->score, 4321);
  EXPECT_EQ(d->entry_name, "J\x81rgen");
  EXPECT_EQ(d->problem, "problem");
  // Every proper prefix, the empty one included, must be refused, and so must one byte too many.
  for (std::size_t cut = 0; cut < e.size(); ++cut) EXPECT_FALSE(DecodeVerdict(e.substr(0, cut))) << cut;
  EXPECT_FALSE(DecodeVerdict(e + "x"));
}

TEST(VerifyPool, AnswersRoundAfterRoundFromOneWorker) {
  auto pool = MakePool(1);
  auto [o1, v1] = Ask(pool, "abc");
  auto [o2, v2] = Ask(pool, "abcdef");
  EXPECT_EQ(o1, Outcome::kVerified);
  EXPECT_EQ(v1.score, 3);
  EXPECT_EQ(v2.score, 6);
  EXPECT_EQ(v1.entry_name, v2.entry_name);  // the same process
  EXPECT_EQ(pool.Started(), 1u);
}

// A worker that crashes, hangs past the bound or answers garbage fails its own
// round only; the next round gets a fresh worker.
TEST(VerifyPool, ReplacesAWorkerThatCrashesHangsOrAnswersGarbage) {
  for (std::string bad : {"crash", "hang", "garbage"}) {
    SCOPED_TRACE(bad);
    auto pool = MakePool(1);
    auto [o0, v0] = Ask(pool, "first");
    auto t0 = std::chrono::steady_clock::now();
    auto [o1, v1] = Ask(pool, bad);
    auto took = std::chrono::steady_clock::now() - t0;
    auto [o2, v2] = Ask(pool, "after");
    EXPECT_EQ(o0, Outcome::kVerified);
    EXPECT_EQ(o1, Outcome::kFailed);
    EXPECT_LT(took, std::chrono::seconds(3));
    EXPECT_EQ(o2, Outcome::kVerified);
    EXPECT_EQ(v2.score, 5);
    // Different names mean different processes, so the bad round's worker was not used again.
    EXPECT_NE(v0.entry_name, v2.entry_name);
    EXPECT_EQ(pool.Started(), 2u);
  }
}

// The worker's pid, from the double's answer ("pid N").
pid_t WorkerPid(const Verdict& v) { return static_cast<pid_t>(std::stol(v.entry_name.substr(4))); }

// Until the process is gone or a zombie (killed, not yet reaped by the pool).
void WaitEnded(pid_t pid) {
  for (int i = 0; i < 400; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line) || line.find(") Z") != std::string::npos) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// A worker killed from outside (an operator, the out-of-memory killer) is no
// fault of the round it would have been given, nor of the one it was
// replaying: either goes to a new worker and is verified.
TEST(VerifyPool, GivesTheRoundOfAWorkerKilledFromOutsideToANewOne) {
  auto pool = MakePool(1);
  auto [o0, v0] = Ask(pool, "first");
  ASSERT_EQ(o0, Outcome::kVerified);
  kill(WorkerPid(v0), SIGKILL);
  WaitEnded(WorkerPid(v0));
  auto [o1, v1] = Ask(pool, "while idle");
  EXPECT_EQ(o1, Outcome::kVerified);
  EXPECT_EQ(v1.score, 10);
  EXPECT_NE(v1.entry_name, v0.entry_name);
  EXPECT_EQ(pool.Started(), 2u);

  char folder[] = "/tmp/kelpin-pool-test-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string once = std::string(folder) + "/killed";
  auto [o2, v2] = Ask(pool, "k" + once);
  EXPECT_EQ(o2, Outcome::kVerified);
  EXPECT_EQ(v2.score, static_cast<int>(once.size()) + 1);
  EXPECT_EQ(pool.Started(), 3u);  // the one killed on the round replaced once more
  unlink(once.c_str());
  rmdir(folder);
}

TEST(VerifyPool, RefusesAtOnceWhenItsQueueIsFull) {
  auto pool = MakePool(1, 1);
  std::promise<Outcome> hung;
  pool.Verify(Bytes("hang"), [&](Outcome o, Verdict) { hung.set_value(o); });
  for (int i = 0; i < 200 && pool.Started() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the worker thread holds the hung round
  // The callbacks hold references to both promises, which are destroyed before the pool; the two
  // waits at the end must stay.
  std::promise<Outcome> queued;
  pool.Verify(Bytes("queued"), [&](Outcome o, Verdict) { queued.set_value(o); });
  // One round is with the worker and one fills the queue of length 1, so the third is turned away.
  auto [o, v] = Ask(pool, "one too many");
  EXPECT_EQ(o, Outcome::kBusy);
  EXPECT_EQ(hung.get_future().get(), Outcome::kFailed);
  EXPECT_EQ(queued.get_future().get(), Outcome::kVerified);
}

TEST(VerifyPool, SpreadsRoundsOverItsWorkers) {
  auto pool = MakePool(4, 1000);
  std::vector<std::future<std::pair<Outcome, Verdict>>> all;
  // The queue of 1000 holds all 200 rounds, so none is refused. Lengths run from 1 to 50 and start
  // again: i = 49 gives 50, i = 50 gives 1.
  for (int i = 0; i < 200; ++i)
    all.push_back(std::async(std::launch::async,
                             [&pool, i] { return Ask(pool, std::string(static_cast<std::size_t>(i % 50 + 1), 'x')); }));
  int i = 0;
  for (auto& f : all) {
    auto [o, v] = f.get();
    EXPECT_EQ(o, Outcome::kVerified);
    EXPECT_EQ(v.score, i++ % 50 + 1);
  }
  EXPECT_EQ(pool.Started(), 4u);
}

}  // namespace
}  // namespace kelpin::server
