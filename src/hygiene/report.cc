#include "hygiene/report.h"

#include <fmt/format.h>

#include "base/unicode.h"

namespace dovrel {

std::string Rule() { return std::string(72, '='); }

std::vector<std::string> Banner(std::string_view project, std::string_view title) {
  return {Rule(), fmt::format("{} KESTRIN — {}", UpperSimple(project), title), Rule()};
}

Result<std::vector<Memory>> LiveMemories(Store& store) {
  // The reports show titles, scopes, types and dates, never a body: leaving
  // the bodies unread spares a large store most of what it would copy.
  std::string columns = prefixed(kMemoryColumns, "m");
  const std::string_view body = "m.body";
  columns.replace(columns.find(body), body.size(), "''");
  // Counted first so that the records are built in place: growing the list
  // would move every record several times over on a store of 100,000.
  ASSIGN_OR_RETURN(Statement count,
                   store.db.Prepare("SELECT COUNT(*) FROM memories WHERE project=? AND "
                                    "superseded_by IS NULL"));
  TRY(count.BindAll(store.env.project));
  ASSIGN_OR_RETURN(bool counted, count.Step());
  ASSIGN_OR_RETURN(Statement stmt,
                   store.db.Prepare(fmt::format("SELECT {}, 0 FROM memories m WHERE m.project=? "
                                                "AND m.superseded_by IS NULL ORDER BY m.id",
                                                columns)));
  TRY(stmt.BindAll(store.env.project));
  std::vector<Memory> live;
  live.reserve(counted ? static_cast<size_t>(count.Int(0)) : 0);
  for (;;) {
    ASSIGN_OR_RETURN(bool has_row, stmt.Step());
    if (!has_row) return live;
    live.push_back(scanMemory(stmt, true));
  }
}

bool Covers(std::string_view key, std::string_view value) {
  return key == value || GlobMatch(key, value);
}

std::string_view Plural(int64_t n, std::string_view one, std::string_view many) {
  return n == 1 ? one : many;
}

}  // namespace dovrel
