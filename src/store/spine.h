// The spine: the one database per user that carries what crosses projects
// (axioms, standards, the project index, notes, lessons, the released
// version). This is its connection, its schema and its small settings
// table; the features built on it live in spine/.
//
// A command reaches the spine through its Store, which opens it once, on
// first use, and closes it with the store. In shared mode the project
// database is the spine file, and the store's own connection is handed back,
// so one command never holds two connections (and two write locks) on one
// file.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "store/env.h"
#include "store/sqlite.h"

namespace dovrel {

struct Store;

// The spine schema version this build reads and writes.
inline constexpr int kSpineSchemaVersion = 4;

// Spine connections wait this long for a lock held by another process.
inline constexpr int kSpineBusyTimeoutMs = 10000;

struct BuiltinAxiom {
  std::string_view text;
  std::string_view rationale;
};
// The axioms a new spine is seeded with, in order; also the list readers
// fall back to when no spine can be read.
extern const std::array<BuiltinAxiom, 13> kBuiltinAxioms;

// How an operation uses the spine: readers never create the file, writers
// create its directory (0700) and the file on first use.
enum class SpineUse { kRead, kWrite };

// The spine connection of one command, owned by its Store. Move-only.
class SpineLink {
 public:
  SpineLink() = default;
  SpineLink(SpineLink&&) noexcept = default;
  SpineLink& operator=(SpineLink&&) noexcept = default;

  void Close() {
    own_.reset();
    shared_ready_ = false;
  }

 private:
  friend Result<Database*> spineConnect(Store& store, SpineUse use);
  std::optional<Database> own_;
  bool shared_ready_ = false;  // shared mode: the store's schema has the spine tables
  // Why the spine could not be opened, once it failed for a reason that a
  // second try in the same command would meet again.
  std::optional<Error> failed_;
};

// False when kestrin.json sets "global": false: every spine operation then
// behaves as if there were no spine.
bool globalEnabled(const Env& env);

// The spine connection for `use`: the store's own in shared mode, else one
// opened on first use and kept until the store closes. The error says why
// there is none, naming the spine's path: switched off, not created yet (a
// reader), a directory or file that cannot be made or opened, a file that
// is not a database or cannot take the schema, or a spine of a newer schema.
// Failures to make the directory, to open or to apply the schema are also
// reported once on standard error ("global kestrin unavailable ..."),
// except in shared mode.
Result<Database*> spineConnect(Store& store, SpineUse use);

// For readers: the spine connection, or nullptr when there is none.
Database* spineForReading(Store& store);

// For writers that have no words of their own for a missing spine: the
// connection, or "the shared store is not writable (<why>)".
Result<Database*> writableSpine(Store& store);

// Creates what is missing of the spine schema, stamps the version and seeds
// the built-in axioms once. Refuses, writing nothing, a spine whose version
// is newer than this build's (after printing the upgrade line naming
// `here`, this copy's home).
Status ensureGlobalSchema(const CallContext& ctx, Database& db, std::string_view here);

// The value of one spine setting, or "" (no spine, no row, any failure).
std::string gmeta(Store& store, std::string_view key);

// The spine file's schema version, read without creating, migrating or
// caring whether the spine is switched off; 0 when it cannot be read.
int64_t SpineSchemaVersion(const Env& env);

// Whether `db` has a table called `name`.
bool tableExistsIn(Database& db, std::string_view name);

}  // namespace dovrel
