// The open project database together with the environment of the
// invocation: the handle every store operation receives.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "store/env.h"
#include "store/spine.h"
#include "store/sqlite.h"
#include "store/title_index.h"

namespace dovrel {

struct Store {
  Database db;
  Env env;
  SpineLink spine;                   // the spine connection, opened on first use (spineConnect)
  bool bookkeeping_skipped = false;  // a statistics write failed and was reported
  // The scopes' title words, kept between calls by a connection that lives
  // for many (WarmStores); none for a connection of one command, which
  // would read them once only.
  std::unique_ptr<TitleIndex> titles;

  void Close() {
    titles.reset();
    spine.Close();
    db.Close();
  }
};

// Project databases wait this long for a lock held by another process.
inline constexpr int kProjectBusyTimeoutMs = 30000;

// Opens (creating when absent) the project database at env.db_path: makes
// its directory (0700), switches to WAL, creates the schema, migrates an
// older file to the current version, creates the indexes, sets the file to
// 0600, and announces a new file on standard error. Returns the store, or
// the first failure (the database is then closed).
//
// A store this process cannot write (a read-only file, directory or file
// system) is opened for reading only, neither set up nor migrated; its
// writes fail (see explainReadOnly). Where its write-ahead log's index
// cannot be made beside it and no log lies there, it is read as immutable;
// with a log beside it that cannot be read, opening fails.
Result<Store> Open(const Env& env);

// `result` as it is, unless it failed on a write to `store` that can only be
// read: then an error that says so, naming the database (wrapping the cause).
Status explainReadOnly(const Store& store, Status result);

// Runs the schema statements and creates the full-text table.
Status ensureSchema(Store& store);

// Fails, changing nothing, when the file's schema version is newer than
// this build understands.
Status refuseNewer(Store& store);

// Brings the schema version up to date; `created` says Open just made the
// file, so an empty store may simply be stamped current. Refuses a file of a
// newer version without touching it. All steps run in one transaction.
Status migrate(Store& store, bool created);

// Recomputes every memory's identity hash under the current project label.
// Among rows that collide, the most recently updated keeps the plain hash
// and each older one gets the hash of its title followed by " #<its id>".
Status rehash(Store& store, Transaction& tx);

// The same for this project's memories only: in a store several projects
// share, the other projects' identities are left as they are.
Status rehashProject(Store& store, Transaction& tx);

// Replaces memory `id`'s full-text row with its accent-stripped title and body.
Status ftsPut(Store& store, Transaction& tx, int64_t id, std::string_view title,
              std::string_view body);

// Adds the full-text row of memory `id`, which has none yet (a new
// memory). Unlike ftsPut it deletes nothing first: a delete makes the
// index flush its pending rows, which a bulk insert pays once per row.
Status ftsAdd(Store& store, Transaction& tx, int64_t id, std::string_view title,
              std::string_view body);

// Deletes memory `id`'s full-text row.
Status ftsDel(Store& store, Transaction& tx, int64_t id);

// Empties the full-text table and refills it from every memory, inside `tx`.
Status refillFts(Store& store, Transaction& tx);

// Rebuilds the whole full-text table from the memories table in one
// transaction; on failure the old index stays.
Status Reindex(Store& store);

// Whether a table called `name` exists.
Result<bool> tableExists(Store& store, std::string_view name);

}  // namespace dovrel
