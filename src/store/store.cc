#include "store/store.h"

#include <strings.h>
#include <sys/stat.h>

#include "base/paths.h"
#include "base/unicode.h"
#include "base/warn.h"
#include "store/schema.h"

namespace dovrel {
namespace {

Status EnsureWal(Database& db) {
  ASSIGN_OR_RETURN(std::optional<std::string> mode, db.QueryText("PRAGMA journal_mode"));
  if (mode && strcasecmp(mode->c_str(), "wal") == 0) return Ok();
  return db.Run("PRAGMA journal_mode=WAL");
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
  TRY(MakeDirs(DirName(env.db_path), 0700));
  const bool existed = PathExists(env.db_path);
  ASSIGN_OR_RETURN(Database db, Database::Open(env.db_path, kProjectBusyTimeoutMs));
  Store store{std::move(db), env, {}};
  // Memories may be private. SQLite gives the write-ahead log and its index
  // the mode of the database file, so the file is narrowed before they
  // exist; both are narrowed too in case an older run left them wider. A
  // failure here (a file we do not own) is not worth refusing the command.
  (void)chmod(env.db_path.c_str(), 0600);
  // A file from a newer build is refused before anything, the journal mode
  // included, is written to it.
  TRY(refuseNewer(store));
  TRY(EnsureWal(store.db));
  for (const char* companion : {"-wal", "-shm"}) {
    (void)chmod((env.db_path + companion).c_str(), 0600);
  }
  TRY(ensureSchema(store));
  TRY(migrate(store, !existed));
  TRY(CreateIndexes(store.db));
  if (!existed) Warn(fmt::format("initialized new database at {}", env.db_path));
  return store;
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

Status refillFts(Store& store, Transaction& tx) {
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
  for (const Row& row : rows) {
    TRY(insert.BindAll(row.id, StripAccents(row.title), StripAccents(row.body)));
    TRY(insert.Run());
    insert.Reset();
  }
  (void)tx;
  return Ok();
}

Status Reindex(Store& store) {
  ASSIGN_OR_RETURN(Transaction tx, store.db.Begin());
  TRY(refillFts(store, tx));
  return tx.Commit();
}

Result<bool> tableExists(Store& store, std::string_view name) {
  ASSIGN_OR_RETURN(
      std::optional<int64_t> found,
      store.db.QueryInt("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?", name));
  return found.has_value();
}

}  // namespace dovrel
