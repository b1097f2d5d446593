#include "store/store.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/paths.h"
#include "base/unicode.h"
#include "store/schema.h"
#include "store/upkeep.h"

namespace dovrel {
namespace {

Status EnsureWal(Database& db) {
  ASSIGN_OR_RETURN(std::optional<std::string> mode, db.QueryText("PRAGMA journal_mode"));
  if (mode && strcasecmp(mode->c_str(), "wal") == 0) return Ok();
  return db.Run("PRAGMA journal_mode=WAL");
}

// A repository can commit kestrin/kestrin.db (or kestrin/ itself) as a
// symbolic link, and the hooks open it on every prompt. A link is followed
// only to a place inside the project; KESTRIN_DB is the user's own choice,
// and the spine's path in shared mode is ours.
Status RefuseLinkOutside(const Env& env) {
  if (env.db_from_env || env.shared) return Ok();
  const std::string resolved = ResolveLinks(env.db_path);
  if (resolved == env.db_path) return Ok();
  const std::string root = ResolveLinks(env.ProjectRoot());
  if (root == "/" || resolved.starts_with(root + "/")) return Ok();
  return Fail(
      "refusing to open {}: it leads to {}, outside the project {}. Remove the link, or set "
      "KESTRIN_DB to use a database outside the project",
      env.db_path, resolved, root);
}

// Our tables go only into an empty file or one of ours: a project store, or
// the spine in shared mode. A file that is not a database fails here, before
// anything (its mode included) is changed.
Status RefuseForeignDatabase(Database& db, const std::string& path) {
  ASSIGN_OR_RETURN(std::optional<int64_t> tables,
                   db.QueryInt("SELECT COUNT(*) FROM sqlite_master WHERE type='table'"));
  ASSIGN_OR_RETURN(std::optional<int64_t> ours,
                   db.QueryInt("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name "
                               "IN ('memories','gmeta')"));
  if (tables.value_or(0) == 0 || ours.value_or(0) > 0) return Ok();
  return Fail(
      "refusing to open {}: it is an SQLite database of another program (it has tables but no "
      "memories), and the kestrin's tables will not be added to it",
      path);
}

// Takes away every permission bit but the owner's read and write; adds
// none, so a store its owner made read-only stays so. A failure (a file we
// do not own) is not worth refusing the command.
void NarrowMode(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return;
  const mode_t narrowed = st.st_mode & 0600;
  if ((st.st_mode & 07777) != narrowed) (void)chmod(path.c_str(), narrowed);
}

// Whether this process may write the database file at `file` (links
// resolved) and create its companions (-wal, -shm, -journal) beside it.
bool StoreWritable(const std::string& file) {
  return access(file.c_str(), W_OK) == 0 && access(DirName(file).c_str(), W_OK | X_OK) == 0;
}

// Whether a write-ahead log or rollback journal with content lies beside
// `file`: committed data not yet in the file itself, or a write under way.
bool HasPendingLog(const std::string& file) {
  for (const char* companion : {"-wal", "-journal"}) {
    struct stat st {};
    if (stat((file + companion).c_str(), &st) == 0 && st.st_size > 0) return true;
  }
  return false;
}

// Opens a store this process cannot write (a read-only file, directory or
// file system) for reading. A WAL database needs its shared-memory index
// (-shm): SQLite uses one that exists, or makes one where it may. Where it
// can do neither, the file alone holds every committed row as long as no
// log lies beside it, and it is read as immutable (no locks, no index); with
// a log beside it that cannot be read, reading is refused rather than
// answered from a file that misses the log's rows.
Result<Database> OpenUnwritable(const std::string& path, const std::string& file) {
  ASSIGN_OR_RETURN(Database db,
                   Database::Open(path, kProjectBusyTimeoutMs, Database::Create::kReadOnly));
  Result<std::optional<int64_t>> probe = db.QueryInt("SELECT COUNT(*) FROM sqlite_master");
  if (probe) return db;
  if (HasPendingLog(file)) {
    return Fail(
        "cannot read {}: it cannot be written here, and the write-ahead log beside it can be read "
        "only where its index file can be made ({})",
        path, probe.error().message());
  }
  ASSIGN_OR_RETURN(Database immutable,
                   Database::Open(path, kProjectBusyTimeoutMs, Database::Create::kImmutable));
  if (!immutable.QueryInt("SELECT COUNT(*) FROM sqlite_master")) return Fail(probe.error());
  return immutable;
}

Status CreateIndexes(Database& db) {
  for (std::string_view sql : kIndexSQL) TRY(db.Run(sql));
  return Ok();
}

}  // namespace

Status ensureSchema(Store& store) {
  for (const std::string& statement : splitStatements(kSchemaSQL)) {
    if (Status s = store.db.Run(statement); !s) {
      return Fail(Error::Wrap("schema: " + s.error().message(), s.error()));
    }
  }
  return store.db.Run(kMemFtsSQL);
}

Result<Store> Open(const Env& env) {
  TRY(RefuseLinkOutside(env));
  TRY(MakeDirs(DirName(env.db_path), 0700));
  const bool existed = PathExists(env.db_path);
  // Through a link SQLite opens, and keeps its companions beside, the target.
  const std::string file = ResolveLinks(env.db_path);
  struct stat st {};
  const bool unwritable =
      stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !StoreWritable(file);
  ASSIGN_OR_RETURN(Database db, unwritable ? OpenUnwritable(env.db_path, file)
                                           : Database::Open(env.db_path, kProjectBusyTimeoutMs));
  Store store{std::move(db), env, {}, false, nullptr};
  // A file from a newer build, or of another program, is refused before
  // anything, its mode and journal mode included, is changed.
  TRY(refuseNewer(store));
  if (existed) TRY(RefuseForeignDatabase(store.db, env.db_path));
  // Memories may be private. SQLite gives the write-ahead log and its index
  // the mode of the database file, so the file is narrowed before they
  // exist; both are narrowed too in case an older run left them wider.
  NarrowMode(env.db_path);
  // A store that cannot be written (a read-only file or file system) still
  // answers reads; it is neither set up nor migrated.
  if (existed && store.db.ReadOnly()) return store;
  TRY(EnsureWal(store.db));
  for (const char* companion : {"-wal", "-shm"}) NarrowMode(env.db_path + companion);
  TRY(ensureSchema(store));
  TRY(migrate(store, !existed));
  TRY(CreateIndexes(store.db));
  if (!existed) store.env.Warn(fmt::format("initialized new database at {}", env.db_path));
  return store;
}

Status explainReadOnly(const Store& store, Status result) {
  if (result || !result.error().Is(ErrorCode::kReadOnlyDatabase) || !store.db.is_open() ||
      !store.db.ReadOnly()) {
    return result;
  }
  return Fail(Error::Wrap(fmt::format("{} cannot be written here (a read-only file, directory or "
                                      "file system), so nothing was changed: {}",
                                      store.env.db_path, result.error().message()),
                          result.error()));
}

Status ftsPut(Store& store, Transaction&, int64_t id, std::string_view title,
              std::string_view body) {
  TRY(store.db.Run("DELETE FROM mem_fts WHERE rowid=?", id));
  return store.db.Run("INSERT INTO mem_fts(rowid, title, body) VALUES(?,?,?)", id,
                      StripAccents(title), StripAccents(body));
}

Status ftsAdd(Store& store, Transaction&, int64_t id, std::string_view title,
              std::string_view body) {
  return store.db.Run("INSERT INTO mem_fts(rowid, title, body) VALUES(?,?,?)", id,
                      StripAccents(title), StripAccents(body));
}

Status ftsDel(Store& store, Transaction&, int64_t id) {
  return store.db.Run("DELETE FROM mem_fts WHERE rowid=?", id);
}

namespace {

Status RefillFts(Store& store, ProgressReporter* progress) {
  TRY(store.db.Run("DELETE FROM mem_fts"));
  struct Row {
    int64_t id;
    std::string title, body;
  };
  std::vector<Row> rows;
  {
    ASSIGN_OR_RETURN(Statement stmt, store.db.Prepare("SELECT id, title, body FROM memories"));
    for (;;) {
      ASSIGN_OR_RETURN(bool has_row, stmt.Step());
      if (!has_row) break;
      rows.push_back({stmt.Int(0), stmt.Text(1), stmt.Text(2)});
    }
  }
  ASSIGN_OR_RETURN(Statement insert,
                   store.db.Prepare("INSERT INTO mem_fts(rowid, title, body) VALUES(?,?,?)"));
  ProgressStage stage(progress, "indexing memories", static_cast<int64_t>(rows.size()));
  for (const Row& row : rows) {
    stage.Advance();
    TRY(insert.BindAll(row.id, StripAccents(row.title), StripAccents(row.body)));
    TRY(insert.Run());
    insert.Reset();
  }
  return Ok();
}

}  // namespace

Status refillFts(Store& store, Transaction& tx) {
  (void)tx;
  return RefillFts(store, nullptr);
}

Status Reindex(Store& store) { return Reindex(store, nullptr); }

Status Reindex(Store& store, ProgressReporter* progress) {
  ASSIGN_OR_RETURN(Transaction tx, store.db.Begin());
  TRY(RefillFts(store, progress));
  return tx.Commit();
}

Result<bool> tableExists(Store& store, std::string_view name) {
  ASSIGN_OR_RETURN(
      std::optional<int64_t> found,
      store.db.QueryInt("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?", name));
  return found.has_value();
}

}  // namespace dovrel
