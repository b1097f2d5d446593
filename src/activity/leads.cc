#include "activity/leads.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/numfmt.h"
#include "base/output.h"
#include "base/text.h"
#include "base/timefmt.h"
#include "memory/guards.h"
#include "memory/secrets.h"

namespace dovrel {

const std::string_view kLeadColumns =
    "id, project, name, company, role, channel, url, email, segment, status,\n"
    "\ttier, value_est, next_action, next_date, notes, created_at, updated_at";

namespace {

constexpr int64_t kDefaultListLimit = 50;

bool KnownStatus(std::string_view status) {
  return std::ranges::find(kLeadStatuses, status) != kLeadStatuses.end();
}

Status CheckStatus(std::string_view status) {
  if (KnownStatus(status)) return Ok();
  return Fail("unknown status {}. valid: {}", Repr(status), LeadStatusList(", "));
}

Result<std::optional<Lead>> LeadByID(Database& db, int64_t id) {
  ASSIGN_OR_RETURN(Statement stmt,
                   db.Prepare(fmt::format("SELECT {} FROM leads WHERE id=?", kLeadColumns)));
  TRY(stmt.BindAll(id));
  ASSIGN_OR_RETURN(bool has_row, stmt.Step());
  if (!has_row) return std::optional<Lead>();
  return std::optional<Lead>(scanLead(stmt));
}

Result<Lead> MustLead(Database& db, int64_t id) {
  ASSIGN_OR_RETURN(std::optional<Lead> lead, LeadByID(db, id));
  if (!lead) return Fail("no lead #{}", id);
  return *std::move(lead);
}

// Every text a lead stores, as given to add or update (absent ones empty).
std::vector<std::string> GivenTexts(const LeadArgs& a) {
  return {a.name,
          a.company,
          a.channel,
          a.role.value_or(""),
          a.url.value_or(""),
          a.email.value_or(""),
          a.segment.value_or(""),
          a.tier.value_or(""),
          a.next_action.value_or(""),
          a.next_date.value_or(""),
          a.notes.value_or(""),
          a.append_note};
}

// The lead as it may be shown: a secret stored in any of its texts (before
// they were screened, or written into the file by hand) is redacted.
Lead ShownLead(Lead l) {
  RedactEach({&l.name, &l.company, &l.role, &l.channel, &l.url, &l.email, &l.segment, &l.tier,
              &l.next_action, &l.next_date, &l.notes});
  return l;
}

Status AddLead(Store& store, std::ostream& out, const LeadArgs& a) {
  TRY(GuardText(AllowSecret::kNo, GivenTexts(a)));
  std::string status = a.status.value_or("");
  if (status.empty()) status = "new";
  TRY(CheckStatus(status));

  int64_t now = store.env.Now();
  TRY(store.db.Run(
      "INSERT INTO leads(project,name,company,role,channel,url,email,segment,status,tier,"
      "value_est,next_action,next_date,notes,created_at,updated_at) "
      "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
      store.env.project, a.name, a.company, a.role.value_or(""), a.channel, a.url.value_or(""),
      a.email.value_or(""), a.segment.value_or(""), status, a.tier.value_or(""),
      a.value_est.value_or(0), a.next_action.value_or(""), a.next_date.value_or(""),
      a.notes.value_or(""), now, now));
  int64_t id = store.db.LastInsertId();

  Json json = Json::Object();
  json.Set("id", Json(id));
  return Out(out, a.json,
             fmt::format("lead #{} added: {} @ {} [{}]", id, a.name, a.company, status), json,
             store.env.Now());
}

Result<std::vector<Lead>> ListLeads(Store& store, const LeadArgs& a) {
  std::string sql = fmt::format("SELECT {} FROM leads WHERE project=?", kLeadColumns);
  std::vector<std::string> values = {store.env.project};
  std::string status = a.status.value_or("");
  std::string segment = a.segment.value_or("");
  if (!status.empty()) {
    sql += " AND status=?";
    values.push_back(status);
  }
  if (!segment.empty()) {
    sql += " AND segment=?";
    values.push_back(segment);
  }
  sql += " ORDER BY value_est DESC, updated_at DESC LIMIT ?";

  ASSIGN_OR_RETURN(Statement stmt, store.db.Prepare(sql));
  int index = 0;
  for (const std::string& value : values) TRY(stmt.Bind(++index, value));
  TRY(stmt.Bind(++index, a.n >= 1 ? a.n : kDefaultListLimit));
  std::vector<Lead> leads;
  for (;;) {
    ASSIGN_OR_RETURN(bool has_row, stmt.Step());
    if (!has_row) return leads;
    leads.push_back(scanLead(stmt));
  }
}

std::string ListLine(const Lead& l) {
  std::string value = l.value_est == 0 ? "-" : "$" + comma(l.value_est);
  std::string next;
  if (!l.next_action.empty()) {
    next = " | next: " + l.next_action;
    if (!l.next_date.empty()) next += " (" + l.next_date + ")";
  }
  return fmt::format("#{} [{}] {} @ {} ({}) {}{}", l.id, l.status, l.name, l.company,
                     l.segment.empty() ? l.channel : l.segment, value, next);
}

Status ListLeads(Store& store, std::ostream& out, const LeadArgs& a) {
  ASSIGN_OR_RETURN(std::vector<Lead> leads, ListLeads(store, a));
  std::vector<std::string> lines;
  Json list = Json::List();
  int64_t total = 0;
  for (const Lead& stored : leads) {
    const Lead l = ShownLead(stored);
    lines.push_back(ListLine(l));
    list.Push(l.ToJson());
    total += l.value_est;
  }
  std::string text = lines.empty() ? "(no leads)" : Join(lines, "\n");
  text += fmt::format("\n{} leads, pipeline value ${}", leads.size(), comma(total));
  return Out(out, a.json, text, list, store.env.Now());
}

Status Show(Store& store, std::ostream& out, const LeadArgs& a) {
  ASSIGN_OR_RETURN(Lead stored, MustLead(store.db, a.id));
  const Lead l = ShownLead(std::move(stored));
  auto text_field = [](std::string_view name, std::string_view value) {
    return fmt::format("{:<12} {}", name, value);
  };
  auto int_field = [](std::string_view name, int64_t value) {
    return fmt::format("{:<12} {}", name, value);
  };
  std::vector<std::string> lines = {
      int_field("id", l.id),
      text_field("project", l.project),
      text_field("name", l.name),
      text_field("company", l.company),
      text_field("role", l.role),
      text_field("channel", l.channel),
      text_field("url", l.url),
      text_field("email", l.email),
      text_field("segment", l.segment),
      text_field("status", l.status),
      text_field("tier", l.tier),
      int_field("value_est", l.value_est),
      text_field("next_action", l.next_action),
      text_field("next_date", l.next_date),
      text_field("notes", l.notes),
      int_field("created_at", l.created_at),
      int_field("updated_at", l.updated_at),
  };
  return Out(out, a.json, Join(lines, "\n"), l.ToJson(), store.env.Now());
}

// "column=?" assignments and their values, in the order they are added.
struct LeadAssignments {
  std::vector<std::string> columns;
  std::vector<std::variant<int64_t, std::string>> values;

  void AddIfGiven(std::string_view column, const std::optional<std::string>& value) {
    if (value) Add(column, *value);
  }
  void Add(std::string_view column, std::variant<int64_t, std::string> value) {
    columns.push_back(std::string(column) + "=?");
    values.push_back(std::move(value));
  }
};

Status UpdateLead(Store& store, std::ostream& out, const LeadArgs& a) {
  // The stored notes an append builds on are read inside the write
  // transaction, so a second writer appending at the same moment waits and
  // then builds on this one's result instead of overwriting it.
  ASSIGN_OR_RETURN(Transaction tx, store.db.Begin());
  ASSIGN_OR_RETURN(Lead stored, MustLead(store.db, a.id));
  TRY(GuardText(AllowSecret::kNo, GivenTexts(a)));
  if (a.status) TRY(CheckStatus(*a.status));

  LeadAssignments set;
  set.AddIfGiven("status", a.status);
  set.AddIfGiven("tier", a.tier);
  set.AddIfGiven("next_action", a.next_action);
  set.AddIfGiven("next_date", a.next_date);
  set.AddIfGiven("notes", a.notes);
  set.AddIfGiven("email", a.email);
  set.AddIfGiven("url", a.url);
  set.AddIfGiven("segment", a.segment);
  set.AddIfGiven("role", a.role);
  if (a.value_est) set.Add("value_est", *a.value_est);
  int64_t now = store.env.Now();
  if (!a.append_note.empty()) {
    std::string notes = stored.notes;
    if (!notes.empty()) notes += "\n";
    notes += fmt::format("[{}] {}", ISO(now), a.append_note);
    set.Add("notes", std::move(notes));
  }
  if (set.columns.empty()) return Fail("nothing to update");
  set.Add("updated_at", now);

  ASSIGN_OR_RETURN(Statement stmt, store.db.Prepare(fmt::format("UPDATE leads SET {} WHERE id=?",
                                                                Join(set.columns, ", "))));
  int index = 0;
  for (const auto& value : set.values) {
    ++index;
    TRY(std::visit([&](const auto& v) { return stmt.Bind(index, v); }, value));
  }
  TRY(stmt.Bind(++index, a.id));
  TRY(stmt.Run());
  TRY(tx.Commit());

  Json json = Json::Object();
  json.Set("id", Json(a.id));
  json.Set("updated", Json(true));
  return Out(out, a.json, fmt::format("lead #{} updated", a.id), json, store.env.Now());
}

}  // namespace

std::string LeadStatusList(std::string_view sep) {
  std::vector<std::string> names(kLeadStatuses.begin(), kLeadStatuses.end());
  return Join(names, sep);
}

Json Lead::ToJson() const {
  Json record = Json::Record();
  record.Add("id", Json(id));
  record.Add("project", Json(project));
  record.Add("name", Json(name));
  record.Add("company", Json(company));
  record.Add("role", Json(role));
  record.Add("channel", Json(channel));
  record.Add("url", Json(url));
  record.Add("email", Json(email));
  record.Add("segment", Json(segment));
  record.Add("status", Json(status));
  record.Add("tier", Json(tier));
  record.Add("value_est", Json(value_est));
  record.Add("next_action", Json(next_action));
  record.Add("next_date", Json(next_date));
  record.Add("notes", Json(notes));
  record.Add("created_at", Json(created_at));
  record.Add("updated_at", Json(updated_at));
  return record;
}

Lead scanLead(const Statement& stmt) {
  Lead l;
  l.id = stmt.Int(0);
  l.project = stmt.Text(1);
  l.name = stmt.Text(2);
  l.company = stmt.Text(3);
  l.role = stmt.Text(4);
  l.channel = stmt.Text(5);
  l.url = stmt.Text(6);
  l.email = stmt.Text(7);
  l.segment = stmt.Text(8);
  l.status = stmt.Text(9);
  l.tier = stmt.Text(10);
  l.value_est = stmt.Int(11);
  l.next_action = stmt.Text(12);
  l.next_date = stmt.Text(13);
  l.notes = stmt.Text(14);
  l.created_at = stmt.Int(15);
  l.updated_at = stmt.Int(16);
  return l;
}

Status LeadCommand(Store& store, std::ostream& out, const LeadArgs& args) {
  if (args.sub == "add") return AddLead(store, out, args);
  if (args.sub == "list") return ListLeads(store, out, args);
  if (args.sub == "show") return Show(store, out, args);
  if (args.sub == "update") return UpdateLead(store, out, args);
  return Fail("lead needs one of: add, list, show, update");
}

}  // namespace dovrel
