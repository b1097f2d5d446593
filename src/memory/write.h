// Writing and showing one memory at a time: remember, prefer, update,
// verify, get and promote. A second memory with the same identity never
// silently replaces the first, a near-identical title in the same scope is
// refused unless the caller says why, and every replaced body is archived.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/error.h"
#include "memory/record.h"
#include "store/store.h"

namespace dovrel {

struct RememberArgs {
  std::string scope = "global";
  std::string type = "note";
  std::string title;
  std::string body;
  std::string source = "session";
  std::string source_date;
  std::string confidence;
  std::vector<std::string> refs;
  int64_t importance = 3;
  bool pin = false;
  bool update = false;  // allow replacing the body of the same-identity memory
  int64_t supersedes = 0;
  std::string happened;
  std::string snooze_until;
  std::string review_on;
  std::string trust = "stated";
  std::string valid_from;
  std::string valid_to;
  bool allow_duplicate = false;
  bool allow_secret = false;
  bool json = false;
};
// Stores one memory in one transaction and prints what happened. A memory
// with the same identity (project, scope, normalised title) is updated in
// place only with --update (its old version archived first); a forgotten one
// loses its tombstone and is stored again; a near-duplicate title in the
// same scope is refused unless --allow-duplicate; --supersedes marks an
// older memory of this project as replaced. Code-tracking types are dated
// to the commit of the working tree. Returns the refusal of a guard (a
// secret, a bad date, type or scope), of the identity or near-duplicate
// checks, or the database's error; nothing is written then.
Status Remember(Store& store, std::ostream& out, const RememberArgs& args);

// One memory row whole, every column but the id: what a bulk copy (import,
// absorb) brings in, and what Remember inserts.
struct MemoryRow {
  // Set: the row takes this id (a restore keeping a dump's ids); the caller
  // has made sure no memory ever had it.
  std::optional<int64_t> id;
  std::string project;
  std::string scope = "global";
  std::string mem_type = "note";
  std::string title;
  std::string body;
  std::string source = "session";
  std::string source_date;
  std::string source_commit;
  std::string confidence = "reported";
  int64_t importance = 3;
  int64_t pinned = 0;
  int64_t use_count = 0;
  std::optional<int64_t> last_used;
  std::optional<int64_t> verified_at;
  std::string happened_on;
  std::optional<int64_t> snooze_until;
  std::optional<int64_t> review_on;
  std::string trust = "stated";
  std::string valid_from;
  std::string valid_to;
  std::string hash;  // ContentHash of project, scope and title
  int64_t created_at = 0;
  int64_t updated_at = 0;
};

// Inserts `row` and its full-text row inside `tx` and returns the new id.
// Prints nothing and checks nothing: the caller has screened the texts for
// secrets and looked the hash up. Fails on a database error (a hash that is
// already stored is a UNIQUE violation).
Result<int64_t> insertMemory(Store& store, Transaction& tx, const MemoryRow& row);

struct PreferArgs {
  std::string text;
  std::string why;
  std::string about;
  int64_t importance = 0;
  bool confirmed = false;
  int64_t supersedes = 0;
  bool update = false;
  std::string source;
  std::string scope = "global";
  bool pin = false;
  bool json = false;
};
// Remembers how the user wants to be worked with (a preference, or a
// relationship memory when it is about a person).
Status Prefer(Store& store, std::ostream& out, const PreferArgs& args);

struct UpdateArgs {
  int64_t id = 0;
  // Each optional is set only when its flag appeared on the command line.
  std::optional<std::string> title;
  std::optional<std::string> body;  // already read from --body or --body-file
  std::optional<std::string> type;
  std::optional<std::string> scope;
  std::optional<std::string> source;
  std::optional<std::string> source_date;
  std::optional<std::string> confidence;
  std::optional<int64_t> importance;
  std::string happened;
  std::string snooze_until;
  std::string review_on;
  std::vector<std::string> refs;
  bool pin = false;
  bool unpin = false;
  bool allow_secret = false;
  bool json = false;
};
// Changes the given fields of this project's memory args.id in one
// transaction, archiving the old version first when the body changes, and
// prints the result. Returns "nothing to update" when no field is given,
// the refusal of Own (another project's memory, or none), of a guard, or of
// a title that another memory of the scope already holds; nothing is
// written then.
Status Update(Store& store, std::ostream& out, const UpdateArgs& args);

// Marks this project's memory `id` as checked now, optionally with a new
// confidence word and source, and dates it to the working tree's commit
// when it tracks code. Returns the refusal of Own, of an unknown confidence
// word or of a secret in `source`; nothing is written then.
Status Verify(Store& store, std::ostream& out, int64_t id, std::string_view confidence,
              std::string_view source, bool json);

// Whether stored text is shown as it is, secrets included.
enum class Reveal { kNo, kYes };
// Prints one memory of any project whole (text, or its JSON record), its
// freshness judged. Secrets in its texts are shown as "[redacted: <label>]"
// unless `reveal` is kYes; the caller decides who may ask for that (a person
// at a terminal, never a tool call). Returns "no memory #N" for a missing id.
Status Get(Store& store, std::ostream& out, int64_t id, Reveal reveal, bool json);
Status Promote(Store& store, std::ostream& out, int64_t id, std::string_view to, bool json);

struct NearDuplicate {
  double score = 0;  // word overlap of the normalised titles, two decimals
  Memory memory;
};
// Live memories of `project` in exactly `scope` whose normalised titles
// share at least half their distinct words with `title`'s (both of at least
// five words), best first, equal scores by id. Runs on `db`, so inside the
// caller's transaction. `titles`, when not null, is the connection's index
// of title words (a long-lived connection's): consulted, and kept up to
// date, instead of reading or searching the scope afresh; the result is the
// same either way. Fails with the database's error.
Result<std::vector<NearDuplicate>> NearDuplicates(Database& db, TitleIndex* titles,
                                                  std::string_view project, std::string_view scope,
                                                  std::string_view title);
// The same of a title already normalised (NormTitle's result).
Result<std::vector<NearDuplicate>> NearDuplicatesOfNorm(Database& db, TitleIndex* titles,
                                                        std::string_view project,
                                                        std::string_view scope,
                                                        std::string_view norm);
// The same without an index.
Result<std::vector<NearDuplicate>> NearDuplicates(Database& db, std::string_view project,
                                                  std::string_view scope, std::string_view title);

// `body` with one "ref: <value>" line per non-empty ref appended (after an
// empty line when the body is not empty).
std::string WithRefs(std::string body, const std::vector<std::string>& refs);

}  // namespace dovrel
