#include "server/store.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "server/log.h"
#include "server/metrics.h"

namespace kelpin::server {
namespace {

constexpr std::size_t kMaxBatch = 1024;
constexpr std::size_t kMaxCachedBoards = 10000;
constexpr std::size_t kMaxIdleReaders = 16;

std::int64_t NowMicros() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t AsInt(const std::string& s) { return std::stoll(s); }

}  // namespace

struct Store::Impl {
  Connector connector;
  std::chrono::milliseconds board_cache;
  bool only_writer;

  // The writer's queue.
  struct Job {
    RoundToStore round;
    std::function<void(StoreAnswer)> done;
  };
  std::mutex queue_mutex;
  std::condition_variable queue_ready;
  std::deque<Job> queue;
  bool closing = false;
  std::thread writer;
  std::unique_ptr<Connection> write_conn;
  std::int64_t last_stamp = 0;

  // Idle reading connections.
  std::mutex readers_mutex;
  std::vector<std::unique_ptr<Connection>> readers;

  // Boards read lately.
  struct Cached {
    std::vector<BoardRow> rows;
    std::chrono::steady_clock::time_point at;
  };
  std::mutex cache_mutex;
  std::map<std::uint32_t, Cached> cache;
  std::uint64_t generation = 0;  // counts commits, so that a read begun before one is not cached

  // A distinct, increasing time for every round this process accepts, so
  // that ties on a board are ordered by arrival.
  std::int64_t Stamp() {
    std::int64_t now = NowMicros();
    last_stamp = now > last_stamp ? now : last_stamp + 1;
    return last_stamp;
  }

  StoreAnswer StoreOne(Connection& c, const RoundToStore& r) {
    StoreAnswer a;
    auto found = c.Run(Stmt::kFindRound, {r.hash});
    if (!found.empty()) {
      if (found[0][0] != r.name) {
        a.status = StoreAnswer::kOtherName;
        return a;
      }
      a.score = static_cast<int>(AsInt(found[0][2]));
    } else {
      std::int64_t at = Stamp();
      c.Run(Stmt::kInsertRound, {r.hash, std::int64_t{r.deal}, r.name, std::int64_t{r.score}, at});
      c.Run(Stmt::kUpsertEntry, {std::int64_t{r.deal}, r.name, std::int64_t{r.score}, at});
      a.score = r.score;
    }
    auto entry = c.Run(Stmt::kEntry, {std::int64_t{r.deal}, r.name});
    if (entry.empty()) throw DbError("an accepted round has no entry");
    a.best = static_cast<int>(AsInt(entry[0][0]));
    std::int64_t achieved = AsInt(entry[0][1]);
    auto above = c.Run(Stmt::kPlace, {std::int64_t{r.deal}, std::int64_t{a.best}, achieved, r.name});
    a.place = static_cast<int>(AsInt(above.at(0).at(0))) + 1;
    a.status = StoreAnswer::kAccepted;
    return a;
  }

  void WriteLoop() {
    for (;;) {
      std::vector<Job> batch;
      {
        std::unique_lock lock(queue_mutex);
        queue_ready.wait(lock, [&] { return closing || !queue.empty(); });
        if (queue.empty()) return;
        while (!queue.empty() && batch.size() < kMaxBatch) {
          batch.push_back(std::move(queue.front()));
          queue.pop_front();
          --metrics::Get().commit_queue;
        }
      }
      std::vector<StoreAnswer> answers(batch.size());
      std::set<std::uint32_t> deals;
      // A failed batch is tried once more on a new connection: a database
      // that went away (PostgreSQL restarted) is reconnected to by itself.
      // Trying again is safe even where a commit's fate is unknown: a round
      // stored already is found by its hash and answered the same. Past that
      // every round of the batch is answered as not stored.
      for (int attempt = 0; attempt < 2; ++attempt) {
        try {
          if (!write_conn) write_conn = connector();
          const auto start = std::chrono::steady_clock::now();
          write_conn->Begin();
          try {
            for (std::size_t i = 0; i < batch.size(); ++i) {
              answers[i] = StoreOne(*write_conn, batch[i].round);
              deals.insert(batch[i].round.deal);
            }
            write_conn->Commit();
          } catch (...) {
            write_conn->Rollback();
            throw;
          }
          metrics::Get().commit.Observe(
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
          break;
        } catch (const std::exception& e) {
          Failed("a commit of " + std::to_string(batch.size()) + (batch.size() == 1 ? " round" : " rounds"), e);
          write_conn.reset();
          answers.assign(batch.size(), StoreAnswer{});
          deals.clear();
        }
      }
      if (!deals.empty()) {
        std::lock_guard lock(cache_mutex);
        for (auto d : deals) cache.erase(d);
        ++generation;
      }
      for (std::size_t i = 0; i < batch.size(); ++i) batch[i].done(answers[i]);
    }
  }

  std::unique_ptr<Connection> TakeReader() {
    {
      std::lock_guard lock(readers_mutex);
      if (!readers.empty()) {
        auto c = std::move(readers.back());
        readers.pop_back();
        return c;
      }
    }
    return connector();
  }

  void GiveBack(std::unique_ptr<Connection> c) {
    std::lock_guard lock(readers_mutex);
    if (readers.size() < kMaxIdleReaders) readers.push_back(std::move(c));
  }

  // Every failure is counted, and told on standard error (a line per kind a
  // minute at most): what players meet as 503 shows in the journal.
  void Failed(const std::string& what, const std::exception& e) {
    ++metrics::Get().database_failures;
    Report("database " + what, "the database failed in " + what + ": " + e.what());
  }

  // Runs `read` on an idle connection. An idle connection may have lost its
  // server (PostgreSQL restarted): one more try on a new connection before
  // the read is refused (false).
  bool Read(const std::string& what, const std::function<void(Connection&)>& read) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        auto c = attempt == 0 ? TakeReader() : connector();
        read(*c);
        GiveBack(std::move(c));
        return true;
      } catch (const std::exception& e) {
        if (attempt == 1) Failed(what, e);
      }
    }
    return false;
  }
};

Store::Store(Connector connector, std::chrono::milliseconds board_cache, bool only_writer)
    : impl_(std::make_unique<Impl>()) {
  impl_->connector = std::move(connector);
  impl_->board_cache = board_cache;
  impl_->only_writer = only_writer;
}

Store::~Store() { Close(); }

void Store::Open() {
  auto c = impl_->connector();
  c->Migrate();
  try {
    c->CheckWritable();
  } catch (const DbError& e) {
    throw DbError(std::string("the database takes no writes: ") + e.what());
  }
  impl_->write_conn = std::move(c);
  impl_->writer = std::thread([this] { impl_->WriteLoop(); });
}

void Store::Submit(RoundToStore round, std::function<void(StoreAnswer)> done) {
  {
    std::lock_guard lock(impl_->queue_mutex);
    if (!impl_->closing) {
      impl_->queue.push_back({std::move(round), std::move(done)});
      ++metrics::Get().commit_queue;
      impl_->queue_ready.notify_one();
      return;
    }
  }
  done(StoreAnswer{});
}

std::optional<std::vector<BoardRow>> Store::Top(std::uint32_t deal) {
  auto now = std::chrono::steady_clock::now();
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(impl_->cache_mutex);
    generation = impl_->generation;
    auto it = impl_->cache.find(deal);
    if (it != impl_->cache.end() && (impl_->only_writer || now - it->second.at < impl_->board_cache)) {
      return it->second.rows;
    }
  }
  std::vector<BoardRow> rows;
  bool read = impl_->Read("a board's read", [&](Connection& c) {
    rows.clear();
    for (auto& r : c.Run(Stmt::kTop, {std::int64_t{deal}})) {
      rows.push_back({r[0], static_cast<int>(std::stoll(r[1])), std::stoll(r[2])});
    }
  });
  if (!read) return std::nullopt;
  std::lock_guard lock(impl_->cache_mutex);
  if (generation != impl_->generation) return rows;
  if (impl_->cache.size() >= kMaxCachedBoards) impl_->cache.clear();
  impl_->cache[deal] = {rows, now};
  return rows;
}

bool Store::Answers() {
  return impl_->Read("a health check", [](Connection& c) { c.Ping(); });
}

void Store::Close() {
  if (!impl_) return;
  {
    std::lock_guard lock(impl_->queue_mutex);
    impl_->closing = true;
    impl_->queue_ready.notify_all();
  }
  if (impl_->writer.joinable()) impl_->writer.join();
}

}  // namespace kelpin::server
