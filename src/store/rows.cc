/*
 * Turns query results into JSON values and whole tables into the text of a dump. RowJson converts
 * the row a statement stands on, and readRows steps to the end and collects such rows. orderedDump
 * instead writes each row straight into the text through AppendRow and builds values beside it
 * only for kKeep, so AppendRow and RowJson must treat each kind of value alike. Table names are
 * quoted before they go into the SQL, while the project is bound. An error on the way ends the
 * call without a partial result.
 */
#include "store/rows.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "store/schema.h"

namespace dovrel {

Json RowJson(const Statement& stmt, RowOrder order) {
  Json row = order == RowOrder::kColumns ? Json::Record() : Json::Object();
  const int n = stmt.ColumnCount();
  for (int i = 0; i < n; ++i) {
    Json value;
    switch (stmt.ColumnKind(i)) {
      // The default-constructed `value` already stands for null.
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

// Begins with a step, so `stmt` must have its arguments bound and not stand on a row yet; that row
// would be left out.
Result<std::vector<Json>> readRows(Statement& stmt, RowOrder order) {
  std::vector<Json> rows;
  for (;;) {
    ASSIGN_OR_RETURN(bool has_row, stmt.Step());
    if (!has_row) return rows;
    rows.push_back(RowJson(stmt, order));
  }
}

// The name a"b becomes "a""b", which SQLite reads back as the one name a"b.
std::string QuoteIdent(std::string_view name) {
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

Result<std::vector<std::string>> columnsOf(Database& db, std::string_view table) {
  ASSIGN_OR_RETURN(Statement stmt,
                   db.Prepare(fmt::format("PRAGMA table_info({})", QuoteIdent(table))));
  std::vector<std::string> columns;
  for (;;) {
    ASSIGN_OR_RETURN(bool has_row, stmt.Step());
    if (!has_row) return columns;
    // Field 1 of a table_info row is the column's name; field 0 is its position.
    columns.push_back(stmt.Text(1));
  }
}

// The list also holds tables that SQLite makes for itself, such as sqlite_sequence for
// AUTOINCREMENT and the ones FTS5 keeps behind mem_fts.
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

namespace {

// A text that JSON writes as it is: printable ASCII without quote or
// backslash. Most stored texts are; they skip the general encoder.
bool PlainText(std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up belong to longer UTF-8 characters, which must go through the encoder
    // because a dump is pure ASCII.
    if (byte < 0x20 || byte >= 0x7f || c == '"' || c == '\\') return false;
  }
  return true;
}

// Appends the current row of `stmt` as an object of the export layout, its
// fields at six blanks, written straight from the row: a dump of many rows
// never builds them as values. `keys` are the encoded column names.
Status AppendRow(std::string& out, const Statement& stmt, const std::vector<std::string>& keys) {
  out += "{";
  for (int i = 0; i < stmt.ColumnCount(); ++i) {
    out += i == 0 ? "\n      " : ",\n      ";
    out += keys[static_cast<size_t>(i)];
    out += ": ";
    switch (stmt.ColumnKind(i)) {
      case Statement::Kind::kNull:
        out += "null";
        break;
      case Statement::Kind::kInt:
        fmt::format_to(std::back_inserter(out), "{}", stmt.Int(i));
        break;
      case Statement::Kind::kFloat: {
        // Takes the way through PyFloat that RowJson takes, so a REAL of 3 is written as 3.0 and
        // not as an integer.
        ASSIGN_OR_RETURN(std::string text, MarshalPy(Json::PyFloat(stmt.Double(i))));
        out += text;
        break;
      }
      case Statement::Kind::kText: {
        const std::string_view text = stmt.TextView(i);
        if (PlainText(text)) {
          out += '"';
          out += text;
          out += '"';
        } else {
          ASSIGN_OR_RETURN(std::string encoded, MarshalPy(Json(text)));
          out += encoded;
        }
        break;
      }
    }
  }
  out += stmt.ColumnCount() == 0 ? "}" : "\n    }";
  return Ok();
}

}  // namespace

// With `project` given, each table needs a project column or Prepare fails; of the tables in
// kSchemaSQL, meta has none. `label` is only written into the head and selects no rows.
Result<OrderedDump> orderedDump(Database& db, std::optional<std::string_view> project,
                                std::string_view label, int64_t now,
                                const std::vector<std::string_view>& tables, DumpValues values,
                                ProgressReporter* progress) {
  OrderedDump dump;
  std::string& out = dump.text;
  Json head = Json::Record();
  head.Add("project", Json(label));
  head.Add("schema_version", Json(kSchemaVersion));
  head.Add("exported_at", Json(static_cast<long long>(now)));
  if (values == DumpValues::kKeep) dump.doc = head;
  out = "{";
  for (size_t i = 0; i < head.size(); ++i) {
    ASSIGN_OR_RETURN(std::string key, MarshalPy(Json(head.keys()[i])));
    ASSIGN_OR_RETURN(std::string value, MarshalPy(head.items()[i]));
    out += fmt::format("\n  {}: {},", key, value);
  }
  for (size_t t = 0; t < tables.size(); ++t) {
    const std::string_view table = tables[t];
    // Comes back empty for a missing table, and then the SELECT below is what fails.
    ASSIGN_OR_RETURN(std::vector<std::string> columns, columnsOf(db, table));
    // Sorting by id gives the same rows the same order in each dump. A table without an id, such
    // as tombstones, comes in whatever order SQLite returns.
    const bool has_id = std::find(columns.begin(), columns.end(), "id") != columns.end();
    ASSIGN_OR_RETURN(
        Statement stmt,
        db.Prepare(fmt::format("SELECT * FROM {}{}{}", QuoteIdent(table),
                               project ? " WHERE project=?" : "", has_id ? " ORDER BY id" : "")));
    if (project) TRY(stmt.BindAll(*project));
    int64_t total = 0;
    // The total takes a second query over the same rows, so it is only asked for when there is a
    // reporter to show it.
    if (progress != nullptr) {
      ASSIGN_OR_RETURN(
          std::optional<int64_t> count,
          project ? db.QueryInt(
                        fmt::format("SELECT COUNT(*) FROM {} WHERE project=?", QuoteIdent(table)),
                        *project)
                  : db.QueryInt(fmt::format("SELECT COUNT(*) FROM {}", QuoteIdent(table))));
      total = count.value_or(0);
    }
    ProgressStage stage(progress, fmt::format("dumping {}", table), total);
    ASSIGN_OR_RETURN(std::string key, MarshalPy(Json(table)));
    out += fmt::format("\n  {}: [", key);
    // The column names are the same for each row, so they are encoded once per table.
    std::vector<std::string> keys;
    for (int i = 0; i < stmt.ColumnCount(); ++i) {
      ASSIGN_OR_RETURN(std::string name, MarshalPy(Json(stmt.ColumnName(i))));
      keys.push_back(std::move(name));
    }
    Json list = Json::List();
    // Counts the rows written. At 0 the next row needs no comma before it, and after the loop 0
    // means an empty table, closed as [] on the same line.
    int64_t n = 0;
    for (;; ++n) {
      ASSIGN_OR_RETURN(bool has_row, stmt.Step());
      if (!has_row) break;
      out += n == 0 ? "\n    " : ",\n    ";
      TRY(AppendRow(out, stmt, keys));
      if (values == DumpValues::kKeep) list.Push(RowJson(stmt, RowOrder::kColumns));
      stage.Advance();
    }
    out += n == 0 ? "]" : "\n  ]";
    if (t + 1 < tables.size()) out += ",";
    dump.counts[std::string(table)] = n;
    if (values == DumpValues::kKeep) dump.doc.Add(std::string(table), std::move(list));
  }
  out += "\n}";
  return dump;
}

}  // namespace dovrel
