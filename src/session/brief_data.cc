/*
 * Runs the queries behind the brief and gathers their rows into one BriefData. ReadBrief takes the
 * time once and passes the struct through three readers, for the spine, the memories and the
 * activity, each filling its own fields. The activity reader looks at d.pinned, so it has to come
 * after the memory reader. An error caught by TRY or ASSIGN_OR_RETURN ends the read, so no
 * half-filled struct gets out. Leads are redacted as their rows are scanned; memories, notes,
 * events, axioms and standards are redacted together at the end.
 */
#include "session/brief_data.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/timefmt.h"
#include "base/version.h"
#include "memory/freshness.h"
#include "memory/secrets.h"
#include "session/facts.h"
#include "spine/release.h"
#include "store/meta.h"

namespace dovrel {
namespace {

// The memory queries all read this project's rows with the whole record.
std::string MemorySelect(std::string_view where) {
  // `where` goes in last, so it may carry its own ORDER BY and LIMIT. The project is the first
  // placeholder: callers pass the label, then the values for `where` from left to right.
  return fmt::format("SELECT {}, 0.0 AS bm FROM memories WHERE project=? AND {}", kMemoryColumns,
                     where);
}

// The parentheses matter: the text is joined on with AND, and a bare OR would let in rows that
// fail the tests before it, the project included. Takes one argument, the current time; a memory
// snoozed until exactly now is shown again.
constexpr std::string_view kSnoozed = "(snooze_until IS NULL OR snooze_until <= ?)";
// The id settles ties in importance and time, so a LIMIT cuts at the same place on each run.
constexpr std::string_view kImportantFirst = "ORDER BY importance DESC, updated_at DESC, id DESC";

// The first memories by importance among those `where` selects, limited by
// the last argument. The ids are chosen from the index of live memories by
// type alone, which holds every column `where` and the order look at; only
// the rows shown are read.
std::string TopByImportance(std::string_view where) {
  // The order is given twice because IN keeps none: the inner one decides which ids survive the
  // LIMIT, the outer one sorts the rows read for them. The outer query needs no project test,
  // since the ids have already passed it.
  return fmt::format(
      "SELECT {}, 0.0 AS bm FROM memories WHERE id IN (SELECT id FROM memories WHERE project=? "
      "AND {} {} LIMIT ?) {}",
      kMemoryColumns, where, kImportantFirst, kImportantFirst);
}

// scanBriefLead reads these by position, so this order, its kKeys and its column numbers must
// change together.
constexpr std::string_view kBriefLeadColumns =
    "id, project, name, company, role, channel, url, email, segment, status,\n\ttier, "
    "value_est, next_action, next_date, notes, created_at, updated_at";

BriefLead scanBriefLead(const Statement& stmt) {
  static constexpr const char* kKeys[] = {
      "id",          "project",   "name",    "company",    "role",      "channel",
      "url",         "email",     "segment", "status",     "tier",      "value_est",
      "next_action", "next_date", "notes",   "created_at", "updated_at"};
  BriefLead lead;
  lead.id = stmt.Int(0);
  // Shown to the agent: a secret in a lead's notes is redacted like one
  // in a memory.
  lead.name = RedactSecrets(stmt.Text(2));
  lead.company = RedactSecrets(stmt.Text(3));
  lead.status = stmt.Text(9);
  lead.value_est = stmt.Int(11);
  lead.next_action = RedactSecrets(stmt.Text(12));
  lead.next_date = stmt.Text(13);
  lead.row = Json::Record();
  for (int i = 0; i < 17; ++i) {
    // Columns 0, 11, 15 and 16 (id, value_est, created_at, updated_at) go in as integers, the
    // other thirteen as redacted text.
    const bool number = i == 0 || i == 11 || i == 15 || i == 16;
    lead.row.Add(kKeys[i], number ? Json(stmt.Int(i)) : Json(RedactSecrets(stmt.Text(i))));
  }
  return lead;
}

// `tail` continues the WHERE after the project test and must hold exactly one placeholder, its
// LIMIT, since only the project and `limit` are bound. If a step fails, the leads read so far are
// dropped and the error is returned.
Result<std::vector<BriefLead>> leadsQuery(Store& store, std::string_view tail, int64_t limit) {
  ASSIGN_OR_RETURN(
      Statement stmt,
      store.db.Prepare(fmt::format("SELECT {} FROM leads WHERE project=? {}", kBriefLeadColumns, tail)));
  TRY(stmt.BindAll(store.env.project, limit));
  std::vector<BriefLead> leads;
  for (;;) {
    ASSIGN_OR_RETURN(bool has_row, stmt.Step());
    if (!has_row) return leads;
    leads.push_back(scanBriefLead(stmt));
  }
}

// Snoozed memories count here too. The list is empty exactly when the project has no live memory,
// which ReadActivitySections relies on.
Result<std::vector<ScopeCount>> scopeCounts(Store& store) {
  ASSIGN_OR_RETURN(Statement stmt,
                   store.db.Prepare("SELECT scope, COUNT(*) c FROM memories WHERE project=? AND "
                                    "superseded_by IS NULL GROUP BY scope ORDER BY c DESC"));
  TRY(stmt.BindAll(store.env.project));
  std::vector<ScopeCount> rows;
  for (;;) {
    ASSIGN_OR_RETURN(bool has_row, stmt.Step());
    if (!has_row) return rows;
    rows.push_back(ScopeCount{stmt.Text(0), stmt.Int(1)});
  }
}

// SUM is NULL when no lead of a status has a value, hence the COALESCE to 0. Three leads valued
// 100, NULL and 50 give a count of 3 and a value of 150.
Result<std::vector<PipelineRow>> pipelineByStatus(Store& store) {
  ASSIGN_OR_RETURN(Statement stmt,
                   store.db.Prepare("SELECT status, COUNT(*) c, COALESCE(SUM(value_est),0) v "
                                    "FROM leads WHERE project=? GROUP BY status ORDER BY status"));
  TRY(stmt.BindAll(store.env.project));
  std::vector<PipelineRow> rows;
  for (;;) {
    ASSIGN_OR_RETURN(bool has_row, stmt.Step());
    if (!has_row) return rows;
    rows.push_back(PipelineRow{stmt.Text(0), stmt.Int(1), stmt.Int(2)});
  }
}

Result<std::vector<Event>> recentEvents(Store& store, int64_t limit) {
  ASSIGN_OR_RETURN(Statement stmt,
                   store.db.Prepare(fmt::format("SELECT {} FROM events WHERE project=? ORDER BY "
                                                "ts DESC, id DESC LIMIT ?",
                                                kEventColumns)));
  TRY(stmt.BindAll(store.env.project, limit));
  std::vector<Event> events;
  for (;;) {
    ASSIGN_OR_RETURN(bool has_row, stmt.Step());
    if (!has_row) return events;
    events.push_back(scanEvent(stmt));
  }
}

Result<std::vector<LabelCount>> otherLabels(Store& store) {
  ASSIGN_OR_RETURN(Statement stmt,
                   store.db.Prepare("SELECT project, COUNT(*) c FROM memories WHERE project <> ? "
                                    "GROUP BY project ORDER BY c DESC"));
  TRY(stmt.BindAll(store.env.project));
  std::vector<LabelCount> rows;
  for (;;) {
    ASSIGN_OR_RETURN(bool has_row, stmt.Step());
    if (!has_row) return rows;
    rows.push_back(LabelCount{stmt.Text(0), stmt.Int(1)});
  }
}

// Project roots by name, from a projects table in the project database
// itself (a store shared with the spine); a failure keeps what was read.
std::map<std::string, std::string> projectRoots(Store& store) {
  std::map<std::string, std::string> roots;
  // A store without this table is a normal case and gives an empty map, not an error.
  if (!tableExistsIn(store.db, "projects")) return roots;
  Result<Statement> stmt = store.db.Prepare("SELECT name, root FROM projects");
  if (!stmt) return roots;
  for (;;) {
    Result<bool> row = stmt->Step();
    if (!row || !*row) return roots;
    roots[stmt->Text(0)] = stmt->Text(1);
  }
}

// None of these calls hands back an error, so this reader cannot stop the brief. With no_axioms,
// the axioms and standards are not read and stay empty.
Status ReadSpineSections(Store& store, const BriefArgs& args, BriefData& d) {
  d.spine_too_new = SpineTooNewNotice(store.env);
  d.update = UpdateNotice(store, kBuildVersion);
  d.latest_version = gmeta(store, "latest_version");
  if (!args.no_axioms) {
    d.axioms = Axioms(store);
    d.standards = Standards(store);
  }
  d.inbox = Inbox(store, 5);
  d.others = OtherProjects(store);
  return Ok();
}

Status ReadMemorySections(Store& store, const BriefArgs& args, BriefData& d) {
  const std::string& label = store.env.project;
  const int64_t now = d.now;
  ASSIGN_OR_RETURN(d.live, count(store,
                                 "SELECT COUNT(*) FROM memories WHERE project=? AND "
                                 "superseded_by IS NULL",
                                 label));
  // Read without a LIMIT: max_pinned decides only how many get a freshness stamp below.
  ASSIGN_OR_RETURN(
      d.pinned,
      scanMemories(store.db,
                   MemorySelect(fmt::format("pinned=1 AND superseded_by IS NULL AND {} {}",
                                            kSnoozed, kImportantFirst)),
                   label, now));
  if (!d.pinned.empty()) {
    // Freshness asks git about each commit: only for the memories shown.
    const size_t shown = std::min(d.pinned.size(), static_cast<size_t>(args.max_pinned));
    // With 20 pinned and max_pinned 15, the first 15 are copied out and stamped. A negative
    // max_pinned becomes a huge size_t, so the whole list is taken.
    std::vector<Memory> head(d.pinned.begin(), d.pinned.begin() + shown);
    StampFreshness(store, head);
    // Puts the stamped copies back in their old places. This needs StampFreshness to keep the size
    // and order of `head`.
    std::move(head.begin(), head.end(), d.pinned.begin());
  }
  // pinned=0 keeps out what d.pinned already holds. The arguments follow the placeholders:
  // project, snooze time, limit.
  ASSIGN_OR_RETURN(
      d.guardrails,
      scanMemories(store.db,
                   TopByImportance(fmt::format("pinned=0 AND superseded_by IS NULL AND mem_type IN "
                                               "('policy','constraint') AND {}",
                                               kSnoozed)),
                   label, now, int64_t{20}));

  int64_t last_brief = metaInt(store, "last_brief_at");
  if (last_brief == 0) last_brief = now - 86400;
  // The earlier start wins, so the window is never shorter than new_for days. With new_for 1, a
  // last brief an hour ago still gives a full day, and one three days ago gives three days. A
  // marker of 0 counts as a day ago.
  d.new_start = std::min(now - args.new_for * 86400, last_brief);
  // Both times are integers, so swapping them would compile and quietly pick the wrong rows:
  // new_start belongs to updated_at, now to the snooze test. Pinned memories are not excluded, so
  // one can appear in both lists.
  ASSIGN_OR_RETURN(
      d.fresh,
      scanMemories(store.db,
                   MemorySelect(fmt::format("superseded_by IS NULL AND updated_at >= ? AND {} "
                                            "ORDER BY updated_at DESC, id DESC LIMIT 8",
                                            kSnoozed)),
                   label, d.new_start, now));
  ASSIGN_OR_RETURN(
      d.new_events,
      count(store, "SELECT COUNT(*) FROM events WHERE project=? AND ts >= ?", label, d.new_start));
  ASSIGN_OR_RETURN(
      d.prefs, scanMemories(store.db,
                            TopByImportance("pinned=0 AND superseded_by IS NULL AND mem_type IN "
                                            "('preference','relationship')"),
                            label, args.max_prefs));
  // Differs from the size of d.prefs: it counts pinned preferences, leaves out relationships and
  // has no limit. With 10 preferences, 2 of them pinned, and 3 relationships, this is 10, while
  // d.prefs is chosen from 11 rows.
  ASSIGN_OR_RETURN(d.pref_count, count(store,
                                       "SELECT COUNT(*) FROM memories WHERE project=? AND "
                                       "mem_type='preference' AND superseded_by IS NULL",
                                       label));
  // No snooze test here: a memory whose review date has come is listed even while snoozed.
  ASSIGN_OR_RETURN(d.due, scanMemories(store.db,
                                       MemorySelect("superseded_by IS NULL AND review_on IS NOT "
                                                    "NULL AND review_on <= ? ORDER BY review_on"),
                                       label, now));
  // Counts snoozes that ended within the last 86400 seconds, whatever new_start is. One that ended
  // just now counts; one that ended exactly a day ago does not.
  ASSIGN_OR_RETURN(d.woken, count(store,
                                  "SELECT COUNT(*) FROM memories WHERE project=? AND snooze_until "
                                  "IS NOT NULL AND snooze_until <= ? AND snooze_until > ?",
                                  label, now, now - 86400));
  return Ok();
}

Status ReadActivitySections(Store& store, BriefData& d) {
  d.measures = measureOverview(store, "");
  ASSIGN_OR_RETURN(d.scopes, scopeCounts(store));
  ASSIGN_OR_RETURN(d.pipeline, pipelineByStatus(store));
  ASSIGN_OR_RETURN(d.hot, leadsQuery(store,
                                     "AND status IN ('replied','engaged','demo','trial',"
                                     "'negotiating') ORDER BY value_est DESC LIMIT ?",
                                     10));
  // A NULL next_action drops out as well, because comparing NULL with '' is not true in SQL. Dates
  // sort as text, so an empty one comes before the rest. A lead in d.hot can appear here again.
  ASSIGN_OR_RETURN(d.next_actions, leadsQuery(store,
                                              "AND next_action != '' AND status NOT IN "
                                              "('won','lost','skip') ORDER BY next_date LIMIT ?",
                                              12));
  ASSIGN_OR_RETURN(d.recent, recentEvents(store, 12));
  // With no live memories and no events under this project, the labels that do hold memories are
  // read instead. Leads do not count in this test.
  if (d.pinned.empty() && d.scopes.empty() && d.recent.empty()) {
    ASSIGN_OR_RETURN(d.other_labels, otherLabels(store));
    if (!d.other_labels.empty()) d.roots = projectRoots(store);
  }
  return Ok();
}

// A secret that got into the store (before the screen knew its format, by
// an override, or by hand) is never handed to the agent.
void RedactShown(BriefData& d) {
  // Goes through pointers so that the lists in `d` are changed, not copies. A new list of texts in
  // BriefData needs its own line here, unless its reader redacts as scanBriefLead does.
  for (std::vector<Memory>* list : {&d.pinned, &d.guardrails, &d.fresh, &d.prefs, &d.due}) {
    for (Memory& m : *list) RedactMemory(m);
  }
  for (Note& n : d.inbox) RedactEach({&n.body, &n.ref});
  for (Event& e : d.recent) RedactEach({&e.summary, &e.ref, &e.actor});
  for (Axiom& a : d.axioms) RedactEach({&a.text, &a.rationale});
  for (Standard& s : d.standards) RedactEach({&s.text, &s.rationale});
}

}  // namespace

// The JSON keys are the short column aliases of pipelineByStatus, not the field names.
Json PipelineRow::ToJson() const {
  Json j = Json::Record();
  j.Add("status", status);
  j.Add("c", count);
  j.Add("v", value);
  return j;
}

Json ScopeCount::ToJson() const {
  Json j = Json::Record();
  j.Add("scope", scope);
  j.Add("count", count);
  return j;
}

Result<BriefData> ReadBrief(Store& store, const BriefArgs& args) {
  BriefData d;
  // The facts, the snooze tests and the time windows all use this one reading of the clock, so
  // they cannot disagree within a brief.
  d.now = store.env.Now();
  d.facts = contextFactsAt(store, d.now);
  auto about = store.env.config.context.find("about");
  d.has_about = about != store.env.config.context.end() && !about->second.empty();
  TRY(ReadSpineSections(store, args, d));
  TRY(ReadMemorySections(store, args, d));
  TRY(ReadActivitySections(store, d));
  // Has to stay after the last reader: text added later would go out unredacted.
  RedactShown(d);
  return d;
}

}  // namespace dovrel
