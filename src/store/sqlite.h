// A thin RAII layer over the SQLite C API. Values reach SQL only as bound
// parameters; SQL text is always the program's own.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace dovrel {

class Database;
struct CachedSlot;
struct ConnectionHooks;

// One prepared statement. Move-only; finalized on destruction, or, when
// lent by its connection's cache, reset and handed back.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binds parameter `index` (1-based). An absent optional binds NULL.
  Status Bind(int index, int64_t value);
  Status Bind(int index, int value) { return Bind(index, static_cast<int64_t>(value)); }
  Status Bind(int index, double value);
  Status Bind(int index, std::string_view value);
  Status Bind(int index, const std::string& value) { return Bind(index, std::string_view(value)); }
  Status Bind(int index, const char* value) { return Bind(index, std::string_view(value)); }
  Status Bind(int index, std::nullptr_t);
  template <typename T>
  Status Bind(int index, const std::optional<T>& value) {
    return value ? Bind(index, *value) : Bind(index, nullptr);
  }

  // Binds every argument in order, starting at parameter 1.
  template <typename... Args>
  Status BindAll(const Args&... args) {
    int index = 0;
    Status status = Ok();
    ((status = status ? Bind(++index, args) : status), ...);
    return status;
  }

  // Advances to the next row: true when a row is ready, false when done.
  Result<bool> Step();
  // Steps until done, ignoring rows.
  Status Run();
  // Clears the result so the statement can be bound and run again.
  void Reset();

  int ColumnCount() const;
  // The name the statement gives result column `column` (its alias, or the
  // table's column name).
  std::string ColumnName(int column) const;
  enum class Kind { kNull, kInt, kFloat, kText };
  // How the value of `column` in the current row is stored; a blob reads as
  // text.
  Kind ColumnKind(int column) const;
  bool IsNull(int column) const;
  int64_t Int(int column) const;
  double Double(int column) const;
  std::string Text(int column) const;
  // The text of `column` without a copy; valid until the next Step or Reset.
  std::string_view TextView(int column) const;
  std::optional<int64_t> OptionalInt(int column) const;
  std::optional<std::string> OptionalText(int column) const;

 private:
  friend class Database;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Statement(sqlite3* db, std::shared_ptr<CachedSlot> slot);
  Error LastError() const;
  // Finalizes the statement, or hands it back to the cache that lent it.
  void Release();

  // BindAll without copying the texts, for values that outlive every use of
  // the statement (Release clears the bindings): Database's one-call
  // helpers, whose arguments live until the statement is handed back.
  template <typename... Args>
  Status BindAllBorrowed(const Args&... args) {
    borrow_texts_ = true;
    Status status = BindAll(args...);
    borrow_texts_ = false;
    return status;
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  std::shared_ptr<CachedSlot> slot_;  // set when lent by the connection's cache
  bool borrow_texts_ = false;         // text binds point at the caller's bytes
};

class Transaction;

// The rowids of one table that a connection inserts, updates or deletes,
// noted as its statements run (SQLite's update hook), so that what a cache
// beside the connection holds of those rows can be read again. Only this
// connection's changes are noted; Database::DataVersion tells that another
// connection has committed. A row changed by a transaction that is then
// rolled back is noted again at the rollback: what was read of it in the
// meantime is gone. Rows deleted without the hook (a DELETE of the whole
// table, a REPLACE conflict) are not noted, so a cache must read what it
// holds of a row as a claim to check, never as the row itself.
class RowWatch {
 public:
  explicit RowWatch(std::string table) : table_(std::move(table)) {}
  RowWatch(const RowWatch&) = delete;
  RowWatch& operator=(const RowWatch&) = delete;

  const std::string& table() const { return table_; }

  // The rowids noted since the last call, each once, in no order; nullopt
  // when more rows changed than are kept (the caller then starts over).
  std::optional<std::vector<int64_t>> Take();
  // Drops the notes of `rowid` so far: the owner knows the row as it stands
  // now. A later change, or the undoing of the open transaction, notes it
  // again.
  void Forget(int64_t rowid);

  // Called by the connection's hooks only.
  void Changed(int64_t rowid);
  void Committed();
  void RolledBack();

 private:
  // The most rowids kept; past it, changes are not listed but reported as
  // too many (a bulk import on the connection, say).
  static constexpr size_t kKept = 4096;

  std::string table_;
  std::vector<int64_t> noted_;    // since the last Take
  std::vector<int64_t> open_tx_;  // changed by the transaction still open
  bool lost_ = false;             // noted_ overflowed
  bool open_tx_lost_ = false;     // open_tx_ overflowed
};

// One connection. Move-only; closed on destruction (or by Close()).
class Database {
 public:
  enum class Create { kNo, kYes, kReadOnly, kImmutable };

  // Opens the file at `path` as given ("?", "#" and "%" are ordinary
  // characters) and waits up to `busy_timeout_ms` for locks held by other
  // processes. kReadOnly opens an existing file for reading only: nothing
  // this connection runs can change it. kImmutable does the same with
  // SQLite's immutable flag: no locks are taken and no -wal, -shm or
  // -journal file is read or made, so a WAL database whose directory cannot
  // be written can still be read. Only for a file that no process is
  // writing: the caller has seen no write-ahead log or journal beside it.
  static Result<Database> Open(const std::string& path, int busy_timeout_ms,
                               Create create = Create::kYes);

  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  void Close();
  bool is_open() const { return db_ != nullptr; }

  // A prepared statement for `sql`, from a cache of this connection's
  // statements: preparing is much of the cost of a short statement (a
  // 24-column insert into a table with a dozen indexes is compiled in more
  // time than it runs), and loops such as an import, or a server's calls,
  // run the same few statements thousands of times. The statement is reset
  // and handed back when the returned one is destroyed; while it is out,
  // the same text is prepared afresh, so nesting is safe.
  Result<Statement> Prepare(std::string_view sql);

  // Prepares, binds `args` and steps to the end.
  template <typename... Args>
  Status Run(std::string_view sql, const Args&... args) {
    ASSIGN_OR_RETURN(Statement stmt, Prepare(sql));
    TRY(stmt.BindAllBorrowed(args...));
    return stmt.Run();
  }

  // The first column of the first row, or nullopt when there is no row.
  template <typename... Args>
  Result<std::optional<std::string>> QueryText(std::string_view sql, const Args&... args) {
    ASSIGN_OR_RETURN(Statement stmt, Prepare(sql));
    TRY(stmt.BindAllBorrowed(args...));
    ASSIGN_OR_RETURN(bool has_row, stmt.Step());
    if (!has_row) return std::optional<std::string>();
    return stmt.OptionalText(0);
  }
  template <typename... Args>
  Result<std::optional<int64_t>> QueryInt(std::string_view sql, const Args&... args) {
    ASSIGN_OR_RETURN(Statement stmt, Prepare(sql));
    TRY(stmt.BindAllBorrowed(args...));
    ASSIGN_OR_RETURN(bool has_row, stmt.Step());
    if (!has_row) return std::optional<int64_t>();
    return stmt.OptionalInt(0);
  }

  // Whether the connection can only read: the file or its file system is
  // read-only (SQLite then opens it for reading alone).
  bool ReadOnly() const;

  int64_t Changes() const;
  int64_t LastInsertId() const;

  // Starts a write transaction with BEGIN IMMEDIATE, so a writer waits out
  // the busy timeout rather than failing when another process writes.
  Result<Transaction> Begin();

  // SQLite's data version of the main database: it differs from the last
  // value this connection read when another connection has committed a
  // change since (this connection's own commits leave it alone).
  Result<int64_t> DataVersion();

  // The watch on the rows of `table` this connection changes, started on
  // first call; one table per connection: a second table fails.
  Result<RowWatch*> WatchRows(std::string_view table);

  sqlite3* handle() const { return db_; }

 private:
  class StatementCache;

  explicit Database(sqlite3* db);
  // A statement of its own for `sql`, finalized when it goes.
  Result<Statement> PrepareUncached(std::string_view sql);

  sqlite3* db_ = nullptr;
  std::unique_ptr<StatementCache> cache_;
  // What the connection's hooks write to; on the heap so the hooks'
  // pointer survives moves of the Database.
  std::unique_ptr<ConnectionHooks> hooks_;
};

// While it lives, every statement of `db` that runs past `limit` (counted
// from construction) is interrupted and fails. For reads that must answer
// quickly or not at all (the prompt hook's search). Not for writes: an
// interrupted write transaction is rolled back.
class QueryDeadline {
 public:
  QueryDeadline(Database& db, std::chrono::milliseconds limit);
  ~QueryDeadline();
  QueryDeadline(const QueryDeadline&) = delete;
  QueryDeadline& operator=(const QueryDeadline&) = delete;

  // Whether the limit has passed (and statements are being interrupted).
  bool expired() const { return std::chrono::steady_clock::now() >= end_; }

 private:
  sqlite3* db_;
  std::chrono::steady_clock::time_point end_;
};

// Rolls back on destruction unless Commit() succeeded.
class Transaction {
 public:
  Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();

  Status Commit();
  void Rollback();
  Database& db() { return *db_; }

 private:
  friend class Database;
  explicit Transaction(Database* db) : db_(db) {}
  Database* db_;
};

}  // namespace dovrel
