/*
 * Answers a recall from the full-text index. The arguments become a plan of SQL conditions, under
 * which a query is matched first with all its words, then with any of them; when both fail, the
 * recall reports what a filter hid, reports a miss, or browses the scope. Matching and browsing
 * both yield narrow candidates that are scored together and cut to the best few before whole
 * records are read. Those are stamped, redacted and rendered, and only then are the shown matches
 * counted as used. The SQL fragments share the table alias "m", and each condition keeps its
 * arguments in placeholder order.
 */
#include "recall/recall.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_map>

#include "activity/measures.h"
#include "base/output.h"
#include "base/text.h"
#include "base/timefmt.h"
#include "memory/freshness.h"
#include "memory/secrets.h"
#include "memory/types.h"
#include "recall/answer.h"
#include "recall/score.h"
#include "store/meta.h"

namespace dovrel {
namespace {

// The day a memory is about: its own date when it has one, else the local day it was created. Both
// are compared as text, which puts days written as YYYY-MM-DD in calendar order.
constexpr std::string_view kEventDay =
    "COALESCE(NULLIF(m.happened_on, ''), date(m.created_at, 'unixepoch', 'localtime'))";

// Compared for exact equality with the terms of a query, which is why singular and plural are
// listed separately.
constexpr std::string_view kIdentityWords[] = {"project",    "projects", "repo",    "repos",
                                               "repository", "codebase", "product", "purpose",
                                               "overview",   "identity", "readme",  "stack"};

// The full-text table drives every match query (CROSS JOIN fixes the join
// order): left to itself the planner may walk memories by the project index
// and evaluate the MATCH once per row, which is quadratic in effect.
//
// What ranking needs of a memory; whole records are read only for the few
// that are kept, so a broad match costs one narrow pass over its rows.
struct Candidate {
  int64_t id = 0;
  int64_t pinned = 0;
  int64_t updated_at = 0;
  int64_t use_count = 0;
  int64_t importance = 0;
  std::string mem_type;
  std::string confidence;
  // 1 is neutral, and stays when the recall names no plain scope.
  double proximity = 1;
  double bm = 0;
  double score = 0;
};

// Scorer::Read takes these by position, 0 to 7, and expects the BM25 value that both queries
// append as column 8. A change of order here must be made there too.
constexpr std::string_view kCandidateColumns =
    "m.id, m.scope, m.mem_type, m.importance, m.pinned, m.use_count, m.confidence, m.updated_at";

// Reads the rows of a recall and scores them. A match's relevance is
// relative to the strongest match of the same query, so scoring waits until
// every row has been read: one more pass over the candidates, none over the
// database.
class Scorer {
 public:
  // A scope with a wildcard has no single line of ancestors, so the list stays empty and proximity
  // leaves every score as it is.
  Scorer(const RecallArgs& a, bool matched, int64_t now) : matched_(matched), now_(now) {
    if (!a.scope.empty() && a.scope.find_first_of("*?") == std::string::npos) {
      ancestors_ = ScopeAncestors(TrimSpace(a.scope));
    }
  }

  // Copies what scoring needs out of the row, so no text outlives it.
  Candidate Read(const Statement& row) const {
    Candidate c;
    c.id = row.Int(0);
    c.mem_type = row.TextView(2);
    c.importance = row.Int(3);
    c.pinned = row.Int(4);
    c.use_count = row.Int(5);
    c.confidence = row.TextView(6);
    c.updated_at = row.Int(7);
    c.bm = row.Double(8);
    // The scope is looked at while the row is current and not copied, as nothing later needs it.
    if (!ancestors_.empty()) c.proximity = Proximity(row.TextView(1));
    return c;
  }

  // Scores every candidate: a match by its strength relative to the
  // strongest of them, a browsed memory at 0.5 with a pin counting twice;
  // then the scope proximity, rounded to 4 decimals.
  void Score(std::vector<Candidate>& found) const {
    double best = 0;
    if (matched_) {
      // SQLite's bm25() gives lower numbers to better matches, so the strongest is sought through
      // MatchStrength and not by the raw value.
      for (const Candidate& c : found) best = std::max(best, MatchStrength(c.bm));
    }
    for (Candidate& c : found) {
      const double relevance = matched_ ? RelativeRelevance(c.bm, best) : 0.5;
      double score = ScoreMem(c.mem_type, c.updated_at, now_, c.use_count, c.importance,
                              c.confidence, relevance);
      // Among matches a pin does not raise the score; it only breaks ties in KeepBestCandidates.
      if (c.pinned == 1 && !matched_) score *= 2;
      score *= c.proximity;
      // Rounding makes near-equal scores equal, which lets the pin and the update time decide
      // between them.
      c.score = std::round(score * 10000) / 10000;
    }
  }

 private:
  // 1.6 for the scope itself, 0.25 less per level up, never below 0.8; 1
  // for a memory outside the scope's line.
  double Proximity(std::string_view scope) const {
    for (size_t k = 0; k < ancestors_.size(); ++k) {
      // From the scope upwards the factors are 1.6, 1.35, 1.1 and 0.85, then 0.8 from there on,
      // since the next step would give 0.6.
      if (ancestors_[k] == scope) return std::max(0.8, 1.6 - 0.25 * static_cast<double>(k));
    }
    return 1;
  }

  bool matched_;
  int64_t now_;
  std::vector<std::string> ancestors_;
};

// Binds the arguments to consecutive placeholders from `first` on. It cannot check that they
// belong there: whoever adds a clause to the SQL must add its argument at the same time and in the
// same order.
Status BindCondition(Statement& stmt, int first, const Condition& cond) {
  int index = first;
  for (const auto& arg : cond.args) {
    TRY(std::visit([&](const auto& v) { return stmt.Bind(index, v); }, arg));
    ++index;
  }
  return Ok();
}

// Recognised by the message text alone. FTS5 parses the MATCH string when the statement runs, so a
// malformed query shows up in Step, not in Prepare.
bool IsQuerySyntaxError(const Error& e) {
  return e.message().find("fts5") != std::string::npos ||
         e.message().find("syntax") != std::string::npos;
}

// Runs either kind of query and scores its rows. An empty `fts_query` means that `sql` has no
// MATCH, so the condition starts at placeholder 1 instead of 2.
Result<std::vector<Candidate>> ReadCandidates(Store& store, const std::string& sql,
                                              std::string_view fts_query, const Condition& cond,
                                              const Scorer& scorer) {
  std::vector<Candidate> out;
  ASSIGN_OR_RETURN(Statement stmt, store.db.Prepare(sql));
  int next = 1;
  if (!fts_query.empty()) TRY(stmt.Bind(next++, fts_query));
  TRY(BindCondition(stmt, next, cond));
  for (;;) {
    Result<bool> has_row = stmt.Step();
    if (!has_row) {
      // A query that FTS5 cannot parse counts as no match, so the recall goes on to its next
      // resort. Without a MATCH there is no such query to blame, and the error is returned.
      if (!fts_query.empty() && IsQuerySyntaxError(has_row.error()))
        return std::vector<Candidate>();
      return std::unexpected(has_row.error());
    }
    if (!*has_row) break;
    out.push_back(scorer.Read(stmt));
  }
  scorer.Score(out);
  return out;
}

// A title match weighs eight times a body match. There is no LIMIT, because age, use, importance
// and scope also enter the score, and a weak text match may still end up among the best.
Result<std::vector<Candidate>> MatchCandidates(Store& store, std::string_view fts_query,
                                               const Condition& cond, const Scorer& scorer) {
  return ReadCandidates(
      store,
      fmt::format("SELECT {}, bm25(mem_fts, 8.0, 1.0) AS bm FROM mem_fts CROSS JOIN "
                  "memories m ON m.id = mem_fts.rowid WHERE mem_fts MATCH ? AND {}",
                  kCandidateColumns, cond.sql),
      fts_query, cond, scorer);
}

Result<std::vector<Candidate>> BrowseCandidates(Store& store, const Condition& cond, int64_t n,
                                                const Scorer& scorer) {
  Condition limited = cond;
  // The pool is wider than the answer because the SQL order is only a rough form of the final
  // score: 8 wanted reads up to 200, 20 wanted up to 400. The limit is the last placeholder, so
  // its argument goes at the end.
  limited.args.emplace_back(std::max<int64_t>(200, 20 * n));
  return ReadCandidates(store,
                        fmt::format("SELECT {}, 0.0 AS bm FROM memories m WHERE {} ORDER BY "
                                    "m.pinned DESC, m.importance DESC, m.updated_at DESC LIMIT ?",
                                    kCandidateColumns, cond.sql),
                        "", limited, scorer);
}

// The whole records of the candidates, in their order, each carrying its
// candidate's BM25 and score. A memory deleted since it was ranked is left out.
Result<std::vector<Memory>> WholeMemories(Store& store, const std::vector<Candidate>& found) {
  if (found.empty()) return std::vector<Memory>();
  ASSIGN_OR_RETURN(Statement stmt,
                   store.db.Prepare(fmt::format("SELECT {} FROM memories WHERE id IN ({})",
                                                kMemoryColumns, placeholders(found.size()))));
  for (size_t i = 0; i < found.size(); ++i) TRY(stmt.Bind(static_cast<int>(i + 1), found[i].id));
  // SQL promises no order for an IN list, so rows are collected by id and then taken in the order
  // of the candidates.
  std::unordered_map<int64_t, Memory> by_id;
  for (;;) {
    ASSIGN_OR_RETURN(bool has_row, stmt.Step());
    if (!has_row) break;
    Memory m = scanMemory(stmt, false);
    by_id.emplace(m.id, std::move(m));
  }
  std::vector<Memory> out;
  for (const Candidate& c : found) {
    auto it = by_id.find(c.id);
    if (it == by_id.end()) continue;
    it->second.bm = c.bm;
    it->second.score = c.score;
    // Moving out of the map is sound because each id occurs once among the candidates.
    out.push_back(std::move(it->second));
  }
  return out;
}

// --- arguments and conditions -------------------------------------------------

struct Plan {
  Condition cond;
  Condition reduced;  // scope and liveness only: what a type or tier filter hides
  // Set when a date option was given; the text answer then shows each memory's own date.
  bool dated = false;
  std::string tier;  // upper-cased
};

// Rejects unknown filters before any query runs. `tier` receives the upper-cased letter, or is
// left as it was when no tier was asked for.
Status CheckTypeAndTier(const RecallArgs& a, std::string& tier) {
  if (!a.type.empty() && !IsKnownType(a.type)) {
    std::vector<std::string> parts = Split(KnownTypesList(), ", ");
    return Fail("unknown type {}. valid: {}", Repr(a.type),
                joinSorted(std::set<std::string>(parts.begin(), parts.end())));
  }
  if (a.tier.empty()) return Ok();
  tier = a.tier;
  std::transform(tier.begin(), tier.end(), tier.begin(), ::toupper);
  // The length is checked first, so "AB" is refused although it begins with a valid letter, and
  // tier[0] is there to be read.
  if (tier.size() != 1 || std::string_view("ABCDN").find(tier[0]) == std::string_view::npos) {
    return Fail("unknown tier {}. valid: A B C D N", Repr(a.tier));
  }
  return Ok();
}

std::vector<std::string> SortedTypes(
    std::initializer_list<std::span<const std::string_view>> lists) {
  std::vector<std::string> types;
  for (auto list : lists) types.insert(types.end(), list.begin(), list.end());
  std::sort(types.begin(), types.end());
  return types;
}

// A type takes precedence: when both are given, the tier adds no clause. Tier N has no list of its
// own and is expressed as not being in any of the other four.
void AddTypeFilter(const RecallArgs& a, const std::string& tier, Condition& cond) {
  std::vector<std::string> types;
  const char* op = " IN (";
  if (!a.type.empty()) {
    cond.sql += " AND m.mem_type = ?";
    cond.args.emplace_back(a.type);
    return;
  }
  if (tier == "A") types = SortedTypes({kTierATypes});
  if (tier == "B") types = SortedTypes({kTierBTypes});
  if (tier == "C") types = SortedTypes({kTierCTypes});
  if (tier == "D") types = SortedTypes({kTierDTypes});
  if (tier == "N") {
    types = SortedTypes({kTierATypes, kTierBTypes, kTierCTypes, kTierDTypes});
    op = " NOT IN (";
  }
  // No tier was asked for, so the condition stays as it is.
  if (types.empty()) return;
  cond.sql += fmt::format(" AND m.mem_type{}{})", op, placeholders(types.size()));
  for (auto& t : types) cond.args.emplace_back(std::move(t));
}

// Builds the condition clause by clause, appending each argument together with its placeholder.
// Fails on an unknown type or tier, or on a date that cannot be parsed.
Result<Plan> MakePlan(Store& store, const RecallArgs& a, int64_t now) {
  Plan plan;
  TRY(CheckTypeAndTier(a, plan.tier));
  Condition scope;
  if (a.scope.empty()) {
    // An always-true start lets every later clause begin with AND.
    scope.sql = "1=1";
  } else {
    SqlFilter f = ScopeFilter(a.scope, "m");
    scope.sql = f.sql;
    for (auto& arg : f.args) scope.args.emplace_back(std::move(arg));
  }
  // Copied before the project, date, type and tier clauses are added, so none of those reach the
  // reduced condition.
  plan.reduced = scope;
  if (!a.all) plan.reduced.sql += " AND m.superseded_by IS NULL";

  Condition& c = plan.cond;
  c = scope;
  if (a.all_projects) {
    c.sql += " AND 1=1";
  } else {
    c.sql += " AND m.project = ?";
    c.args.emplace_back(store.env.project);
  }
  if (!a.all) c.sql += " AND m.superseded_by IS NULL";
  if (a.since > 0) {
    c.sql += " AND m.updated_at >= ?";
    // `since` is in days: 7 goes back 604800 seconds from now.
    c.args.emplace_back(now - a.since * 86400);
  }
  // Each option that was given adds its own clause, so --from and --to together make a range that
  // includes both end days.
  for (const auto& [text, option, op] :
       {std::tuple{&a.on_date, "--on", "="}, std::tuple{&a.from_date, "--from", ">="},
        std::tuple{&a.to_date, "--to", "<="}}) {
    if (text->empty()) continue;
    ASSIGN_OR_RETURN(std::string day, ParseDate(*text, option, store.env.Now()));
    c.sql += fmt::format(" AND {} {} ?", kEventDay, op);
    c.args.emplace_back(day);
    plan.dated = true;
  }
  AddTypeFilter(a, plan.tier, c);
  return plan;
}

// --- scoring ------------------------------------------------------------------

// The best N in order. The order is total (ids are unique), so choosing the
// best N is the same as sorting every match stably and cutting.
void KeepBestCandidates(std::vector<Candidate>& found, const RecallArgs& a) {
  const auto better = [](const Candidate& x, const Candidate& y) {
    if (x.score != y.score) return x.score > y.score;
    if (x.pinned != y.pinned) return x.pinned > y.pinned;
    if (x.updated_at != y.updated_at) return x.updated_at > y.updated_at;
    return x.id > y.id;
  };
  // A request below 1 means the default of 8, the same as for browsing in Recall; fewer candidates
  // than that are all kept.
  const size_t n = std::min(found.size(), static_cast<size_t>(a.n < 1 ? 8 : a.n));
  std::partial_sort(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(n), found.end(),
                    better);
  found.resize(n);
}

// Use counts are statistics: their commit need not wait for the disk
// (a power cut may lose the last increment, never corrupt the file), which
// keeps a matched recall as fast as a read.
Status TouchRows(Store& store, const std::vector<Memory>& kept, int64_t now) {
  // One transaction for all rows, so there is a single commit however many memories were shown.
  ASSIGN_OR_RETURN(Transaction tx, store.db.Begin());
  ASSIGN_OR_RETURN(Statement stmt,
                   store.db.Prepare("UPDATE memories SET use_count=use_count+1, last_used=? "
                                    "WHERE id=?"));
  for (const Memory& m : kept) {
    TRY(stmt.BindAll(now, m.id));
    TRY(stmt.Run());
    // SQLite refuses new bindings on a statement that has run and not been reset.
    stmt.Reset();
  }
  return tx.Commit();
}

// SQLite does not change `synchronous` inside a transaction, so both switches stand outside
// TouchRows, which opens and commits its own.
Status Touch(Store& store, const std::vector<Memory>& kept, int64_t now) {
  if (kept.empty()) return Ok();
  TRY(store.db.Run("PRAGMA synchronous=NORMAL"));
  Status touched = TouchRows(store, kept, now);
  // Run before the result of the update is looked at, so a failed update does not leave the
  // connection at the weaker setting. The update's error is reported first.
  Status restored = store.db.Run("PRAGMA synchronous=FULL");
  if (!touched) return touched;
  return restored;
}

// Neither query matched under the filters: when a type or tier filter is
// what hid the matches, say how many there are instead of browsing.
Result<bool> ReportFilteredOut(Store& store, std::ostream& out, const RecallArgs& a,
                               const Plan& plan, const std::string& or_query) {
  if (a.type.empty() && plan.tier.empty()) return false;
  // Counts with the OR query, the wider of the two that were tried, under the reduced condition. A
  // count of 0 means the filter is not to blame, and the caller goes on.
  ASSIGN_OR_RETURN(int64_t count, ftsCount(store, or_query, plan.reduced));
  if (count == 0) return false;
  const std::string filter = !a.type.empty() ? "--type " + a.type : "--tier " + plan.tier;
  Json value = RecallJson(a, false);
  value.Set("filtered_out", Json(count));
  TRY(PrintRecallNote(
      store, out, a,
      fmt::format("({} memories match {}, none of them {}; drop the filter to see them)", count,
                  Repr(a.query), filter),
      std::move(value)));
  // True tells Recall that the answer has already been printed and that it must stop.
  return true;
}

}  // namespace

// Returns whole records with their BM25 but without a score. There is no ORDER BY, so callers must
// not rely on the order.
Result<std::vector<Memory>> ftsSearch(Store& store, std::string_view fts_query,
                                      const Condition& cond) {
  ASSIGN_OR_RETURN(
      Statement stmt,
      store.db.Prepare(fmt::format(
          "SELECT {}, bm25(mem_fts, 8.0, 1.0) AS bm FROM mem_fts CROSS JOIN memories m ON "
          "m.id = mem_fts.rowid WHERE mem_fts MATCH ? AND {}",
          prefixed(kMemoryColumns, "m"), cond.sql)));
  TRY(stmt.Bind(1, fts_query));
  // The MATCH string is placeholder 1, so the condition starts at 2.
  TRY(BindCondition(stmt, 2, cond));
  std::vector<Memory> out;
  for (;;) {
    Result<bool> has_row = stmt.Step();
    if (!has_row) {
      if (IsQuerySyntaxError(has_row.error())) return std::vector<Memory>();
      return std::unexpected(has_row.error());
    }
    if (!*has_row) return out;
    out.push_back(scanMemory(stmt, true));
  }
}

Result<int64_t> ftsCount(Store& store, std::string_view fts_query, const Condition& cond) {
  ASSIGN_OR_RETURN(Statement stmt, store.db.Prepare(fmt::format(
                                       "SELECT COUNT(*) FROM mem_fts CROSS JOIN memories m ON "
                                       "m.id = mem_fts.rowid WHERE mem_fts MATCH ? AND {}",
                                       cond.sql)));
  TRY(stmt.Bind(1, fts_query));
  TRY(BindCondition(stmt, 2, cond));
  Result<bool> has_row = stmt.Step();
  if (!has_row) {
    // As in ftsSearch, a query that cannot be parsed matches nothing.
    if (IsQuerySyntaxError(has_row.error())) return 0;
    return std::unexpected(has_row.error());
  }
  return *has_row ? stmt.Int(0) : 0;
}

std::map<std::string, std::string> IdentityCard(const Store& store) {
  std::map<std::string, std::string> card;
  card["project"] = store.env.project;
  card["root"] = store.env.ProjectRoot();
  for (const auto& [k, v] : store.env.config.context) {
    // The root is the one worked out above, so a configured "root" does not replace it. Configured
    // values are redacted because the card is printed.
    if (k != "root") card[k] = RedactSecrets(v);
  }
  return card;
}

// True when the query contains one of the fixed words or a word of the project's own name.
bool identityQuery(const Store& store, std::string_view query) {
  if (query.empty()) return false;
  std::vector<std::string> terms = QueryTerms(query);
  for (const auto& t : terms) {
    if (std::find(std::begin(kIdentityWords), std::end(kIdentityWords), t) !=
        std::end(kIdentityWords)) {
      return true;
    }
  }
  for (const auto& t : QueryTerms(store.env.project)) {
    // Stopwords in the project's name are passed over; otherwise a common word there would turn
    // ordinary questions into questions about the project.
    if (std::find(terms.begin(), terms.end(), t) != terms.end() && !IsStopword(t)) return true;
  }
  return false;
}

std::vector<std::string> identityLines(const std::map<std::string, std::string>& card) {
  std::vector<std::string> lines{
      "PROJECT IDENTITY — from kestrin.json, which is what this project IS"};
  // A missing key reads as an empty string, so a partial card still prints.
  auto get = [&](const char* key) {
    auto it = card.find(key);
    return it == card.end() ? std::string() : it->second;
  };
  lines.push_back(fmt::format("  project   {} at {}", get("project"), get("root")));
  bool others = false;
  for (const auto& [k, v] : card) {
    if (k == "project" || k == "root") continue;
    // Padding to nine puts the values in the same column as on the project line; a longer key
    // pushes its value to the right.
    lines.push_back(fmt::format("  {:<9} {}", k, v));
    others = true;
  }
  if (!others) {
    lines.push_back("  (no description set: kestrin context set about \"<what this project is>\")");
  }
  return lines;
}

Status Recall(Store& store, std::ostream& out, const RecallArgs& a) {
  // Read once, so the age filter, the scores and the last-used time all refer to the same moment.
  const int64_t now = store.env.Now();
  ASSIGN_OR_RETURN(Plan plan, MakePlan(store, a, now));
  // Only a warning: the recall goes on within this store.
  if (a.all_projects && !store.env.shared) {
    store.env.Warn(
        "this project has its own store, so --all-projects only searches it. For what other "
        "projects have shared: kestrin global --recall \"<topic>\"");
  }
  // Strict recalls, and JSON ones that did not ask to browse, report a miss instead of showing
  // memories that did not match.
  const bool fail_closed = a.strict || (a.json && !a.browse);
  RecallAnswer ans;
  if (!a.query.empty()) {
    // Looked up before the memories, so that a miss can still show the measures and the card.
    ans.measures = MeasuresMatching(store, a.query, a.scope);
    if (identityQuery(store, a.query)) ans.identity = IdentityCard(store);
  }

  std::vector<Candidate> found;
  if (!a.query.empty()) {
    const std::string or_query = FTSQuery(a.query, "OR");
    // Must be settled before matching: ReadCandidates takes an empty query for browsing and would
    // bind the condition's arguments from the MATCH placeholder on.
    if (or_query.empty()) {
      return PrintRecallNote(store, out, a,
                             fmt::format("({} has no searchable characters)", Repr(a.query)),
                             RecallJson(a, false));
    }
    const Scorer scorer(a, true, now);
    // All words are required first. Any one of them is enough only when that finds nothing, so
    // loose matches never mix with full ones.
    ASSIGN_OR_RETURN(found, MatchCandidates(store, FTSQuery(a.query, "AND"), plan.cond, scorer));
    if (found.empty()) {
      ASSIGN_OR_RETURN(found, MatchCandidates(store, or_query, plan.cond, scorer));
    }
    ans.matched = !found.empty();
    if (!ans.matched) {
      ASSIGN_OR_RETURN(bool reported, ReportFilteredOut(store, out, a, plan, or_query));
      if (reported) return Ok();
    }
  }
  if (!ans.matched) {
    if (!a.query.empty() && fail_closed) return PrintRecallMiss(store, out, a, ans);
    // Reached without a query or after a miss that may be covered by browsing. The scorer is a new
    // one because browsed rows have no match strength to compare.
    ASSIGN_OR_RETURN(found,
                     BrowseCandidates(store, plan.cond, a.n < 1 ? 8 : a.n, Scorer(a, false, now)));
  }

  // Cutting comes before reading whole records, so bodies are fetched only for memories that may
  // be shown.
  KeepBestCandidates(found, a);
  ASSIGN_OR_RETURN(ans.memories, WholeMemories(store, found));
  for (Memory& m : ans.memories) {
    m.in_recall = true;
    m.matched = ans.matched;
    m.tier = std::string(1, TierOf(m.mem_type));
  }
  // Freshness is stamped while the records are still as stored. Redaction follows, and must come
  // before rendering so that the printed document and its token estimate both use the redacted
  // text.
  StampFreshness(store, ans.memories);
  for (Memory& m : ans.memories) RedactMemory(m);
  // A budget may leave memories out; only those shown count as used.
  ASSIGN_OR_RETURN(std::string doc, RenderRecallAnswer(store, a, ans, plan.dated));
  // Runs after rendering, which has reduced the memories to those shown. Browsed memories are not
  // counted, as no query matched them.
  if (!a.no_touch && ans.matched) keepBookkeeping(store, Touch(store, ans.memories, now));
  return WriteDocument(out, doc);
}

}  // namespace dovrel
