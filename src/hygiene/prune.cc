/*
 * Deletes old, unpinned memories in bulk, or only lists them unless the run is told to apply.
 * Prune checks the arguments, then selects the candidates, and that one list feeds the preview,
 * the size limit and the deletion. An applying run writes its backup before the transaction opens,
 * so a failed backup ends the run before any row is removed. Each deletion re-points the links of
 * the memories it had superseded, and those left without a successor are collected so that the
 * answer can name them. One clock reading serves the cutoff, the backup's default name and the
 * tombstones.
 */
#include "hygiene/prune.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <span>
#include <vector>

#include "base/output.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/timefmt.h"
#include "memory/guards.h"
#include "memory/lifecycle.h"
#include "memory/record.h"
#include "memory/types.h"
#include "store/identity.h"
#include "store/rows.h"

namespace dovrel {
namespace {

// Each byte goes through unsigned char because toupper is undefined for negative values, which a
// UTF-8 byte can be as a plain char.
std::string Upper(std::string_view text) {
  std::string s(text);
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Runs before any query and for dry runs too, so a guarded selection needs i_mean_it even to be
// previewed. The tier is tested even when superseded is set.
Status Refusals(const PruneArgs& a) {
  if (a.older_than < 1) {
    return Fail(
        "--older-than must be at least 1 day: a same-day cutoff deletes memories written "
        "during this session");
  }
  const std::string tier = Upper(a.tier);
  if ((tier == "A" || tier == "B") && !a.i_mean_it) {
    return Fail(
        "tier {} never decays: it is infrastructure, access, gotchas, decisions, constraints "
        "and commitments. Pruning it deletes the load-bearing part of the kestrin. Pass "
        "--i-mean-it if that is really the intent.",
        tier);
  }
  if (a.all_projects && !a.i_mean_it) {
    return Fail(
        "--all-projects deletes from every project in the store. Add --i-mean-it if that "
        "is really the intent.");
  }
  return Ok();
}

// Expects the tier already upper-cased, since the comparisons are exact. An unknown letter is an
// error rather than an empty selection.
Result<std::span<const std::string_view>> TierTypes(std::string_view tier) {
  if (tier.empty()) return Fail("say what to prune: --tier D (decayed ephemera) or --superseded");
  if (tier == "A") return std::span<const std::string_view>(kTierATypes);
  if (tier == "B") return std::span<const std::string_view>(kTierBTypes);
  if (tier == "C") return std::span<const std::string_view>(kTierCTypes);
  if (tier == "D") return std::span<const std::string_view>(kTierDTypes);
  return Fail("--tier must be one of A B C D");
}

// The WHERE clause is built from fixed text with a "?" for each value, so scope and project names
// never become SQL. With superseded set, the tier is not read here and a memory of any type
// qualifies. In tier mode there is no condition on superseded_by, so live and superseded memories
// are both taken.
Result<std::vector<Memory>> Candidates(Store& store, const PruneArgs& a, int64_t now) {
  std::vector<std::string> conditions = {a.all_projects ? "1=1" : "project = ?", "pinned=0",
                                         "updated_at < ?"};
  if (!a.scope.empty()) conditions.push_back("scope = ?");
  std::vector<std::string> types;
  if (a.superseded) {
    conditions.push_back("superseded_by IS NOT NULL");
  } else {
    ASSIGN_OR_RETURN(std::span<const std::string_view> tier_types, TierTypes(Upper(a.tier)));
    types.assign(tier_types.begin(), tier_types.end());
    std::sort(types.begin(), types.end());
    std::vector<std::string> marks(types.size(), "?");
    conditions.push_back("mem_type IN (" + Join(marks, ",") + ")");
  }
  ASSIGN_OR_RETURN(Statement stmt, store.db.Prepare(fmt::format(
                                       "SELECT {}, 0.0 FROM memories m WHERE {} ORDER BY "
                                       "updated_at",
                                       prefixed(kMemoryColumns, "m"), Join(conditions, " AND "))));
  int index = 0;
  // The binds must follow the order of the conditions: project, cutoff, scope, types. "1=1" has no
  // placeholder, so with all_projects the cutoff takes index 1 instead of 2.
  if (!a.all_projects) TRY(stmt.Bind(++index, store.env.project));
  // For 30 days the cutoff lies 2592000 seconds before now. The comparison is strict, so a memory
  // updated exactly then is kept.
  TRY(stmt.Bind(++index, now - a.older_than * 86400));
  if (!a.scope.empty()) TRY(stmt.Bind(++index, a.scope));
  for (const std::string& type : types) TRY(stmt.Bind(++index, type));
  std::vector<Memory> out;
  for (;;) {
    ASSIGN_OR_RETURN(bool has_row, stmt.Step());
    if (!has_row) return out;
    out.push_back(scanMemory(stmt, true));
  }
}

// Writes the backup of everything the run could delete; the path written.
Result<std::string> WriteBackup(Store& store, const PruneArgs& a, int64_t now) {
  const std::string path =
      a.backup.empty()
          ? JoinPath(store.env.here, fmt::format("kestrin-prune-{}.json", FileStamp(now)))
          : a.backup;
  // With --all-projects the candidates may come from every project, so the
  // backup holds every project's rows.
  std::optional<std::string_view> project;
  if (!a.all_projects) project = store.env.project;
  ASSIGN_OR_RETURN(OrderedDump dump, orderedDump(store.db, project, store.env.project, now,
                                                 {"memories", "events", "leads"}));
  DumpGuards guards;
  guards.marker = kDumpMarker;
  TRY(WriteDump(store.env, path, dump.text + "\n", guards));
  return path;
}

struct Pruned {
  int64_t deleted = 0;
  std::vector<int64_t> revived;  // memories live again because their successor went
};

// Deletes one memory as it is now, inside `tx`; false when it is gone.
Result<bool> PruneOne(Store& store, Transaction& tx, int64_t id, int64_t older_than, int64_t now,
                      Pruned& pruned) {
  // Re-read: an earlier deletion of this run may have re-pointed its link.
  ASSIGN_OR_RETURN(std::optional<Memory> current, byID(store, id));
  // A missing memory is not an error: the run goes on and does not count it.
  if (!current) return false;
  const Memory& m = *current;
  TRY(archive(store, tx, m, "prune",
              fmt::format("tier {}, older than {}d", TierOf(m.mem_type), older_than)));
  TRY(store.db.Run(
      "INSERT OR REPLACE INTO tombstones(hash,project,scope,title,reason,forgotten_at) "
      "VALUES(?,?,?,?,?,?)",
      ContentHash(store.env.project, m.scope, m.title), store.env.project, m.scope, m.title,
      "pruned", now));
  TRY(store.db.Run("DELETE FROM memories WHERE id=?", m.id));
  TRY(ftsDel(store, tx, m.id));
  // Without a successor of its own, the deleted memory leaves its predecessors live. Their ids
  // must be read now, because the UPDATE below clears the link they are found by.
  if (!m.superseded_by) {
    ASSIGN_OR_RETURN(Statement stmt,
                     store.db.Prepare("SELECT id FROM memories WHERE superseded_by=?"));
    TRY(stmt.BindAll(m.id));
    for (;;) {
      ASSIGN_OR_RETURN(bool has_row, stmt.Step());
      if (!has_row) break;
      pruned.revived.push_back(stmt.Int(0));
    }
  }
  // Closes the gap in the chain. With 1 -> 2 -> 3, deleting 2 makes 1 point at 3, while deleting 3
  // sets the link of 2 to NULL and so makes 2 live.
  TRY(store.db.Run("UPDATE memories SET superseded_by=? WHERE superseded_by=?", m.superseded_by,
                   m.id));
  ++pruned.deleted;
  return true;
}

// The candidates supply only their ids, as PruneOne reads each row afresh. An error on one of them
// returns before the commit.
Result<Pruned> Delete(Store& store, const std::vector<Memory>& candidates, int64_t older_than,
                      int64_t now, ProgressReporter* progress) {
  Pruned pruned;
  ASSIGN_OR_RETURN(Transaction tx, store.db.Begin());
  ProgressStage stage(progress, "pruning memories", static_cast<int64_t>(candidates.size()));
  for (const Memory& m : candidates) {
    TRY(PruneOne(store, tx, m.id, older_than, now, pruned));
    stage.Advance();
  }
  // A revived memory that a later deletion of this run removed is not live.
  std::erase_if(pruned.revived, [&](int64_t id) {
    // With 1 -> 2 -> 3, where 2 and 3 are candidates and 3 goes first, 2 is recorded as revived,
    // then 1 when 2 goes. Dropping 2 here leaves only 1 to report.
    return std::any_of(candidates.begin(), candidates.end(),
                       [&](const Memory& c) { return c.id == id; });
  });
  TRY(tx.Commit());
  return pruned;
}

}  // namespace

Status Prune(Store& store, std::ostream& out, const PruneArgs& a, ProgressReporter* progress) {
  TRY(Refusals(a));
  const int64_t now = store.env.Now();
  ASSIGN_OR_RETURN(std::vector<Memory> candidates, Candidates(store, a, now));
  std::vector<std::string> lines;
  Json memories = Json::List();
  for (const Memory& c : candidates) {
    // Redaction works on a copy that both the text line and the JSON are made from.
    Memory shown = c;
    RedactMemory(shown);
    lines.push_back(fmt::format("#{} [{}/{}] {}  (updated {}, used {}x)", shown.id, shown.scope,
                                shown.mem_type, shown.title, Day(shown.updated_at),
                                shown.use_count));
    memories.Push(MemoryJson(shown));
  }
  const auto n = static_cast<int64_t>(candidates.size());
  // Counts the whole store, whichever project the run covers.
  ASSIGN_OR_RETURN(std::optional<int64_t> counted,
                   store.db.QueryInt("SELECT COUNT(*) FROM memories"));
  const int64_t total = counted.value_or(0);
  const int64_t max_delete = a.max_delete > 0 ? a.max_delete : 25;
  // Large means over the limit, or over half of a store of at least 10. With 11 memories total / 2
  // is 5, so 6 candidates are large; with 9 memories only the limit applies.
  const bool large = n > max_delete || (total >= 10 && n > total / 2);

  Json revived = Json::List();
  if (!a.apply && n > 0) {
    lines.push_back(
        fmt::format("\n{} memories would be pruned. Export first (kestrin export --out "
                    "kestrin-backup.json), then re-run with --apply.",
                    n));
  }
  if (a.apply && n > 0) {
    // Tested before the backup, so a refused run leaves no backup file behind.
    if (large && !a.yes) {
      return Fail(
          "refusing to delete {} of {} memories in one go.\nExport first (kestrin export "
          "--out kestrin-backup.json), narrow it with --scope/--older-than, or pass --yes "
          "if this is really intended",
          n, total);
    }
    ASSIGN_OR_RETURN(std::string path, WriteBackup(store, a, now));
    lines.push_back(fmt::format("backed up the whole kestrin to {} first", path));
    ASSIGN_OR_RETURN(Pruned pruned, Delete(store, candidates, a.older_than, now, progress));
    for (int64_t id : pruned.revived) {
      lines.push_back(
          fmt::format("#{} is live again: the memory that superseded it was pruned", id));
      revived.Push(Json(static_cast<long long>(id)));
    }
    lines.push_back(
        fmt::format("\npruned {} memor{}", pruned.deleted, pruned.deleted == 1 ? "y" : "ies"));
  }
  Json json = Json::Object();
  json.Set("applied", Json(a.apply));
  // This is the number of candidates in a dry run as well; "applied" tells the two cases apart.
  json.Set("count", Json(static_cast<long long>(n)));
  json.Set("memories", std::move(memories));
  json.Set("revived", std::move(revived));
  return Out(out, a.json, lines.empty() ? "(nothing to prune)" : Join(lines, "\n"), json,
             store.env.Now());
}

}  // namespace dovrel
