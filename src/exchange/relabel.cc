/*
 * Refiles rows from an old project label to this store's own label, after checks meant to keep
 * another project's rows out. Relabel counts the memories under the old label, then turns down an
 * empty label, its own label, one registered at another root, or a count other than the expected
 * one. Only then does it either report what would move or do the move in a single transaction.
 * LiveElsewhere, which supplies the root check, consults the open store first and then the spine
 * file.
 */
#include <fmt/format.h>

#include <map>
#include <vector>

#include "base/output.h"
#include "base/paths.h"
#include "base/text.h"
#include "exchange/labels.h"
#include "memory/guards.h"
#include "store/spine.h"

namespace dovrel {
namespace {

// These names are formatted straight into the UPDATE text, since SQL cannot bind a table name as a
// parameter, so they must stay fixed identifiers of tables with a project column.
const std::vector<std::string_view> kMovedTables = {"events", "leads", "mem_history", "memories",
                                                    "tombstones"};

std::optional<std::string> RegisteredRoot(Database& db, const std::string& label) {
  if (!tableExistsIn(db, "projects")) return std::nullopt;
  Result<std::optional<std::string>> root =
      db.QueryText("SELECT root FROM projects WHERE name=?", label);
  if (!root || !*root) return std::nullopt;
  return **root;
}

// Never returns success: the result is either a query error or the failure that lists the labels
// present, largest count first.
Status RefuseEmpty(Store& store, const std::string& old_label) {
  ASSIGN_OR_RETURN(Statement stmt, store.db.Prepare("SELECT project, COUNT(*) c FROM memories "
                                                    "GROUP BY project ORDER BY c DESC"));
  std::vector<std::string> present;
  for (;;) {
    ASSIGN_OR_RETURN(bool has_row, stmt.Step());
    if (!has_row) break;
    present.push_back(fmt::format("{} ({})", Repr(stmt.Text(0)), stmt.Int(1)));
  }
  return Fail("no memories labelled {}. Present: {}", Repr(old_label),
              present.empty() ? "none" : Join(present, ", "));
}

}  // namespace

std::optional<std::string> LiveElsewhere(Store& store, const std::string& label) {
  std::vector<std::string> roots;
  if (auto root = RegisteredRoot(store.db, label)) roots.push_back(*root);
  if (!store.env.shared && PathExists(store.env.global_db)) {
    Result<Database> spine =
        Database::Open(store.env.global_db, kSpineBusyTimeoutMs, Database::Create::kReadOnly);
    if (spine) {
      if (auto root = RegisteredRoot(*spine, label)) roots.push_back(*root);
    }
  }
  // Both sides are resolved before comparing, so a root registered through a symlink still counts
  // as this project.
  const std::string here = realpath(store.env.ProjectRoot());
  for (const std::string& root : roots) {
    if (realpath(root) != here) return root;
  }
  return std::nullopt;
}

Status Relabel(Store& store, std::ostream& out, const RelabelArgs& a) {
  const std::string& label = store.env.project;
  ASSIGN_OR_RETURN(std::optional<int64_t> counted,
                   store.db.QueryInt("SELECT COUNT(*) FROM memories WHERE project=?", a.old_label));
  const int64_t count = counted.value_or(0);
  if (count == 0) return RefuseEmpty(store, a.old_label);
  if (a.old_label == label) return Fail("{} is already this project's label", Repr(a.old_label));
  if (std::optional<std::string> root = LiveElsewhere(store, a.old_label)) {
    return Fail(
        "{} is a live project, registered at\n  {}\nThose {} memories belong to it, not to {}. "
        "Relabelling them would move another project's memory into this one.\nIf they really are "
        "yours, that project's kestrin.json is wrong: say so and let its own session fix it. To "
        "tell them something, leave a note.",
        Repr(a.old_label), *root, count, Repr(label));
  }
  // Zero, the default, or a negative value turns this check off. With expect 40 and 42 memories
  // found, nothing is written.
  if (a.expect > 0 && a.expect != count) {
    return Fail("--expect {} but {} holds {} memories. Check you named the right label", a.expect,
                Repr(a.old_label), count);
  }
  if (!a.apply) {
    Json json = Json::Object();
    json.Set("from", Json(a.old_label));
    json.Set("to", Json(label));
    json.Set("memories", Json(static_cast<long long>(count)));
    json.Set("applied", Json(false));
    return Out(out, a.json,
               fmt::format("would move {} memories (and their events, tombstones and history) from "
                           "{} to {}\nre-run with --apply --expect {} once you are sure this is "
                           "the same project under another name",
                           count, Repr(a.old_label), Repr(label), count),
               json, store.env.Now());
  }
  ASSIGN_OR_RETURN(Transaction tx, store.db.Begin());
  std::map<std::string, int64_t> moved;
  for (std::string_view table : kMovedTables) {
    TRY(store.db.Run(fmt::format("UPDATE {} SET project=? WHERE project=?", table), label,
                     a.old_label));
    // Must be read before the next statement runs, as it holds the row count of the latest UPDATE
    // only.
    moved[std::string(table)] = store.db.Changes();
  }
  // Runs after the updates, when the claimed memories already carry this label, and before the
  // commit, so new labels and new hashes land together.
  TRY(rehashProject(store, tx));
  TRY(tx.Commit());
  std::vector<std::string> parts;
  Json moved_json = Json::Object();
  for (const auto& [table, n] : moved) {
    // Tables with no moved rows are left out of the text but stay in the JSON as 0. The map sorts
    // by name, so 5 memories and 2 events read "events 2, memories 5".
    if (n > 0) parts.push_back(fmt::format("{} {}", table, n));
    moved_json.Set(table, Json(static_cast<long long>(n)));
  }
  Json json = Json::Object();
  json.Set("from", Json(a.old_label));
  json.Set("to", Json(label));
  json.Set("moved", std::move(moved_json));
  json.Set("applied", Json(true));
  return Out(out, a.json,
             fmt::format("claimed {} memories as {} (was {}); hashes recomputed\n{}",
                         moved["memories"], Repr(label), Repr(a.old_label), Join(parts, ", ")),
             json, store.env.Now());
}

}  // namespace dovrel
