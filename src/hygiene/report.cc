/*
 * Supplies the rows, banner and small text helpers that the hygiene reports are built from.
 * ForEachLive streams the current project's live memories from one query, and LiveRows collects
 * that same stream into a vector.
 */
#include "hygiene/report.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/unicode.h"

namespace dovrel {

std::string Rule() { return std::string(72, '='); }

std::vector<std::string> Banner(std::string_view project, std::string_view title) {
  return {Rule(), fmt::format("{} KESTRIN — {}", UpperSimple(project), title), Rule()};
}

// The column numbers read below follow the order of the SELECT list, so a change to one needs the
// same change to the other.
Status ForEachLive(Store& store, const std::function<void(LiveRow&&)>& visit) {
  ASSIGN_OR_RETURN(Statement stmt,
                   store.db.Prepare("SELECT id, scope, mem_type, title, confidence, importance, "
                                    "pinned, use_count, created_at, updated_at, verified_at, "
                                    "review_on FROM memories WHERE project=? AND superseded_by IS "
                                    "NULL ORDER BY id"));
  TRY(stmt.BindAll(store.env.project));
  for (;;) {
    ASSIGN_OR_RETURN(bool has_row, stmt.Step());
    if (!has_row) return Ok();
    LiveRow row;
    row.id = stmt.Int(0);
    row.scope = stmt.Text(1);
    row.mem_type = stmt.Text(2);
    row.title = stmt.Text(3);
    row.confidence = stmt.Text(4);
    row.importance = stmt.Int(5);
    row.pinned = stmt.Int(6);
    row.use_count = stmt.Int(7);
    row.created_at = stmt.Int(8);
    row.updated_at = stmt.Int(9);
    row.verified_at = stmt.OptionalInt(10);
    row.review_on = stmt.OptionalInt(11);
    visit(std::move(row));
  }
}

Result<std::vector<LiveRow>> LiveRows(Store& store) {
  // Counted first so that the rows are built in place: growing the list
  // would move every row several times over on a large store.
  ASSIGN_OR_RETURN(int64_t n, count(store,
                                    "SELECT COUNT(*) FROM memories WHERE project=? AND "
                                    "superseded_by IS NULL",
                                    store.env.project));
  std::vector<LiveRow> live;
  // A negative count cast to size_t would ask for a huge block, hence the clamp. The reserve is
  // only a hint: push_back still grows the list if more rows arrive.
  live.reserve(static_cast<size_t>(std::max<int64_t>(n, 0)));
  TRY(ForEachLive(store, [&](LiveRow&& row) { live.push_back(std::move(row)); }));
  return live;
}

// Equality is tested first so that a key containing pattern characters still covers a value
// spelled the same.
bool Covers(std::string_view key, std::string_view value) {
  return key == value || GlobMatch(key, value);
}

// Returns one of the two views passed in, so their text must outlive the result. Zero takes
// `many`.
std::string_view Plural(int64_t n, std::string_view one, std::string_view many) {
  return n == 1 ? one : many;
}

}  // namespace dovrel
