#include "store/rows.h"

#include <fmt/format.h>

#include <algorithm>

#include "store/schema.h"

namespace dovrel {

Json RowJson(const Statement& stmt, RowOrder order) {
  Json row = order == RowOrder::kColumns ? Json::Record() : Json::Object();
  const int n = stmt.ColumnCount();
  for (int i = 0; i < n; ++i) {
    Json value;
    switch (stmt.ColumnKind(i)) {
      case Statement::Kind::kNull:
        break;
      case Statement::Kind::kInt:
        value = Json(static_cast<long long>(stmt.Int(i)));
        break;
      case Statement::Kind::kFloat:
        value = Json::PyFloat(stmt.Double(i));
        break;
      case Statement::Kind::kText:
        value = Json(stmt.Text(i));
        break;
    }
    if (order == RowOrder::kColumns) {
      row.Add(stmt.ColumnName(i), std::move(value));
    } else {
      row.Set(stmt.ColumnName(i), std::move(value));
    }
  }
  return row;
}

Result<std::vector<Json>> readRows(Statement& stmt, RowOrder order) {
  std::vector<Json> rows;
  for (;;) {
    ASSIGN_OR_RETURN(bool has_row, stmt.Step());
    if (!has_row) return rows;
    rows.push_back(RowJson(stmt, order));
  }
}

std::string QuoteIdent(std::string_view name) {
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

Result<std::vector<std::string>> columnsOf(Database& db, std::string_view table) {
  ASSIGN_OR_RETURN(Statement stmt, db.Prepare(fmt::format("PRAGMA table_info({})", QuoteIdent(table))));
  std::vector<std::string> columns;
  for (;;) {
    ASSIGN_OR_RETURN(bool has_row, stmt.Step());
    if (!has_row) return columns;
    columns.push_back(stmt.Text(1));
  }
}

Result<std::vector<std::string>> allTables(Database& db) {
  ASSIGN_OR_RETURN(Statement stmt,
                   db.Prepare("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"));
  std::vector<std::string> names;
  for (;;) {
    ASSIGN_OR_RETURN(bool has_row, stmt.Step());
    if (!has_row) return names;
    names.push_back(stmt.Text(0));
  }
}

Result<OrderedDump> orderedDump(Database& db, std::optional<std::string_view> project,
                                std::string_view label, int64_t now,
                                const std::vector<std::string_view>& tables) {
  OrderedDump dump;
  Json& doc = dump.doc;
  doc = Json::Record();
  doc.Add("project", Json(label));
  doc.Add("schema_version", Json(kSchemaVersion));
  doc.Add("exported_at", Json(static_cast<long long>(now)));
  for (std::string_view table : tables) {
    ASSIGN_OR_RETURN(std::vector<std::string> columns, columnsOf(db, table));
    const bool has_id = std::find(columns.begin(), columns.end(), "id") != columns.end();
    std::string sql = fmt::format("SELECT * FROM {}{}{}", QuoteIdent(table),
                                  project ? " WHERE project=?" : "", has_id ? " ORDER BY id" : "");
    ASSIGN_OR_RETURN(std::vector<Json> rows,
                     project ? rowsOrdered(db, sql, RowOrder::kColumns, *project)
                             : rowsOrdered(db, sql, RowOrder::kColumns));
    dump.counts[std::string(table)] = static_cast<int64_t>(rows.size());
    Json list = Json::List();
    for (Json& row : rows) list.Push(std::move(row));
    doc.Add(std::string(table), std::move(list));
  }
  ASSIGN_OR_RETURN(dump.text, MarshalPy(doc));
  return dump;
}

}  // namespace dovrel
