// Schema migrations: an older project database is brought up to the current
// version in one transaction, or left exactly as it was.
#include <climits>
#include <map>
#include <optional>

#include "base/text.h"
#include "store/identity.h"
#include "store/schema.h"
#include "store/store.h"

namespace dovrel {
namespace {

Result<int> StoredVersion(Database& db) {
  ASSIGN_OR_RETURN(std::optional<int64_t> has_meta,
                   db.QueryInt("SELECT 1 FROM sqlite_master WHERE type='table' AND name='meta'"));
  if (!has_meta) return 0;
  ASSIGN_OR_RETURN(std::optional<std::string> text,
                   db.QueryText("SELECT v FROM meta WHERE k='schema_version'"));
  if (!text) return 0;
  std::optional<int64_t> version = ParseDecimal(*text);
  if (!version || *version < INT_MIN || *version > INT_MAX) return 0;
  return static_cast<int>(*version);
}

Status WriteVersion(Database& db) {
  return db.Run("INSERT OR REPLACE INTO meta(k,v) VALUES('schema_version',?)",
                std::to_string(kSchemaVersion));
}

// The column names of `table`; empty when the table does not exist. Table
// names here are the program's own constants, never user text.
Result<std::vector<std::string>> Columns(Database& db, std::string_view table) {
  ASSIGN_OR_RETURN(Statement stmt, db.Prepare(fmt::format("PRAGMA table_info({})", table)));
  std::vector<std::string> names;
  for (;;) {
    ASSIGN_OR_RETURN(bool has_row, stmt.Step());
    if (!has_row) return names;
    names.push_back(stmt.Text(1));
  }
}

Status AddColumn(Database& db, std::string_view table, std::string_view column,
                 std::string_view definition) {
  ASSIGN_OR_RETURN(std::vector<std::string> names, Columns(db, table));
  for (const auto& name : names) {
    if (name == column) return Ok();
  }
  return db.Run(fmt::format("ALTER TABLE {} ADD COLUMN {} {}", table, column, definition));
}

Status CanonicalConfidence(Database& db) {
  static constexpr std::pair<const char*, const char*> kAliases[] = {
      {"high", "confirmed"}, {"medium", "reported"}, {"low", "assumed"}};
  for (const auto& [alias, word] : kAliases) {
    TRY(db.Run("UPDATE memories SET confidence=? WHERE confidence=?", word, alias));
  }
  return db.Run("UPDATE memories SET confidence=? WHERE confidence NOT IN (?,?,?)", "reported",
                "assumed", "confirmed", "reported");
}

Status RebuildFts(Store& store, Transaction& tx) {
  for (const char* trigger : {"mem_ai", "mem_ad", "mem_au"}) {
    TRY(store.db.Run(fmt::format("DROP TRIGGER IF EXISTS {}", trigger)));
  }
  TRY(store.db.Run("DROP TABLE IF EXISTS mem_fts"));
  TRY(store.db.Run(kMemFtsSQL));
  return refillFts(store, tx);
}

Status StampProject(Store& store) {
  for (const char* table : {"memories", "events", "leads", "tombstones", "mem_history"}) {
    ASSIGN_OR_RETURN(std::vector<std::string> names, Columns(store.db, table));
    if (names.empty()) continue;
    TRY(AddColumn(store.db, table, "project", "TEXT NOT NULL DEFAULT ''"));
    TRY(store.db.Run(fmt::format("UPDATE {} SET project=? WHERE project=''", table),
                     store.env.project));
  }
  return Ok();
}

Status AddSourceCommit(Store& store) {
  for (const char* table : {"memories", "mem_history"}) {
    ASSIGN_OR_RETURN(std::vector<std::string> names, Columns(store.db, table));
    if (names.empty()) continue;
    TRY(AddColumn(store.db, table, "source_commit", "TEXT NOT NULL DEFAULT ''"));
  }
  return Ok();
}

// The steps run in this order, each when the stored version is below its
// threshold; the thresholds are not ascending because the steps were
// written in this order as the schema grew.
Status migrateSteps(Store& store, Transaction& tx, int from) {
  Database& db = store.db;
  // Files older than version 2 are rehashed by the confidence step below,
  // which always follows in this same transaction; hashing them twice would
  // only repeat every collision warning.
  if (from < 2) TRY(AddColumn(db, "memories", "superseded_by", "INTEGER"));
  if (from < 4) {
    TRY(AddColumn(db, "memories", "confidence", "TEXT NOT NULL DEFAULT 'reported'"));
    TRY(AddColumn(db, "memories", "source_date", "TEXT NOT NULL DEFAULT ''"));
    TRY(AddColumn(db, "memories", "verified_at", "INTEGER"));
  }
  if (from < 5) {
    TRY(CanonicalConfidence(db));
    TRY(rehash(store, tx));
  }
  if (from < 9) {
    TRY(AddColumn(db, "memories", "happened_on", "TEXT NOT NULL DEFAULT ''"));
    TRY(AddColumn(db, "memories", "snooze_until", "INTEGER"));
    TRY(AddColumn(db, "memories", "review_on", "INTEGER"));
  }
  if (from < 6) TRY(RebuildFts(store, tx));
  if (from < 8) TRY(StampProject(store));
  if (from < 11) TRY(AddSourceCommit(store));
  if (from < 12) {
    TRY(AddColumn(db, "memories", "trust", "TEXT NOT NULL DEFAULT 'stated'"));
    TRY(AddColumn(db, "memories", "valid_from", "TEXT NOT NULL DEFAULT ''"));
    TRY(AddColumn(db, "memories", "valid_to", "TEXT NOT NULL DEFAULT ''"));
  }
  return Ok();
}

}  // namespace

Status refuseNewer(Store& store) {
  ASSIGN_OR_RETURN(int version, StoredVersion(store.db));
  if (version > kSchemaVersion) {
    return Fail(
        "this database is schema v{}; this binary only understands v{}.\n{} needs upgrading "
        "before it can use {}. Reinstall it from the Mervo template with --force.",
        version, kSchemaVersion, store.env.here, store.env.db_path);
  }
  return Ok();
}

Status migrate(Store& store, bool created) {
  TRY(refuseNewer(store));
  ASSIGN_OR_RETURN(int version, StoredVersion(store.db));
  if (version == kSchemaVersion) return Ok();
  if (version == 0 && created) {
    ASSIGN_OR_RETURN(std::optional<int64_t> count,
                     store.db.QueryInt("SELECT COUNT(*) FROM memories"));
    if (count.value_or(0) == 0) return WriteVersion(store.db);
  }

  ASSIGN_OR_RETURN(Transaction tx, store.db.Begin());
  if (Status steps = migrateSteps(store, tx, version); !steps) {
    tx.Rollback();
    return Fail(Error::Wrap(
        fmt::format("migration to v{} failed and was rolled back: {}\n        {} is unchanged. "
                    "Copy it, then report this",
                    kSchemaVersion, steps.error().message(), store.env.db_path),
        steps.error()));
  }
  TRY(WriteVersion(store.db));
  return tx.Commit();
}

namespace {

// Rehashes the memories that `where` selects (bound to `args`) under the
// current project label.
template <typename... Args>
Status RehashWhere(Store& store, std::string_view where, const Args&... args) {
  Database& db = store.db;
  TRY(db.Run(fmt::format("UPDATE memories SET hash=NULL WHERE {}", where), args...));
  struct Row {
    int64_t id;
    std::string scope, title;
  };
  std::vector<Row> rows;
  {
    ASSIGN_OR_RETURN(Statement stmt,
                     db.Prepare(fmt::format("SELECT id, scope, title FROM memories WHERE {} "
                                            "ORDER BY updated_at ASC, id ASC",
                                            where)));
    TRY(stmt.BindAll(args...));
    for (;;) {
      ASSIGN_OR_RETURN(bool has_row, stmt.Step());
      if (!has_row) break;
      rows.push_back({stmt.Int(0), stmt.Text(1), stmt.Text(2)});
    }
  }
  ASSIGN_OR_RETURN(Statement update, db.Prepare("UPDATE memories SET hash=? WHERE id=?"));
  std::map<std::string, int64_t> holder;  // hash -> id of the row holding it
  for (const Row& row : rows) {
    std::string hash = ContentHash(store.env.project, row.scope, row.title);
    if (auto earlier = holder.find(hash); earlier != holder.end()) {
      // The less recently updated row steps aside under a derived identity,
      // so that the newer one keeps the plain hash.
      int64_t earlier_id = earlier->second;
      std::string moved =
          ContentHash(store.env.project, row.scope, fmt::format("{} #{}", row.title, earlier_id));
      TRY(update.BindAll(moved, earlier_id));
      TRY(update.Run());
      update.Reset();
      store.env.Warn(
          fmt::format("migration: #{} and #{} share a title in {}; review and merge them",
                      earlier_id, row.id, Repr(row.scope)));
    }
    TRY(update.BindAll(hash, row.id));
    TRY(update.Run());
    update.Reset();
    holder[hash] = row.id;
  }
  return Ok();
}

}  // namespace

Status rehash(Store& store, Transaction&) { return RehashWhere(store, "1=1"); }

Status rehashProject(Store& store, Transaction&) {
  return RehashWhere(store, "project=?", store.env.project);
}

}  // namespace dovrel
