#include "activity/events.h"

#include <fmt/format.h>

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/output.h"
#include "base/text.h"
#include "base/timefmt.h"
#include "memory/guards.h"
#include "memory/record.h"
#include "memory/secrets.h"

namespace dovrel {

const std::string_view kEventColumns = "id, project, ts, scope, kind, actor, summary, ref";

namespace {

constexpr int64_t kDefaultLimit = 20;
constexpr int64_t kSecondsPerDay = 86400;

// A WHERE clause assembled from optional conditions, with its values kept
// apart so that they reach SQL only as bound parameters.
struct Where {
  using Value = std::variant<int64_t, std::string>;

  std::vector<std::string> conditions;
  std::vector<Value> values;

  void Add(std::string condition) { conditions.push_back(std::move(condition)); }
  void Add(std::string condition, Value value) {
    conditions.push_back(std::move(condition));
    values.push_back(std::move(value));
  }
};

// Makes `text` match only itself under LIKE ... ESCAPE '\': one left-to-right
// pass, so the backslashes it adds are never escaped again.
std::string EscapeLike(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  return out;
}

Where EventsWhere(const Store& store, const EventsArgs& args) {
  Where where;
  if (args.all_projects) {
    where.Add("1=1");
  } else {
    where.Add("project = ?", store.env.project);
  }
  if (!args.scope.empty()) where.Add("scope=?", args.scope);
  if (!args.kind.empty()) where.Add("kind=?", args.kind);
  if (!args.query.empty()) {
    std::string pattern = "%" + EscapeLike(args.query) + "%";
    where.Add("(summary LIKE ? ESCAPE '\\' OR ref LIKE ? ESCAPE '\\')", pattern);
    where.values.push_back(pattern);
  }
  if (args.since > 0) where.Add("ts >= ?", store.env.Now() - args.since * kSecondsPerDay);
  return where;
}

Result<std::vector<Event>> QueryEvents(Store& store, const EventsArgs& args) {
  Where where = EventsWhere(store, args);
  std::string sql = fmt::format("SELECT {} FROM events WHERE {} ORDER BY ts DESC, id DESC LIMIT ?",
                                kEventColumns, Join(where.conditions, " AND "));
  where.values.push_back(args.n > 0 ? args.n : kDefaultLimit);

  ASSIGN_OR_RETURN(Statement stmt, store.db.Prepare(sql));
  for (size_t i = 0; i < where.values.size(); ++i) {
    int index = static_cast<int>(i) + 1;
    TRY(std::visit([&](const auto& value) { return stmt.Bind(index, value); }, where.values[i]));
  }
  std::vector<Event> rows;
  for (;;) {
    ASSIGN_OR_RETURN(bool has_row, stmt.Step());
    if (!has_row) return rows;
    rows.push_back(scanEvent(stmt));
  }
}

std::string EventLine(const Event& e) {
  std::string ref = e.ref.empty() ? "" : "  <" + e.ref + ">";
  return fmt::format("{} [{}] ({}) {}{}", ISO(e.ts), e.kind, e.scope, e.summary, ref);
}

}  // namespace

Json Event::ToJson() const {
  Json record = Json::Record();
  record.Add("id", Json(id));
  record.Add("project", Json(project));
  record.Add("ts", Json(ts));
  record.Add("scope", Json(scope));
  record.Add("kind", Json(kind));
  record.Add("actor", Json(actor));
  record.Add("summary", Json(summary));
  record.Add("ref", Json(ref));
  return record;
}

Event scanEvent(const Statement& stmt) {
  Event e;
  e.id = stmt.Int(0);
  e.project = stmt.Text(1);
  e.ts = stmt.Int(2);
  e.scope = stmt.Text(3);
  e.kind = stmt.Text(4);
  e.actor = stmt.Text(5);
  e.summary = stmt.Text(6);
  e.ref = stmt.Text(7);
  return e;
}

Status Log(Store& store, std::ostream& out, const LogArgs& args) {
  TRY(GuardText(args.allow_secret ? AllowSecret::kYes : AllowSecret::kNo,
                {args.summary, args.ref, args.actor}));
  TRY(CheckToken("kind", args.kind));
  TRY(CheckToken("scope", args.scope));
  checkDeclared(store, args.kind, "kind");
  checkDeclared(store, args.scope, "scope");

  TRY(store.db.Run(
      "INSERT INTO events(project,ts,scope,kind,actor,summary,ref) VALUES(?,?,?,?,?,?,?)",
      store.env.project, store.env.Now(), args.scope, args.kind, args.actor, args.summary,
      args.ref));
  int64_t id = store.db.LastInsertId();

  Json json = Json::Object();
  json.Set("id", Json(id));
  std::string text = fmt::format("logged event #{} [{}] {}", id, args.kind, args.summary);
  return Out(out, args.json, text, json, store.env.Now());
}

Status Events(Store& store, std::ostream& out, const EventsArgs& args) {
  ASSIGN_OR_RETURN(std::vector<Event> events, QueryEvents(store, args));
  if (events.empty()) return Out(out, args.json, "(no events)", Json::List(), store.env.Now());

  std::vector<std::string> lines;
  Json list = Json::List();
  for (Event& e : events) {
    RedactEach({&e.summary, &e.ref, &e.actor});
    lines.push_back(EventLine(e));
    list.Push(e.ToJson());
  }
  return Out(out, args.json, Join(lines, "\n"), list, store.env.Now());
}

}  // namespace dovrel
