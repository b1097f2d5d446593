/*
 * Deletes memories and brings them back, using mem_history rows as the copy to restore from.
 * Forget checks ownership and refusals, then hands over to DeleteAndTombstone. Restore looks up an
 * archived row and either re-inserts it through Recreate or overwrites the surviving memory
 * through RollBack. Those three writers each open one transaction, so the archive, memory, text
 * index and tombstone changes commit together. Stored text stays unredacted; redaction is applied
 * to what goes into messages and listings.
 */
#include "memory/lifecycle.h"

#include "base/output.h"
#include "base/text.h"
#include "base/timefmt.h"
#include "memory/guards.h"
#include "memory/secrets.h"
#include "store/identity.h"

namespace dovrel {
namespace {

// Only the exact value 1 counts as pinned. The type comparison is case-sensitive, so "Policy"
// would not be protected.
bool IsProtected(const Memory& m) {
  return m.pinned == 1 || m.mem_type == "policy" || m.mem_type == "constraint";
}

struct Dependant {
  int64_t id;
  std::string title;
};

// Finds the memories whose superseded_by names this id, both for the refusal and for Forget's
// report. No match gives an empty vector; a database error comes back through the Result instead.
Result<std::vector<Dependant>> Dependants(Store& store, int64_t id) {
  ASSIGN_OR_RETURN(Statement stmt,
                   store.db.Prepare("SELECT id, title FROM memories WHERE superseded_by=?"));
  TRY(stmt.BindAll(id));
  std::vector<Dependant> out;
  for (;;) {
    ASSIGN_OR_RETURN(bool has_row, stmt.Step());
    if (!has_row) return out;
    out.push_back({stmt.Int(0), stmt.Text(1)});
  }
}

// Tests protection before dependants, so a pinned memory with dependants reports only the pin.
// Forget skips this whole check when forced.
Status RefuseUnforced(const Memory& m, const std::vector<Dependant>& dependants) {
  if (IsProtected(m)) {
    return Fail(
        "#{} is {}: {}\nLoad-bearing memories are not deleted by accident. Re-read it (kestrin "
        "get {}), then use --force, or supersede it instead.",
        m.id, m.pinned == 1 ? std::string("pinned") : m.mem_type, Repr(RedactSecrets(m.title)),
        m.id);
  }
  // Only a memory without a successor can revive its dependants. If #3 points at #5 and #5 at
  // nothing, deleting #5 clears #3's pointer and #3 is live again. If #5 points at #9, #3 is moved
  // to #9 and stays superseded, so no refusal is needed.
  if (!dependants.empty() && !m.superseded_by) {
    std::vector<std::string> lines;
    for (const auto& d : dependants) {
      lines.push_back(fmt::format("  #{} {}", d.id, RedactSecrets(d.title)));
    }
    return Fail(
        "#{} is the current version of {} superseded memor{}. Deleting it would put these back "
        "into recall as live facts:\n{}\nSupersede it with a correct version instead, or pass "
        "--force to accept the resurrection.",
        m.id, dependants.size(), dependants.size() == 1 ? "y" : "ies", Join(lines, "\n"));
  }
  return Ok();
}

// Any step that fails returns before Commit. The memory passed in was read before the deletion, so
// its successor and title are still at hand after its row is gone.
Status DeleteAndTombstone(Store& store, const Memory& m, std::string_view reason) {
  ASSIGN_OR_RETURN(Transaction tx, store.db.Begin());
  TRY(archive(store, tx, m, "forget", reason));
  TRY(store.db.Run("DELETE FROM memories WHERE id=?", m.id));
  TRY(ftsDel(store, tx, m.id));
  // Dependants of a live memory become live again; those of a superseded
  // one now point at its successor, so the chain stays unbroken.
  TRY(store.db.Run("UPDATE memories SET superseded_by=? WHERE superseded_by=?", m.superseded_by,
                   m.id));
  // The hash is built from project, scope and title exactly as Recreate builds it; that match lets
  // a later restore find and remove this tombstone. OR REPLACE lets a newer tombstone take the
  // place of one with the same unique key instead of failing.
  TRY(store.db.Run(
      "INSERT OR REPLACE INTO tombstones(hash,project,scope,title,reason,forgotten_at) "
      "VALUES(?,?,?,?,?,?)",
      ContentHash(store.env.project, m.scope, m.title), store.env.project, m.scope, m.title, reason,
      store.env.Now()));
  return tx.Commit();
}

// Because the project is part of the condition, an entry of another project gives the same empty
// optional as an id that does not exist.
Result<std::optional<HistoryRow>> HistoryEntry(Store& store, int64_t hid) {
  ASSIGN_OR_RETURN(Statement stmt,
                   store.db.Prepare(fmt::format(
                       "SELECT {} FROM mem_history WHERE id=? AND project=?", kHistoryColumns)));
  TRY(stmt.BindAll(hid, store.env.project));
  ASSIGN_OR_RETURN(bool has_row, stmt.Step());
  if (!has_row) return std::optional<HistoryRow>();
  return std::optional<HistoryRow>(scanHistory(stmt));
}

// Overwrites the row in place rather than inserting a new one, so the id survives and
// superseded_by references to it stay valid.
Status RollBack(Store& store, std::ostream& out, const Memory& current, const HistoryRow& row,
                bool json) {
  ASSIGN_OR_RETURN(Transaction tx, store.db.Begin());
  // The overwritten version gets its own history entry first, which makes the rollback itself
  // reversible. Rolling back to h12 leaves an entry with the reason "restored h12".
  TRY(archive(store, tx, current, "restore-overwrite", fmt::format("restored h{}", row.id)));
  TRY(store.db.Run(
      "UPDATE memories SET title=?, body=?, mem_type=?, scope=?, source=?, source_date=?, "
      "confidence=?, importance=?, pinned=?, updated_at=? WHERE id=?",
      row.title, row.body, row.mem_type, row.scope, row.source, row.source_date, row.confidence,
      row.importance, row.pinned, store.env.Now(), current.id));
  // The index must receive the same title and body as the row above, or searches would go on
  // matching the replaced text.
  TRY(ftsPut(store, tx, current.id, row.title, row.body));
  TRY(tx.Commit());
  Json value = Json::Object();
  value.Set("id", Json(current.id));
  return Out(out, json, fmt::format("rolled #{} back to h{}", current.id, row.id), value,
             store.env.Now());
}

// Gives the memory a new id and new timestamps, as its old row is gone. It fails if another memory
// already has the same project, scope and title.
Status Recreate(Store& store, std::ostream& out, const HistoryRow& row, bool json) {
  const std::string hash = ContentHash(store.env.project, row.scope, row.title);
  ASSIGN_OR_RETURN(Transaction tx, store.db.Begin());
  // The lookup runs inside the transaction that does the insert, so the check and the write belong
  // together. A holder means returning without a commit.
  ASSIGN_OR_RETURN(std::optional<int64_t> holder,
                   store.db.QueryInt("SELECT id FROM memories WHERE hash=?", hash));
  if (holder) {
    return Fail("#{} now holds that title in {}; restore would duplicate it. Merge by hand instead",
                *holder, Repr(row.scope));
  }
  const int64_t now = store.env.Now();
  TRY(store.db.Run(
      "INSERT INTO memories(project,scope,mem_type,title,body,source,source_date,source_commit,"
      "confidence,importance,pinned,hash,created_at,updated_at) "
      "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
      store.env.project, row.scope, row.mem_type, row.title, row.body, row.source, row.source_date,
      row.source_commit, row.confidence, row.importance, row.pinned, hash, now, now));
  // Read straight after the insert, before ftsPut does its own writes, since the value refers to
  // the latest insert.
  const int64_t id = store.db.LastInsertId();
  TRY(ftsPut(store, tx, id, row.title, row.body));
  // The identity exists again, so its tombstone has to go. Deleting matches no row, without an
  // error, if there was none.
  TRY(store.db.Run("DELETE FROM tombstones WHERE hash=?", hash));
  TRY(tx.Commit());
  const std::string title = RedactSecrets(row.title);
  Json value = Json::Object();
  value.Set("id", Json(id));
  value.Set("title", Json(title));
  return Out(out, json, fmt::format("restored h{} as #{}: {}", row.id, id, title), value,
             store.env.Now());
}

// Expects a row that RedactHistory has already treated, as it prints title, reason and body
// unchanged. The body is clipped to 200 and its continuation lines are indented to line up under
// the first.
std::string HistoryLine(const HistoryRow& row) {
  std::string line = fmt::format("h{} {} [{}] memory #{} [{}/{}] {}", row.id, ISO(row.archived_at),
                                 row.action, row.mem_id, row.scope, row.mem_type, row.title);
  if (!row.reason.empty()) line += fmt::format("  ({})", row.reason);
  if (!row.body.empty()) line += "\n      " + Join(Split(Clip(row.body, 200), "\n"), "\n      ");
  return line;
}

}  // namespace

// scanHistory reads these by position, so adding or moving a column means renumbering there too.
// The embedded newlines and tabs are plain whitespace to SQL, but prefixed in record.cc has to
// strip them.
const std::string_view kHistoryColumns =
    "id, project, mem_id, scope, mem_type, title, body, source,\n\tsource_date, source_commit, "
    "confidence, importance, pinned, superseded_by, action,\n\treason, archived_at";

Json HistoryRow::ToJson() const {
  Json j = Json::Record();
  j.Add("id", Json(id));
  j.Add("project", Json(project));
  j.Add("mem_id", Json(mem_id));
  j.Add("scope", Json(scope));
  j.Add("mem_type", Json(mem_type));
  j.Add("title", Json(title));
  j.Add("body", Json(body));
  j.Add("source", Json(source));
  j.Add("source_date", Json(source_date));
  j.Add("source_commit", Json(source_commit));
  j.Add("confidence", Json(confidence));
  j.Add("importance", Json(importance));
  j.Add("pinned", Json(pinned));
  j.Add("superseded_by", Json(superseded_by));
  j.Add("action", Json(action));
  j.Add("reason", Json(reason));
  j.Add("archived_at", Json(archived_at));
  return j;
}

// Changes the row in place through the pointers. Scope, type, action and confidence are left as
// they are.
void RedactHistory(HistoryRow& row) {
  RedactEach(
      {&row.title, &row.body, &row.source, &row.source_date, &row.source_commit, &row.reason});
}

HistoryRow scanHistory(const Statement& stmt) {
  HistoryRow r;
  r.id = stmt.Int(0);
  r.project = stmt.Text(1);
  r.mem_id = stmt.Int(2);
  r.scope = stmt.Text(3);
  r.mem_type = stmt.Text(4);
  r.title = stmt.Text(5);
  r.body = stmt.Text(6);
  r.source = stmt.Text(7);
  r.source_date = stmt.Text(8);
  r.source_commit = stmt.Text(9);
  r.confidence = stmt.Text(10);
  r.importance = stmt.Int(11);
  r.pinned = stmt.Int(12);
  // Kept optional so that NULL, meaning no successor, stays distinct from a number.
  r.superseded_by = stmt.OptionalInt(13);
  r.action = stmt.Text(14);
  r.reason = stmt.Text(15);
  r.archived_at = stmt.Int(16);
  return r;
}

// The unnamed transaction is not used; requiring it makes callers hold one open, so that the copy
// commits with the change it protects. A memory with an empty project is filed under the current
// one, because history lookups filter on project and would otherwise miss it.
Status archive(Store& store, Transaction&, const Memory& m, std::string_view action,
               std::string_view reason) {
  return store.db.Run(
      "INSERT INTO mem_history(project,mem_id,scope,mem_type,title,body,source,source_date,"
      "source_commit,confidence,importance,pinned,superseded_by,action,reason,archived_at) "
      "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
      m.project.empty() ? store.env.project : m.project, m.id, m.scope, m.mem_type, m.title, m.body,
      m.source, m.source_date, m.source_commit, m.confidence, m.importance, m.pinned,
      m.superseded_by, action, reason, store.env.Now());
}

Status Forget(Store& store, std::ostream& out, const ForgetArgs& args) {
  // The reason is kept with the tombstone and shown by map.
  TRY(GuardText(AllowSecret::kNo, {args.reason}));
  ASSIGN_OR_RETURN(Memory m, Own(store, args.id, "delete"));
  // Must be read before the deletion, which re-points these rows and would leave this query
  // nothing to find.
  ASSIGN_OR_RETURN(std::vector<Dependant> dependants, Dependants(store, m.id));
  // Force lifts the pin, type and dependant refusals, but not the ownership check above.
  if (!args.force) TRY(RefuseUnforced(m, dependants));
  TRY(DeleteAndTombstone(store, m, args.reason));

  const std::string title = RedactSecrets(m.title);
  std::string text = fmt::format("forgot #{} [{}/{}] {}", m.id, m.scope, m.mem_type, title);
  if (!dependants.empty()) {
    text += fmt::format("\n  {} superseded memories now point at {}", dependants.size(),
                        m.superseded_by ? fmt::format("#{}", *m.superseded_by) : "nothing");
  }
  text += fmt::format(
      "\n  recoverable with: kestrin history --id {} / kestrin restore <history-id>", m.id);
  Json ids = Json::List();
  for (const auto& d : dependants) ids.Push(Json(d.id));
  Json value = Json::Object();
  value.Set("id", Json(m.id));
  value.Set("deleted", Json(true));
  value.Set("title", Json(title));
  value.Set("dependants", std::move(ids));
  return Out(out, args.json, text, value, store.env.Now());
}

// An id of zero or less lists the whole project.
Status History(Store& store, std::ostream& out, const HistoryArgs& args) {
  std::string sql = fmt::format("SELECT {} FROM mem_history WHERE project=?", kHistoryColumns);
  if (args.id > 0) sql += " AND mem_id=?";
  // The id breaks ties between entries with an equal archived_at, keeping the later one first. The
  // bind order below must follow the placeholders: project, optional memory id, limit.
  sql += " ORDER BY archived_at DESC, id DESC LIMIT ?";
  ASSIGN_OR_RETURN(Statement stmt, store.db.Prepare(sql));
  const int64_t limit = args.n > 0 ? args.n : 20;
  if (args.id > 0) {
    TRY(stmt.BindAll(store.env.project, args.id, limit));
  } else {
    TRY(stmt.BindAll(store.env.project, limit));
  }
  std::vector<std::string> lines;
  Json rows = Json::List();
  for (;;) {
    ASSIGN_OR_RETURN(bool has_row, stmt.Step());
    if (!has_row) break;
    HistoryRow row = scanHistory(stmt);
    // Redact before HistoryLine clips the body, as a secret cut in two might no longer be
    // recognised. The JSON row is built from the same redacted copy.
    RedactHistory(row);
    lines.push_back(HistoryLine(row));
    rows.Push(row.ToJson());
  }
  std::string text = lines.empty()
                         ? "(no history)"
                         : Join(lines, "\n") + "\n\nrestore one with: kestrin restore <history-id>";
  Json value = Json::Object();
  value.Set("history", std::move(rows));
  return Out(out, args.json, text, value, store.env.Now());
}

Status Restore(Store& store, std::ostream& out, const RestoreArgs& args) {
  ASSIGN_OR_RETURN(std::optional<HistoryRow> row, HistoryEntry(store, args.hid));
  if (!row) return Fail("no history entry h{} in {}", args.hid, store.env.project);
  // Looked up by the archived memory's id, not the history id. This lookup does not filter by
  // project, hence the Own call further down.
  ASSIGN_OR_RETURN(std::optional<Memory> current, byID(store, row->mem_id));
  if (!current) return Recreate(store, out, *row, args.json);
  if (!args.force) {
    // Redacts a copy, leaving the loaded memory as stored.
    Memory shown = *current;
    RedactMemory(shown);
    return Fail(
        "memory #{} still exists: {}\n  current: {}\n  archived: {}\nPass --force to roll it back "
        "to the archived version.",
        current->id, Repr(shown.title), Clip(shown.body, 200), Clip(RedactSecrets(row->body), 200));
  }
  // A live memory of another project is not rolled back from here.
  TRY(Own(store, current->id, "restore"));
  return RollBack(store, out, *current, *row, args.json);
}

}  // namespace dovrel
