/*
 * Answers questions about the shared spine: which projects match some words, which published
 * lessons match a topic, or, with neither asked, a summary of the whole. The entry point at the
 * end opens the spine, prunes and loads the project rows once, and hands them to one of three
 * renderers. What other projects wrote passes through redaction as project rows and lessons are
 * read, before any renderer sees it. The renderers build text lines and a JSON document side by
 * side and let Out choose between them.
 */
#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "base/output.h"
#include "base/text.h"
#include "base/timefmt.h"
#include "memory/secrets.h"
#include "recall/score.h"
#include "spine/axioms.h"
#include "spine/describe.h"
#include "spine/index.h"
#include "store/identity.h"
#include "store/meta.h"
#include "store/owner.h"

namespace dovrel {
namespace {

// A project row as it may be shown to the current project, not as it is stored. The member order
// matters because IndexRows fills it by position.
struct IndexRow {
  std::string root, name, description, does, provides, keywords, stack, status, visibility, scopes;
  int64_t memories = 0, spec_updated_at = 0, last_seen = 0;
  bool redacted = false;

  Json ToJson() const {
    Json j = Json::Record();
    j.Add("root", root);
    j.Add("name", name);
    j.Add("description", description);
    j.Add("does", does);
    j.Add("provides", provides);
    j.Add("keywords", keywords);
    j.Add("stack", stack);
    j.Add("status", status);
    j.Add("visibility", visibility);
    j.Add("scopes", scopes);
    j.Add("memories", memories);
    j.Add("spec_updated_at", spec_updated_at);
    j.Add("last_seen", last_seen);
    j.Add("redacted", redacted, Omit::kWhenEmpty);
    return j;
  }
};

// Rows come back most recently seen first, and the callers rely on that order. Unlike the lesson
// search, a failing query or step is returned as an error rather than as a shorter list.
Result<std::vector<IndexRow>> IndexRows(Database& spine, const std::string& own_root) {
  ASSIGN_OR_RETURN(Statement stmt,
                   spine.Prepare("SELECT root, name, description, does, provides, keywords, "
                                 "stack, status,\n\tvisibility, scopes, memories, "
                                 "spec_updated_at, last_seen FROM projects ORDER BY last_seen "
                                 "DESC"));
  std::vector<IndexRow> rows;
  for (;;) {
    ASSIGN_OR_RETURN(bool has_row, stmt.Step());
    if (!has_row) return rows;
    // Positional initialisation: ten text columns, three integers, then the flag. A column added
    // to the SELECT must be added at the same position here and in the struct, or later values
    // shift into the wrong members.
    IndexRow r{stmt.Text(0), stmt.Text(1), stmt.Text(2), stmt.Text(3), stmt.Text(4),
               stmt.Text(5), stmt.Text(6), stmt.Text(7), stmt.Text(8), stmt.Text(9),
               stmt.Int(10), stmt.Int(11), stmt.Int(12), false};
    // What projects say of themselves is shown to every other project.
    RedactEach({&r.name, &r.description, &r.does, &r.provides, &r.keywords, &r.stack});
    // The project's own row skips this block, so it keeps its details even when it is set to
    // "listed". Secret redaction above still applies to it.
    if (r.root != own_root) {
      // Another project's row: never its scopes, and only its name and
      // place when it asked to be listed only.
      r.scopes.clear();
      if (r.visibility.empty()) r.visibility = "described";
      // Status, memory count and last-seen time survive for a listed-only project. The flag lets
      // Overview tell fields blanked here from a summary that was never written.
      if (r.visibility == "listed") {
        r.description.clear(), r.does.clear(), r.provides.clear(), r.keywords.clear();
        r.stack.clear();
        r.redacted = true;
      }
    }
    rows.push_back(std::move(r));
  }
}

Json RowsJson(const std::vector<IndexRow>& rows) {
  Json list = Json::List();
  for (const IndexRow& r : rows) list.Push(r.ToJson());
  return list;
}


// Ranks the already redacted rows by how many query words their descriptive fields contain. Since
// IndexRows blanks the details of listed-only projects, those can match by name alone. Status and
// root are not searched.
Status FindProjects(const Env& env, std::ostream& out, const GlobalArgs& args, int64_t n,
                    const std::vector<IndexRow>& rows) {
  std::vector<std::string> words;
  for (const std::string& w : Fields(NormTitle(args.find))) {
    // Words of one or two bytes are dropped, as they would match inside too many others. A query
    // made only of such words leaves nothing to look for and so matches no project.
    if (w.size() > 2) words.push_back(w);
  }
  // The hits point into rows, which must therefore stay unchanged until the output is built.
  std::vector<std::pair<int, const IndexRow*>> hits;
  for (const IndexRow& r : rows) {
    const std::string text =
        NormTitle(Join({r.name, r.description, r.does, r.provides, r.keywords, r.stack}, " "));
    // One point per query word found, however often it occurs in the text. It is a substring test:
    // for the words "tax" and "invoice", a project described as "syntax checker" scores 1 through
    // "syntax", and one about "invoice tax" scores 2.
    int score = 0;
    for (const std::string& w : words) {
      if (text.find(w) != std::string::npos) ++score;
    }
    if (score > 0) hits.emplace_back(score, &r);
  }
  // The stable sort keeps the incoming order among equal scores, so the most recently seen project
  // comes first in a tie.
  std::stable_sort(hits.begin(), hits.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  // The cast and the resize need a positive n, which Global guarantees.
  if (hits.size() > static_cast<size_t>(n)) hits.resize(n);

  const int64_t now = env.Now();
  std::vector<std::string> lines = {kHeadingRule, "PROJECTS MATCHING " + Repr(args.find), kHeadingRule};
  // Copies of the hits that survived the cut, so the JSON lists the same projects in the same
  // order as the text.
  std::vector<IndexRow> shown;
  for (const auto& [score, r] : hits) {
    shown.push_back(*r);
    lines.push_back(fmt::format("\n  {}   [{}] · synced {}", r->name,
                                r->status.empty() ? "unknown" : r->status,
                                HumanGap(now - r->last_seen)));
    lines.push_back("    " + r->root);
    const std::pair<const char*, const std::string*> details[] = {{"", &r->description},
                                                                  {"does:     ", &r->does},
                                                                  {"provides: ", &r->provides},
                                                                  {"stack:    ", &r->stack}};
    for (const auto& [label, value] : details) {
      if (!value->empty()) lines.push_back(std::string("    ") + label + *value);
    }
  }
  if (!hits.empty()) {
    lines.push_back(AddressedFor(
        env,
        "\n  Next: read that project to understand it, ask Morwith to put you in "
        "touch,\n  or leave a note (kestrin note \"<project>\" \"...\"). Never edit it."));
  } else {
    lines.push_back(
        "  nothing in the index matches. That means no project has described\n  itself in "
        "those terms, not that none exists.");
  }
  Json doc = Json::Object();
  doc.Set("query", Json(args.find));
  doc.Set("matched", Json(!hits.empty()));
  doc.Set("projects", RowsJson(shown));
  return Out(out, args.json, Join(lines, "\n"), doc, env.Now());
}

struct Lesson {
  int64_t id = 0;
  std::string project, project_root, mem_type, title, body, confidence, why;
  std::optional<std::string> hash;
  int64_t published_at = 0;
  double bm = 0;

  Json ToJson() const {
    Json j = Json::Record();
    j.Add("id", id);
    j.Add("project", project);
    j.Add("project_root", project_root);
    j.Add("mem_type", mem_type);
    j.Add("title", title);
    j.Add("body", body);
    j.Add("confidence", confidence);
    j.Add("why", why);
    j.Add("hash", Json(hash));
    j.Add("published_at", published_at);
    j.Add("bm", Json(bm));
    return j;
  }
};

// Tries the strict query first, with the topic's words joined by AND, and falls back to OR only
// when that finds nothing. One lesson holding the full topic thus keeps looser matches out
// altogether. Query failures are not reported: they lead to the next attempt or to the rows read
// so far.
std::vector<Lesson> MatchLessons(Database& spine, const std::string& topic) {
  std::vector<Lesson> lessons;
  if (FTSQuery(topic, "OR").empty()) return lessons;
  for (std::string_view joiner : {"AND", "OR"}) {
    // The weights make a match in the first indexed column count eight times as much as one in the
    // second. There is no LIMIT here; the caller cuts the list after sorting.
    Result<Statement> stmt = spine.Prepare(
        "SELECT l.id, l.project, l.project_root, l.mem_type, l.title, l.body, l.confidence, "
        "l.why, l.hash, l.published_at, bm25(lesson_fts, 8.0, 1.0) AS bm FROM lesson_fts JOIN "
        "lessons l ON l.id = lesson_fts.rowid WHERE lesson_fts MATCH ?");
    if (!stmt || !stmt->Bind(1, FTSQuery(topic, joiner))) continue;
    for (;;) {
      Result<bool> row = stmt->Step();
      if (!row || !*row) break;
      lessons.push_back(Lesson{stmt->Int(0), stmt->Text(1), stmt->Text(2), stmt->Text(3),
                               stmt->Text(4), stmt->Text(5), stmt->Text(6), stmt->Text(7),
                               stmt->OptionalText(8), stmt->Int(9), stmt->Double(10)});
      // Redaction happens as each lesson is loaded, so both the text and the JSON output get the
      // cleaned fields.
      RedactEach({&lessons.back().title, &lessons.back().body, &lessons.back().why});
    }
    // Stopping here also prevents duplicates, since a lesson that matches with AND would match
    // again with OR.
    if (!lessons.empty()) break;
  }
  // SQLite's bm25 gives better matches smaller, more negative values, so ascending order puts the
  // best first: -4.2 comes before -1.3.
  std::stable_sort(lessons.begin(), lessons.end(),
                   [](const Lesson& a, const Lesson& b) { return a.bm < b.bm; });
  return lessons;
}

// Indents continuation lines only; the caller supplies the indent of the first. With an indent of
// 2, "a\nb" becomes "a\n  b".
std::string Indented(const std::string& text, size_t indent) {
  std::string out;
  for (char c : text) {
    out.push_back(c);
    if (c == '\n') out.append(indent, ' ');
  }
  return out;
}

// Shows the best n lessons. The clipping to 300 applies to the text output alone; the JSON carries
// the body at full length.
Status RecallLessons(const CallContext& ctx, Database& spine, std::ostream& out,
                     const GlobalArgs& args, int64_t n) {
  std::vector<Lesson> lessons = MatchLessons(spine, args.recall);
  if (lessons.size() > static_cast<size_t>(n)) lessons.resize(n);
  std::vector<std::string> lines = {kHeadingRule, "GLOBAL LESSONS — " + Repr(args.recall), kHeadingRule};
  Json list = Json::List();
  for (const Lesson& l : lessons) {
    list.Push(l.ToJson());
    lines.push_back(fmt::format("  [{}] {}", l.project, l.title));
    if (!l.body.empty()) lines.push_back("      " + Indented(Clip(l.body, 300), 6));
    if (!l.why.empty()) lines.push_back("      published because: " + l.why);
  }
  if (lessons.empty()) {
    lines.push_back("  (nothing published matches; it may still be in that project's own kestrin)");
  }
  Json doc = Json::Object();
  doc.Set("matched", Json(!lessons.empty()));
  doc.Set("results", list);
  return Out(out, args.json, Join(lines, "\n"), doc, ctx.Now());
}

// Renders the summary from rows that Global has already pruned and loaded, and fetches standards,
// lesson titles and the project's own scopes itself. Those extra queries are optional: if one
// fails, its section is shorter or absent and the command still succeeds.
Status Overview(Store& store, Database& spine, std::ostream& out, const GlobalArgs& args, int64_t n,
                const std::vector<Axiom>& axioms, int64_t pruned,
                const std::vector<IndexRow>& rows) {
  std::vector<Standard> standards = Standards(store);
  const int64_t lesson_count = count(spine, "SELECT COUNT(*) FROM lessons").value_or(0);
  const std::string own_root = store.env.SpineRoot();
  std::vector<std::string> lines = {kHeadingRule, "GLOBAL KESTRIN", kHeadingRule};
  // An empty axiom table means the built-in list is in force, so the headline counts that list, in
  // step with the section printed below.
  lines.push_back(fmt::format("{} axioms · {} projects · {} standards · {} published lessons · {}",
                              axioms.empty() ? kBuiltinAxioms.size() : axioms.size(), rows.size(),
                              standards.size(), lesson_count, store.env.global_db));
  lines.push_back("");
  lines.push_back("## AXIOMS");
  const std::string owner = OwnerName(store.env);
  if (axioms.empty()) {
    for (const BuiltinAxiom& a : kBuiltinAxioms) lines.push_back("  " + Addressed(a.text, owner));
  } else {
    for (const Axiom& a : axioms) lines.push_back("  " + Addressed(a.text, owner));
  }
  if (!standards.empty()) {
    lines.push_back("");
    lines.push_back("## STANDARDS");
    for (size_t i = 0; i < standards.size(); ++i) {
      // A heading is printed whenever the category differs from the previous entry's. This works
      // because Standards sorts by category; unsorted input would repeat headings.
      if (i == 0 || standards[i].category != standards[i - 1].category) {
        lines.push_back("  [" + standards[i].category + "]");
      }
      lines.push_back(fmt::format("    #{} {}", standards[i].id, standards[i].text));
    }
  }
  lines.push_back("");
  lines.push_back("## PROJECTS");
  if (pruned > 0) {
    lines.push_back(
        fmt::format("  ({} stale entries dropped: their directories are gone)", pruned));
  }
  const int64_t now = store.env.Now();
  for (const IndexRow& r : rows) {
    const bool own = r.root == own_root;
    lines.push_back(fmt::format(
        "  {:<24} {:>4} mems  synced {}{}{}", r.name, r.memories, HumanGap(now - r.last_seen),
        r.status.empty() ? "" : "  [" + r.status + "]", own ? " <- you are here" : ""));
    lines.push_back("      " + r.root);
    if (r.redacted) {
      lines.push_back(
          "      (listed only: this project shares that it exists, not what it is about)");
    }
    if (!r.description.empty()) lines.push_back("      " + r.description);
    if (!r.stack.empty()) lines.push_back("      stack: " + r.stack);
    // Scopes come from the project's own store, not from the spine, where RegisterProject writes
    // an empty string for them. They are the eight with the most memories that have not been
    // superseded.
    if (own) {
      std::vector<std::string> scopes;
      if (Result<Statement> stmt = store.db.Prepare(
              "SELECT scope, COUNT(*) c FROM memories WHERE project=? AND superseded_by IS NULL "
              "GROUP BY scope ORDER BY c DESC LIMIT 8");
          stmt && stmt->Bind(1, store.env.project)) {
        for (Result<bool> row = stmt->Step(); row && *row; row = stmt->Step()) {
          scopes.push_back(stmt->Text(0));
        }
      }
      if (!scopes.empty()) {
        lines.push_back("      scopes: " + Join(scopes, ", ") + "   (yours; never shared)");
      }
    }
    // A listed-only row also has an empty description, but there the blank is deliberate, so it
    // gets no prompt to describe itself.
    if (r.description.empty() && !r.redacted) {
      lines.push_back("      (no summary: that project should run kestrin describe)");
    }
  }
  // The count is also 0 when its query failed, in which case the section is left out.
  if (lesson_count > 0) {
    lines.push_back("");
    lines.push_back("## LESSONS");
    // The limit n applies to these titles only; projects, axioms and standards are shown in full.
    if (Result<Statement> stmt =
            spine.Prepare("SELECT project, title FROM lessons ORDER BY published_at DESC LIMIT ?");
        stmt && stmt->Bind(1, n)) {
      for (Result<bool> row = stmt->Step(); row && *row; row = stmt->Step()) {
        // This query bypasses MatchLessons, so the title has to be redacted here separately.
        lines.push_back(fmt::format("  [{}] {}", stmt->Text(0), RedactSecrets(stmt->Text(1))));
      }
    }
    lines.push_back("");
    lines.push_back("  search them: kestrin global --recall \"<topic>\"");
  }
  Json axiom_list = Json::List();
  for (const Axiom& a : axioms) axiom_list.Push(a.ToJson());
  Json standard_list = Json::List();
  for (const Standard& s : standards) standard_list.Push(s.ToJson());
  Json doc = Json::Object();
  doc.Set("available", Json(true));
  doc.Set("axioms", axiom_list);
  doc.Set("standards", standard_list);
  doc.Set("projects", RowsJson(rows));
  doc.Set("lessons", Json(lesson_count));
  return Out(out, args.json, Join(lines, "\n"), doc, store.env.Now());
}

}  // namespace

Status Global(Store& store, std::ostream& out, const GlobalArgs& args) {
  // Zero and negative limits become 10, which lets the renderers below cast n to an unsigned size.
  const int64_t n = args.n < 1 ? 10 : args.n;
  Database* spine = spineForReading(store);
  // Having no spine is a normal answer with "available" set to false. Axioms then supplies the
  // built-in list, so the JSON still carries rules to follow.
  if (spine == nullptr) {
    Json list = Json::List();
    for (const Axiom& a : Axioms(store)) list.Push(a.ToJson());
    Json doc = Json::Object();
    doc.Set("available", Json(false));
    doc.Set("axioms", list);
    return Out(out, args.json,
               "no global kestrin yet (or this project opted out with global: false).\nAxioms "
               "fall back to the built-in set: kestrin axiom list",
               doc, store.env.Now());
  }
  std::vector<Axiom> axioms = axiomRows(*spine);
  // Pruning runs before the rows are read, so entries it deletes are neither searched nor counted.
  const int64_t pruned = pruneIndex(*spine);
  ASSIGN_OR_RETURN(std::vector<IndexRow> rows, IndexRows(*spine, store.env.SpineRoot()));
  // When both are given, find wins and recall is ignored.
  if (!args.find.empty()) return FindProjects(store.env, out, args, n, rows);
  if (!args.recall.empty()) return RecallLessons(store.env.Ctx(), *spine, out, args, n);
  return Overview(store, *spine, out, args, n, axioms, pruned, rows);
}

}  // namespace dovrel
