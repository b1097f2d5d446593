// Database rows as JSON values, read by the statement's own column names
// and stored types. Every dump (export, backup, the prune backup) reads its
// rows through here, so a column added to a table is carried without a
// change to any dump.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/progress.h"
#include "store/sqlite.h"

namespace dovrel {

// How a row's keys are written: in the statement's column order (a JSON
// record) or sorted (a JSON object).
enum class RowOrder { kColumns, kSorted };

// The current row of `stmt` as a JSON value: integers as integers, texts and
// blobs as texts, NULL as null, REAL values as floats that keep ".0".
Json RowJson(const Statement& stmt, RowOrder order);

// Steps `stmt` to its end and returns every row (RowJson), or the first
// stepping error.
Result<std::vector<Json>> readRows(Statement& stmt, RowOrder order);

// Runs `sql` with `args` bound and returns every row.
template <typename... Args>
Result<std::vector<Json>> rowsOrdered(Database& db, std::string_view sql, RowOrder order,
                                      const Args&... args) {
  ASSIGN_OR_RETURN(Statement stmt, db.Prepare(sql));
  TRY(stmt.BindAll(args...));
  return readRows(stmt, order);
}

// `name` as an SQL identifier in double quotes (inner quotes doubled), so a
// table or column name read from a document or the schema is never SQL.
std::string QuoteIdent(std::string_view name);

// The columns of table `table` in their declared order (PRAGMA table_info);
// empty when there is no such table.
Result<std::vector<std::string>> columnsOf(Database& db, std::string_view table);

// Every table of the schema, sorted by name ("SELECT name FROM sqlite_master
// WHERE type='table' ORDER BY name").
Result<std::vector<std::string>> allTables(Database& db);

// A file holding this in its first 4096 bytes is a dump of ours: export,
// backup and the prune backup replace it without --force.
inline constexpr std::string_view kDumpMarker = "\"schema_version\"";

// A dump in the export layout: "project", "schema_version", "exported_at",
// then one key per table, in the order given, with its rows in column order
// (ordered by id where the table has one). Two-blank indentation, pure
// ASCII, no trailing line feed.
struct OrderedDump {
  Json doc;  // the document's values in the layout's key order (kKeep only)
  std::string text;
  std::map<std::string, int64_t> counts;  // rows per table
};
// Whether orderedDump also keeps the values it wrote. Without them a dump
// is written row by row and never holds more than one row's values.
enum class DumpValues { kDrop, kKeep };
// Reads the rows of `project` (every row when nullopt) of each table and
// lays the document out under the label `label`, reporting each table's
// rows to `progress` (nullptr: none).
Result<OrderedDump> orderedDump(Database& db, std::optional<std::string_view> project,
                                std::string_view label, int64_t now,
                                const std::vector<std::string_view>& tables,
                                DumpValues values = DumpValues::kDrop,
                                ProgressReporter* progress = nullptr);

}  // namespace dovrel
