/*
 * Builds a report of memories that may need cleaning up, without changing the store. Review loads
 * the live rows once, and most sections then filter that vector, holding pointers into it instead
 * of copies. Each section adds to a shared Report: text lines under a heading when it has
 * something to say, and values in the JSON document. Only the superseded count needs a further
 * query, because the loaded rows leave those memories out. The sections run in a fixed order,
 * which is also the order of the text, and each advances the progress stage by one.
 */
#include "hygiene/review.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/output.h"
#include "base/text.h"
#include "base/timefmt.h"
#include "hygiene/duplicates.h"
#include "hygiene/report.h"
#include "memory/record.h"
#include "memory/secrets.h"
#include "memory/types.h"
#include "store/identity.h"

namespace dovrel {
namespace {

// Ages are in seconds, like the stored timestamps, so kDecayedAfter is 14 * 86400 = 1209600.
constexpr int64_t kDay = 86400;
constexpr int64_t kDecayedAfter = 14 * kDay;
constexpr int64_t kColdAfter = 60 * kDay;
constexpr int64_t kReviewSoon = 7 * kDay;

using Memories = std::vector<const LiveRow*>;

// The report's text lines and JSON document, built section by section (the
// document's long id lists only when it is the answer).
struct Report {
  std::vector<std::string> lines;
  Json doc = Json::Object();
  bool json = false;
  // The number of entries shown per section in the text; Review replaces it with its own argument.
  // The list of undeclared scopes is not cut by it.
  size_t n = 8;
  // Set by Heading and read at the end of Review, which prints "nothing to clean up." only while
  // it is still false.
  bool any_section = false;

  void Heading(std::string_view title) {
    lines.push_back("");
    lines.push_back(fmt::format("## {}", title));
    any_section = true;
  }
};

// No rows give an empty list rather than a missing key, so a reader of the JSON finds the key
// either way.
Json IdListJson(const Memories& rows) {
  Json list = Json::List();
  for (const LiveRow* m : rows) list.Push(Json(m->id));
  return list;
}

// A stored title as the report shows it: a secret in it is redacted, and
// the rest cut at the listing limit.
std::string Shown(std::string_view title) { return ListedTitle(RedactSecrets(title)); }

// The tiers that prune refuses to delete without an extra flag; here they mark memories worth
// verifying again.
bool TierAB(const LiveRow& m) {
  char tier = TierOf(m.mem_type);
  return tier == 'A' || tier == 'B';
}

// The result points into `live`, which must outlive it and must not grow or be reordered
// meanwhile. Rows keep the order of `live`, which LiveRows reads by id.
template <typename Pred>
Memories SelectMemories(const std::vector<LiveRow>& live, Pred pred) {
  Memories rows;
  for (const LiveRow& m : live) {
    if (pred(m)) rows.push_back(&m);
  }
  return rows;
}

// A section of one line per memory (the first n), then an optional hint;
// nothing when there are no rows. The JSON list is always complete.
template <typename LineFn>
void Section(Report& r, const char* key, std::string_view title, const Memories& rows, LineFn line,
             std::string_view hint) {
  // Set before the early return below, so an empty section still appears in the document.
  if (r.json) r.doc.Set(key, IdListJson(rows));
  if (rows.empty()) return;
  r.Heading(title);
  for (size_t i = 0; i < rows.size() && i < r.n; ++i) r.lines.push_back(line(*rows[i]));
  if (!hint.empty()) r.lines.push_back(std::string(hint));
}

// The work of comparing titles grows with the store, so above max_pairwise live memories (600 when
// the argument is 0 or less) the scan runs only on request. A store of exactly 600 is still
// scanned.
void DuplicateSection(Report& r, const std::vector<LiveRow>& live, const ReviewArgs& a) {
  Json list = Json::List();
  int64_t max_pairwise = a.max_pairwise > 0 ? a.max_pairwise : 600;
  if (static_cast<int64_t>(live.size()) > max_pairwise && !a.duplicates) {
    // The skip notice is a heading too, so a report with a skipped scan does not claim that there
    // is nothing to clean up.
    r.Heading(fmt::format(
        "DUPLICATE SCAN SKIPPED — {} memories (kestrin review --duplicates to run it anyway)",
        live.size()));
    r.doc.Set("duplicates", std::move(list));
    return;
  }
  std::vector<TitleEntry> titles;
  titles.reserve(live.size());
  for (const LiveRow& m : live) titles.push_back({m.id, m.scope, m.title});
  // A large store can hold a million pairs; only the JSON lists them all,
  // and the text holds no more than it shows.
  std::vector<DuplicatePair> pairs =
      a.json ? NearDuplicates(titles) : FirstNearDuplicates(titles, r.n);
  // The a.json test sits in the loop condition, so a text report skips the loop and its list stays
  // empty.
  for (size_t i = 0; a.json && i < pairs.size(); ++i) {
    Json o = Json::Object();
    o.Set("a", Json(pairs[i].a));
    o.Set("b", Json(pairs[i].b));
    o.Set("score", Json(pairs[i].score));
    list.Push(std::move(o));
  }
  r.doc.Set("duplicates", std::move(list));
  if (pairs.empty()) return;
  r.Heading("NEAR-DUPLICATE TITLES — merge into one, supersede the loser");
  for (size_t i = 0; i < pairs.size() && i < r.n; ++i) {
    r.lines.push_back(
        fmt::format("  {:.2f}  #{} {}", pairs[i].score, pairs[i].a, Shown(pairs[i].title_a)));
    r.lines.push_back(fmt::format("        #{} {}", pairs[i].b, Shown(pairs[i].title_b)));
  }
  r.lines.push_back(
      "  merge: kestrin remember --scope <s> --type <t> --title \"<merged>\" --body - "
      "--supersedes <id>  (then forget the other)");
}

// The memories grouped by normalised title, each group in id order and the
// groups in the order their titles first occur. Only a short hash of each
// title is held for the whole store; the titles themselves are compared
// again only within a run of equal hashes.
std::vector<Memories> SameTitleGroups(const std::vector<LiveRow>& live) {
  // Row numbers are kept in 32 bits to keep each entry small, which limits the list to about four
  // billion rows.
  std::vector<std::pair<size_t, uint32_t>> keyed;  // (title hash, row)
  keyed.reserve(live.size());
  for (size_t i = 0; i < live.size(); ++i) {
    keyed.emplace_back(std::hash<std::string>{}(NormTitle(live[i].title)), static_cast<uint32_t>(i));
  }
  std::ranges::sort(keyed);  // by hash, then row: each run stays in id order
  std::vector<std::pair<uint32_t, Memories>> groups;  // (first row, members)
  // Each pass handles one run of equal hashes, the half-open range from `from` to `to`, and then
  // jumps to its end.
  for (size_t from = 0; from < keyed.size();) {
    size_t to = from + 1;
    while (to < keyed.size() && keyed[to].first == keyed[from].first) ++to;
    if (to - from >= 2) {  // a title of its own has no group worth reporting
      // Different titles can share a hash, so the run is split by the real normalised title. It
      // nearly always holds a single title, which is why a linear search is enough.
      std::vector<std::pair<std::string, Memories>> run;
      for (size_t k = from; k < to; ++k) {
        const LiveRow& m = live[keyed[k].second];
        std::string title = NormTitle(m.title);
        auto same = std::ranges::find(run, title, &std::pair<std::string, Memories>::first);
        if (same == run.end()) same = run.insert(run.end(), {std::move(title), {}});
        same->second.push_back(&m);
      }
      for (auto& [title, members] : run) {
        // The members point into `live`, so subtracting its start gives back the row number. The
        // first member has the lowest one, because the run is in row order.
        const uint32_t first = static_cast<uint32_t>(members.front() - live.data());
        groups.emplace_back(first, std::move(members));
      }
    }
    from = to;
  }
  // Hash order means nothing to a reader, so the groups are put back in order of first occurrence.
  // The projection compares only row numbers, and these are unique since a row belongs to one
  // group.
  std::ranges::sort(groups, std::less<>(), &std::pair<uint32_t, Memories>::first);
  std::vector<Memories> out;
  out.reserve(groups.size());
  for (auto& [first, members] : groups) out.push_back(std::move(members));
  return out;
}

// Reports a title only when its memories lie in at least two scopes. Three memories in scopes a, a
// and b are reported with all three ids, while two that are both in a are not.
void CrossScopeSection(Report& r, const std::vector<LiveRow>& live) {
  const std::vector<Memories> groups = SameTitleGroups(live);
  std::vector<const Memories*> reported;
  for (const Memories& g : groups) {
    // Such groups do occur: when two titles share a hash, the split can leave one with a single
    // member.
    if (g.size() < 2) continue;  // one memory lies in one scope
    std::set<std::string_view> scopes;
    for (const LiveRow* m : g) scopes.insert(m->scope);
    if (scopes.size() >= 2) reported.push_back(&g);
  }
  if (r.json) {
    Json list = Json::List();
    for (const Memories* g : reported) list.Push(IdListJson(*g));
    r.doc.Set("cross_scope", std::move(list));
  }
  if (reported.empty()) return;
  r.Heading("SAME TITLE IN TWO SCOPES — one of them is stale, pick one");
  for (size_t i = 0; i < reported.size() && i < r.n; ++i) {
    std::vector<std::string> members;
    for (const LiveRow* m : *reported[i]) members.push_back(fmt::format("#{} [{}]", m->id, m->scope));
    r.lines.push_back(fmt::format("  {}  {}", Join(members, " / "), Shown(reported[i]->front()->title)));
  }
  r.lines.push_back("  keep one: kestrin promote <id> --to <widest scope>, then forget the other");
}

// The two tests are independent, so a report can carry both headings, one or neither. With 13 pins
// among 100 memories only the bloat heading appears, as 13 * 5 = 65 is not above 100.
void PinSections(Report& r, const std::vector<LiveRow>& live) {
  int64_t n = static_cast<int64_t>(live.size());
  int64_t p = 0;
  for (const LiveRow& m : live) p += m.pinned;
  r.doc.Set("pinned", Json(p));
  // The ratio is tested in integers: p * 5 > n means more than a fifth. With 9 pins, 40 memories
  // qualify (45 > 40) but 45 do not. The floor of 9 pins keeps small stores from being flagged.
  if (n > 0 && p * 5 > n && p > 8) {
    // Rounds halves up: 9 of 40 is 22.5, shown as 23%.
    int64_t percent = static_cast<int64_t>(
        std::floor(100.0 * static_cast<double>(p) / static_cast<double>(n) + 0.5));
    r.Heading(fmt::format("PIN RATIO — {} of {} memories are pinned ({}%)", p, n, percent));
    r.lines.push_back(
        "  Past roughly a fifth, 'read first' stops meaning anything. If things were pinned");
    r.lines.push_back(
        "  to make them visible next session, the NEW SINCE block already does that.");
  }
  if (p > 12) {
    r.Heading(fmt::format("PINNED BLOAT — {} pinned memories load into every brief", p));
    r.lines.push_back("  unpin the ones that are merely important: kestrin update <id> --unpin");
  }
}

// Needs its own query because `live` leaves out superseded rows. A failing count is returned as an
// error and ends the review, unlike the counts that read as 0 elsewhere.
Status SupersededSection(Report& r, Store& store) {
  ASSIGN_OR_RETURN(int64_t s, count(store,
                                    "SELECT COUNT(*) FROM memories WHERE project=? AND "
                                    "superseded_by IS NOT NULL",
                                    store.env.project));
  r.doc.Set("superseded", Json(s));
  if (s > 0) {
    r.Heading(fmt::format("SUPERSEDED — {} memor{} out of recall but still stored", s,
                          Plural(s, "y is", "ies are")));
    r.lines.push_back("  kestrin prune --superseded --older-than 90   (dry run; add --apply)");
  }
  return Ok();
}

// A project that declares no scopes has nothing to be measured against, so no scope is reported.
// The set names each scope once, in sorted order, however many memories use it.
void UndeclaredSection(Report& r, const Store& store, const std::vector<LiveRow>& live) {
  const auto& declared = store.env.config.scopes;
  std::set<std::string> undeclared;
  if (!declared.empty()) {
    for (const LiveRow& m : live) {
      bool covered = std::ranges::any_of(declared, [&](const auto& d) { return Covers(d.first, m.scope); });
      if (!covered) undeclared.insert(m.scope);
    }
  }
  Json list = Json::List();
  for (const std::string& scope : undeclared) list.Push(Json(scope));
  r.doc.Set("undeclared_scopes", std::move(list));
  if (undeclared.empty()) return;
  r.Heading("UNDECLARED SCOPES — declare or refile");
  for (const std::string& scope : undeclared) {
    r.lines.push_back(fmt::format("  kestrin scope add {} --desc \"...\"", scope));
  }
}

}  // namespace

// The sections Review reports progress over, one step each.
constexpr int64_t kReviewSteps = 11;

Status Review(Store& store, std::ostream& out, const ReviewArgs& args,
              ProgressReporter* progress) {
  // Works on a copy so that out-of-range arguments can be replaced by defaults. A stale_days of 0
  // is kept and selects whatever was last checked before now.
  ReviewArgs a = args;
  if (a.n < 1) a.n = 8;
  if (a.stale_days < 0) a.stale_days = 180;
  const int64_t now = store.env.Now();

  ASSIGN_OR_RETURN(std::vector<LiveRow> live, LiveRows(store));
  Report r;
  r.n = static_cast<size_t>(a.n);
  r.json = a.json;
  r.lines = Banner(store.env.project, "REVIEW");
  ProgressStage stage(progress, "reviewing", kReviewSteps);

  DuplicateSection(r, live, a);
  stage.Advance();

  Section(
      r, "stale", "DECAYED EPHEMERA (tier D, >14d) — prune or promote",
      SelectMemories(live, [&](const LiveRow& m) {
        return TierOf(m.mem_type) == 'D' && m.updated_at < now - kDecayedAfter;
      }),
      [](const LiveRow& m) {
        return fmt::format("  #{} [{}] {}  ({})", m.id, m.scope, Shown(m.title), Day(m.updated_at));
      },
      "  kestrin prune --tier D --older-than 14   (dry run; add --apply)");
  stage.Advance();

  Section(
      r, "cold", "NEVER RECALLED (>60d) — still true, or noise?",
      SelectMemories(live, [&](const LiveRow& m) {
        // Pinned memories are left out here, and age counts from creation, so a later edit does
        // not hide a memory that was never recalled.
        return m.use_count == 0 && m.created_at < now - kColdAfter && m.pinned == 0;
      }),
      [](const LiveRow& m) {
        return fmt::format("  #{} [{}/{}] {}", m.id, m.scope, m.mem_type, Shown(m.title));
      },
      "");
  stage.Advance();

  Memories promote =
      SelectMemories(live, [](const LiveRow& m) { return m.scope != "global" && m.use_count >= 5; });
  // Most used first; the stable sort keeps equal counts in id order.
  std::ranges::stable_sort(promote, std::greater<>(), &LiveRow::use_count);
  Section(
      r, "promote", "PROMOTION CANDIDATES — recalled often, may be project-wide", promote,
      [](const LiveRow& m) {
        return fmt::format("  #{} [{}] used {}x  {}", m.id, m.scope, m.use_count, Shown(m.title));
      },
      "  kestrin promote <id>            (moves it to global)");
  stage.Advance();

  CrossScopeSection(r, live);
  stage.Advance();

  // A memory that was never verified is dated by its creation, so a new one is not reported until
  // stale_days have passed. The filter below uses the same rule, which keeps the selection and the
  // sort in step.
  auto last_check = [](const LiveRow* m) { return m->verified_at.value_or(m->created_at); };
  Memories unverified = SelectMemories(live, [&](const LiveRow& m) {
    return TierAB(m) && m.verified_at.value_or(m.created_at) < now - a.stale_days * kDay;
  });
  std::ranges::stable_sort(unverified, std::less<>(), last_check);
  Section(
      r, "unverified", fmt::format("UNVERIFIED >{}d (tier A/B) — still true?", a.stale_days),
      unverified,
      [](const LiveRow& m) {
        return fmt::format("  #{} [{}/{}] {}  (last verified {})", m.id, m.scope, m.mem_type,
                           Shown(m.title), m.verified_at ? Day(*m.verified_at) : "never");
      },
      "  re-check, then: kestrin verify <id> [--confidence confirmed]");
  stage.Advance();

  Section(
      r, "assumed", "ASSUMED BUT LOAD-BEARING — verify or downgrade",
      SelectMemories(live,
             [](const LiveRow& m) {
               // Pinning makes a memory of any tier count as load-bearing.
               return m.confidence == "assumed" && (m.pinned == 1 || TierAB(m));
             }),
      [](const LiveRow& m) {
        return fmt::format("  #{} [{}/{}] {}", m.id, m.scope, m.mem_type, Shown(m.title));
      },
      "");
  stage.Advance();

  // Includes dates already past as well as those up to 7 days ahead. Rows without a date are
  // dropped here, which is what allows the sort and the line below to read review_on unchecked.
  Memories due =
      SelectMemories(live, [&](const LiveRow& m) { return m.review_on && *m.review_on <= now + kReviewSoon; });
  std::ranges::stable_sort(due, std::less<>(), [](const LiveRow* m) { return *m->review_on; });
  Section(
      r, "review_due", "REVIEW DUE OR DUE SOON", due,
      [](const LiveRow& m) { return fmt::format("  #{} {}  {}", m.id, Day(*m.review_on), Shown(m.title)); },
      "");
  stage.Advance();

  PinSections(r, live);
  stage.Advance();
  TRY(SupersededSection(r, store));
  stage.Advance();
  UndeclaredSection(r, store, live);
  stage.Advance();

  if (!r.any_section) {
    r.lines.push_back("");
    r.lines.push_back("nothing to clean up.");
  }
  r.lines.push_back("");
  r.lines.push_back(Rule());
  return Out(out, a.json, Join(r.lines, "\n"), r.doc, store.env.Now());
}

}  // namespace dovrel
