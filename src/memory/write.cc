#include "memory/write.h"

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <span>
#include <unordered_map>

#include "base/output.h"
#include "base/text.h"
#include "base/timefmt.h"
#include "memory/freshness.h"
#include "memory/guards.h"
#include "memory/lifecycle.h"
#include "memory/secrets.h"
#include "memory/types.h"
#include "store/identity.h"

namespace dovrel {
namespace {

int64_t ClampImportance(int64_t importance) { return std::clamp<int64_t>(importance, 1, 5); }

Status CheckType(std::string_view type) {
  if (IsKnownType(type)) return Ok();
  return Fail("unknown type {}. valid: {}", Repr(type), KnownTypesList());
}

// The overlap, in hundredths rounded half up, of two titles of `n` and `m`
// distinct words sharing `shared`, when both have at least five words and
// they share at least half of all their words; nullopt otherwise.
std::optional<int64_t> TitleOverlap(size_t n, size_t m, size_t shared) {
  if (n < 5 || m < 5) return std::nullopt;
  const auto s = static_cast<int64_t>(shared);
  const auto unioned = static_cast<int64_t>(n + m) - s;
  if (2 * s < unioned) return std::nullopt;  // overlap below one half
  // Hundredths rounded half up, in integers: 23/40 is exactly 0.575 -> 0.58.
  return (200 * s + unioned) / (2 * unioned);
}

// The overlap of `words` (a title's NormTitleWords) with stored title `other`.
std::optional<int64_t> OverlapWith(std::span<const std::string_view> words,
                                   std::string_view other) {
  const std::string norm = NormTitle(other);
  const std::vector<std::string_view> theirs = NormTitleWords(norm);
  return TitleOverlap(words.size(), theirs.size(), SharedWords<std::string_view>(words, theirs));
}

// The fewest words a title must share with `words` (n of them) to overlap
// it by half: sharing s of them with a title of m >= max(s, 5) words gives
// s / (n + m - s) >= 1/2 only when 3s >= n + m, so s >= n / 2 and
// s >= (n + 5) / 3.
size_t WordsToShare(size_t n) { return std::max((n + 1) / 2, (n + 7) / 3); }

// The titles holding `word`. A title word is letters and digits only, which
// the index never splits; the index may join it to a neighbouring numeral
// sign, so it is matched as a prefix (a longer word matching too only adds
// rows the exact overlap then drops).
std::string ProbeQuery(std::string_view word) {
  return fmt::format("{{title}} : (\"{}\" *)", word);
}

// A prefix query reads its whole list before its first row, so the probe
// words are chosen by how common they are, counted as whole words (an exact
// term's list is read as far as asked) up to this many titles.
constexpr int64_t kFrequencyCap = 256;

// How many titles hold `word` as a whole word, up to kFrequencyCap.
Result<int64_t> CappedFrequency(Database& db, std::string_view word) {
  ASSIGN_OR_RETURN(std::optional<int64_t> count,
                   db.QueryInt("SELECT count(*) FROM (SELECT rowid FROM mem_fts WHERE mem_fts "
                               "MATCH ? LIMIT ?)",
                               fmt::format("{{title}} : (\"{}\")", word), kFrequencyCap));
  return count.value_or(0);
}

// The words probed and how many of them a title must hold to be read.
struct Probe {
  std::vector<std::string_view> words;
  uint8_t hits = 2;
};

// When the rarest words are this rare together, each title holding any one
// of them is read: a few title reads cost less than one common word's list.
constexpr int64_t kFewTitles = 64;

// A title sharing k of the n words holds at least one of any n - k + 1 of
// them and at least two of any n - k + 2, whichever they are. The rarest
// are taken, as they find the fewest rows: a few common words can hold most
// of a large store, and their lists cost milliseconds. Among equally common
// words the longest.
Result<Probe> ProbeWords(Database& db, std::span<const std::string_view> words) {
  struct Weighed {
    std::string_view word;
    int64_t frequency;
  };
  std::vector<Weighed> weighed;
  for (std::string_view word : words) {
    ASSIGN_OR_RETURN(int64_t frequency, CappedFrequency(db, word));
    weighed.push_back({word, frequency});
  }
  std::ranges::stable_sort(weighed, [](const Weighed& x, const Weighed& y) {
    return x.frequency != y.frequency ? x.frequency < y.frequency : x.word.size() > y.word.size();
  });
  const size_t missing = words.size() - WordsToShare(words.size());
  Probe probe;
  int64_t rare_titles = 0;
  for (size_t i = 0; i <= missing && i < weighed.size(); ++i) rare_titles += weighed[i].frequency;
  if (rare_titles <= kFewTitles) probe.hits = 1;
  weighed.resize(std::min(words.size(), missing + probe.hits));
  for (const Weighed& w : weighed) probe.words.push_back(w.word);
  return probe;
}

// Ids of the rows filed in `scope` (any project, live or not), ascending:
// the scope index holds them, so no row is read.
Result<std::vector<int64_t>> ScopeIds(Database& db, std::string_view scope) {
  ASSIGN_OR_RETURN(Statement stmt, db.Prepare("SELECT id FROM memories WHERE scope=? ORDER BY id"));
  TRY(stmt.BindAll(scope));
  std::vector<int64_t> ids;
  for (;;) {
    ASSIGN_OR_RETURN(bool row, stmt.Step());
    if (!row) return ids;
    ids.push_back(stmt.Int(0));
  }
}

// Whether at most `most` rows are filed in `scope` (any project, live or
// not), counted on the scope index no further than one past it.
Result<bool> ScopeHoldsAtMost(Database& db, std::string_view scope, size_t most) {
  ASSIGN_OR_RETURN(
      std::optional<int64_t> count,
      db.QueryInt("SELECT count(*) FROM (SELECT 1 FROM memories WHERE scope=? LIMIT ?)", scope,
                  static_cast<int64_t>(most) + 1));
  return count.value_or(0) <= static_cast<int64_t>(most);
}

// A scope of at most this many rows has every row's title read: a
// microsecond or a few each, while probing the full-text index first counts
// each title word (up to kFrequencyCap titles) and then reads the rarest
// words' lists. Past it, reading every title costs more than the lists: a
// scope of 6,762 in the 100,000-memory bench store holds 315 KB of titles.
constexpr size_t kScopeReadWhole = 256;

// Ids of the rows of the full-text index holding `probe`'s words, with how
// many of them each holds (at most probe.hits), kept only where `keep(id)`.
template <typename Keep>
Result<std::vector<std::pair<int64_t, uint8_t>>> ProbeHits(Database& db, const Probe& probe,
                                                           Keep&& keep) {
  std::unordered_map<int64_t, uint8_t> hits;
  ASSIGN_OR_RETURN(Statement stmt, db.Prepare("SELECT rowid FROM mem_fts WHERE mem_fts MATCH ?"));
  for (std::string_view word : probe.words) {
    stmt.Reset();
    TRY(stmt.BindAll(ProbeQuery(word)));
    for (;;) {
      ASSIGN_OR_RETURN(bool row, stmt.Step());
      if (!row) break;
      if (!keep(stmt.Int(0))) continue;
      uint8_t& n = hits[stmt.Int(0)];
      if (n < probe.hits) ++n;
    }
  }
  std::vector<std::pair<int64_t, uint8_t>> listed(hits.begin(), hits.end());
  std::ranges::sort(listed);
  return listed;
}

// Ids of the live rows of `project` in a large `scope` whose titles overlap
// `words` by half. Only rows holding enough of the probe words can, and the
// full-text index lists those without reading the scope; only their titles
// are read. Where each of them must hold two of the words, their lists can
// be long, and only the rows filed in the scope (its index holds their ids)
// are counted; where one is enough, the lists are short and every row on
// them has its title read.
Result<std::vector<int64_t>> ProbeCandidates(Database& db, std::string_view project,
                                             std::string_view scope,
                                             std::span<const std::string_view> words) {
  ASSIGN_OR_RETURN(const Probe probe, ProbeWords(db, words));
  std::vector<std::pair<int64_t, uint8_t>> hits;
  if (probe.hits == 1) {
    ASSIGN_OR_RETURN(hits, ProbeHits(db, probe, [](int64_t) { return true; }));
  } else {
    ASSIGN_OR_RETURN(const std::vector<int64_t> ids, ScopeIds(db, scope));
    ASSIGN_OR_RETURN(hits, ProbeHits(db, probe, [&ids](int64_t id) {
                       return std::ranges::binary_search(ids, id);
                     }));
  }
  ASSIGN_OR_RETURN(Statement title_of,
                   db.Prepare("SELECT title FROM memories WHERE id=? AND project=? AND scope=? "
                              "AND superseded_by IS NULL"));
  std::vector<int64_t> candidates;
  for (const auto& [id, held] : hits) {
    if (held < probe.hits) continue;
    title_of.Reset();
    TRY(title_of.BindAll(id, project, scope));
    ASSIGN_OR_RETURN(bool row, title_of.Step());
    if (row && OverlapWith(words, title_of.TextView(0))) candidates.push_back(id);
  }
  return candidates;
}

// The same for a small scope, whose live titles are all read.
Result<std::vector<int64_t>> ReadWholeCandidates(Database& db, std::string_view project,
                                                 std::string_view scope,
                                                 std::span<const std::string_view> words) {
  ASSIGN_OR_RETURN(Statement stmt, db.Prepare("SELECT id, title FROM memories WHERE project=? AND "
                                              "superseded_by IS NULL AND scope=?"));
  TRY(stmt.BindAll(project, scope));
  std::vector<int64_t> candidates;
  for (;;) {
    ASSIGN_OR_RETURN(bool row, stmt.Step());
    if (!row) return candidates;
    if (OverlapWith(words, stmt.TextView(1))) candidates.push_back(stmt.Int(0));
  }
}

// The slots of `counts` and `sketches` (a kept scope's) whose titles may
// overlap a title of `n` words with sketch `sketch` by half. A title sharing
// s words with it overlaps it by half only when 3s >= n + m (m its own
// words), and each shared word lies on a bit both sketches hold, so s is at
// most the number of the title's words on those bits: one for most bits,
// up to `crowd` on the bits of `crowded`. Compiled twice, the copy with the
// POPCNT instruction chosen where the processor has it: this loop runs over
// every title of the scope, and counting bits in software costs several
// times as much.
#if defined(__x86_64__) || defined(__i386__)
#define DOVREL_WITH_POPCNT __attribute__((target_clones("popcnt", "default")))
#else
#define DOVREL_WITH_POPCNT  // elsewhere the compiler's own count is the instruction
#endif
DOVREL_WITH_POPCNT void PassSketches(std::span<const uint32_t> counts,
                                     std::span<const uint64_t> sketches, uint64_t sketch,
                                     uint64_t crowded, size_t crowd, size_t n,
                                     std::vector<uint32_t>& passed) {
  for (size_t i = 0; i < counts.size(); ++i) {
    const size_t m = counts[i];
    const uint64_t both = sketch & sketches[i];
    const size_t most_shared =
        static_cast<size_t>(__builtin_popcountll(both)) +
        (crowd - 1) * static_cast<size_t>(__builtin_popcountll(both & crowded));
    if (m >= 5 && 3 * most_shared >= n + m) passed.push_back(static_cast<uint32_t>(i));
  }
}

// A posting costs several times a sketch (the slot's words are looked up
// and counted); the lists are walked instead of the scope while they hold
// fewer than this share of its slots.
constexpr size_t kSlotsPerPosting = 8;

// The slots, each once, of the rarest `take` of `numbers` (the new title's
// known words) in `kept`; nullopt when even those hold more slots than a
// scan of the scope would look at.
std::optional<std::vector<uint32_t>> RarestSlots(const TitleIndex::Scope& kept,
                                                 std::span<const uint32_t> numbers, size_t take) {
  std::vector<std::span<const uint32_t>> lists;
  for (uint32_t number : numbers) lists.push_back(kept.SlotsOf(number));
  std::ranges::sort(lists, {}, &std::span<const uint32_t>::size);
  lists.resize(take);
  size_t total = 0;
  for (std::span<const uint32_t> list : lists) total += list.size();
  if (total * kSlotsPerPosting > kept.counts().size()) return std::nullopt;
  std::vector<uint32_t> slots;
  slots.reserve(total);
  for (std::span<const uint32_t> list : lists) slots.insert(slots.end(), list.begin(), list.end());
  std::ranges::sort(slots);
  slots.erase(std::ranges::unique(slots).begin(), slots.end());
  return slots;
}

// The same from a scope's kept title words. A title sharing k of the new
// title's words holds one of any (known words - k + 1) of them: when the
// rarest of those are rare in the scope, only the titles holding them are
// counted; otherwise most titles are passed over on their sketches (a scope
// of 7,000 titles in a few microseconds). Either way the rest are counted
// exactly against a bitmap of the new title's words.
std::vector<int64_t> KeptCandidates(const TitleIndex& titles, const TitleIndex::Scope& kept,
                                    std::span<const std::string_view> words) {
  const std::vector<uint32_t> numbers = titles.Numbers(words);
  // A word no kept title holds is shared with none.
  const size_t needed = WordsToShare(words.size());
  if (numbers.size() < needed) return {};
  std::vector<uint64_t> mine((titles.WordCount() + 63) / 64, 0);
  std::array<uint8_t, 64> on_bit{};  // how many of the new title's words lie on each bit
  for (uint32_t number : numbers) {
    mine[number / 64] |= uint64_t{1} << (number % 64);
    ++on_bit[number % 64];
  }
  std::optional<std::vector<uint32_t>> passed =
      RarestSlots(kept, numbers, numbers.size() - needed + 1);
  if (!passed) {
    uint64_t crowded = 0;  // bits holding more than one of them
    size_t crowd = 1;
    for (size_t bit = 0; bit < 64; ++bit) {
      if (on_bit[bit] > 1) crowded |= uint64_t{1} << bit;
      crowd = std::max<size_t>(crowd, on_bit[bit]);
    }
    passed.emplace();
    PassSketches(kept.counts(), kept.sketches(), TitleIndex::Scope::Sketch(numbers), crowded, crowd,
                 words.size(), *passed);
  }
  std::vector<int64_t> candidates;
  for (uint32_t slot : *passed) {
    const std::span<const uint32_t> theirs = kept.WordsAt(slot);
    size_t shared = 0;
    for (uint32_t number : theirs) shared += (mine[number / 64] >> (number % 64)) & 1;
    if (TitleOverlap(words.size(), theirs.size(), shared)) candidates.push_back(kept.IdAt(slot));
  }
  return candidates;
}

// Ids of memories that may overlap `words` in `project`'s `scope`: every
// one that does, and perhaps some that no longer do (the index's).
Result<std::vector<int64_t>> Candidates(Database& db, TitleIndex* titles, std::string_view project,
                                        std::string_view scope,
                                        std::span<const std::string_view> words) {
  if (titles != nullptr) {
    ASSIGN_OR_RETURN(const TitleIndex::Scope* kept, titles->Kept(db, project, scope));
    if (kept != nullptr) return KeptCandidates(*titles, *kept, words);
  }
  ASSIGN_OR_RETURN(bool small, ScopeHoldsAtMost(db, scope, kScopeReadWhole));
  if (!small) return ProbeCandidates(db, project, scope, words);
  if (titles != nullptr) {
    ASSIGN_OR_RETURN(const TitleIndex::Scope* kept, titles->Read(db, project, scope));
    return KeptCandidates(*titles, *kept, words);
  }
  return ReadWholeCandidates(db, project, scope, words);
}

// A day option read into its day text and, where the column holds a
// timestamp, that day's local midnight (nullopt for none).
struct Days {
  std::string happened;
  std::optional<int64_t> snooze_until;
  std::optional<int64_t> review_on;
};

Result<std::optional<int64_t>> DayOption(const CallContext& ctx, std::string_view text,
                                         std::string_view option) {
  ASSIGN_OR_RETURN(std::string day, ParseDate(text, option, ctx.Now()));
  ASSIGN_OR_RETURN(int64_t ts, DayToTS(day));
  if (ts == 0) return std::optional<int64_t>();
  return std::optional<int64_t>(ts);
}

Result<Days> ReadDays(const CallContext& ctx, const RememberArgs& a) {
  Days d;
  ASSIGN_OR_RETURN(d.happened, ParseDate(a.happened, "--date", ctx.Now()));
  ASSIGN_OR_RETURN(d.snooze_until, DayOption(ctx, a.snooze_until, "--snooze-until"));
  ASSIGN_OR_RETURN(d.review_on, DayOption(ctx, a.review_on, "--review"));
  return d;
}

struct Validity {
  std::string from, to;
};

Result<Validity> ReadValidity(const CallContext& ctx, const RememberArgs& a) {
  Validity v;
  ASSIGN_OR_RETURN(v.from, ParseDate(a.valid_from, "--valid-from", ctx.Now()));
  ASSIGN_OR_RETURN(v.to, ParseDate(a.valid_to, "--valid-to", ctx.Now()));
  if (!v.from.empty() && !v.to.empty() && v.from > v.to) {
    return Fail("--valid-from {} is after --valid-to {}", v.from, v.to);
  }
  return v;
}

// Everything Remember has worked out before it opens its transaction.
struct Prepared {
  std::string title;
  std::string body;
  std::string confidence;
  Days days;
  Validity validity;
  std::string norm;  // NormTitle(title)
  std::string hash;
  std::string commit;
  int64_t now = 0;
};

Result<Prepared> PrepareRemember(Store& store, const RememberArgs& a) {
  TRY(CheckToken("scope", a.scope));
  TRY(CheckType(a.type));
  Prepared p;
  p.title = std::string(TrimSpace(a.title));
  if (p.title.empty()) return Fail("--title is required and cannot be blank");
  TRY(CheckTitleLength(p.title));
  TRY(CheckTitleText(p.title));
  p.body = WithRefs(a.body, a.refs);
  if (!a.confidence.empty() && !KnownConfidence(a.confidence)) {
    return Fail(
        "--confidence must be one of confirmed, reported, assumed (or high, medium, low), not {}",
        Repr(a.confidence));
  }
  p.confidence = NormConfidence(a.confidence);
  TRY(GuardText(a.allow_secret ? AllowSecret::kYes : AllowSecret::kNo,
                {p.title, p.body, a.source, a.source_date}));
  ASSIGN_OR_RETURN(p.days, ReadDays(store.env.Ctx(), a));
  checkDeclared(store, a.scope, "scope");
  p.norm = NormTitle(p.title);
  p.hash = ContentHashOfNorm(store.env.project, a.scope, p.norm);
  p.now = store.env.Now();
  if (IsCodeTracking(a.type)) p.commit = headCommit(store);
  ASSIGN_OR_RETURN(p.validity, ReadValidity(store.env.Ctx(), a));
  return p;
}

Status ClearTombstone(Store& store, const std::string& hash) {
  ASSIGN_OR_RETURN(Statement stmt,
                   store.db.Prepare("SELECT forgotten_at, reason FROM tombstones WHERE hash=?"));
  TRY(stmt.BindAll(hash));
  ASSIGN_OR_RETURN(bool found, stmt.Step());
  if (!found) return Ok();
  std::string reason = stmt.Text(1);
  store.env.Warn(fmt::format("note: this was forgotten on {}{} — storing it again",
                             Day(stmt.Int(0)), reason.empty() ? "" : fmt::format(" ({})", reason)));
  return store.db.Run("DELETE FROM tombstones WHERE hash=?", hash);
}

// Whether a tombstone or a memory holds `hash`: for a new memory, the
// common case, one lookup answers both.
Result<bool> HashTaken(Store& store, const std::string& hash) {
  ASSIGN_OR_RETURN(std::optional<int64_t> taken,
                   store.db.QueryInt("SELECT EXISTS(SELECT 1 FROM tombstones WHERE hash=?1) OR "
                                     "EXISTS(SELECT 1 FROM memories WHERE hash=?1)",
                                     hash));
  return taken.value_or(0) != 0;
}

Result<std::optional<Memory>> ByHash(Store& store, const std::string& hash) {
  static const std::string sql =
      fmt::format("SELECT {}, 0.0 AS bm FROM memories WHERE hash=?", kMemoryColumns);
  ASSIGN_OR_RETURN(std::vector<Memory> rows, scanMemories(store.db, sql, hash));
  if (rows.empty()) return std::optional<Memory>();
  return std::optional<Memory>(std::move(rows.front()));
}

// The same identity is already stored: update it in place, refusing to
// replace its body unless --update says so.
Status RememberSame(Store& store, Transaction& tx, std::ostream& out, const RememberArgs& a,
                    const Prepared& p, const Memory& old) {
  const bool replaced = !p.body.empty() && p.body != old.body;
  Memory shown = old;  // what the messages may quote of the stored memory
  RedactMemory(shown);
  if (replaced && !a.update) {
    return Fail(
        "#{} already holds this title in {} (titles match once case, punctuation and accents are "
        "ignored).\n  stored:  {}\n  yours:   {}\nStoring this would destroy the existing body. "
        "Pass --update to replace it (the old version is kept in history), --supersedes to record "
        "that the fact changed, or pick a distinct title.",
        old.id, a.scope, Clip(shown.body, 300), Clip(p.body, 300));
  }
  if (replaced) TRY(archive(store, tx, old, "overwrite", "remember --update"));
  const std::string& body = p.body.empty() ? old.body : p.body;
  TRY(store.db.Run(
      "UPDATE memories SET title=?, body=?, mem_type=?, importance=?, pinned=?, source=?, "
      "confidence=?, source_date=?, source_commit=?, updated_at=? WHERE id=?",
      p.title, body, a.type, ClampImportance(a.importance), a.pin ? int64_t{1} : old.pinned,
      a.source, p.confidence, a.source_date.empty() ? old.source_date : a.source_date,
      p.commit.empty() ? old.source_commit : p.commit, p.now, old.id));
  TRY(ftsPut(store, tx, old.id, p.title, body));
  TRY(tx.Commit());

  std::string text = fmt::format("updated existing memory #{} (same title in {})", old.id, a.scope);
  if (replaced) text += "\n  replaced body: " + Clip(shown.body, 160);
  Json previous = Json::Object();
  previous.Set("title", Json(shown.title));
  previous.Set("body", Json(shown.body));
  previous.Set("mem_type", Json(old.mem_type));
  previous.Set("importance", Json(old.importance));
  previous.Set("confidence", Json(old.confidence));
  previous.Set("pinned", Json(old.pinned));
  Json value = Json::Object();
  value.Set("id", Json(old.id));
  value.Set("updated", Json(true));
  value.Set("body_replaced", Json(replaced));
  value.Set("previous", std::move(previous));
  return Out(out, a.json, text, value, store.env.Now());
}

Status RefuseNearDuplicate(Store& store, const RememberArgs& a, const Prepared& p) {
  if (a.allow_duplicate || a.supersedes != 0) return Ok();
  ASSIGN_OR_RETURN(
      std::vector<NearDuplicate> near,
      NearDuplicatesOfNorm(store.db, store.titles.get(), store.env.project, a.scope, p.norm));
  if (near.empty()) return Ok();
  const Memory& best = near.front().memory;
  return Fail(
      "#{} in {} is already about this ({:.0f}% title overlap):\n  stored:  {}\n  yours:   {}\n"
      "Storing both would put two answers to one question in the kestrin. Pick one:\n"
      "  the fact CHANGED       --supersedes {}\n"
      "  same fact, better words  kestrin update {} --body ...\n"
      "  genuinely separate     --allow-duplicate",
      best.id, a.scope, near.front().score * 100, RedactSecrets(best.title), p.title, best.id,
      best.id);
}

Result<int64_t> InsertMemory(Store& store, Transaction& tx, const RememberArgs& a,
                             const Prepared& p) {
  MemoryRow row;
  row.project = store.env.project;
  row.scope = a.scope;
  row.mem_type = a.type;
  row.title = p.title;
  row.body = p.body;
  row.source = a.source;
  row.importance = ClampImportance(a.importance);
  row.pinned = a.pin ? 1 : 0;
  row.confidence = p.confidence;
  row.source_date = a.source_date;
  row.happened_on = p.days.happened;
  row.snooze_until = p.days.snooze_until;
  row.review_on = p.days.review_on;
  row.source_commit = p.commit;
  row.trust = NormTrust(a.trust);
  row.valid_from = p.validity.from;
  row.valid_to = p.validity.to;
  row.hash = p.hash;
  row.created_at = p.now;
  row.updated_at = p.now;
  return insertMemory(store, tx, row);
}

// Superseding marks the old memory replaced: an edit, which is not made to
// another project's memory. A missing id is only warned about, later.
Status RefuseForeignSupersede(Store& store, const RememberArgs& a) {
  if (a.supersedes <= 0) return Ok();
  ASSIGN_OR_RETURN(std::optional<Memory> old, byID(store, a.supersedes));
  if (old) TRY(Own(store, a.supersedes, "supersede"));
  return Ok();
}

// Marks the memory `old_id` as replaced by `new_id`; true when it existed.
Result<bool> Supersede(Store& store, int64_t old_id, int64_t new_id, int64_t now) {
  ASSIGN_OR_RETURN(std::optional<int64_t> found,
                   store.db.QueryInt("SELECT id FROM memories WHERE id=?", old_id));
  if (!found) {
    store.env.Warn(fmt::format("--supersedes {}: no such memory, ignored", old_id));
    return false;
  }
  TRY(store.db.Run("UPDATE memories SET superseded_by=?, pinned=0, updated_at=? WHERE id=?", new_id,
                   now, old_id));
  return true;
}

}  // namespace

Result<int64_t> insertMemory(Store& store, Transaction& tx, const MemoryRow& row) {
  TRY(store.db.Run(
      "INSERT INTO "
      "memories(id,project,scope,mem_type,title,body,source,importance,pinned,use_count,"
      "last_used,confidence,source_date,happened_on,snooze_until,review_on,verified_at,"
      "source_commit,trust,valid_from,valid_to,hash,created_at,updated_at) "
      "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
      row.id, row.project, row.scope, row.mem_type, row.title, row.body, row.source, row.importance,
      row.pinned, row.use_count, row.last_used, row.confidence, row.source_date, row.happened_on,
      row.snooze_until, row.review_on, row.verified_at, row.source_commit, row.trust,
      row.valid_from, row.valid_to, row.hash, row.created_at, row.updated_at));
  const int64_t id = store.db.LastInsertId();
  TRY(ftsAdd(store, tx, id, row.title, row.body));
  return id;
}

std::string WithRefs(std::string body, const std::vector<std::string>& refs) {
  std::vector<std::string> lines;
  for (const auto& ref : refs) {
    if (!ref.empty()) lines.push_back("ref: " + ref);
  }
  if (lines.empty()) return body;
  if (!body.empty()) body += "\n\n";
  return body + Join(lines, "\n");
}

Result<std::vector<NearDuplicate>> NearDuplicates(Database& db, TitleIndex* titles,
                                                  std::string_view project, std::string_view scope,
                                                  std::string_view title) {
  return NearDuplicatesOfNorm(db, titles, project, scope, NormTitle(title));
}

Result<std::vector<NearDuplicate>> NearDuplicatesOfNorm(Database& db, TitleIndex* titles,
                                                        std::string_view project,
                                                        std::string_view scope,
                                                        std::string_view norm) {
  std::vector<NearDuplicate> out;
  const std::vector<std::string_view> words = NormTitleWords(norm);
  if (words.size() < 5) return out;
  ASSIGN_OR_RETURN(std::vector<int64_t> ids, Candidates(db, titles, project, scope, words));
  // Each candidate is judged again on its row as it stands, so what an
  // index kept of it is never the answer.
  static const std::string sql = fmt::format(
      "SELECT {}, 0.0 AS bm FROM memories m WHERE m.id=? AND m.project=? AND "
      "m.scope=? AND m.superseded_by IS NULL",
      prefixed(kMemoryColumns, "m"));
  for (int64_t id : ids) {
    ASSIGN_OR_RETURN(std::vector<Memory> rows, scanMemories(db, sql, id, project, scope));
    for (Memory& m : rows) {
      if (std::optional<int64_t> hundredths = OverlapWith(words, m.title)) {
        out.push_back({static_cast<double>(*hundredths) / 100, std::move(m)});
      }
    }
  }
  // Best first; among equal scores in the order the scope's rows are read,
  // which is by id.
  std::ranges::sort(out, [](const NearDuplicate& x, const NearDuplicate& y) {
    return x.score != y.score ? x.score > y.score : x.memory.id < y.memory.id;
  });
  return out;
}

Result<std::vector<NearDuplicate>> NearDuplicates(Database& db, std::string_view project,
                                                  std::string_view scope, std::string_view title) {
  return NearDuplicates(db, nullptr, project, scope, title);
}

Status Remember(Store& store, std::ostream& out, const RememberArgs& a) {
  ASSIGN_OR_RETURN(Prepared p, PrepareRemember(store, a));
  ASSIGN_OR_RETURN(Transaction tx, store.db.Begin());
  ASSIGN_OR_RETURN(bool taken, HashTaken(store, p.hash));
  if (taken) {
    TRY(ClearTombstone(store, p.hash));
    ASSIGN_OR_RETURN(std::optional<Memory> same, ByHash(store, p.hash));
    if (same) return RememberSame(store, tx, out, a, p, *same);
  }
  TRY(RefuseNearDuplicate(store, a, p));
  TRY(RefuseForeignSupersede(store, a));
  ASSIGN_OR_RETURN(int64_t id, InsertMemory(store, tx, a, p));
  if (store.titles) store.titles->Inserted(store.db, id, store.env.project, a.scope, p.norm);
  bool superseded = false;
  if (a.supersedes > 0) {
    ASSIGN_OR_RETURN(superseded, Supersede(store, a.supersedes, id, p.now));
  }
  TRY(tx.Commit());

  std::string text = fmt::format("remembered #{} [{}/{}] {}", id, a.scope, a.type, p.title);
  if (superseded) text += fmt::format(" (supersedes #{})", a.supersedes);
  // Only the JSON form shows the record; a tool call or a shell reads the line.
  Json value;
  if (a.json) {
    value = Json::Object();
    value.Set("id", Json(id));
    value.Set("supersedes", a.supersedes != 0 ? Json(a.supersedes) : Json());
  }
  return Out(out, a.json, text, value, store.env.Now());
}

Status Prefer(Store& store, std::ostream& out, const PreferArgs& args) {
  RememberArgs r;
  r.scope = args.scope;
  r.type = args.about.empty() ? "preference" : "relationship";
  r.title = args.text;
  r.body = args.why;
  r.importance = args.importance == 0 ? 4 : args.importance;
  r.confidence = args.confirmed ? "confirmed" : "reported";
  r.source = args.source.empty() ? "stated by the user" : args.source;
  r.source_date = Day(store.env.Now());
  r.supersedes = args.supersedes;
  r.update = args.update;
  r.pin = args.pin;
  r.trust = "";
  r.json = args.json;
  return Remember(store, out, r);
}

}  // namespace dovrel
