/*
 * Examines a store for damage and doubtful content, and on request repairs what has a repair.
 * Doctor runs the check functions in a fixed order, and each adds to one shared Findings, where a
 * problem carries its Repair kind and a note is only advice. ApplyRepairs then turns the kinds
 * found into actions, so it depends on the checks having run. The report is written from the
 * findings gathered before any repair, both as text lines and as JSON. Some checks cover the whole
 * file, others just the project of the store's environment.
 */
#include "hygiene/doctor.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "activity/measures.h"
#include "base/numfmt.h"
#include "base/output.h"
#include "base/text.h"
#include "hygiene/report.h"
#include "memory/guards.h"
#include "memory/record.h"
#include "memory/secrets.h"
#include "store/schema.h"
#include "store/upkeep.h"

namespace dovrel {
namespace {

// The confidence words, sorted as they are bound into queries.
constexpr std::array<std::string_view, 3> kKnownConfidences = {"assumed", "confirmed", "reported"};
// Messages state the full count but list at most this many ids; kListedKeys does the same for
// keys.
constexpr size_t kListedIds = 10;
constexpr size_t kListedKeys = 8;
// Compared with a size in bytes: a log of exactly 8 MiB passes, and one byte more gives a note.
constexpr int64_t kWalNoteBytes = 8 * 1024 * 1024;

// What ApplyRepairs can do about a problem. Problems may share a kind: both index checks ask for
// kReindex, and dangling links and cycles both ask for kUnlink. kNone, the default in Problem,
// marks one that is only reported.
enum class Repair { kNone, kReindex, kRehash, kUnlink, kConfidence };

struct Problem {
  std::string msg;
  Repair kind = Repair::kNone;
};

// cycle_ids is kept whole because the problem's message lists only ten ids while the repair needs
// them all.
struct Findings {
  std::vector<Problem> problems;
  std::vector<std::string> notes;
  std::vector<int64_t> cycle_ids;  // every id the cycle check recorded
  int64_t rows = 0;                // every memory row of the file
};

// "[4 9 12]": the first ten ids.
std::string IdListText(const std::vector<int64_t>& ids) {
  std::vector<std::string> parts;
  for (size_t i = 0; i < ids.size() && i < kListedIds; ++i) parts.push_back(std::to_string(ids[i]));
  return "[" + Join(parts, " ") + "]";
}

// The min keeps the end iterator inside a shorter list: six keys give all six, twelve give the
// first eight. LateNotes passes whole phrases here, not bare keys.
std::string FirstKeys(const std::vector<std::string>& keys) {
  std::vector<std::string> first(
      keys.begin(), keys.begin() + static_cast<long>(std::min(keys.size(), kListedKeys)));
  return Join(first, ", ");
}

// The first column of every row as text, or integers; a failure gives what
// was read so far.
template <typename T, typename... Args>
std::vector<T> Column(Store& store, std::string_view sql, const Args&... args) {
  std::vector<T> values;
  Result<Statement> stmt = store.db.Prepare(sql);
  if (!stmt || !stmt->BindAll(args...)) return values;
  for (;;) {
    Result<bool> has_row = stmt->Step();
    if (!has_row || !*has_row) return values;
    // The reader is chosen at compile time: int64_t reads integers, and another T has to accept
    // what stmt->Text gives.
    if constexpr (std::is_same_v<T, int64_t>) {
      values.push_back(stmt->Int(0));
    } else {
      values.push_back(stmt->Text(0));
    }
  }
}

// Gives one placeholder for each known word. The queries using it bind the words by index, so a
// fourth word would also need a fourth bound argument in StructuralProblems and in ApplyRepairs.
std::string ConfidencePlaceholders() { return placeholders(kKnownConfidences.size()); }

// Every start whose chain of supersessions returns to an id it has already
// passed: ids on a cycle and ids whose chain runs into one. Sorted.
std::vector<int64_t> CycleIds(Store& store) {
  std::map<int64_t, int64_t> links;
  Result<Statement> stmt =
      store.db.Prepare("SELECT id, superseded_by FROM memories WHERE superseded_by IS NOT NULL");
  if (stmt) {
    for (;;) {
      Result<bool> has_row = stmt->Step();
      if (!has_row || !*has_row) break;
      links[stmt->Int(0)] = stmt->Int(1);
    }
  }
  std::vector<int64_t> recorded;
  for (const auto& [start, first_link] : links) {
    std::set<int64_t> visited;
    int64_t current = start;
    for (;;) {
      // A chain that reaches an id without a link has ended and is not recorded. With links 1->2,
      // 2->3, 3->2 and 4->5, the starts 1, 2 and 3 are recorded and 4 is not, as 5 has no link.
      auto link = links.find(current);
      if (link == links.end()) break;
      if (!visited.insert(current).second) {
        recorded.push_back(start);
        break;
      }
      current = link->second;
    }
  }
  return recorded;  // the map's order is ascending
}

// Covers every project in the file. Besides problems it fills f.rows, which Doctor reports, and
// f.cycle_ids, which ApplyRepairs works through.
void StructuralProblems(Store& store, Findings& f) {
  int64_t rows = countOrZero(store, "SELECT COUNT(*) FROM memories");
  int64_t indexed = countOrZero(store, "SELECT COUNT(*) FROM mem_fts");
  f.rows = rows;
  if (rows != indexed) {
    f.problems.push_back({fmt::format("search index has {} rows for {} memories: {} are invisible "
                                      "to recall",
                                      indexed, rows, std::llabs(indexed - rows)),
                          Repair::kReindex});
  }
  // Equal counts can hide a mismatch: five memories with five index rows, one of them for a
  // deleted memory, pass the test above and are caught here.
  int64_t orphans = countOrZero(
      store, "SELECT COUNT(*) FROM mem_fts WHERE rowid NOT IN (SELECT id FROM memories)");
  if (orphans > 0) {
    f.problems.push_back(
        {fmt::format("{} index rows point at deleted memories", orphans), Repair::kReindex});
  }
  std::vector<int64_t> unhashed =
      Column<int64_t>(store, "SELECT id FROM memories WHERE hash IS NULL");
  if (!unhashed.empty()) {
    f.problems.push_back({fmt::format("{} memories have no identity hash and can never be updated "
                                      "in place: {}",
                                      unhashed.size(), IdListText(unhashed)),
                          Repair::kRehash});
  }
  // Needs its own query, because a chain that ends at a missing id does not return to itself and
  // so CycleIds passes over it.
  std::vector<int64_t> dangling = Column<int64_t>(
      store,
      "SELECT id FROM memories WHERE superseded_by IS NOT NULL AND superseded_by NOT IN (SELECT "
      "id FROM memories)");
  if (!dangling.empty()) {
    f.problems.push_back({fmt::format("{} memories are superseded by a memory that no longer "
                                      "exists, so they never surface: {}",
                                      dangling.size(), IdListText(dangling)),
                          Repair::kUnlink});
  }
  f.cycle_ids = CycleIds(store);
  if (!f.cycle_ids.empty()) {
    f.problems.push_back(
        {fmt::format("supersession cycle involving {}", IdListText(f.cycle_ids)), Repair::kUnlink});
  }
  // A NULL confidence is not counted, since NOT IN yields NULL for it; the repair's WHERE clause
  // skips it in the same way.
  int64_t unknown = countOrZero(
      store,
      "SELECT COUNT(*) FROM memories WHERE confidence NOT IN (" + ConfidencePlaceholders() + ")",
      kKnownConfidences[0], kKnownConfidences[1], kKnownConfidences[2]);
  if (unknown > 0) {
    f.problems.push_back({fmt::format("{} memories carry an unknown confidence value", unknown),
                          Repair::kConfidence});
  }
  // SQLite answers with the single text "ok" when it finds nothing wrong. A failed query, an
  // absent answer and a different text all become problems, left at kNone because no repair here
  // applies to them.
  Result<std::optional<std::string>> integrity = store.db.QueryText("PRAGMA integrity_check");
  if (!integrity) {
    f.problems.push_back({"sqlite integrity_check failed: " + integrity.error().message()});
  } else if (integrity->value_or("") != "ok") {
    f.problems.push_back({"sqlite integrity_check: " + integrity->value_or("")});
  }
}

// Adds a half and floors, so halves round up: 9 of 40 is 22.5 and gives 23. `whole` must not be 0;
// EarlyNotes tests live > 0 before calling.
int64_t Percent(int64_t part, int64_t whole) {
  return static_cast<int64_t>(
      std::floor(100.0 * static_cast<double>(part) / static_cast<double>(whole) + 0.5));
}

// The notes before the mixed-units problem.
void EarlyNotes(Store& store, Findings& f, int64_t live) {
  const std::string& p = store.env.project;
  int64_t pinned = countOrZero(
      store, "SELECT COUNT(*) FROM memories WHERE project=? AND pinned=1 AND superseded_by IS NULL",
      p);
  // Multiplying tests for more than a fifth without division, and the second bound keeps small
  // projects quiet. Of 40 live memories, 9 pinned give the note and 8 do not; 8 of 10 give none
  // either.
  if (live > 0 && pinned * 5 > live && pinned > 8) {
    f.notes.push_back(
        fmt::format("{} of {} memories are pinned ({}%): past about a fifth, 'read "
                    "first' stops meaning anything (kestrin review says which)",
                    pinned, live, Percent(pinned, live)));
  }
  int64_t unageable =
      countOrZero(store,
                  "SELECT COUNT(*) FROM memories WHERE project=? AND confidence='confirmed' AND "
                  "source_date='' AND verified_at IS NULL AND superseded_by IS NULL",
                  p);
  if (unageable > 0) {
    f.notes.push_back(fmt::format(
        "{} confirmed memories carry no source_date and have never been verified: nothing can age "
        "them, so review --stale-days will not surface them (kestrin update <id> --source-date, "
        "or verify <id>)",
        unageable));
  }
  int64_t session = countOrZero(store,
                                "SELECT COUNT(*) FROM memories WHERE project=? AND "
                                "source='session' AND superseded_by IS NULL",
                                p);
  // More than half, and at least six: 6 of 11 is noted, 6 of 12 is not.
  if (live > 0 && session * 2 > live && session > 5) {
    f.notes.push_back(
        fmt::format("{} of {} memories still carry the default source 'session', "
                    "which records that provenance was never set",
                    session, live));
  }
  // The project is bound twice, for the limits and for the readings, so another project's readings
  // under the same key do not count.
  std::vector<std::string> idle = Column<std::string>(
      store,
      "SELECT key FROM measure_limits WHERE project=? AND key NOT IN (SELECT DISTINCT key FROM "
      "measures WHERE project=?)",
      p, p);
  // Sorting comes before FirstKeys cuts the list, so the keys shown are the first by name and not
  // by row order.
  std::ranges::sort(idle);
  if (!idle.empty()) {
    f.notes.push_back(
        fmt::format("bands declared for keys with no readings: {} (nothing is being "
                    "checked)",
                    FirstKeys(idle)));
  }
}

// Readings without a unit are left out, so a key with "ms" and "" is not mixed, while one with
// "ms" and "s" is. Column takes just the key; the count is selected for the HAVING test.
void MixedUnits(Store& store, Findings& f) {
  std::vector<std::string> mixed = Column<std::string>(
      store,
      "SELECT key, COUNT(DISTINCT unit) u FROM measures WHERE project=? AND unit != '' GROUP BY "
      "key HAVING u > 1",
      store.env.project);
  if (mixed.empty()) return;
  f.problems.push_back(
      {fmt::format("{} measure series mix units, so the trend is arithmetic on "
                   "unlike numbers: {}",
                   mixed.size(), FirstKeys(mixed))});
}

// Memories of this project that hold what looks like a secret: shown
// redacted everywhere, but stored, exported and backed up in cleartext.
void StoredSecrets(Store& store, Findings& f) {
  std::vector<int64_t> ids;
  // Every free text a memory is shown with (as RedactMemory hides them).
  Result<Statement> stmt = store.db.Prepare(
      "SELECT id, title, body, source, source_date, source_commit, happened_on, valid_from, "
      "valid_to FROM memories WHERE project=? ORDER BY id");
  if (!stmt || !stmt->BindAll(store.env.project)) return;
  for (;;) {
    Result<bool> has_row = stmt->Step();
    if (!has_row || !*has_row) break;
    // Columns 1 to 8 are the texts selected above, so a column added to the query has to be added
    // here as well. Only the id is kept, which keeps the text itself out of the report.
    if (!FirstSecretLabel({stmt->TextView(1), stmt->TextView(2), stmt->TextView(3),
                           stmt->TextView(4), stmt->TextView(5), stmt->TextView(6),
                           stmt->TextView(7), stmt->TextView(8)})
             .empty()) {
      ids.push_back(stmt->Int(0));
    }
  }
  if (ids.empty()) return;
  f.problems.push_back(
      {fmt::format("{} memories hold what looks like a secret, shown redacted but "
                   "stored in cleartext: {} (store a pointer instead: kestrin "
                   "update <id> --body ...)",
                   ids.size(), IdListText(ids))});
}

// Memories, of every project in the file, whose texts the commands that
// store one memory at a time would refuse: kept by an older build, or
// brought in by an import or absorb before those checks applied to it.
void StoredTextFaults(Store& store, Findings& f) {
  // One list per fault, so each fault becomes a single problem line. A row of valid UTF-8 can
  // stand in up to three of them.
  std::vector<int64_t> not_utf8, bad_scope, title_control, title_long;
  Result<Statement> stmt = store.db.Prepare(
      "SELECT id, scope, title, body, mem_type, source, source_date, source_commit, confidence, "
      "happened_on, trust, valid_from, valid_to FROM memories ORDER BY id");
  if (!stmt) return;
  for (;;) {
    Result<bool> has_row = stmt->Step();
    if (!has_row || !*has_row) break;
    const int64_t id = stmt->Int(0);
    bool utf8 = true;
    // Starts at 1 to pass over the id and stops at the first bad column. The order of the SELECT
    // matters further down too, where column 1 must be the scope and column 2 the title.
    for (int column = 1; column < stmt->ColumnCount() && utf8; ++column) {
      utf8 = CheckUtf8(stmt->TextView(column)).has_value();
    }
    if (!utf8) {
      not_utf8.push_back(id);
      // A row with broken text is listed for that alone; the scope and title checks are not run on
      // it.
      continue;
    }
    if (!CheckToken("scope", stmt->TextView(1))) bad_scope.push_back(id);
    if (!CheckTitleText(stmt->TextView(2))) title_control.push_back(id);
    if (!CheckTitleLength(stmt->TextView(2))) title_long.push_back(id);
  }
  // Adds the problem without a Repair kind, so it stays kNone and Doctor counts it among those no
  // repair applies to.
  auto report = [&](const std::vector<int64_t>& ids, std::string_view what) {
    if (ids.empty()) return;
    f.problems.push_back({fmt::format("{} memories {}: {}", ids.size(), what, IdListText(ids))});
  };
  report(not_utf8, "hold text that is not valid UTF-8, printed as it is stored");
  report(bad_scope,
         "have a scope that remember refuses (letters, digits, space and . _ : - only, 40 "
         "characters max)");
  report(title_control, "have a title holding a control character, which a terminal obeys");
  report(title_long, fmt::format("have a title over {} characters", kMaxTitleChars));
}

void LateNotes(Store& store, Findings& f) {
  std::vector<std::string> breaches;
  for (const MeasureSummary& s : measureOverview(store, "")) {
    if (s.breached()) breaches.push_back(fmt::format("{} {} {}", s.key, PyG(s.latest), s.breach));
  }
  if (!breaches.empty()) {
    f.notes.push_back(fmt::format("{} measure{} outside the declared band: {}", breaches.size(),
                                  breaches.size() > 1 ? "s" : "", FirstKeys(breaches)));
  }
  struct stat st {};
  // The mask keeps just the permission bits, because st_mode also holds the file type. When stat
  // fails, the note is skipped.
  if (stat(store.env.db_path.c_str(), &st) == 0 && (st.st_mode & 0777) != 0600) {
    f.notes.push_back(fmt::format("database mode is 0o{:o}, expected 0o600", st.st_mode & 0777));
  }
  // SQLite names the write-ahead log by adding "-wal" to the database path. Without such a file
  // stat fails and no note is made.
  std::string wal = store.env.db_path + "-wal";
  if (stat(wal.c_str(), &st) == 0 && st.st_size > kWalNoteBytes) {
    f.notes.push_back(fmt::format("write-ahead log is {}KB (kestrin vacuum checkpoints it)",
                                  static_cast<int64_t>(st.st_size) / 1024));
  }
}

// The set folds problems of one kind into a single action. A step that fails returns at once, so
// Commit is reached only when the steps before it succeeded.
Status ApplyRepairs(Store& store, const Findings& f, ProgressReporter* progress) {
  std::set<Repair> kinds;
  for (const Problem& p : f.problems) kinds.insert(p.kind);
  // Reindex is given no Transaction and runs before Begin, so its work is not part of the commit
  // below.
  if (kinds.contains(Repair::kReindex)) TRY(Reindex(store, progress));
  ASSIGN_OR_RETURN(Transaction tx, store.db.Begin());
  if (kinds.contains(Repair::kRehash)) TRY(rehash(store, tx));
  if (kinds.contains(Repair::kUnlink)) {
    // For a NULL superseded_by the NOT IN test yields NULL, so memories without a link are left
    // alone with no separate condition.
    TRY(store.db.Run(
        "UPDATE memories SET superseded_by=NULL WHERE superseded_by NOT IN (SELECT id FROM "
        "memories)"));
    // Clears the link of each recorded id, including one whose chain merely led into the cycle:
    // with 1->2, 2->3 and 3->2, all three become live. BreakSupersessionCycles, by contrast, frees
    // only the newest member.
    for (int64_t id : f.cycle_ids) {
      TRY(store.db.Run("UPDATE memories SET superseded_by=NULL WHERE id=?", id));
    }
  }
  if (kinds.contains(Repair::kConfidence)) {
    // The first bound value is the replacement and the other three fill the placeholders. The
    // replacement is itself a known word, so a repaired row no longer matches.
    TRY(store.db.Run("UPDATE memories SET confidence=? WHERE confidence NOT IN (" +
                         ConfidencePlaceholders() + ")",
                     "reported", kKnownConfidences[0], kKnownConfidences[1], kKnownConfidences[2]));
  }
  return tx.Commit();
}

}  // namespace

// When a repair fails, its error is returned before the report is built, so nothing is written to
// `out`.
Status Doctor(Store& store, std::ostream& out, bool fix, bool json, ProgressReporter* progress) {
  const std::string& p = store.env.project;
  Findings f;
  int64_t live = 0;
  {
    // The 5 matches the Advance calls in this block, so a check given its own Advance needs the
    // number raised. The block ends the stage before ApplyRepairs is handed the same reporter.
    ProgressStage stage(progress, "checking", 5);
    StructuralProblems(store, f);
    stage.Advance();
    // Counted before any repair, so memories that a repair makes live again show up in this number
    // only on the next run.
    live = countOrZero(
        store, "SELECT COUNT(*) FROM memories WHERE project=? AND superseded_by IS NULL", p);
    EarlyNotes(store, f, live);
    stage.Advance();
    MixedUnits(store, f);
    stage.Advance();
    StoredSecrets(store, f);
    StoredTextFaults(store, f);
    stage.Advance();
    LateNotes(store, f);
    stage.Advance();
  }

  std::vector<std::string> unrepairable;
  bool repairable = false;
  for (const Problem& problem : f.problems) {
    if (problem.kind == Repair::kNone) {
      unrepairable.push_back(problem.msg);
    } else {
      repairable = true;
    }
  }
  // Asking for a fix is not enough: when each problem is kNone, nothing is run and `fixed` stays
  // false in the text and the JSON alike.
  bool fixed = fix && repairable;
  if (fixed) TRY(ApplyRepairs(store, f, progress));

  std::vector<std::string> lines = Banner(p, "DOCTOR");
  int64_t projects = countOrZero(store, "SELECT COUNT(DISTINCT project) FROM memories");
  // f.rows counts the whole file, so with two or more projects the wording says that the number
  // goes beyond the project named in this line.
  std::string rows = projects < 2
                         ? fmt::format("{} rows including superseded", f.rows)
                         : fmt::format("{} rows total, every project in this store", f.rows);
  lines.push_back(fmt::format("{} live memories for {} · {} · schema v{} · {}", live, p, rows,
                              kSchemaVersion, store.env.db_path));
  lines.push_back("");
  if (f.problems.empty()) {
    lines.push_back("no problems found");
  } else {
    lines.push_back("## PROBLEMS");
    for (const Problem& problem : f.problems) lines.push_back("  - " + problem.msg);
    lines.push_back("");
    if (!fix) {
      lines.push_back(repairable
                          ? "  kestrin doctor --fix repairs the repairable ones"
                          : "  none of these has a repair: doctor --fix would change nothing");
    } else {
      // Only what a repair was applied to is claimed as repaired.
      if (fixed) lines.push_back("  repaired (re-run to confirm)");
      if (!unrepairable.empty()) {
        lines.push_back("  not repaired (no repair applies):");
        for (const std::string& msg : unrepairable) lines.push_back("    - " + msg);
      }
    }
  }
  if (!f.notes.empty()) {
    lines.push_back("");
    lines.push_back("## NOTES");
    for (const std::string& note : f.notes) lines.push_back("  - " + note);
  }

  // The JSON is built on each run next to the text lines, and Out receives both together with the
  // `json` flag.
  Json doc = Json::Object();
  doc.Set("fixed", Json(fixed));
  doc.Set("memories", Json(f.rows));
  Json notes = Json::List();
  for (const std::string& note : f.notes) notes.Push(Json(note));
  doc.Set("notes", std::move(notes));
  Json problems = Json::List();
  for (const Problem& problem : f.problems) problems.Push(Json(problem.msg));
  doc.Set("problems", std::move(problems));
  Json unrepaired = Json::List();
  // Without `fix` no repair was tried, so the list stays empty, but the key is still set.
  if (fix) {
    for (const std::string& msg : unrepairable) unrepaired.Push(Json(msg));
  }
  doc.Set("unrepaired", std::move(unrepaired));
  return Out(out, json, Join(lines, "\n"), doc, store.env.Now());
}

}  // namespace dovrel
