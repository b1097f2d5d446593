/*
 * Builds the two reports on the current project: the full map and a short stats summary. Map folds
 * the live memories into one entry per scope, sets those scopes against the declared keys, then
 * adds types, event kinds, measures, pinned memories and tombstones. Stats runs a handful of
 * counts and sums. Both prepare a text form and a JSON document from the same values and pass the
 * pair to Out as their last step. Titles, reasons and descriptions are redacted while the data is
 * gathered, so neither form has to do it when rendering.
 */
#include "hygiene/map.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <string_view>
#include <utility>

#include "activity/measures.h"
#include "base/numfmt.h"
#include "base/output.h"
#include "base/text.h"
#include "base/timefmt.h"
#include "base/version.h"
#include "hygiene/report.h"
#include "memory/record.h"
#include "memory/secrets.h"
#include "memory/types.h"
#include "recall/score.h"
#include "store/schema.h"
#include "store/spine.h"

namespace dovrel {
namespace {

// Stands in for a `top` below 1, both in Map and in scopeIndex, so direct callers of scopeIndex
// get it too.
constexpr int64_t kDefaultTop = 3;
// The order in which Stats lists tiers. A letter that is missing here would be counted but not
// shown in its summary.
constexpr std::string_view kTierLetters = "ABCDN";

// CountProject fills this by position, so the order of the fields has to match the order of its
// four queries; all are int64_t, so a swap would still compile.
struct ProjectCounts {
  int64_t live = 0;
  int64_t superseded = 0;
  int64_t events = 0;
  int64_t leads = 0;
};

// Live and superseded split the project's memories by whether superseded_by is null, so the two
// add up to all its memory rows.
ProjectCounts CountProject(Store& store) {
  const std::string& p = store.env.project;
  return {
      countOrZero(store, "SELECT COUNT(*) FROM memories WHERE project=? AND superseded_by IS NULL",
                  p),
      countOrZero(store,
                  "SELECT COUNT(*) FROM memories WHERE project=? AND superseded_by IS NOT NULL", p),
      countOrZero(store, "SELECT COUNT(*) FROM events WHERE project=?", p),
      countOrZero(store, "SELECT COUNT(*) FROM leads WHERE project=?", p),
  };
}

// Rows of a grouped query as (text, count, optional third integer); a
// failing query or row contributes nothing.
struct GroupRow {
  std::string key;
  int64_t c = 0;
  // MAX(ts) in the event kinds query; stays 0 for a query with only two columns, such as the one
  // in TypeCounts.
  int64_t t = 0;
};

// `sql` needs a single placeholder, which gets the project, and must select a text, then an
// integer, then at most one more integer that is read.
std::vector<GroupRow> Grouped(Store& store, std::string_view sql) {
  std::vector<GroupRow> rows;
  Result<Statement> stmt = store.db.Prepare(sql);
  if (!stmt || !stmt->BindAll(store.env.project)) return rows;
  for (;;) {
    Result<bool> has_row = stmt->Step();
    // The end of the rows and a failing step leave the same way, so an error halfway keeps the
    // rows read before it.
    if (!has_row || !*has_row) return rows;
    rows.push_back({stmt->Text(0), stmt->Int(1), stmt->ColumnCount() > 2 ? stmt->Int(2) : 0});
  }
}

std::vector<GroupRow> TypeCounts(Store& store) {
  return Grouped(store,
                 "SELECT mem_type, COUNT(*) c FROM memories WHERE project=? AND superseded_by IS "
                 "NULL GROUP BY mem_type ORDER BY c DESC");
}

// Scopes in use set against the declared scope keys.
struct ScopeSplit {
  std::vector<std::string> declared_in_use;  // in use and covered (or nothing declared)
  std::vector<std::string> undeclared;       // in use, covered by no declared key
  std::vector<std::string> declared_empty;   // declared keys covering no scope in use
};

// Walks the scopes in use and notes which declared keys cover them; keys never noted end up in
// declared_empty. Both inputs are sorted maps, so the three lists come out sorted as well.
ScopeSplit SplitScopes(const std::map<std::string, ScopeEntry>& index,
                       const std::map<std::string, std::string>& declared) {
  ScopeSplit split;
  std::set<std::string> used;
  for (const auto& [scope, entry] : index) {
    bool covered = false;
    // Runs through all keys without stopping at the first match. If two keys cover the same scope,
    // both must be marked used; with an early break the second would be reported as declared but
    // empty.
    for (const auto& [key, desc] : declared) {
      if (Covers(key, scope)) {
        covered = true;
        used.insert(key);
      }
    }
    // With nothing declared, no scope can be called undeclared, so all of them go to the main
    // list.
    if (declared.empty() || covered) {
      split.declared_in_use.push_back(scope);
    } else {
      split.undeclared.push_back(scope);
    }
  }
  for (const auto& [key, desc] : declared) {
    if (!used.contains(key)) split.declared_empty.push_back(key);
  }
  return split;
}

void ScopeLines(std::vector<std::string>& lines, const ScopeEntry& e,
                const std::map<std::string, std::string>& declared) {
  // at() throws on a missing letter, so the entry's tiers must hold all five, zeros included;
  // scopeIndex only increments the letters it meets.
  const auto& t = e.tiers;
  lines.push_back(fmt::format("  {} {:>4} mems  [A{} B{} C{} D{} N{}]  last {}",
                              PadRight(e.scope, 24), e.count, t.at('A'), t.at('B'), t.at('C'),
                              t.at('D'), t.at('N'), Day(e.last)));
  // The first covering key in sorted order decides. If its description is empty, none is shown,
  // even when a later key that also covers the scope has one.
  for (const auto& [key, desc] : declared) {
    if (!Covers(key, e.scope)) continue;
    if (!desc.empty()) lines.push_back("      " + desc);
    break;
  }
  for (const TopMemory& m : e.top) {
    lines.push_back(fmt::format("      #{} [{}] {}", m.id, m.type, ListedTitle(m.title)));
  }
}

// Each name in `scopes` must be a key of `index`, or at() throws. That holds for the two in-use
// lists from SplitScopes but not for declared_empty, which Map prints by itself.
void ScopeSection(std::vector<std::string>& lines, std::string_view title, std::string_view hint,
                  const std::vector<std::string>& scopes,
                  const std::map<std::string, ScopeEntry>& index,
                  const std::map<std::string, std::string>& declared) {
  if (scopes.empty()) return;
  lines.push_back("");
  lines.push_back(fmt::format("## {}", title));
  if (!hint.empty()) lines.push_back(fmt::format("  {}", hint));
  for (const std::string& scope : scopes) ScopeLines(lines, index.at(scope), declared);
}

void TypesSection(std::vector<std::string>& lines, const std::vector<GroupRow>& types) {
  if (types.empty()) return;
  lines.push_back("");
  lines.push_back("## TYPES BY TIER");
  // The half-lives are fixed text, not read from the scoring code, so a change of decay there has
  // to be repeated here. The table also sets the order of the lines.
  static constexpr std::pair<char, std::string_view> kLabels[] = {{'A', "A never decays"},
                                                                  {'B', "B never decays"},
                                                                  {'C', "C ~60d half-life"},
                                                                  {'D', "D ~4d half-life"},
                                                                  {'N', "docs no decay"}};
  // Collects the types of one tier on one line, keeping the order of `types`, which is by falling
  // count. Types counted 5 and 2 in one tier appear as "x 5, y 2"; a tier without types gets no
  // line.
  for (const auto& [tier, label] : kLabels) {
    std::vector<std::string> parts;
    for (const GroupRow& r : types) {
      if (TierOf(r.key) == tier) parts.push_back(fmt::format("{} {}", r.key, r.c));
    }
    if (!parts.empty())
      lines.push_back(fmt::format("  {} {}", PadRight(label, 18), Join(parts, ", ")));
  }
}

void KindsSection(std::vector<std::string>& lines, const std::vector<GroupRow>& kinds,
                  const std::map<std::string, std::string>& declared) {
  if (kinds.empty()) return;
  lines.push_back("");
  lines.push_back("## EVENT KINDS");
  std::set<std::string> logged;
  for (const GroupRow& k : kinds) {
    logged.insert(k.key);
    bool covered =
        std::ranges::any_of(declared, [&](const auto& d) { return Covers(d.first, k.key); });
    // Marked only when some kind is declared; otherwise every logged kind would carry the mark.
    std::string mark = !declared.empty() && !covered ? "   <- undeclared" : "";
    lines.push_back(fmt::format("  {} {:>4}  last {}{}", PadRight(k.key, 24), k.c, Day(k.t), mark));
  }
  // Compared exactly: a glob key is "unused" even when it matches logged kinds.
  std::vector<std::string> unused;
  for (const auto& [key, desc] : declared) {
    if (!logged.contains(key)) unused.push_back(key);
  }
  if (!unused.empty()) lines.push_back("  declared, unused: " + Join(unused, ", "));
}

// An unset bound prints as nothing, so a band with only a lower bound ends in "..".
std::string Optional(const std::optional<double>& d) { return d ? PyG(*d) : ""; }

void MeasuresSection(std::vector<std::string>& lines, const std::vector<MeasureSummary>& sums) {
  if (sums.empty()) return;
  lines.push_back("");
  lines.push_back(fmt::format("## MEASURES ({} series)", sums.size()));
  for (const MeasureSummary& s : sums) {
    // An empty first_on gives the latest date alone instead of a range.
    std::string range = s.first_on.empty() ? s.latest_on : s.first_on + ".." + s.latest_on;
    std::string unit = s.unit.empty() ? "" : " " + s.unit;
    std::string band =
        s.low || s.high ? fmt::format("  band {}..{}", Optional(s.low), Optional(s.high)) : "";
    std::string breach = s.breached() ? "   <- outside band" : "";
    lines.push_back(fmt::format("  {} {:>4} pts  {}  {}{}{}{}", PadRight(s.key, 24), s.n, range,
                                PyG(s.latest), unit, band, breach));
  }
}

// RecentTombstones fills this by position from its SELECT. Five of the fields are strings, so a
// changed column order would compile and put values under the wrong names.
struct Tombstone {
  std::string hash, project, scope, title, reason;
  int64_t forgotten_at = 0;

  Json ToJson() const {
    Json r = Json::Record();
    r.Add("hash", Json(hash));
    r.Add("project", Json(project));
    r.Add("scope", Json(scope));
    r.Add("title", Json(title));
    r.Add("reason", Json(reason));
    r.Add("forgotten_at", Json(forgotten_at));
    return r;
  }
};

// Returns the ten latest at most, newest first; a failing query gives an empty list and a failing
// step the rows read so far.
std::vector<Tombstone> RecentTombstones(Store& store) {
  std::vector<Tombstone> rows;
  Result<Statement> stmt = store.db.Prepare(
      "SELECT hash, project, scope, title, reason, forgotten_at FROM tombstones WHERE project=? "
      "ORDER BY forgotten_at DESC LIMIT 10");
  if (!stmt || !stmt->BindAll(store.env.project)) return rows;
  for (;;) {
    Result<bool> has_row = stmt->Step();
    if (!has_row || !*has_row) return rows;
    // The forgotten title and the reason are shown: a secret in them is not.
    rows.push_back({stmt->Text(0), stmt->Text(1), stmt->Text(2), RedactSecrets(stmt->Text(3)),
                    RedactSecrets(stmt->Text(4)), stmt->Int(5)});
  }
}

Json StringMap(const std::map<std::string, std::string>& map) {
  Json object = Json::Object();
  for (const auto& [key, value] : map) object.Set(key, Json(value));
  return object;
}

Json StringList(const std::vector<std::string>& items) {
  Json list = Json::List();
  for (const std::string& item : items) list.Push(Json(item));
  return list;
}

}  // namespace

// `top` is written in the order it is held, best first as scopeIndex leaves it. `last` stays the
// raw integer, while the text map prints it through Day.
Json ScopeEntry::ToJson() const {
  Json tier_counts = Json::Object();
  for (const auto& [letter, n] : tiers) tier_counts.Set(std::string(1, letter), Json(n));
  Json top_list = Json::List();
  for (const TopMemory& m : top) {
    Json r = Json::Record();
    r.Add("id", Json(m.id));
    r.Add("type", Json(m.type));
    r.Add("title", Json(m.title));
    top_list.Push(std::move(r));
  }
  Json record = Json::Record();
  record.Add("scope", Json(scope));
  record.Add("count", Json(count));
  record.Add("last", Json(last));
  record.Add("pinned", Json(pinned));
  record.Add("tiers", std::move(tier_counts));
  record.Add("top", std::move(top_list));
  return record;
}

// Makes one pass over the live memories, updating the totals and a short ranked list per scope,
// then moves those lists into the entries. A failing scan is returned as an error, unlike the
// grouped queries, which just come back shorter.
Result<std::map<std::string, ScopeEntry>> scopeIndex(Store& store, int64_t top) {
  if (top <= 0) top = kDefaultTop;
  const size_t keep = static_cast<size_t>(top);
  int64_t now = store.env.Now();
  std::map<std::string, ScopeEntry> index;
  // Only the best `keep` of each scope are held, best first; a newcomer
  // goes after every kept entry that scores as high, so equal scores keep
  // id order as a stable sort of the whole scope would.
  std::map<std::string, std::vector<std::pair<double, TopMemory>>> best;
  TRY(ForEachLive(store, [&](LiveRow&& m) {
    // The totals are updated before the ranking below, which can return early, so they cover each
    // memory visited and not just those kept in `top`.
    ScopeEntry& e = index[m.scope];
    e.count++;
    e.pinned += m.pinned;
    e.last = std::max(e.last, m.updated_at);
    e.tiers[TierOf(m.mem_type)]++;
    double score =
        ScoreMem(m.mem_type, m.updated_at, now, m.use_count, m.importance, m.confidence, 0.5);
    // A pinned memory scoring 0.4 ranks as 0.8 and so passes an unpinned one at 0.7.
    if (m.pinned == 1) score *= 2;
    auto& kept = best[m.scope];
    // Finds the first kept score below the new one. With 0.9, 0.6, 0.6 held, a new 0.7 goes to
    // position 1 and a new 0.6 to position 3.
    auto at = std::ranges::upper_bound(kept, score, std::greater<>(),
                                       &std::pair<double, TopMemory>::first);
    // With `keep` at 3, position 3 means a full list whose scores are all at least as high, so the
    // newcomer is dropped without moving its strings.
    if (static_cast<size_t>(at - kept.begin()) >= keep) return;
    // Moves the type and title out of the row, so this has to come after TierOf and ScoreMem have
    // read the type.
    kept.insert(at, {score, {m.id, std::move(m.mem_type), std::move(m.title)}});
    if (kept.size() > keep) kept.pop_back();
  }));
  // `best` has the same scopes as `index`, since the callback touches both before it can return;
  // that is why setting e.scope here reaches each entry. Redacting here rather than in the scan
  // limits the work to the titles that were kept.
  for (auto& [scope, entries] : best) {
    ScopeEntry& e = index[scope];
    e.scope = scope;
    for (auto& [score, memory] : entries) {
      memory.title = RedactSecrets(memory.title);
      e.top.push_back(std::move(memory));
    }
  }
  return index;
}

// Nothing is written to `out` before the final call, so an error from the scope scan or the pinned
// query leaves no partial report.
Status Map(Store& store, std::ostream& out, int64_t top, bool json) {
  ASSIGN_OR_RETURN(auto index, scopeIndex(store, top < 1 ? kDefaultTop : top));
  ProjectCounts counts = CountProject(store);
  // The descriptions come from kestrin.json, which a hand edit may have
  // given a secret: the map shows them redacted.
  Config config = store.env.config;
  // Works on a copy, so the store's own config keeps its text. The keys are left alone because
  // SplitScopes and ScopeLines match scopes against them.
  for (auto* declared : {&config.scopes, &config.kinds}) {
    for (auto& [key, desc] : *declared) desc = RedactSecrets(desc);
  }
  ScopeSplit split = SplitScopes(index, config.scopes);

  std::vector<std::string> lines = Banner(store.env.project, "MAP");
  lines.push_back(fmt::format(
      "{} memories ({} superseded) · {} events · {} leads · {} scopes in "
      "use · schema v{}",
      counts.live, counts.superseded, counts.events, counts.leads, index.size(), kSchemaVersion));
  ScopeSection(lines, config.scopes.empty() ? "SCOPES" : "SCOPES (declared)", "",
               split.declared_in_use, index, config.scopes);
  ScopeSection(lines, "UNDECLARED SCOPES IN USE",
               "declare these or refile them: kestrin scope add <name> --desc \"...\"",
               split.undeclared, index, config.scopes);
  // These keys have no entry in the index, so only the key and its description can be shown.
  if (!split.declared_empty.empty()) {
    lines.push_back("");
    lines.push_back("## DECLARED BUT EMPTY");
    for (const std::string& key : split.declared_empty) {
      lines.push_back(fmt::format("  {} {}", PadRight(key, 24), config.scopes.at(key)));
    }
  }
  std::vector<GroupRow> types = TypeCounts(store);
  TypesSection(lines, types);
  std::vector<GroupRow> kinds = Grouped(store,
                                        "SELECT kind, COUNT(*) c, MAX(ts) t FROM events WHERE "
                                        "project=? GROUP BY kind ORDER BY c DESC");
  KindsSection(lines, kinds, config.kinds);
  std::vector<MeasureSummary> measures = measureOverview(store, "");
  // Done before MeasuresSection and before the JSON list is built, as both read these same
  // summaries.
  for (MeasureSummary& s : measures) RedactEach({&s.key, &s.label, &s.unit});
  MeasuresSection(lines, measures);

  // Unlike the counts and grouped lists, a failure here fails the whole map.
  ASSIGN_OR_RETURN(std::vector<Memory> pinned,
                   scanMemories(store.db,
                                fmt::format("SELECT {}, 0 FROM memories m WHERE m.project=? AND "
                                            "m.pinned=1 AND m.superseded_by IS NULL ORDER BY "
                                            "m.importance DESC",
                                            prefixed(kMemoryColumns, "m")),
                                store.env.project));
  for (Memory& m : pinned) RedactMemory(m);
  if (!pinned.empty()) {
    lines.push_back("");
    lines.push_back(fmt::format("## PINNED ({})", pinned.size()));
    for (const Memory& m : pinned) {
      lines.push_back(
          fmt::format("  #{} [{}/{}] {}", m.id, m.scope, m.mem_type, ListedTitle(m.title)));
    }
  }
  std::vector<Tombstone> tombstones = RecentTombstones(store);
  if (!tombstones.empty()) {
    // Counted separately because the list stops at ten: with 25 tombstones the heading says 25
    // above ten lines.
    int64_t total =
        countOrZero(store, "SELECT COUNT(*) FROM tombstones WHERE project=?", store.env.project);
    lines.push_back("");
    lines.push_back(fmt::format("## FORGOTTEN ({}) — do not relearn without new evidence", total));
    for (const Tombstone& t : tombstones) {
      lines.push_back(fmt::format("  [{}] {}  ({}{})", t.scope, ListedTitle(t.title),
                                  Day(t.forgotten_at), t.reason.empty() ? "" : ", " + t.reason));
    }
  }
  lines.push_back("");
  lines.push_back(Rule());
  lines.push_back(
      "read a scope: kestrin recall \"<q>\" --scope <scope>   (scopes nest on ':' and see their "
      "ancestors)");

  // Built whether or not `json` is set, since Out takes both forms. Keys are set in byte order,
  // which puts "declaredKinds" before "declared_empty" because 'K' sorts before '_'; the nested
  // objects made here follow the same order.
  Json doc = Json::Object();
  Json count_json = Json::Object();
  count_json.Set("events", Json(counts.events));
  count_json.Set("leads", Json(counts.leads));
  count_json.Set("memories", Json(counts.live));
  count_json.Set("superseded", Json(counts.superseded));
  doc.Set("counts", std::move(count_json));
  doc.Set("declared", StringMap(config.scopes));
  doc.Set("declaredKinds", StringMap(config.kinds));
  doc.Set("declared_empty", StringList(split.declared_empty));
  Json kind_list = Json::List();
  for (const GroupRow& k : kinds) {
    Json o = Json::Object();
    o.Set("c", Json(k.c));
    o.Set("kind", Json(k.key));
    o.Set("t", Json(k.t));
    kind_list.Push(std::move(o));
  }
  doc.Set("kinds", std::move(kind_list));
  Json measure_list = Json::List();
  for (const MeasureSummary& s : measures) measure_list.Push(s.ToJson());
  doc.Set("measures", std::move(measure_list));
  Json pinned_list = Json::List();
  for (const Memory& m : pinned) {
    Json o = Json::Object();
    o.Set("id", Json(m.id));
    o.Set("mem_type", Json(m.mem_type));
    o.Set("scope", Json(m.scope));
    o.Set("title", Json(m.title));
    pinned_list.Push(std::move(o));
  }
  doc.Set("pinned", std::move(pinned_list));
  doc.Set("project", Json(store.env.project));
  Json scope_list = Json::List();
  // Holds all scopes in use in one list, where the text splits them into declared and undeclared;
  // undeclared_scopes below names the second group.
  for (const auto& [scope, entry] : index) scope_list.Push(entry.ToJson());
  doc.Set("scopes", std::move(scope_list));
  Json tomb_list = Json::List();
  for (const Tombstone& t : tombstones) tomb_list.Push(t.ToJson());
  doc.Set("tombstones", std::move(tomb_list));
  Json type_list = Json::List();
  for (const GroupRow& t : types) {
    Json o = Json::Object();
    o.Set("c", Json(t.c));
    o.Set("mem_type", Json(t.key));
    type_list.Push(std::move(o));
  }
  doc.Set("types", std::move(type_list));
  doc.Set("undeclared_scopes", StringList(split.undeclared));
  return Out(out, json, Join(lines, "\n"), doc, store.env.Now());
}

// Gathers plain counts and sums without ranking or listing memories, then writes a short text and
// a JSON document that also carries values the text leaves out when they are zero.
Status Stats(Store& store, std::ostream& out, bool json) {
  const std::string& p = store.env.project;
  ProjectCounts counts = CountProject(store);
  int64_t pinned = countOrZero(
      store, "SELECT COUNT(*) FROM memories WHERE project=? AND pinned=1 AND superseded_by IS NULL",
      p);
  // Superseded memories count here too, so a scope holding nothing else is included, while the
  // map's scope count comes from live memories alone.
  int64_t scopes =
      countOrZero(store, "SELECT COUNT(DISTINCT scope) FROM memories WHERE project=?", p);
  std::map<char, int64_t> tiers;
  // Adds up, since several types can share a tier.
  for (const GroupRow& r : TypeCounts(store)) tiers[TierOf(r.key)] += r.c;
  // SUM over no rows is NULL in SQL; COALESCE turns that into 0 for a project without matching
  // leads.
  int64_t open = countOrZero(store,
                             "SELECT COALESCE(SUM(value_est),0) FROM leads WHERE project=? AND "
                             "status NOT IN ('lost','skip')",
                             p);
  int64_t won = countOrZero(
      store, "SELECT COALESCE(SUM(value_est),0) FROM leads WHERE project=? AND status='won'", p);
  int64_t readings = countOrZero(store, "SELECT COUNT(*) FROM measures WHERE project=?", p);
  int64_t keys = countOrZero(store, "SELECT COUNT(DISTINCT key) FROM measures WHERE project=?", p);
  int64_t breaches = 0;
  // Without readings there is no series to check, so the overview is not built and breaches stays
  // 0.
  if (readings > 0) {
    for (const MeasureSummary& s : measureOverview(store, "")) breaches += s.breached() ? 1 : 0;
  }

  std::vector<std::string> tier_parts;
  Json tier_json = Json::Object();
  // Tiers without memories are left out of both forms: three in A and one in C give "[A3 C1]",
  // with no zeros for the rest.
  for (char letter : kTierLetters) {
    auto it = tiers.find(letter);
    if (it == tiers.end()) continue;
    tier_parts.push_back(fmt::format("{}{}", letter, it->second));
    tier_json.Set(std::string(1, letter), Json(it->second));
  }
  std::string text = fmt::format(
      "memories={} (pinned {}, superseded {}) [{}] scopes={} events={} leads={}", counts.live,
      pinned, counts.superseded, Join(tier_parts, " "), scopes, counts.events, counts.leads);
  if (readings >= 1) {
    // Readings over distinct keys: "measures=12/3 keys" means twelve readings spread over three
    // series.
    text += fmt::format(" measures={}/{} keys", readings, keys);
    if (breaches >= 1) text += fmt::format(" ({} outside band)", breaches);
  }
  if (counts.leads > 0) text += fmt::format(" open_pipeline=${} won=${}", comma(open), comma(won));
  text += "\ndb=" + store.env.db_path;

  Json doc = Json::Object();
  doc.Set("db", Json(store.env.db_path));
  doc.Set("events", Json(counts.events));
  doc.Set("latest_version", Json(gmeta(store, "latest_version")));
  doc.Set("leads", Json(counts.leads));
  doc.Set("measure_breaches", Json(breaches));
  doc.Set("measure_keys", Json(keys));
  doc.Set("measures", Json(readings));
  doc.Set("memories", Json(counts.live));
  doc.Set("open_pipeline", Json(open));
  doc.Set("pinned", Json(pinned));
  doc.Set("project", Json(p));
  doc.Set("schema_version", Json(kSchemaVersion));
  // This value comes from a call on the store's environment, while spine_understood is a constant
  // of the build, so a reader of the JSON can compare the two.
  doc.Set("schema_version_spine", Json(SpineSchemaVersion(store.env)));
  doc.Set("scopes", Json(scopes));
  doc.Set("spine_understood", Json(kSpineSchemaVersion));
  doc.Set("superseded", Json(counts.superseded));
  doc.Set("tiers", std::move(tier_json));
  doc.Set("version", Json(kBuildVersion));
  doc.Set("won", Json(won));
  return Out(out, json, text, doc, store.env.Now());
}

}  // namespace dovrel
