// Where accepted rounds are kept: SQLite (one file, one server process) or
// PostgreSQL (several server processes). One writer thread takes the rounds
// that arrive while the previous commit is on its way to the disk and commits
// them together, then answers each; a round is answered as accepted only
// after its commit returned.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace kelpin::server {

struct DbError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The statements the server runs, each prepared once per connection.
enum class Stmt {
  kInsertRound,
  kFindRound,
  kUpsertEntry,
  kEntry,
  kTop,
  kRecording,
  kForgetRounds,
  kUnkeyedEntries,
  kKeyEntry,
  kDropEntry,
};
inline constexpr std::size_t kStatementCount = 10;

// Bytes stored as bytes (a recording), not as text.
struct Blob {
  std::string bytes;
};
using Param = std::variant<std::int64_t, std::string, Blob>;
using Row = std::vector<std::string>;

// One database connection. Every call throws DbError on failure, after which
// the connection is not used again.
class Connection {
 public:
  virtual ~Connection() = default;
  virtual void Begin() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() noexcept = 0;
  virtual std::vector<Row> Run(Stmt stmt, const std::vector<Param>& params) = 0;
  // Several statements, in order, as one exchange where the database allows
  // it (PostgreSQL's pipeline: one round trip for them all); each one's rows.
  using Call = std::pair<Stmt, std::vector<Param>>;
  virtual std::vector<std::vector<Row>> RunAll(const std::vector<Call>& calls) {
    std::vector<std::vector<Row>> out;
    for (const auto& [stmt, params] : calls) out.push_back(Run(stmt, params));
    return out;
  }
  // The same, then the open transaction's commit (in the same exchange where
  // the database allows it).
  virtual std::vector<std::vector<Row>> RunAllAndCommit(const std::vector<Call>& calls) {
    auto out = RunAll(calls);
    Commit();
    return out;
  }
  // Applies the migrations not applied yet, in one transaction; `after` runs
  // in it after each one applied (for what SQL alone cannot do).
  using MigrationStep = std::function<void(Connection&, int version)>;
  virtual void Migrate(const MigrationStep& after = {}) = 0;
  // Throws DbError where the database takes no writes (a file the server may
  // only read, a read-only server or transaction): a write that changes
  // nothing, rolled back.
  virtual void CheckWritable() = 0;
  // A read that reaches the database itself (for the health answer).
  virtual void Ping() = 0;
};

using Connector = std::function<std::unique_ptr<Connection>()>;

// `database` is "sqlite:PATH" or "postgresql://..." (or "postgres://...").
// Throws DbError when it is neither.
Connector MakeConnector(const std::string& database);
bool IsPostgres(const std::string& database);

// The migrations, in order: (version, SQL text).
const std::vector<std::pair<int, std::string>>& Migrations();

struct RoundToStore {
  std::uint32_t deal = 0;
  std::string name;  // UTF-8, as CheckName gives it; its key (NameKey) is the store's
  int score = 0;
  std::string hash;       // the round's identity (Verdict::round_id)
  std::string recording;  // the file as sent, kept while the round is its name's best on the deal
  std::string file_hash;  // the file's own SHA-256, what rounds were known by before
};

struct StoreAnswer {
  enum Status { kAccepted, kOtherName, kUnavailable } status = kUnavailable;
  int score = 0;  // this round's
  int best = 0;   // the name's best on the deal
  int place = 0;  // the name's place on the deal's board (1 is the top)
};

struct BoardRow {
  std::string name;
  int score = 0;
  std::int64_t achieved_at = 0;  // microseconds since 1970, UTC
  std::string round;             // its round's identity; empty when no recording is kept (older entries)
};

// An entry's recording, as served for download.
struct StoredRound {
  std::uint32_t deal = 0;
  std::string name;
  int score = 0;
  int place = 0;  // on the deal's board now
  std::string recording;
};

class Store {
 public:
  // `board_cache`: how long a board read may be served from memory when
  // other processes may write too (PostgreSQL); with SQLite this process is
  // the only writer and the cache is dropped exactly at each commit.
  // `forget_after`: rounds accepted longer ago are removed from `rounds`
  // (never one behind an entry), at the start and hourly; 0: kept for ever.
  Store(Connector connector, std::chrono::milliseconds board_cache, bool only_writer,
        std::chrono::seconds forget_after = std::chrono::seconds(0));
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Connects, migrates and checks that the database takes writes; throws DbError.
  void Open();
  // `done` is called once, on the writer thread, after the commit (or failure).
  void Submit(RoundToStore round, std::function<void(StoreAnswer)> done);
  // The best ten of a deal; nullopt when the database cannot be reached.
  std::optional<std::vector<BoardRow>> Top(std::uint32_t deal);
  // The entry whose round is `round`: nullopt when the database cannot be
  // reached, an empty recording when no entry holds that round.
  std::optional<StoredRound> Round(const std::string& round);
  // Whether the database answers a read now (never from the cache).
  bool Answers();
  void Close();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelpin::server
