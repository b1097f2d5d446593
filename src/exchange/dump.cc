/*
 * Writes one project's stored rows out as a JSON document. Export dumps a fixed list of tables,
 * either to the output stream or to a guarded file. Backup always writes a file and takes its
 * tables from the schema, minus a few exclusions. It checks the path, reads all tables and builds
 * the full text in memory before touching the target, so a failure in any of those steps leaves
 * the target as it was.
 */
#include "exchange/dump.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <vector>

#include "base/files.h"
#include "base/output.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/timefmt.h"
#include "base/version.h"
#include "memory/guards.h"
#include "store/rows.h"
#include "store/schema.h"

namespace dovrel {
namespace {

// A table added to the schema is not exported until it is named here, whereas Backup picks it up
// unless BackedUp excludes it.
const std::vector<std::string_view> kExportTables = {"memories", "events", "leads", "measures",
                                                     "measure_limits"};

// Turns the command flags into the guards' own types and sets the same marker for both commands.
// The three parameters are plain bools, so a call with two of them swapped would still compile;
// the order is outside, force, tracked.
DumpGuards Guards(bool outside, bool force, bool tracked) {
  DumpGuards g;
  g.marker = kDumpMarker;
  g.outside = outside ? AllowOutside::kYes : AllowOutside::kNo;
  g.force = force ? ForceOverwrite::kYes : ForceOverwrite::kNo;
  g.tracked = tracked ? AllowTracked::kYes : AllowTracked::kNo;
  return g;
}

// An exclusion list, so a new table is backed up by default. The prefix tests also cover companion
// tables: mem_fts_data goes with mem_fts, and sqlite_sequence with SQLite's other internal tables.
bool BackedUp(std::string_view table) {
  return table != "meta" && table != "gmeta" && table != "declined" &&
         !table.starts_with("mem_fts") && !table.starts_with("sqlite_");
}

// Import restores mem_history from a section called "history", so this name has to match the one
// it looks up. The other tables keep their own names as keys.
std::string TableKey(std::string_view table) {
  return table == "mem_history" ? "history" : std::string(table);
}

struct TableDump {
  std::string key;
  std::vector<Json> rows;
};

// The table's columns decide the filter: with a `project` column only this project's rows are
// read, without one the whole table is.
Result<std::vector<Json>> TableRows(Store& store, std::string_view table) {
  ASSIGN_OR_RETURN(std::vector<std::string> columns, columnsOf(store.db, table));
  const bool per_project = std::find(columns.begin(), columns.end(), "project") != columns.end();
  const std::string sql =
      fmt::format("SELECT * FROM {}{}", QuoteIdent(table), per_project ? " WHERE project=?" : "");
  // The project is bound only when the statement has its placeholder; the two branches must stay
  // in step with the SQL built above.
  if (per_project) return rowsOrdered(store.db, sql, RowOrder::kSorted, store.env.project);
  return rowsOrdered(store.db, sql, RowOrder::kSorted);
}

// Every backed-up table with its rows; fails naming every table that could
// not be read, so that no partial backup is ever written.
Result<std::vector<TableDump>> ReadTables(Store& store, ProgressReporter* progress) {
  ASSIGN_OR_RETURN(std::vector<std::string> names, allTables(store.db));
  // Counts with the same test the loop uses, and the loop advances for unreadable tables too, so
  // the stage ends exactly at its total.
  ProgressStage stage(progress, "reading tables",
                      static_cast<int64_t>(std::ranges::count_if(names, BackedUp)));
  std::vector<TableDump> tables;
  std::vector<std::string> unreadable;
  for (const std::string& name : names) {
    if (!BackedUp(name)) continue;
    Result<std::vector<Json>> rows = TableRows(store, name);
    stage.Advance();
    if (!rows) {
      unreadable.push_back(fmt::format("{} ({})", name, rows.error().message()));
      // Goes on to the next table instead of returning, so that one run names every unreadable
      // table.
      continue;
    }
    tables.push_back({TableKey(name), std::move(*rows)});
  }
  if (!unreadable.empty()) {
    return Fail("refusing to write a partial backup; these tables could not be read: {}",
                Join(unreadable, ", "));
  }
  return tables;
}

}  // namespace

Status Export(Store& store, std::ostream& out, const ExportArgs& a, ProgressReporter* progress) {
  // The values are kept only for a JSON answer on the output stream, which rebuilds them as a map
  // below. Plain text and file output need just the finished text.
  ASSIGN_OR_RETURN(OrderedDump dump,
                   orderedDump(store.db, store.env.project, store.env.project, store.env.Now(),
                               kExportTables,
                               a.out.empty() && a.json ? DumpValues::kKeep : DumpValues::kDrop,
                               progress));
  if (a.out.empty()) {
    // The JSON answer holds the same values as a map, so its keys are sorted.
    Json values = Json::Object();
    for (size_t i = 0; i < dump.doc.size(); ++i)
      values.Set(dump.doc.keys()[i], dump.doc.items()[i]);
    Json json = Json::Object();
    json.Set("dump", std::move(values));
    return Out(out, a.json, dump.text, json, store.env.Now());
  }
  TRY(WriteDump(store.env, a.out, dump.text + "\n",
                Guards(a.allow_outside, a.force, a.allow_tracked)));
  Json json = Json::Object();
  json.Set("out", Json(a.out));
  // Measures and their limits are in the exported document too, but the answer counts only these
  // three tables.
  json.Set("memories", Json(static_cast<long long>(dump.counts["memories"])));
  json.Set("events", Json(static_cast<long long>(dump.counts["events"])));
  json.Set("leads", Json(static_cast<long long>(dump.counts["leads"])));
  return Out(out, a.json,
             fmt::format("exported {} memories, {} events, {} leads to {}", dump.counts["memories"],
                         dump.counts["events"], dump.counts["leads"], a.out),
             json, store.env.Now());
}

Status Backup(Store& store, std::ostream& out, const BackupArgs& a, ProgressReporter* progress) {
  const int64_t now = store.env.Now();
  const std::string path =
      a.out.empty()
          ? JoinPath(store.env.here, fmt::format("kestrin-backup-{}.json", FileStamp(now)))
          : a.out;
  // The guards run first, so a refused path costs no read.
  ASSIGN_OR_RETURN(std::string target,
                   GuardDump(store.env, path, Guards(a.allow_outside, false, a.allow_tracked)));
  ASSIGN_OR_RETURN(std::vector<TableDump> tables, ReadTables(store, progress));

  Json doc = Json::Object();
  doc.Set("exported_at", Json(static_cast<long long>(now)));
  doc.Set("generated_by", Json(fmt::format("dovrel {}", kBuildVersion)));
  doc.Set("project", Json(store.env.project));
  doc.Set("schema_version", Json(kSchemaVersion));
  Json json = Json::Object();
  json.Set("out", Json(path));
  std::vector<std::string> summary;
  for (TableDump& t : tables) {
    // The count is taken before the rows are moved into the document below.
    const auto n = static_cast<long long>(t.rows.size());
    // An empty table is left out of the printed summary, but still gets a count of 0 in the JSON
    // answer and an empty list in the document.
    if (n > 0) summary.push_back(fmt::format("{} {}", t.key, n));
    json.Set(t.key, Json(n));
    Json list = Json::List();
    for (Json& row : t.rows) list.Push(std::move(row));
    doc.Set(t.key, std::move(list));
  }
  JsonStyle style;
  style.html_everywhere = HtmlEscape::kYes;
  style.ascii_only = false;
  ASSIGN_OR_RETURN(std::string text, MarshalPy(doc, style));
  TRY(ReplaceFile(target, text + "\n"));
  return Out(out, a.json,
             fmt::format("backed up to {} (mode 600)\n  {}", path, Join(summary, " · ")), json,
             store.env.Now());
}

}  // namespace dovrel
