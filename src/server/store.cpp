#include "server/store.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "server/log.h"
#include "server/metrics.h"
#include "server/names.h"

namespace kelpin::server {
namespace {

constexpr std::size_t kMaxBatch = 1024;
constexpr std::size_t kMaxCachedBoards = 10000;
constexpr std::size_t kMaxIdleReaders = 16;

std::int64_t NowMicros() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// Throws when the text is no number; in the writer that fails the batch like any database error.
std::int64_t AsInt(const std::string& s) { return std::stoll(s); }

// The name key of a kFindRound row (rows made before keys hold none).
std::string RowKey(const Row& found) { return found[1].empty() ? NameKey(found[0]) : found[1]; }

}  // namespace

struct Store::Impl {
  Connector connector;
  std::chrono::milliseconds board_cache;
  bool only_writer;
  std::chrono::seconds forget_after{0};

  // The writer's queue.
  struct Job {
    RoundToStore round;
    std::function<void(StoreAnswer)> done;
  };
  // Guards queue and closing.
  std::mutex queue_mutex;
  std::condition_variable queue_ready;
  std::deque<Job> queue;
  bool closing = false;
  std::thread writer;
  // Opened by Open and then used by the writer thread alone, so it has no lock; null after a
  // failure, until the next attempt connects.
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
  // Guards cache and generation together, so that a reader sees both from the same moment.
  std::mutex cache_mutex;
  std::map<std::uint32_t, Cached> cache;
  std::uint64_t generation = 0;  // counts commits, so that a read begun before one is not cached

  // A distinct, increasing time for every round this process accepts, so
  // that ties on a board are ordered by arrival.
  std::int64_t Stamp() {
    std::int64_t now = NowMicros();
    // If the last stamp was 1000 and the clock still says 1000, or was set back to 990, the next
    // stamp is 1001.
    last_stamp = now > last_stamp ? now : last_stamp + 1;
    return last_stamp;
  }

  // Stores a batch in the open transaction, and commits it with its last
  // exchange (the entries' places, read in it). A round counts for the first
  // name it was accepted under: its row goes in only where no row has its
  // identity (the database decides, whichever server asks first), and only
  // then is its entry written. The rounds are taken in the order of their
  // identities, so that servers sharing one database lock them in one order.
  // Each step is one exchange for the whole batch.
  void StoreBatch(Connection& c, const std::vector<Job>& batch, std::vector<StoreAnswer>& answers,
                  std::set<std::uint32_t>& deals) {
    std::vector<std::string> keys(batch.size());
    for (std::size_t i = 0; i < batch.size(); ++i) keys[i] = NameKey(batch[i].round.name);
    // Rows made before rounds were known by what they play hold their file's
    // hash: a file sent again as it was still counts for the name it was
    // accepted under.
    std::vector<Connection::Call> calls;
    std::vector<std::size_t> older;
    for (std::size_t i = 0; i < batch.size(); ++i) {
      const RoundToStore& r = batch[i].round;
      if (r.file_hash.empty() || r.file_hash == r.hash) continue;
      older.push_back(i);
      calls.push_back({Stmt::kFindRound, {r.file_hash}});
    }
    std::vector<bool> refused(batch.size(), false);
    const auto found_older = c.RunAll(calls);
    for (std::size_t k = 0; k < older.size(); ++k) {
      if (!found_older.at(k).empty() && RowKey(found_older[k][0]) != keys[older[k]]) {
        refused[older[k]] = true;
        answers[older[k]].status = StoreAnswer::kOtherName;
      }
    }
    calls.clear();
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (!refused[i]) order.push_back(i);
    }
    // Stable: of one round sent twice, the first sent is the first taken.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t x, std::size_t y) { return batch[x].round.hash < batch[y].round.hash; });
    std::vector<std::int64_t> stamps(batch.size());
    for (std::size_t i : order) {
      const RoundToStore& r = batch[i].round;
      stamps[i] = Stamp();
      calls.push_back(
          {Stmt::kInsertRound, {r.hash, std::int64_t{r.deal}, r.name, std::int64_t{r.score}, stamps[i], keys[i]}});
    }
    const auto inserted = c.RunAll(calls);
    calls.clear();
    for (std::size_t k = 0; k < order.size(); ++k) {
      const std::size_t i = order[k];
      const RoundToStore& r = batch[i].round;
      if (inserted.at(k).empty()) {
        calls.push_back({Stmt::kFindRound, {r.hash}});
      } else {
        calls.push_back(
            {Stmt::kUpsertEntry,
             {std::int64_t{r.deal}, keys[i], r.name, std::int64_t{r.score}, stamps[i], r.hash, Blob{r.recording}}});
      }
    }
    const auto written = c.RunAll(calls);
    calls.clear();
    std::vector<std::size_t> accepted;
    for (std::size_t k = 0; k < order.size(); ++k) {
      const std::size_t i = order[k];
      const RoundToStore& r = batch[i].round;
      StoreAnswer& a = answers[i];
      a.score = r.score;
      if (inserted[k].empty()) {
        // Known already: under this name (by its key) the same answer again.
        const auto& found = written.at(k);
        if (found.empty()) throw DbError("a round known but not found");
        if (RowKey(found[0]) != keys[i]) {
          a.status = StoreAnswer::kOtherName;
          continue;
        }
        a.score = static_cast<int>(AsInt(found[0][2]));
      }
      accepted.push_back(i);
      calls.push_back({Stmt::kEntry, {std::int64_t{r.deal}, keys[i]}});
    }
    const auto entries = c.RunAllAndCommit(calls);
    for (std::size_t k = 0; k < accepted.size(); ++k) {
      StoreAnswer& a = answers[accepted[k]];
      const auto& entry = entries.at(k);
      if (entry.empty()) throw DbError("an accepted round has no entry");
      a.best = static_cast<int>(AsInt(entry[0][0]));
      a.place = static_cast<int>(AsInt(entry[0][2])) + 1;
      a.status = StoreAnswer::kAccepted;
      deals.insert(batch[accepted[k]].round.deal);
    }
  }

  // Entries made before names had keys get theirs; of those that turn out to
  // be one name on one deal, the best stays (run once, in the migration that
  // added the keys).
  static void KeyOldEntries(Connection& c) {
    std::set<std::pair<std::string, std::string>> seen;
    for (const Row& row : c.Run(Stmt::kUnkeyedEntries, {})) {
      const std::int64_t deal = AsInt(row[0]);
      const std::string key = NameKey(row[1]);
      if (seen.insert({row[0], key}).second) {
        c.Run(Stmt::kKeyEntry, {deal, row[1], key});
      } else {
        c.Run(Stmt::kDropEntry, {deal, row[1]});
      }
    }
  }

  void Forget(Connection& c) {
    const std::int64_t before =
        NowMicros() - std::chrono::duration_cast<std::chrono::microseconds>(forget_after).count();
    c.Begin();
    try {
      c.Run(Stmt::kForgetRounds, {before});
      c.Commit();
    } catch (...) {
      c.Rollback();
      throw;
    }
  }

  void WriteLoop() {
    auto next_forget = std::chrono::steady_clock::now();
    for (;;) {
      if (forget_after.count() > 0 && std::chrono::steady_clock::now() >= next_forget) {
        next_forget = std::chrono::steady_clock::now() + std::chrono::hours(1);
        try {
          if (!write_conn) write_conn = connector();
          Forget(*write_conn);
        } catch (const std::exception&) {
          write_conn.reset();  // tried again in an hour
        }
      }
      std::vector<Job> batch;
      {
        std::unique_lock lock(queue_mutex);
        auto ready = [&] { return closing || !queue.empty(); };
        if (forget_after.count() > 0) {
          queue_ready.wait_until(lock, next_forget, ready);
        } else {
          queue_ready.wait(lock, ready);
        }
        if (queue.empty() && !closing) continue;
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
      // Two servers' batches may also meet in a deadlock, which the database
      // ends by failing one of them: that one is tried again too.
      for (int attempt = 0; attempt < 3; ++attempt) {
        try {
          if (!write_conn) write_conn = connector();
          const auto start = std::chrono::steady_clock::now();
          write_conn->Begin();
          try {
            StoreBatch(*write_conn, batch, answers, deals);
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
    // Connecting can take long, so it happens outside the lock.
    return connector();
  }

  void GiveBack(std::unique_ptr<Connection> c) {
    std::lock_guard lock(readers_mutex);
    // Past the limit the connection is closed as c goes out of scope.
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

Store::Store(Connector connector, std::chrono::milliseconds board_cache, bool only_writer,
             std::chrono::seconds forget_after)
    : impl_(std::make_unique<Impl>()) {
  impl_->connector = std::move(connector);
  impl_->board_cache = board_cache;
  impl_->only_writer = only_writer;
  impl_->forget_after = forget_after;
}

Store::~Store() { Close(); }

void Store::Open() {
  auto c = impl_->connector();
  c->Migrate([](Connection& m, int version) {
    if (version == 2) Impl::KeyOldEntries(m);
  });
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
      rows.push_back({r[0], static_cast<int>(std::stoll(r[1])), std::stoll(r[2]), r[3]});
    }
  });
  if (!read) return std::nullopt;
  std::lock_guard lock(impl_->cache_mutex);
  if (generation != impl_->generation) return rows;
  if (impl_->cache.size() >= kMaxCachedBoards) impl_->cache.clear();
  impl_->cache[deal] = {rows, now};
  return rows;
}

std::optional<StoredRound> Store::Round(const std::string& round) {
  StoredRound found;
  bool read = impl_->Read("a round's read", [&](Connection& c) {
    found = StoredRound{};
    auto rows = c.Run(Stmt::kRecording, {round});
    if (rows.empty()) return;
    found.deal = static_cast<std::uint32_t>(AsInt(rows[0][0]));
    found.name = rows[0][1];
    found.score = static_cast<int>(AsInt(rows[0][2]));
    found.recording = rows[0][3];
    found.place = static_cast<int>(AsInt(rows[0][4])) + 1;
  });
  if (!read) return std::nullopt;
  return found;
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
  // Waits until the writer has worked off its queue. A second call, as from the destructor, finds
  // nothing to join.
  if (impl_->writer.joinable()) impl_->writer.join();
}

}  // namespace kelpin::server
