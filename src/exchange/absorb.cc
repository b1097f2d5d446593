/*
 * Merges the memories and events of another database file into this store under a single project
 * label. Absorb finds the source and the label its kestrin.json gives, settles the target label,
 * and refuses labels that contradict each other or belong to a project living elsewhere. It then
 * reads the source's rows into memory, warns about foreign labels and screens for secrets. A dry
 * run stops there with row counts; otherwise Copy writes everything in one transaction. All of
 * those refusals come before that transaction opens, so they leave the store untouched.
 */
#include <fmt/format.h>

#include <vector>

#include "base/files.h"
#include "base/output.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/timefmt.h"
#include "exchange/labels.h"
#include "exchange/values.h"
#include "memory/guards.h"
#include "memory/secrets.h"
#include "store/identity.h"
#include "store/schema.h"

namespace dovrel {
namespace {

// The source's rows of `sql`, each as a JSON object.
Result<std::vector<JsonIn>> rowsFrom(Database& db, std::string_view sql) {
  ASSIGN_OR_RETURN(Statement stmt, db.Prepare(sql));
  std::vector<JsonIn> rows;
  for (;;) {
    // A failed step returns its error and drops the rows read so far, so a caller gets the
    // complete result or none of it.
    ASSIGN_OR_RETURN(bool has_row, stmt.Step());
    if (!has_row) return rows;
    rows.push_back(ObjectFromRow(stmt));
  }
}

// A failed query, a missing row and a value that is not a number all count as version 1. Such a
// file passes the version check, and reading its memories then decides whether it is usable.
int64_t SourceVersion(Database& db) {
  Result<std::optional<std::string>> v =
      db.QueryText("SELECT v FROM meta WHERE k='schema_version'");
  if (!v || !*v) return 1;
  return ParseDecimal(**v).value_or(1);
}

// Filled in two steps: ReadSource sets the paths and label, LoadRows the rows. Copy keeps pointers
// into `memories`, so that vector must not change while it runs.
struct Source {
  std::string path;   // absolute
  std::string label;  // the source's own label, from the kestrin.json beside it
  std::string config_path;
  std::vector<JsonIn> memories;
  std::vector<JsonIn> events;
};

Result<Source> ReadSource(Store& store, const AbsorbArgs& a) {
  Source s;
  s.path = AbsPath(a.file);
  if (!PathExists(s.path)) return Fail("no such database: {}", s.path);
  // Both paths are resolved before they are compared, so a symlink or another spelling of this
  // store's own path is refused too.
  if (realpath(s.path) == realpath(store.env.db_path)) return Fail("that is this database");
  // SQLite would open a FIFO and wait for a writer for ever, and read a
  // device without end: only a regular file is a database to absorb.
  TRY(RequireRegularFile(s.path));
  s.config_path = JoinPath(DirName(s.path), "kestrin.json");
  s.label = LoadConfig(s.config_path).project;
  return s;
}

Status LoadRows(Source& s, const AbsorbArgs& a) {
  Result<Database> opened =
      Database::Open(s.path, kProjectBusyTimeoutMs, Database::Create::kReadOnly);
  if (!opened) {
    return Fail(Error::Wrap(fmt::format("cannot open {}: {}", s.path, opened.error().message()),
                            opened.error()));
  }
  Database& db = *opened;
  const int64_t version = SourceVersion(db);
  // Only a newer schema is refused. An older one may lack columns, which is why later lookups go
  // by name and carry a default, such as "global" for scope.
  if (version > kSchemaVersion) {
    return Fail("{} is schema v{}; this binary understands v{}", s.path, version, kSchemaVersion);
  }
  Result<std::vector<JsonIn>> memories = rowsFrom(db, "SELECT * FROM memories");
  if (!memories) {
    return Fail(Error::Wrap(fmt::format("cannot read {}: {}", s.path, memories.error().message()),
                            memories.error()));
  }
  s.memories = std::move(*memories);
  // Events are optional: if they cannot be read, the list stays empty and the memories still come
  // in. A failure to read memories, by contrast, ends the absorb.
  if (!a.no_events) s.events = rowsFrom(db, "SELECT * FROM events").value_or(std::vector<JsonIn>{});
  return Ok();
}

// Needs two names to disagree. With the source labelled alpha, --project beta is refused unless
// forced; leaving out --project, or a source with no label, passes.
Status RefuseMismatch(const AbsorbArgs& a, const Source& s) {
  if (a.project.empty() || s.label.empty() || a.project == s.label || a.force_label) return Ok();
  return Fail(
      "--project {} is not what that kestrin calls itself ({}, from {}).\nRows labelled {} would "
      "be invisible to it: recall and brief filter on the name in kestrin.json.\nDrop --project to "
      "file it as {}, or pass --force-label if the mismatch is deliberate",
      Repr(a.project), Repr(s.label), s.config_path, Repr(a.project), Repr(s.label));
}

// Advice only, it never stops the absorb. It speaks up when rows carry labels and none of them is
// the target: rows labelled alpha and beta absorbed as beta give no warning, absorbed as gamma
// they do.
void WarnForeignLabels(const CallContext& ctx, const Source& s, const std::string& target) {
  std::vector<std::string> labels;
  for (const JsonIn& m : s.memories) {
    std::string p = TextOr(m, "project", "");
    if (!p.empty() && std::find(labels.begin(), labels.end(), p) == labels.end())
      labels.push_back(p);
  }
  if (labels.empty() || std::find(labels.begin(), labels.end(), target) != labels.end()) return;
  ctx.Warn(fmt::format("the source labels its own rows [{}]; absorbing them as {}",
                       Join(labels, " "), Repr(target)));
}

// Screens every row that would come in, before the transaction opens.
Status Screen(const AbsorbArgs& a, const Source& s) {
  if (a.allow_secret) return Ok();
  for (const JsonIn& m : s.memories) {
    std::string label = MemorySecret(m);
    if (!label.empty()) {
      // The title is redacted because the secret may sit in the title itself, and the message
      // would otherwise repeat it.
      return Fail(
          "{} contains what looks like {} (memory {}). Refusing the whole absorb; clean "
          "the source or pass --allow-secret",
          s.path, label, Repr(RedactSecrets(TextOr(m, "title", ""))));
    }
  }
  for (size_t i = 0; i < s.events.size(); ++i) {
    std::string label = RowSecret(s.events[i]);
    if (!label.empty()) {
      return Fail(
          "{} contains what looks like {} (events row {}). Refusing the whole absorb; clean "
          "the source or pass --allow-secret",
          s.path, label, i + 1);
    }
  }
  return Ok();
}

// `skipped` counts only memories whose hash is already stored. Refused ones are listed in the
// report, and untitled ones appear in neither.
struct Absorbed {
  long long added = 0, skipped = 0, relinked = 0, events = 0;
  ArrivalReport report;  // rows skipped or clipped by the checks, cycles broken
};

// The order matters: memories first, to learn their new ids, then links, then cycles, then events.
// Commit comes last, so an error on the way returns with nothing committed.
Result<Absorbed> Copy(Store& store, const Source& s, const std::string& target,
                      ProgressReporter* progress) {
  Absorbed n;
  const int64_t now = store.env.Now();
  ASSIGN_OR_RETURN(Transaction tx, store.db.Begin());
  IdMap ids;
  std::vector<const JsonIn*> memories;
  ProgressStage stage(progress, "absorbing memories", static_cast<int64_t>(s.memories.size()));
  for (size_t position = 0; position < s.memories.size(); ++position) {
    const JsonIn& m = s.memories[position];
    stage.Advance();
    // Added before the checks that skip a memory, so relinking is given the source's whole list
    // and not just the inserted rows.
    memories.push_back(&m);
    // A memory without a title could never be recalled or edited.
    if (TrimSpace(TextOr(m, "title", "")).empty()) continue;
    ArrivingTexts texts = JudgeArrivingMemory(m);
    if (texts.refusal) {
      n.report.refused.push_back(
          fmt::format("{}: {}", ArrivingName(m, position), texts.refusal->message()));
      continue;
    }
    if (texts.clipped) n.report.clipped.push_back(ArrivingName(m, position));
    // Identity is the target label, scope and judged title; the body plays no part. A memory with
    // a known title and scope is therefore skipped even if its body differs. The lookup runs
    // inside the transaction, so the second of two equal memories in one source is skipped as
    // well.
    std::string hash = ContentHash(target, TextOr(m, "scope", "global"), texts.title);
    ASSIGN_OR_RETURN(std::optional<int64_t> present,
                     store.db.QueryInt("SELECT id FROM memories WHERE hash=?", hash));
    if (present) {
      ++n.skipped;
      continue;
    }
    MemoryRow row = MemoryFromObject(m, target, hash, "session", now);
    row.title = std::move(texts.title);
    row.body = std::move(texts.body);
    ASSIGN_OR_RETURN(int64_t id, insertMemory(store, tx, row));
    // Ids differ between the two stores. If source memory 7 is inserted as 42, the map holds 7 ->
    // 42, which lets a link naming 7 be pointed at 42 afterwards.
    if (std::optional<int64_t> old = OptInt(m, "id")) ids[*old] = id;
    ++n.added;
  }
  // Has to wait for the loop to end: a memory can be superseded by one further down the list,
  // whose new id is not known until it is inserted.
  ASSIGN_OR_RETURN(Links links, RelinkMemories(store, memories, ids));
  n.relinked = links.restored;
  ASSIGN_OR_RETURN(n.report.cycles, BreakSupersessionCycles(store, tx, links.linked));
  ProgressStage event_stage(progress, "absorbing events", static_cast<int64_t>(s.events.size()));
  for (const JsonIn& e : s.events) {
    event_stage.Advance();
    // Events are filed under the target label, whatever project the row itself names.
    TRY(InsertEvent(store, e, target, now));
    ++n.events;
  }
  TRY(tx.Commit());
  return n;
}

}  // namespace

Status Absorb(Store& store, std::ostream& out, const AbsorbArgs& a, ProgressReporter* progress) {
  ASSIGN_OR_RETURN(Source s, ReadSource(store, a));
  // An explicit --project wins, then the source's own label, then this project. Without --project,
  // a source labelled alpha absorbed from project beta is filed as alpha.
  const std::string target = !a.project.empty() ? a.project
                             : !s.label.empty() ? s.label
                                                : store.env.project;
  TRY(RefuseMismatch(a, s));
  if (target != store.env.project) {
    if (std::optional<std::string> root = LiveElsewhere(store, target)) {
      return Fail(
          "{} is a live project, registered at\n  {}\nAbsorbing into its label would put copies "
          "of memories among that project's own. Absorb as this project (--project {} "
          "--force-label), or let that project's own session absorb it.",
          Repr(target), *root, store.env.project);
    }
  }
  // Rows are loaded only after the label checks, so a refused label costs no read of the source.
  TRY(LoadRows(s, a));
  WarnForeignLabels(store.env.Ctx(), s, target);
  TRY(Screen(a, s));
  // Placed after the screening, so a dry run meets the same refusals as a real one. Its counts are
  // rows read, including memories that Copy would skip as untitled, refused or already present.
  if (a.dry_run) {
    Json json = Json::Object();
    json.Set("memories", Json(static_cast<long long>(s.memories.size())));
    json.Set("events", Json(static_cast<long long>(s.events.size())));
    json.Set("project", Json(target));
    json.Set("applied", Json(false));
    return Out(out, a.json,
               fmt::format("would absorb {} memories and {} events from\n  {}\ninto project {}",
                           s.memories.size(), s.events.size(), s.path, Repr(target)),
               json, store.env.Now());
  }
  ASSIGN_OR_RETURN(Absorbed n, Copy(store, s, target, progress));
  // Rows filed under another label do not show up in this project, so the answer has to say who
  // will see them.
  const bool ours = target == store.env.project;
  Json json = Json::Object();
  json.Set("project", Json(target));
  json.Set("added", Json(n.added));
  json.Set("skipped", Json(n.skipped));
  json.Set("relinked", Json(n.relinked));
  json.Set("events", Json(n.events));
  json.Set("source", Json(s.path));
  n.report.AddTo(json);
  std::string text = fmt::format(
      "absorbed into {}: {} memories ({} already here), {} supersession links, {} events\nsource "
      "untouched: {}\nthese rows are visible to {}{}",
      Repr(target), n.added, n.skipped, n.relinked, n.events, s.path,
      ours ? "this project" : fmt::format("a project whose kestrin.json says {}", Repr(target)),
      ours ? ""
           : fmt::format("\nthis project reads as {}, so it will NOT see them",
                         Repr(store.env.project)));
  for (const std::string& line : n.report.Lines()) text += "\n" + line;
  return Out(out, a.json, text, json, store.env.Now());
}

}  // namespace dovrel
