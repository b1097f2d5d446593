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

// How an operation uses the spine: readers open an existing file read-only
// and never create it; writers create its directory (0700) and the file on
// first use.
enum class SpineUse { kRead, kWrite };

// The spine connection of one command, owned by its Store. Move-only.
class SpineLink {
 public:
  SpineLink() = default;
  SpineLink(SpineLink&&) noexcept = default;
  SpineLink& operator=(SpineLink&&) noexcept = default;

  void Close() {
    own_.reset();
    reader_.reset();
    shared_ready_ = false;
  }

 private:
  friend Result<Database*> spineConnect(Store& store, SpineUse use);
  std::optional<Database> own_;     // opened for writing, schema applied
  std::optional<Database> reader_;  // opened read-only, for readers only
  bool shared_ready_ = false;       // shared mode: the store's schema has the spine tables
  // Why the spine could not be opened for reading or for writing, once it
  // failed for a reason that a second try in the same command would meet.
  std::optional<Error> failed_read_, failed_write_;
};

// False when kestrin.json sets "global": false: every spine operation then
// behaves as if there were no spine.
bool globalEnabled(const Env& env);

// The spine connection for `use`: the store's own in shared mode, else one
// opened on first use and kept until the store closes.
//
// A reader's connection is opened read-only and never creates, migrates or
// writes the file. A writer's is opened only after the file has been judged
// with a read-only look: a file of another program (tables but no gmeta), a
// damaged one or one of a newer schema is refused untouched, its mode
// included. At the default path a symbolic link is refused: a spine
// elsewhere is reached only through KESTRIN_GLOBAL_DB, the user's choice.
// A spine the process cannot write (a read-only file or directory) is
// refused to writers, naming the file.
//
// The error says why there is none: switched off, not created yet (a
// reader), or one of the reasons above. Every failure but those two is also
// reported once on standard error ("global kestrin unavailable (<why>);
// axioms fall back to the built-in set"), except in shared mode.
Result<Database*> spineConnect(Store& store, SpineUse use);

// A writer's refusal in its own words (`words`) when spineConnect gave
// `why`: the reason is on standard error already, or, for a spine switched
// off in kestrin.json, is written there now as a line of its own.
Error spineRefusal(const Store& store, std::string_view words, const Error& why);

// Whether this process may write the spine file that exists at the spine's
// path and the directory it stands in (its rollback journal goes there);
// false when there is no such file. Asked, without a word on standard
// error, by what writes the spine only by the way (housekeeping of notes,
// the project index).
bool spineFileWritable(const Env& env);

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
