// The two databases behind the store: SQLite and PostgreSQL, with the same
// schema and the same statements, all prepared.
#include <libpq-fe.h>
#include <sqlite3.h>

#include <array>
#include <cstdio>
#include <set>
#include <string>

#include "server/store.h"

namespace kelpin::server {
namespace {

// Parameters are numbered in the order they first appear, so that SQLite
// (which takes $N as a name) and PostgreSQL read them alike.
constexpr std::array<const char*, kStatementCount> kStatements = {
    // kInsertRound: a row only where the round is new; it returns one then.
    "INSERT INTO rounds (hash, deal, name, score, accepted_at, name_key) VALUES ($1, $2, $3, $4, $5, $6) "
    "ON CONFLICT (hash) DO NOTHING RETURNING hash",
    // kFindRound
    "SELECT name, name_key, score FROM rounds WHERE hash = $1",
    // kUpsertEntry: the name's best round on the deal, with its recording.
    "INSERT INTO entries (deal, name_key, name, score, achieved_at, round_hash, recording) "
    "VALUES ($1, $2, $3, $4, $5, $6, $7) "
    "ON CONFLICT (deal, name_key) DO UPDATE SET name = excluded.name, score = excluded.score, "
    "achieved_at = excluded.achieved_at, round_hash = excluded.round_hash, recording = excluded.recording "
    "WHERE excluded.score > entries.score",
    // kEntry: a name's best, when it was reached, and how many entries stand above it.
    "SELECT e.score, e.achieved_at, (SELECT COUNT(*) FROM entries o WHERE o.deal = e.deal AND (o.score > e.score "
    "OR (o.score = e.score AND (o.achieved_at < e.achieved_at OR (o.achieved_at = e.achieved_at AND "
    "o.name < e.name))))) FROM entries e WHERE e.deal = $1 AND e.name_key = $2",
    // kTop
    "SELECT name, score, achieved_at, CASE WHEN recording IS NULL THEN '' ELSE round_hash END FROM entries "
    "WHERE deal = $1 ORDER BY score DESC, achieved_at, name LIMIT 10",
    // kRecording: an entry's recording, with what its file name says.
    "SELECT e.deal, e.name, e.score, e.recording, (SELECT COUNT(*) FROM entries o WHERE o.deal = e.deal AND "
    "(o.score > e.score OR (o.score = e.score AND (o.achieved_at < e.achieved_at OR (o.achieved_at = "
    "e.achieved_at AND o.name < e.name))))) FROM entries e WHERE e.round_hash = $1 AND e.recording IS NOT NULL",
    // kForgetRounds: rounds accepted before $1, but never one behind an entry.
    "DELETE FROM rounds WHERE accepted_at < $1 AND NOT EXISTS "
    "(SELECT 1 FROM entries WHERE entries.round_hash = rounds.hash)",
    // kUnkeyedEntries: entries made before names had keys, the best first.
    "SELECT deal, name FROM entries WHERE name_key IS NULL ORDER BY score DESC, achieved_at, name",
    // kKeyEntry
    "UPDATE entries SET name_key = $3 WHERE deal = $1 AND name = $2",
    // kDropEntry
    "DELETE FROM entries WHERE deal = $1 AND name = $2",
};

// A write that changes nothing: refused where the database takes no writes.
constexpr const char* kWriteProbe = "DELETE FROM schema_migrations WHERE version < 0";
constexpr const char* kPing = "SELECT COUNT(*) FROM schema_migrations";

std::string ParamText(const Param& p) {
  if (const auto* i = std::get_if<std::int64_t>(&p)) return std::to_string(*i);
  if (const auto* b = std::get_if<Blob>(&p)) return b->bytes;
  return std::get<std::string>(p);
}

// --- SQLite ------------------------------------------------------------------

class SqliteConnection : public Connection {
 public:
  explicit SqliteConnection(const std::string& path) {
    try {
      // NOMUTEX turns off SQLite's own locking of the connection: two threads must not use this
      // object at the same time.
      int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                               nullptr);
      if (rc != SQLITE_OK) Fail("cannot open " + path);
      sqlite3_busy_timeout(db_, 10000);
      // Full sync in WAL mode: a commit is on the disk when it returns.
      Exec("PRAGMA journal_mode=WAL");
      Exec("PRAGMA synchronous=FULL");
    } catch (...) {
      sqlite3_close_v2(db_);  // a constructor that throws runs no destructor
      throw;
    }
  }
  ~SqliteConnection() override {
    // Statements never used are still null, which sqlite3_finalize accepts.
    for (auto* s : stmts_) sqlite3_finalize(s);
    sqlite3_close_v2(db_);
  }

  // Takes the write lock at the start. A plain BEGIN would take it at the first write, which can
  // fail at once, without the busy wait, if another connection has written since this one's first
  // read.
  void Begin() override { Exec("BEGIN IMMEDIATE"); }
  void Commit() override { Exec("COMMIT"); }
  // The result is ignored: an error here, such as no transaction being open, must not hide the one
  // that led to the rollback.
  void Rollback() noexcept override { sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr); }

  std::vector<Row> Run(Stmt stmt, const std::vector<Param>& params) override {
    sqlite3_stmt* s = Prepared(stmt);
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    for (std::size_t i = 0; i < params.size(); ++i) {
      std::string name = "$" + std::to_string(i + 1);
      int index = sqlite3_bind_parameter_index(s, name.c_str());
      if (index == 0) Fail("statement has no parameter " + name);
      int rc;
      if (const auto* v = std::get_if<std::int64_t>(&params[i])) {
        rc = sqlite3_bind_int64(s, index, *v);
      } else if (const auto* b = std::get_if<Blob>(&params[i])) {
        rc = sqlite3_bind_blob(s, index, b->bytes.data(), static_cast<int>(b->bytes.size()), SQLITE_TRANSIENT);
      } else {
        const auto& t = std::get<std::string>(params[i]);
        rc = sqlite3_bind_text(s, index, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
      }
      if (rc != SQLITE_OK) Fail("bind");
    }
    std::vector<Row> rows;
    for (;;) {
      int rc = sqlite3_step(s);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) {
        sqlite3_reset(s);
        Fail("step");
      }
      Row row;
      for (int c = 0; c < sqlite3_column_count(s); ++c) {
        if (sqlite3_column_type(s, c) == SQLITE_BLOB) {
          const auto* b = static_cast<const char*>(sqlite3_column_blob(s, c));
          row.emplace_back(b ? b : "", static_cast<std::size_t>(sqlite3_column_bytes(s, c)));
          continue;
        }
        const unsigned char* t = sqlite3_column_text(s, c);
        row.emplace_back(t ? reinterpret_cast<const char*>(t) : "",
                         static_cast<std::size_t>(sqlite3_column_bytes(s, c)));
      }
      rows.push_back(std::move(row));
    }
    sqlite3_reset(s);
    return rows;
  }

  void CheckWritable() override {
    if (sqlite3_db_readonly(db_, "main") == 1) throw DbError("sqlite: the database file is read-only here");
    Exec("BEGIN IMMEDIATE");
    try {
      Exec(kWriteProbe);
    } catch (...) {
      Rollback();
      throw;
    }
    Rollback();
  }

  void Ping() override { Exec(kPing); }

  void Migrate(const MigrationStep& after) override {
    Exec("BEGIN IMMEDIATE");
    try {
      Exec("CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY)");
      std::set<int> done;
      sqlite3_stmt* s = nullptr;
      if (sqlite3_prepare_v2(db_, "SELECT version FROM schema_migrations", -1, &s, nullptr) != SQLITE_OK) {
        Fail("prepare");
      }
      while (sqlite3_step(s) == SQLITE_ROW) done.insert(sqlite3_column_int(s, 0));
      sqlite3_finalize(s);
      for (const auto& [version, sql] : Migrations()) {
        if (done.count(version)) continue;
        Exec(sql);
        sqlite3_stmt* ins = nullptr;
        if (sqlite3_prepare_v2(db_, "INSERT INTO schema_migrations (version) VALUES (?1)", -1, &ins, nullptr) !=
            SQLITE_OK) {
          Fail("prepare");
        }
        sqlite3_bind_int(ins, 1, version);
        int rc = sqlite3_step(ins);
        sqlite3_finalize(ins);
        if (rc != SQLITE_DONE) Fail("recording migration");
        if (after) after(*this, version);
      }
      Exec("COMMIT");
    } catch (...) {
      Rollback();
      throw;
    }
  }

 private:
  [[noreturn]] void Fail(const std::string& what) {
    throw DbError("sqlite: " + what + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory"));
  }
  void Exec(const std::string& sql) {
    char* msg = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
      // The message belongs to SQLite and must be freed, so it is copied before the throw.
      std::string m = msg ? msg : "error";
      sqlite3_free(msg);
      throw DbError("sqlite: " + m);
    }
  }
  sqlite3_stmt* Prepared(Stmt stmt) {
    // The value of Stmt is the index into kStatements, so the enum and the array must keep the
    // same order. Preparing needs the tables to exist, which is why it waits for the first use.
    auto i = static_cast<std::size_t>(stmt);
    if (stmts_[i] == nullptr &&
        sqlite3_prepare_v3(db_, kStatements[i], -1, SQLITE_PREPARE_PERSISTENT, &stmts_[i], nullptr) != SQLITE_OK) {
      Fail("prepare");
    }
    return stmts_[i];
  }

  sqlite3* db_ = nullptr;
  std::array<sqlite3_stmt*, kStatements.size()> stmts_{};
};

// --- PostgreSQL --------------------------------------------------------------

// What the database tells a session besides its results: a WARNING goes to
// standard error as libpq would write it; a NOTICE and below (such as the
// "already exists, skipping" of every start's CREATE TABLE IF NOT EXISTS) is
// no news to an operator reading the journal.
void OnNotice(void*, const PGresult* notice) {
  const char* severity = PQresultErrorField(notice, PG_DIAG_SEVERITY_NONLOCALIZED);
  const std::string level = severity ? severity : "";
  if (level == "NOTICE" || level == "INFO" || level == "LOG" || level.rfind("DEBUG", 0) == 0) return;
  std::fprintf(stderr, "kelpin-server: postgresql: %s", PQresultErrorMessage(notice));
}

class PgConnection : public Connection {
  static constexpr Oid kByteaOid = 17;  // pg_type's bytea

 public:
  explicit PgConnection(const std::string& conninfo) {
    conn_ = PQconnectdb(conninfo.c_str());
    if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK) {
      std::string why = conn_ ? PQerrorMessage(conn_) : "out of memory";
      PQfinish(conn_);  // a constructor that throws runs no destructor
      throw DbError("postgresql: cannot connect: " + why);
    }
    PQsetNoticeReceiver(conn_, OnNotice, nullptr);
  }
  ~PgConnection() override { PQfinish(conn_); }

  // BEGIN goes out with the transaction's first statements, and COMMIT with
  // its last ones where the caller says so (RunAllAndCommit): a batch of
  // rounds is then three exchanges with the database, not five.
  void Begin() override { begin_owed_ = true; }
  void Commit() override {
    const bool sent = !begin_owed_;
    begin_owed_ = false;
    if (sent) Simple("COMMIT");
  }
  void Rollback() noexcept override {
    begin_owed_ = false;  // a BEGIN not sent has nothing to roll back: the session is idle
    const PGTransactionStatusType t = PQtransactionStatus(conn_);
    if (t == PQTRANS_INTRANS || t == PQTRANS_INERROR) PQclear(PQexec(conn_, "ROLLBACK"));
  }

  std::vector<Row> Run(Stmt stmt, const std::vector<Param>& params) override {
    if (begin_owed_) return Pipeline({{stmt, params}}, false).at(0);
    Values v(params);
    const std::string name = Prepare(stmt);
    return Rows(PQexecPrepared(conn_, name.c_str(), v.Count(), v.values.data(), v.lengths.data(), v.formats.data(), 0));
  }

  std::vector<std::vector<Row>> RunAll(const std::vector<Call>& calls) override {
    if (calls.empty() || (calls.size() < 2 && !begin_owed_)) return Connection::RunAll(calls);
    return Pipeline(calls, false);
  }

  std::vector<std::vector<Row>> RunAllAndCommit(const std::vector<Call>& calls) override {
    if (calls.empty()) {  // nothing to send the COMMIT with
      Commit();
      return {};
    }
    return Pipeline(calls, true);
  }

  void CheckWritable() override {
    Simple("BEGIN");
    try {
      Simple(kWriteProbe);
    } catch (...) {
      Rollback();
      throw;
    }
    Rollback();
  }

  void Ping() override { Simple(kPing); }

  // The statements go out together and their results come back together:
  // one round trip for a batch of rounds, not one per statement, with the
  // BEGIN owed before them and, where asked, the COMMIT after them. A
  // failure leaves the connection to be dropped, as every failure does.
  std::vector<std::vector<Row>> Pipeline(const std::vector<Call>& calls, bool commit) {
    std::vector<std::string> names;
    for (const auto& call : calls) names.push_back(Prepare(call.first));
    if (PQenterPipelineMode(conn_) != 1) Fail("pipeline");
    const bool begin = begin_owed_;
    begin_owed_ = false;
    auto send_plain = [&](const char* sql) {
      if (PQsendQueryParams(conn_, sql, 0, nullptr, nullptr, nullptr, nullptr, 0) != 1) Fail(sql);
    };
    if (begin) send_plain("BEGIN");
    for (std::size_t k = 0; k < calls.size(); ++k) {
      Values v(calls[k].second);
      if (PQsendQueryPrepared(conn_, names[k].c_str(), v.Count(), v.values.data(), v.lengths.data(), v.formats.data(),
                              0) != 1) {
        Fail("sending a statement");
      }
    }
    if (commit) send_plain("COMMIT");
    if (PQpipelineSync(conn_) != 1) Fail("pipeline");
    auto next = [&]() {
      PGresult* r = PQgetResult(conn_);
      PGresult* end = PQgetResult(conn_);  // each statement's results end with a null
      if (end != nullptr) {
        PQclear(end);
        PQclear(r);
        Fail("a statement with more than one result");
      }
      return r;
    };
    if (begin) Check(next(), PGRES_COMMAND_OK);
    std::vector<std::vector<Row>> out;
    for (std::size_t k = 0; k < calls.size(); ++k) out.push_back(Rows(next()));
    if (commit) Check(next(), PGRES_COMMAND_OK);
    PGresult* sync = PQgetResult(conn_);
    const bool synced = PQresultStatus(sync) == PGRES_PIPELINE_SYNC;
    PQclear(sync);
    if (!synced || PQexitPipelineMode(conn_) != 1) Fail("pipeline");
    return out;
  }

  void Migrate(const MigrationStep& after) override {
    Simple("BEGIN");
    try {
      // Servers starting together take turns.
      Simple("SELECT pg_advisory_xact_lock(2026122101)");
      Simple("CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY)");
      PGresult* r = PQexec(conn_, "SELECT version FROM schema_migrations");
      if (PQresultStatus(r) != PGRES_TUPLES_OK) {
        PQclear(r);
        Fail("reading migrations");
      }
      std::set<int> done;
      for (int i = 0; i < PQntuples(r); ++i) done.insert(std::stoi(PQgetvalue(r, i, 0)));
      PQclear(r);
      for (const auto& [version, sql] : Migrations()) {
        if (done.count(version)) continue;
        Simple(sql);
        std::string v = std::to_string(version);
        const char* values[] = {v.c_str()};
        Check(PQexecParams(conn_, "INSERT INTO schema_migrations (version) VALUES ($1)", 1, nullptr, values, nullptr,
                           nullptr, 0),
              PGRES_COMMAND_OK);
        if (after) after(*this, version);
      }
      Simple("COMMIT");
    } catch (...) {
      Rollback();
      throw;
    }
  }

 private:
  // A statement's parameters as libpq takes them: text, but a blob as its bytes.
  struct Values {
    explicit Values(const std::vector<Param>& params) {
      for (const auto& p : params) {
        text.push_back(ParamText(p));
        formats.push_back(std::holds_alternative<Blob>(p) ? 1 : 0);
      }
      for (const auto& t : text) {
        values.push_back(t.c_str());
        lengths.push_back(static_cast<int>(t.size()));
      }
    }
    int Count() const { return static_cast<int>(values.size()); }
    std::vector<std::string> text;
    std::vector<const char*> values;
    std::vector<int> lengths, formats;
  };

  std::string Prepare(Stmt stmt) {
    auto i = static_cast<std::size_t>(stmt);
    if (!prepared_[i]) {  // once per connection, after the migrations made the tables
      Check(PQprepare(conn_, Name(i).c_str(), kStatements[i], 0, nullptr), PGRES_COMMAND_OK);
      prepared_[i] = true;
    }
    return Name(i);
  }

  // A statement's rows (bytea as its bytes); takes the result.
  std::vector<Row> Rows(PGresult* r) {
    ExecStatusType st = PQresultStatus(r);
    if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) {
      PQclear(r);
      Fail("statement failed");
    }
    std::vector<Row> rows;
    for (int row = 0; row < PQntuples(r); ++row) {
      Row out;
      for (int c = 0; c < PQnfields(r); ++c) {
        if (PQftype(r, c) == kByteaOid && !PQgetisnull(r, row, c)) {
          std::size_t size = 0;
          unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(PQgetvalue(r, row, c)), &size);
          if (bytes == nullptr) {
            PQclear(r);
            Fail("reading bytes");
          }
          out.emplace_back(reinterpret_cast<const char*>(bytes), size);
          PQfreemem(bytes);
          continue;
        }
        out.emplace_back(PQgetvalue(r, row, c), static_cast<std::size_t>(PQgetlength(r, row, c)));
      }
      rows.push_back(std::move(out));
    }
    PQclear(r);
    return rows;
  }

  static std::string Name(std::size_t i) { return "s" + std::to_string(i); }
  [[noreturn]] void Fail(const std::string& what) {
    throw DbError("postgresql: " + what + ": " + (conn_ ? PQerrorMessage(conn_) : "out of memory"));
  }
  // Takes over the result and frees it in either case. The error text is kept by the connection,
  // so Fail can still read it afterwards.
  void Check(PGresult* r, ExecStatusType want) {
    bool ok = PQresultStatus(r) == want;
    PQclear(r);
    if (!ok) Fail("statement failed");
  }
  void Simple(const std::string& sql) {
    PGresult* r = PQexec(conn_, sql.c_str());
    ExecStatusType st = PQresultStatus(r);
    PQclear(r);
    // Both results count as success because Migrate also sends a SELECT through here, to take its
    // lock.
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) Fail(sql);
  }

  PGconn* conn_ = nullptr;
  std::array<bool, kStatements.size()> prepared_{};
  bool begin_owed_ = false;  // Begin called, and its BEGIN not sent yet
};

}  // namespace

bool IsPostgres(const std::string& database) {
  return database.rfind("postgresql://", 0) == 0 || database.rfind("postgres://", 0) == 0;
}

// Opens nothing yet: the returned function makes a new connection on each call and throws DbError
// if that fails. An unknown form of database is refused right here.
Connector MakeConnector(const std::string& database) {
  // The prefix has 7 characters: "sqlite:top.db" gives the path "top.db", while "sqlite:" alone
  // goes on to the error below.
  if (database.rfind("sqlite:", 0) == 0 && database.size() > 7) {
    std::string path = database.substr(7);
    return [path] { return std::unique_ptr<Connection>(new SqliteConnection(path)); };
  }
  if (IsPostgres(database)) {
    return [database] { return std::unique_ptr<Connection>(new PgConnection(database)); };
  }
  throw DbError("--db takes sqlite:PATH or postgresql://...");
}

}  // namespace kelpin::server
