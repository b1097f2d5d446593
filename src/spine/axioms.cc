/*
 * Manages two lists shared by all projects, axioms and standards, kept in a global database called
 * the spine. AxiomCommand and StandardCommand pick the add, rm or list step by subcommand. Reading
 * copes without a spine, falling back to built-in axioms or to no standards, while writing needs
 * one and otherwise returns a refusal. Text is checked for secrets before it is stored and
 * redacted again when the lists are read. Results leave through Out, as plain text or JSON.
 */
#include "spine/axioms.h"

#include <fmt/format.h>

#include "base/output.h"
#include "base/text.h"
#include "base/timefmt.h"
#include "memory/guards.h"
#include "memory/record.h"
#include "memory/secrets.h"
#include "store/owner.h"

namespace dovrel {
namespace {

// The column numbers follow the SELECT in axiomRows, so the two must change together.
Axiom scanAxiom(const Statement& stmt) {
  return Axiom{stmt.Int(0), stmt.Text(1), stmt.Text(2), stmt.Int(3), stmt.Int(4)};
}

// Tied in the same way to the column order of the SELECT in Standards.
Standard scanStandard(const Statement& stmt) {
  return Standard{stmt.Int(0),  stmt.Text(1), stmt.Text(2), stmt.Text(3),
                  stmt.Text(4), stmt.Int(5),  stmt.Int(6)};
}

// The rows of `sql` on `db`, scanned by `scan`; a failing query or row ends
// the list with what was read.
template <typename Row, typename Scan>
std::vector<Row> ReadRows(Database& db, std::string_view sql, Scan scan) {
  std::vector<Row> rows;
  Result<Statement> stmt = db.Prepare(sql);
  if (!stmt) return rows;
  for (;;) {
    Result<bool> row = stmt->Step();
    if (!row || !*row) return rows;
    rows.push_back(scan(*stmt));
  }
}

// Serves standards as well: any row type with a ToJson method will do.
Json AxiomList(const auto& rows) {
  Json list = Json::List();
  for (const auto& row : rows) list.Push(row.ToJson());
  return list;
}

// Inserts with `insert`; when the row exists already (a UNIQUE key), runs
// `update` instead. Any other failure, or an update that changes nothing,
// returns the insert's error.
template <typename Insert, typename Update>
Status InsertOrUpdate(Database& db, Insert insert, Update update) {
  Status inserted = insert();
  if (inserted) return Ok();
  if (!inserted.error().Is(ErrorCode::kUniqueViolation)) return inserted;
  TRY(update());
  // SQLite counts the rows an UPDATE matches even if their values stay the same, so adding an
  // identical entry again still counts as 1. Zero means no row had this text, and then the
  // insert's error says more.
  if (db.Changes() == 0) return inserted;
  return Ok();
}

// The id of an `rm` row, and its text, removed in one transaction.
Result<std::string> RemoveRow(Database& db, std::string_view table, std::string_view noun,
                              int64_t id) {
  ASSIGN_OR_RETURN(Transaction tx, db.Begin());
  // A table name can't be a bound parameter, so it is formatted into the SQL; callers pass fixed
  // names, and the id is bound.
  ASSIGN_OR_RETURN(std::optional<std::string> text,
                   db.QueryText(fmt::format("SELECT text FROM {} WHERE id=?", table), id));
  // A DELETE that matches nothing succeeds silently, so an unknown id has to be caught here.
  if (!text) return Fail("no {} #{}", noun, id);
  TRY(db.Run(fmt::format("DELETE FROM {} WHERE id=?", table), id));
  TRY(tx.Commit());
  return *text;
}

Json Removed(int64_t id) { return Json::Object().Set("removed", Json(id)); }

Status ListAxioms(Store& store, std::ostream& out, bool json) {
  std::vector<Axiom> axioms = Axioms(store);
  bool builtin = true;
  // Built-in axioms carry id 0, so a row with any other id shows that the list came from the
  // spine.
  for (const Axiom& a : axioms) {
    if (a.id != 0) builtin = false;
  }
  std::vector<std::string> lines = {kHeadingRule, "AXIOMS — these hold in every project",
                                    kHeadingRule};
  for (const Axiom& a : axioms) {
    // Built-in axioms get a dash, since they have no number that `rm` could take.
    lines.push_back(
        fmt::format("  {} {}", a.id != 0 ? fmt::format("#{}", a.id) : std::string(" -"), a.text));
    if (!a.rationale.empty()) lines.push_back("      why: " + a.rationale);
  }
  lines.push_back("");
  lines.push_back("source: " + (builtin
                                    ? std::string("built into this client (no global kestrin yet)")
                                    : store.env.global_db));
  lines.push_back(
      "edit once with `kestrin axiom add`; every project reads them live, nothing is copied "
      "anywhere");
  Json doc = Json::Object();
  doc.Set("axioms", AxiomList(axioms));
  doc.Set("builtin", Json(builtin));
  doc.Set("db", Json(store.env.global_db));
  return Out(out, json, Join(lines, "\n"), doc, store.env.Now());
}

Status AddAxiom(Store& store, std::ostream& out, const AxiomArgs& args) {
  // Comes before the spine is opened for writing, so refused text never gets there.
  TRY(GuardText(AllowSecret::kNo, {args.text, args.why}));
  Result<Database*> spine = spineConnect(store, SpineUse::kWrite);
  if (!spine) {
    return Fail(spineRefusal(store,
                             "the global kestrin is not writable, so axioms cannot be edited here",
                             spine.error()));
  }
  Database& db = **spine;
  // One clock reading serves both columns, so a new row has equal times; a later update moves only
  // updated_at.
  const int64_t now = store.env.Now();
  // Adding a text that exists replaces its rationale, even with an empty one, and keeps its id and
  // created_at.
  TRY(InsertOrUpdate(
      db,
      [&] {
        return db.Run("INSERT INTO axioms(text, rationale, created_at, updated_at) VALUES(?,?,?,?)",
                      args.text, args.why, now, now);
      },
      [&] {
        return db.Run("UPDATE axioms SET rationale=?, updated_at=? WHERE text=?", args.why, now,
                      args.text);
      }));
  // Read back from the table to include the new row. These rows are redacted but, unlike those
  // from Axioms, not addressed to the owner.
  std::vector<Axiom> axioms = axiomRows(db);
  std::string text = fmt::format(
      "axiom recorded; it applies to every project from their next session\n({} axioms now)",
      axioms.size());
  return Out(out, args.json, text, Json::Object().Set("axioms", AxiomList(axioms)),
             store.env.Now());
}

Status RemoveAxiom(Store& store, std::ostream& out, const AxiomArgs& args) {
  Result<Database*> spine = spineConnect(store, SpineUse::kWrite);
  if (!spine) return Fail(spineRefusal(store, "the global kestrin is not writable", spine.error()));
  ASSIGN_OR_RETURN(std::string text, RemoveRow(**spine, "axioms", "axiom", args.id));
  return Out(out, args.json, fmt::format("removed axiom #{}: {}", args.id, text), Removed(args.id),
             store.env.Now());
}

Status ListStandards(Store& store, std::ostream& out, const StandardArgs& args) {
  // In a listing "general" means no filter: it shows every category, while "stack" shows only its
  // own.
  const std::string category = args.category.empty() ? "general" : args.category;
  std::vector<Standard> kept;
  // The loop keeps the returned vector alive until it ends, so its elements can be moved out
  // rather than copied.
  for (Standard& s : Standards(store)) {
    if (category == "general" || s.category == category) kept.push_back(std::move(s));
  }
  std::vector<std::string> lines = {kHeadingRule, "STANDARDS — defaults every project starts from",
                                    kHeadingRule};
  if (kept.empty()) {
    lines.insert(
        lines.end(),
        {"  (none yet)", "  Record the house defaults once and every future project inherits them:",
         "    kestrin standard add \"Pin every dependency to an exact version\" "
         "--category stack --why \"a fresh install must build what was tested\"",
         "    kestrin standard add --from <memory-id> --category security"});
  } else {
    for (size_t i = 0; i < kept.size(); ++i) {
      const Standard& s = kept[i];
      // Standards sorts by category, so equal ones are neighbours and a heading is due when the
      // category changes. With another order the same heading would appear more than once.
      if (i == 0 || s.category != kept[i - 1].category) {
        lines.push_back("");
        lines.push_back("  [" + s.category + "]");
      }
      lines.push_back(fmt::format("    #{} {}", s.id, s.text));
      if (!s.rationale.empty()) lines.push_back("        why: " + s.rationale);
    }
    lines.insert(lines.end(),
                 {"", "These are defaults, not axioms: deviate when this project needs to,",
                  "and store a local preference saying which one and why."});
  }
  return Out(out, args.json, Join(lines, "\n"), Json::Object().Set("standards", AxiomList(kept)),
             store.env.Now());
}

Status AddStandard(Store& store, std::ostream& out, const StandardArgs& args) {
  // Here "general" is stored as an ordinary category, not used as a filter.
  const std::string category = args.category.empty() ? "general" : args.category;
  std::string text = args.text;
  std::string why = args.why;
  // Every refusal comes before the spine is opened, since opening may
  // create it: a refused command leaves nothing behind.
  if (args.from_id > 0) {
    // A standard lifted from a memory publishes that memory's words to
    // every project, so only a memory of this project may be lifted.
    ASSIGN_OR_RETURN(Memory m, Own(store, args.from_id, "publish"));
    // The memory fills only what the command left empty: given text or a given reason wins over
    // its title or body.
    if (text.empty()) text = m.title;
    if (why.empty()) why = m.body;
  }
  // Must follow the lookup above, because a memory's title can supply the text.
  if (text.empty()) return Fail("give the standard as text, or lift one from a memory with --from");
  // Checks the final values, so words lifted from a memory are held to the same rule as typed
  // ones.
  TRY(GuardText(AllowSecret::kNo, {text, why}));
  Result<Database*> spine = spineConnect(store, SpineUse::kWrite);
  if (!spine) {
    return Fail(spineRefusal(
        store, "the global kestrin is not writable, so standards cannot be edited", spine.error()));
  }

  Database& db = **spine;
  const int64_t now = store.env.Now();
  ASSIGN_OR_RETURN(Transaction tx, db.Begin());
  // On a conflict the row with the same text takes the new category and rationale, but keeps its
  // id, its created_at and the origin project that first recorded it.
  TRY(InsertOrUpdate(
      db,
      [&] {
        return db.Run(
            "INSERT INTO standards(category, text, rationale, origin, created_at, updated_at) "
            "VALUES(?,?,?,?,?,?)",
            category, text, why, store.env.project, now, now);
      },
      [&] {
        return db.Run("UPDATE standards SET category=?, rationale=?, updated_at=? WHERE text=?",
                      category, why, now, text);
      }));
  TRY(tx.Commit());
  return Out(out, args.json,
             fmt::format("standard recorded under {}; new projects start from it", Repr(category)),
             Json::Object().Set("text", Json(text)).Set("category", Json(category)),
             store.env.Now());
}

Status RemoveStandard(Store& store, std::ostream& out, const StandardArgs& args) {
  Result<Database*> spine = spineConnect(store, SpineUse::kWrite);
  if (!spine) return Fail(spineRefusal(store, "the global kestrin is not writable", spine.error()));
  ASSIGN_OR_RETURN(std::string text, RemoveRow(**spine, "standards", "standard", args.id));
  return Out(out, args.json, fmt::format("removed standard #{}: {}", args.id, text),
             Removed(args.id), store.env.Now());
}

}  // namespace

Json Axiom::ToJson() const {
  Json j = Json::Record();
  j.Add("id", id);
  j.Add("text", text);
  j.Add("rationale", rationale);
  j.Add("created_at", created_at);
  j.Add("updated_at", updated_at);
  return j;
}

Json Standard::ToJson() const {
  Json j = Json::Record();
  j.Add("id", id);
  j.Add("category", category);
  j.Add("text", text);
  j.Add("rationale", rationale);
  j.Add("origin", origin);
  j.Add("created_at", created_at);
  j.Add("updated_at", updated_at);
  return j;
}

// Gives the spine's rows in id order with their stored wording, apart from redaction; Axioms adds
// the owner's name afterwards.
std::vector<Axiom> axiomRows(Database& spine) {
  std::vector<Axiom> rows = ReadRows<Axiom>(
      spine, "SELECT id, text, rationale, created_at, updated_at FROM axioms ORDER BY id",
      scanAxiom);
  // Every project reads these: a secret that reached the spine is not shown.
  for (Axiom& a : rows) RedactEach({&a.text, &a.rationale});
  return rows;
}

std::vector<Axiom> Axioms(Store& store) {
  // The built-in axioms name the person whose word counts; the spine keeps
  // them as built in, and each project reads them addressed to its owner.
  const std::string owner = OwnerName(store.env);
  std::vector<Axiom> axioms;
  // The two sources are never merged: once a spine can be read, its rows stand in place of the
  // built-in list, even if there are fewer.
  if (Database* spine = spineForReading(store)) {
    axioms = axiomRows(*spine);
  } else {
    for (const BuiltinAxiom& a : kBuiltinAxioms) {
      axioms.push_back(Axiom{0, std::string(a.text), std::string(a.rationale), 0, 0});
    }
  }
  // Changes only the copies in memory, so the spine's wording stays neutral for the other
  // projects.
  for (Axiom& a : axioms) {
    a.text = Addressed(a.text, owner);
    a.rationale = Addressed(a.rationale, owner);
  }
  return axioms;
}

// There are no built-in standards, so without a readable spine the list is empty. ListStandards
// relies on the order by category for its headings.
std::vector<Standard> Standards(Store& store) {
  Database* spine = spineForReading(store);
  if (spine == nullptr) return {};
  std::vector<Standard> rows = ReadRows<Standard>(*spine,
                                                  "SELECT id, category, text, rationale, origin, "
                                                  "created_at, updated_at FROM standards ORDER BY "
                                                  "category, id",
                                                  scanStandard);
  for (Standard& s : rows) RedactEach({&s.text, &s.rationale});
  return rows;
}

// Any other subcommand, the empty one included, lists the axioms and writes nothing.
Status AxiomCommand(Store& store, std::ostream& out, const AxiomArgs& args) {
  if (args.sub == "add") return AddAxiom(store, out, args);
  if (args.sub == "rm") return RemoveAxiom(store, out, args);
  return ListAxioms(store, out, args.json);
}

// Falls back to listing in the same way; only "add" and "rm" open the spine for writing.
Status StandardCommand(Store& store, std::ostream& out, const StandardArgs& args) {
  if (args.sub == "add") return AddStandard(store, out, args);
  if (args.sub == "rm") return RemoveStandard(store, out, args);
  return ListStandards(store, out, args);
}

}  // namespace dovrel
