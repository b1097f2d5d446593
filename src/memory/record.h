// The memory record as every operation reads it, its JSON form, and the
// small shared readers and checks around it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace dovrel {

// How a code-tracking memory's stored commit relates to the working tree.
struct Freshness {
  std::string stored_at;  // first 8 characters of the stored commit
  std::string head;       // first 8 characters of HEAD
  int64_t commits = 0;    // commits on HEAD since the stored one
  bool unchanged = false;
  bool unknown = false;
  std::string note;

  Json ToJson() const;
};

// The most characters a memory title may hold (CheckTitleLength refuses
// more). Titles are printed in hints and listings; the rest belongs in the
// body.
inline constexpr size_t kMaxTitleChars = 500;

// A title as one-line listings print it (hints, brief, review, map): cut
// with Clip at kMaxTitleChars, so a longer title stored before the limit
// existed cannot flood the reader.
std::string ListedTitle(std::string_view title);

// One row of `memories`, plus what recall and get compute for display.
struct Memory {
  int64_t id = 0;
  std::string scope;
  std::string mem_type;
  std::string title;
  std::string body;
  std::string source;
  int64_t importance = 3;
  int64_t pinned = 0;
  int64_t use_count = 0;
  std::optional<int64_t> last_used;
  std::string project;
  std::optional<int64_t> superseded_by;
  std::string happened_on;
  std::optional<int64_t> snooze_until;
  std::optional<int64_t> review_on;
  std::string confidence;
  std::string source_date;
  std::optional<int64_t> verified_at;
  std::string source_commit;
  std::string trust;
  std::string valid_from;
  std::string valid_to;
  std::optional<std::string> hash;
  int64_t created_at = 0;
  int64_t updated_at = 0;

  // Never stored.
  double bm = 0;           // BM25 of a full-text match
  bool in_recall = false;  // returned by a recall: the JSON ends with "bm"
  double score = 0;
  bool matched = false;
  std::string tier;
  std::optional<Freshness> fresh;
  std::optional<bool> truncated;  // in a recall within a budget: whether the body was cut
};

// The memory's JSON record: fields in column order, "<>&" escaped, the
// display fields omitted when empty, "truncated" when it is known, and "bm"
// last inside a recall.
Json MemoryJson(const Memory& m);

// Replaces every secret in the memory's free texts (title, body, source and
// the commit and day texts, which an import may have filled with anything)
// with "[redacted: <label>]" (RedactSecrets). For a copy about to be shown
// to an agent or another project; never write the result back. Scope, type
// and the other checked words are left as they are.
void RedactMemory(Memory& m);

// The 25 columns every reader of whole memories selects, in order.
extern const std::string_view kMemoryColumns;

// Reads the columns of kMemoryColumns (and, with `with_bm`, a 26th: bm)
// from the current row of `stmt`.
Memory scanMemory(const Statement& stmt, bool with_bm);

// Runs `sql` with `args` bound and reads every row with its bm column.
template <typename... Args>
Result<std::vector<Memory>> scanMemories(Database& db, std::string_view sql, const Args&... args) {
  ASSIGN_OR_RETURN(Statement stmt, db.Prepare(sql));
  TRY(stmt.BindAll(args...));
  std::vector<Memory> rows;
  for (;;) {
    ASSIGN_OR_RETURN(bool has_row, stmt.Step());
    if (!has_row) return rows;
    rows.push_back(scanMemory(stmt, true));
  }
}

// The memory with `id` in any project, or nullopt when there is none.
Result<std::optional<Memory>> byID(Store& store, int64_t id);

// The memory with `id`, refusing ("no memory #N", or the other-project
// message) unless it belongs to this project or `verb` is "read".
Result<Memory> Own(Store& store, int64_t id, std::string_view verb);

// Memory types.
bool IsKnownType(std::string_view mem_type);
// The 18 known types in byte order, joined by ", ".
std::string KnownTypesList();
// gotcha, state and incident: stamped with a commit and judged for freshness.
bool IsCodeTracking(std::string_view mem_type);

// Confidence words: confirmed, reported, assumed (aliases high, medium, low).
std::string NormConfidence(std::string_view text);
bool KnownConfidence(std::string_view text);
// Trust words: stated (the default), imported, external.
std::string NormTrust(std::string_view text);

// The scopes visible from `scope`, narrowest first, ending in "global".
std::vector<std::string> ScopeAncestors(std::string_view scope);

// An SQL condition on `alias`.scope and its bound arguments.
struct SqlFilter {
  std::string sql;
  std::vector<std::string> args;
};
// What a reader in `scope` may see: itself and every wider scope, or, for
// a pattern with "*" or "?", every matching scope and global.
SqlFilter ScopeFilter(std::string_view scope, std::string_view alias);

// "?, ?, ?" style: n question marks joined by ",".
std::string placeholders(size_t n);
// Every column of a comma-separated list prefixed with `alias` and a dot.
std::string prefixed(std::string_view columns, std::string_view alias);

// Warns on standard error when kestrin.json declares scopes (or kinds, for
// the noun "kind") and `value` matches none of them. Never fails.
void checkDeclared(const Store& store, std::string_view value, std::string_view noun);

// Glob match with "*", "?" and "[...]"; a malformed pattern matches nothing.
bool GlobMatch(std::string_view pattern, std::string_view value);

}  // namespace dovrel
