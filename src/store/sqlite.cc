#include "store/sqlite.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <map>

namespace dovrel {
namespace {

Error DatabaseError(sqlite3* db, int rc) {
  const char* msg = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  ErrorCode code = ErrorCode::kGeneric;
  if (db != nullptr) {
    // "Insert, and update when the row exists" must tell a duplicate key
    // from a busy or failing disk, so the duplicate carries an identity.
    int extended = sqlite3_extended_errcode(db);
    if (extended == SQLITE_CONSTRAINT_UNIQUE || extended == SQLITE_CONSTRAINT_PRIMARYKEY) {
      code = ErrorCode::kUniqueViolation;
    } else if ((extended & 0xff) == SQLITE_READONLY) {
      code = ErrorCode::kReadOnlyDatabase;
    }
  }
  return Error(msg != nullptr ? msg : sqlite3_errstr(rc), code);
}

// `path` as an SQLite URI that opens that very file: every byte but the
// unreserved ones and "/" percent-encoded, so "?", "#" and "%" in a file
// name stay part of it.
std::string FileUri(std::string_view path, std::string_view query) {
  std::string uri = "file:";
  for (unsigned char c : path) {
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved || c == '/') {
      uri.push_back(static_cast<char>(c));
    } else {
      uri += fmt::format("%{:02X}", c);
    }
  }
  uri += "?";
  uri += query;
  return uri;
}

// The cache holds this many statements at most; a connection that runs
// more distinct texts starts it over, so a long-lived server that builds
// statement texts cannot grow it without bound.
constexpr size_t kCachedStatements = 64;

}  // namespace

// A statement held by a connection's cache. `lent` while a Statement uses
// it; `orphaned` once the cache has let it go while it was lent, so that
// its borrower finalizes it instead of handing it back.
struct CachedSlot {
  sqlite3_stmt* stmt = nullptr;
  bool lent = false;
  bool orphaned = false;
};

class Database::StatementCache {
 public:
  StatementCache() = default;
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;
  ~StatementCache() { Clear(); }

  std::shared_ptr<CachedSlot> Find(std::string_view sql) const {
    auto it = slots_.find(sql);
    return it == slots_.end() ? nullptr : it->second;
  }

  void Add(std::string_view sql, std::shared_ptr<CachedSlot> slot) {
    if (slots_.size() >= kCachedStatements) Clear();
    slots_.emplace(std::string(sql), std::move(slot));
  }

  // Finalizes every statement not in use; one in use is finalized by its
  // borrower when it is done.
  void Clear() {
    for (auto& [sql, slot] : slots_) {
      if (slot->lent) {
        slot->orphaned = true;
      } else {
        sqlite3_finalize(slot->stmt);
      }
    }
    slots_.clear();
  }

 private:
  std::map<std::string, std::shared_ptr<CachedSlot>, std::less<>> slots_;
};

Statement::Statement(sqlite3* db, std::shared_ptr<CachedSlot> slot)
    : db_(db), stmt_(slot->stmt), slot_(std::move(slot)) {
  slot_->lent = true;
}

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      slot_(std::move(other.slot_)),
      borrow_texts_(other.borrow_texts_) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    Release();
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
    slot_ = std::move(other.slot_);
  }
  return *this;
}

Statement::~Statement() { Release(); }

void Statement::Release() {
  if (slot_ != nullptr && !slot_->orphaned) {
    // Reset ends the statement's read of the database, as finalizing would.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    slot_->lent = false;
  } else {
    sqlite3_finalize(stmt_);
  }
  slot_.reset();
  stmt_ = nullptr;
}

Error Statement::LastError() const { return Error(sqlite3_errmsg(db_)); }

Status Statement::Bind(int index, int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) return Fail(LastError());
  return Ok();
}

Status Statement::Bind(int index, double value) {
  if (sqlite3_bind_double(stmt_, index, value) != SQLITE_OK) return Fail(LastError());
  return Ok();
}

Status Statement::Bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT: SQLite copies the bytes, so callers may pass
  // temporaries; a borrowing bind leaves them where they are.
  if (sqlite3_bind_text64(stmt_, index, value.data(), value.size(),
                          borrow_texts_ ? SQLITE_STATIC : SQLITE_TRANSIENT,
                          SQLITE_UTF8) != SQLITE_OK) {
    return Fail(LastError());
  }
  return Ok();
}

Status Statement::Bind(int index, std::nullptr_t) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) return Fail(LastError());
  return Ok();
}

Result<bool> Statement::Step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return Fail(DatabaseError(db_, rc));
}

Status Statement::Run() {
  for (;;) {
    ASSIGN_OR_RETURN(bool has_row, Step());
    if (!has_row) return Ok();
  }
}

void Statement::Reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int Statement::ColumnCount() const { return sqlite3_column_count(stmt_); }

std::string Statement::ColumnName(int column) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return name == nullptr ? std::string() : std::string(name);
}

Statement::Kind Statement::ColumnKind(int column) const {
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_NULL:
      return Kind::kNull;
    case SQLITE_INTEGER:
      return Kind::kInt;
    case SQLITE_FLOAT:
      return Kind::kFloat;
    default:
      return Kind::kText;
  }
}

bool Statement::IsNull(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

int64_t Statement::Int(int column) const { return sqlite3_column_int64(stmt_, column); }

double Statement::Double(int column) const { return sqlite3_column_double(stmt_, column); }

std::string Statement::Text(int column) const {
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  if (text == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::string_view Statement::TextView(int column) const {
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  if (text == nullptr) return {};
  return std::string_view(reinterpret_cast<const char*>(text),
                          static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::optional<int64_t> Statement::OptionalInt(int column) const {
  if (IsNull(column)) return std::nullopt;
  return Int(column);
}

std::optional<std::string> Statement::OptionalText(int column) const {
  if (IsNull(column)) return std::nullopt;
  return Text(column);
}

Result<Database> Database::Open(const std::string& path, int busy_timeout_ms, Create create) {
  // Before SQLite's first use: the program never asks how much memory
  // SQLite holds, and keeping that count takes a global lock on every
  // allocation.
  static const int memory_count_off = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  (void)memory_count_off;
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_NOMUTEX;
  std::string name = path;
  if (create == Create::kReadOnly) {
    flags |= SQLITE_OPEN_READONLY;
  } else if (create == Create::kImmutable) {
    flags |= SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
    name = FileUri(path, "immutable=1");
  } else {
    flags |= SQLITE_OPEN_READWRITE;
    if (create == Create::kYes) flags |= SQLITE_OPEN_CREATE;
  }
  int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    Error err = DatabaseError(db, rc);
    sqlite3_close(db);
    return Fail(Error(fmt::format("open {}: {}", path, err.message())));
  }
  sqlite3_extended_result_codes(db, 0);
  sqlite3_busy_timeout(db, busy_timeout_ms);
  return Database(db);
}

namespace {

// A command's connection lives for one command. Checkpointing the write-ahead
// log at every close would cost disk syncs on every command (and the prompt
// hook runs on every prompt), while a log left to grow must be re-read by
// every process that opens the file. So the log is folded back at close only
// once it holds more than this many frames, and, as SQLite would by itself,
// after a commit that takes it past kWalCheckpointFrames.
constexpr int kWalFramesKeptAtClose = 128;
constexpr int kWalCheckpointFrames = 1000;

}  // namespace

struct ConnectionHooks {
  int wal_frames = 0;  // frames in the write-ahead log after the last commit
  std::unique_ptr<RowWatch> watch;
};

namespace {

// Everything a commit wrote is there for good once the log holds it: the
// watch forgets the open transaction's rows.
int OnWalCommit(void* hooks, sqlite3* db, const char* name, int count) {
  auto* h = static_cast<ConnectionHooks*>(hooks);
  h->wal_frames = count;
  if (h->watch != nullptr) h->watch->Committed();
  if (count >= kWalCheckpointFrames) {
    sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  }
  return SQLITE_OK;
}

void OnRowChange(void* watch, int /*op*/, const char* database, const char* table,
                 sqlite3_int64 rowid) {
  auto* w = static_cast<RowWatch*>(watch);
  if (std::string_view(database) == "main" && w->table() == table) w->Changed(rowid);
}

void OnRollback(void* watch) { static_cast<RowWatch*>(watch)->RolledBack(); }

}  // namespace

Database::Database(sqlite3* db)
    : db_(db),
      cache_(std::make_unique<StatementCache>()),
      hooks_(std::make_unique<ConnectionHooks>()) {
  sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  sqlite3_wal_hook(db_, OnWalCommit, hooks_.get());
}

Database::Database(Database&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      cache_(std::move(other.cache_)),
      hooks_(std::move(other.hooks_)) {}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    Close();
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
    hooks_ = std::move(other.hooks_);
  }
  return *this;
}

bool Database::ReadOnly() const { return sqlite3_db_readonly(db_, "main") == 1; }

QueryDeadline::QueryDeadline(Database& db, std::chrono::milliseconds limit)
    : db_(db.handle()), end_(std::chrono::steady_clock::now() + limit) {
  // Asked every thousand virtual-machine steps: often enough to stop within
  // a millisecond, rarely enough to cost nothing measurable.
  sqlite3_progress_handler(
      db_, 1000, [](void* self) { return static_cast<QueryDeadline*>(self)->expired() ? 1 : 0; },
      this);
}

QueryDeadline::~QueryDeadline() { sqlite3_progress_handler(db_, 0, nullptr, nullptr); }

Database::~Database() { Close(); }

void Database::Close() {
  if (db_ != nullptr) {
    if (hooks_ && hooks_->wal_frames > kWalFramesKeptAtClose) {
      // Best effort: another process may be reading; it will fold it later.
      sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    }
    if (cache_ != nullptr) cache_->Clear();
    // close_v2 defers the close until every statement is finalized, so a
    // statement that outlives its connection cannot leave a dangling handle.
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

Result<Statement> Database::PrepareUncached(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return Fail(DatabaseError(db_, rc));
  }
  return Statement(db_, stmt);
}

Result<Statement> Database::Prepare(std::string_view sql) {
  if (cache_ == nullptr) return PrepareUncached(sql);
  std::shared_ptr<CachedSlot> slot = cache_->Find(sql);
  if (slot != nullptr) {
    if (slot->lent) return PrepareUncached(sql);
    return Statement(db_, std::move(slot));
  }
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                              SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return Fail(DatabaseError(db_, rc));
  }
  slot = std::make_shared<CachedSlot>();
  slot->stmt = stmt;
  cache_->Add(sql, slot);
  return Statement(db_, std::move(slot));
}

int64_t Database::Changes() const { return sqlite3_changes64(db_); }

int64_t Database::LastInsertId() const { return sqlite3_last_insert_rowid(db_); }

Result<Transaction> Database::Begin() {
  TRY(Run("BEGIN IMMEDIATE"));
  return Transaction(this);
}

Result<int64_t> Database::DataVersion() {
  ASSIGN_OR_RETURN(std::optional<int64_t> version, QueryInt("PRAGMA data_version"));
  if (!version) return Fail("PRAGMA data_version gave no row");
  return *version;
}

Result<RowWatch*> Database::WatchRows(std::string_view table) {
  if (hooks_->watch == nullptr) {
    hooks_->watch = std::make_unique<RowWatch>(std::string(table));
    sqlite3_update_hook(db_, OnRowChange, hooks_->watch.get());
    sqlite3_rollback_hook(db_, OnRollback, hooks_->watch.get());
  } else if (hooks_->watch->table() != table) {
    return Fail("this connection already watches the rows of {}", hooks_->watch->table());
  }
  return hooks_->watch.get();
}

std::optional<std::vector<int64_t>> RowWatch::Take() {
  std::vector<int64_t> taken = std::exchange(noted_, {});
  if (std::exchange(lost_, false)) return std::nullopt;
  std::ranges::sort(taken);
  taken.erase(std::ranges::unique(taken).begin(), taken.end());
  return taken;
}

void RowWatch::Forget(int64_t rowid) { std::erase(noted_, rowid); }

namespace {

// Appends `rowid` to `rows` unless more than `kept` are listed already; then
// the list is dropped and `lost` set, until the owner starts over.
void NoteRow(std::vector<int64_t>& rows, bool& lost, int64_t rowid, size_t kept) {
  if (lost) return;
  if (rows.size() < kept) {
    rows.push_back(rowid);
    return;
  }
  lost = true;
  rows.clear();
}

}  // namespace

void RowWatch::Changed(int64_t rowid) {
  NoteRow(noted_, lost_, rowid, kKept);
  NoteRow(open_tx_, open_tx_lost_, rowid, kKept);
}

void RowWatch::Committed() {
  open_tx_.clear();
  open_tx_lost_ = false;
}

void RowWatch::RolledBack() {
  const std::vector<int64_t> undone = std::exchange(open_tx_, {});
  if (std::exchange(open_tx_lost_, false)) {
    lost_ = true;
    noted_.clear();
    return;
  }
  for (int64_t rowid : undone) NoteRow(noted_, lost_, rowid, kKept);
}

Transaction::~Transaction() { Rollback(); }

Status Transaction::Commit() {
  if (db_ == nullptr) return Fail("transaction already finished");
  Status status = db_->Run("COMMIT");
  if (status) db_ = nullptr;
  return status;
}

void Transaction::Rollback() {
  if (db_ == nullptr) return;
  // Fails harmlessly when SQLite has already rolled back on its own.
  (void)db_->Run("ROLLBACK");
  db_ = nullptr;
}

}  // namespace dovrel
