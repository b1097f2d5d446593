#include "session/hook.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/files.h"
#include "base/text.h"
#include "base/timefmt.h"
#include "base/unicode.h"
#include "memory/record.h"
#include "recall/score.h"
#include "store/identity.h"
#include "store/meta.h"

namespace dovrel {
namespace {

constexpr int64_t kNudgePause = 900;  // seconds between two nudges
constexpr double kSameRule = 0.45;    // content-word overlap of a stored rule
// People paste whole logs into a prompt. Its head says what it is about; the
// rest would only make the search slower.
constexpr size_t kPromptChars = 8000;
// The agent's hook payload is a few kilobytes; a larger one is not read.
constexpr int64_t kMaxPayloadBytes = int64_t{16} << 20;
// The search answers within this or says nothing: the user waits on it.
constexpr std::chrono::milliseconds kSearchDeadline{500};

// The payload's prompt, trimmed; nullopt when the payload cannot be read as
// the agent's JSON object (the hook then stays silent).
std::optional<std::string> ReadPrompt(std::istream& in) {
  // The agent's payload is small; anything past the cap is not a payload.
  Result<std::string> read = ReadStreamCapped(in, kMaxPayloadBytes, "the hook payload");
  if (!read) return std::nullopt;
  const std::string& payload = *read;
  nlohmann::json doc = nlohmann::json::parse(payload, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return std::nullopt;
  if (doc.is_null()) return std::string();
  if (!doc.is_object()) return std::nullopt;
  auto prompt = doc.find("prompt");
  if (prompt == doc.end() || prompt->is_null()) return std::string();
  if (!prompt->is_string()) return std::nullopt;
  return std::string(TrimSpace(prompt->get_ref<const std::string&>()));
}

// "[kestrin] 2025-03-14 09:26 CET (Friday morning)", and the gap since the
// previous prompt when it is long enough to matter.
std::string ClockLine(int64_t now, int64_t last_prompt, int64_t idle_after) {
  const ClockFace clock = LocalClock(now);
  std::string line = fmt::format("[kestrin] {} {} {} ({} {})", clock.day, clock.time.substr(0, 5),
                                 clock.zone, clock.weekday, DayPart(clock.hour));
  const int64_t gap = now - last_prompt;
  if (last_prompt > 0 && gap >= idle_after * 60) {
    std::string words = HumanGap(gap);
    if (words.ends_with(" ago")) words.resize(words.size() - 4);
    line += fmt::format(" · {} since the last message, so the clock has moved", words);
  }
  return line;
}

HookRecallArgs HookWithDefaults(HookRecallArgs a) {
  if (a.n == 0) a.n = 3;
  if (a.chars == 0) a.chars = 180;
  if (a.min_chars == 0) a.min_chars = 15;
  if (a.idle_after == 0) a.idle_after = 20;
  if (a.min_score == 0) a.min_score = 0.55;
  return a;
}

// The body on one line, cut to `chars` characters with an ellipsis.
std::string Excerpt(std::string_view body, int64_t chars) {
  std::string flat = Join(Fields(body), " ");
  if (RuneCount(flat) <= static_cast<size_t>(chars)) return flat;
  std::string_view head = FirstRunes(flat, static_cast<size_t>(chars));
  while (!head.empty() && head.back() == ' ') head.remove_suffix(1);
  return std::string(head) + "…";
}

// What ranking needs of a hit; whole records are read only for those shown.
struct Hit {
  int64_t id = 0;
  double bm = 0;
  std::string mem_type;
  int64_t updated_at = 0;
  int64_t use_count = 0;
  int64_t importance = 0;
  std::string confidence;
  double score = 0;  // with relevance relative to the query's best match
  size_t order = 0;  // position in the search's own order, for a stable sort
};

// Orders the hits by their score with relevance relative to the strongest
// match of the search (`best`), best first, and keeps the first `n`.
void KeepBestHits(std::vector<Hit>& hits, double best, int64_t n, int64_t now) {
  for (Hit& hit : hits) {
    hit.score = ScoreMem(hit.mem_type, hit.updated_at, now, hit.use_count, hit.importance,
                         hit.confidence, RelativeRelevance(hit.bm, best));
  }
  // Among equal scores the search's order holds (a stable sort).
  const size_t keep = std::min(hits.size(), static_cast<size_t>(n));
  std::partial_sort(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(keep), hits.end(),
                    [](const Hit& x, const Hit& y) {
                      if (x.score != y.score) return x.score > y.score;
                      return x.order < y.order;
                    });
  hits.resize(keep);
}

// The hits worth a hint, best first, at most `n`. Whether a memory is worth
// one is judged by its score with the absolute relevance, against the
// threshold, so the hook speaks as often as that threshold was set for;
// the ones that pass are ordered by the relative relevance, as recall
// orders its answer. A search the full-text engine refuses, or that fails,
// yields no hit.
std::vector<Hit> SearchHits(Store& store, const std::string& query, const HookRecallArgs& a,
                            int64_t now) {
  std::string cond = "m.superseded_by IS NULL";
  std::vector<std::string> args;
  if (!a.scope.empty()) {
    std::vector<std::string> scopes = ScopeAncestors(a.scope);
    cond += fmt::format(" AND m.scope IN ({})", placeholders(scopes.size()));
    args.insert(args.end(), scopes.begin(), scopes.end());
  }
  for (const std::string& pattern : hookExclude(store)) {
    cond += " AND m.scope NOT GLOB ?";
    args.push_back(pattern);
  }
  cond += " AND m.project = ?";
  args.push_back(store.env.project);

  // The full-text table drives the join (see recall); BM25 with equal
  // column weights, unlike recall's.
  Result<Statement> stmt = store.db.Prepare(
      fmt::format("SELECT m.id, m.mem_type, m.updated_at, m.use_count, m.importance, m.confidence, "
                  "bm25(mem_fts) AS bm FROM mem_fts CROSS JOIN memories m ON m.id = mem_fts.rowid "
                  "WHERE mem_fts MATCH ? AND {}",
                  cond));
  if (!stmt) return {};
  if (!stmt->Bind(1, query)) return {};
  for (size_t i = 0; i < args.size(); ++i) {
    if (!stmt->Bind(static_cast<int>(i + 2), args[i])) return {};
  }
  std::vector<Hit> hits;
  double best = 0;  // the strongest match of the search, shown or not
  for (size_t order = 0;; ++order) {
    Result<bool> has_row = stmt->Step();
    if (!has_row) return {};
    if (!*has_row) break;
    const double bm = stmt->Double(6);
    best = std::max(best, MatchStrength(bm));
    const double absolute = ScoreMem(stmt->TextView(1), stmt->Int(2), now, stmt->Int(3),
                                     stmt->Int(4), stmt->TextView(5), RelevanceFromBM25(bm));
    if (absolute < a.min_score) continue;
    hits.push_back(Hit{stmt->Int(0), bm, stmt->Text(1), stmt->Int(2), stmt->Int(3), stmt->Int(4),
                       stmt->Text(5), 0, order});
  }
  KeepBestHits(hits, best, a.n, now);
  return hits;
}

std::string HintLine(const Memory& m, int64_t chars) {
  std::string confidence = m.confidence == "reported" ? "" : " [" + m.confidence + "]";
  std::string line = fmt::format("  #{} [{}/{}]{} {}", m.id, m.scope, m.mem_type, confidence,
                                 ListedTitle(m.title));
  if (!m.body.empty()) line += " — " + Excerpt(m.body, chars);
  return line;
}

void PrintHints(Store& store, std::ostream& out, const std::vector<Hit>& hits, int64_t chars) {
  std::string text =
      fmt::format("[{} kestrin] possibly relevant memories (kestrin get <id> for the full text):\n",
                  store.env.project);
  for (const Hit& hit : hits) {
    Result<std::optional<Memory>> m = byID(store, hit.id);
    if (!m || !*m) continue;
    RedactMemory(**m);
    text += HintLine(**m, chars) + "\n";
  }
  out << text;
}

// How the discriminating terms are counted. When every indexed row is a
// live memory of this project, the full-text table alone gives the same
// count as the join, at a fraction of the cost (no row of memories is read).
enum class Counting { kJoined, kIndexOnly };

// The project's live memories, read from the project and supersession
// indexes alone (a row-by-row check of superseded_by costs a read per row).
Result<int64_t> LiveCount(Store& store) {
  return count(store,
               "SELECT (SELECT COUNT(*) FROM memories WHERE project=?1) - (SELECT COUNT(*) FROM "
               "memories INDEXED BY idx_mem_live WHERE superseded_by IS NOT NULL AND project=?1)",
               store.env.project);
}

Counting ChooseCounting(Store& store, int64_t live) {
  Result<std::optional<int64_t>> rows = store.db.QueryInt("SELECT COUNT(*) FROM memories");
  Result<std::optional<int64_t>> indexed =
      store.db.QueryInt("SELECT COUNT(*) FROM mem_fts_docsize");
  if (rows && indexed && *rows && *indexed && **rows == live && **indexed == live) {
    return Counting::kIndexOnly;
  }
  return Counting::kJoined;
}

// Whether a term matches at least one live memory of the project and at
// most `most` of them. Counting stops past `most`, so a common term costs no
// more than the answer needs.
bool Discriminates(Store& store, Counting counting, const std::string& term, int64_t most) {
  Result<std::optional<int64_t>> n =
      counting == Counting::kIndexOnly
          ? store.db.QueryInt(
                "SELECT COUNT(*) FROM (SELECT 1 FROM mem_fts WHERE mem_fts MATCH ? LIMIT ?)", term,
                most + 1)
          : store.db.QueryInt(
                "SELECT COUNT(*) FROM (SELECT 1 FROM mem_fts CROSS JOIN memories m ON m.id = "
                "mem_fts.rowid WHERE mem_fts MATCH ? AND m.project=? AND m.superseded_by IS NULL "
                "LIMIT ?)",
                term, store.env.project, most + 1);
  if (!n || !*n) return false;
  return **n > 0 && **n <= most;
}

double Overlap(const std::set<std::string>& a, const std::set<std::string>& b) {
  size_t shared = 0;
  for (const std::string& word : a) shared += b.count(word);
  const size_t all = a.size() + b.size() - shared;
  return all == 0 ? 0 : static_cast<double>(shared) / static_cast<double>(all);
}

// Whether a stored preference-like title already says what the prompt says.
bool AlreadyStored(Store& store, const std::set<std::string>& words) {
  Result<Statement> stmt = store.db.Prepare(
      "SELECT title FROM memories WHERE superseded_by IS NULL AND mem_type IN "
      "('preference','relationship','constraint','policy') LIMIT 500");
  if (!stmt) return false;
  for (;;) {
    Result<bool> has_row = stmt->Step();
    if (!has_row || !*has_row) return false;
    std::set<std::string> title = contentWords(stmt->TextView(0));
    if (!title.empty() && Overlap(words, title) >= kSameRule) return true;
  }
}

}  // namespace

Status HookRecall(Store& store, std::istream& in, std::ostream& out, const HookRecallArgs& args) {
  return HookRecallAt(store, in, out, args, store.env.Now());
}

Status HookRecallAt(Store& store, std::istream& in, std::ostream& out, const HookRecallArgs& args,
                    int64_t now) {
  const HookRecallArgs a = HookWithDefaults(args);
  std::optional<std::string> prompt = ReadPrompt(in);
  if (!prompt) return Ok();
  // A pasted log repeats its words by the thousand: searching each
  // occurrence would make the search slower, not better.
  const size_t whole = prompt->size();
  prompt->resize(FirstRunes(*prompt, kPromptChars).size());
  const Repeats repeats = prompt->size() < whole ? Repeats::kOnce : Repeats::kEach;

  if (!a.no_clock) {
    out << ClockLine(now, metaInt(store, "last_prompt_at"), a.idle_after) << '\n';
    out.flush();
    keepBookkeeping(store, setMetaInt(store, "last_prompt_at", now, Durability::kRelaxed));
  }
  if (RuneCount(*prompt) < static_cast<size_t>(std::max<int64_t>(a.min_chars, 0))) return Ok();

  maybeNudgePreference(store, out, *prompt, a, now);

  std::vector<Hit> hits;
  {
    QueryDeadline deadline(store.db, kSearchDeadline);
    Result<std::string> query = discriminatingQuery(store, *prompt, repeats);
    if (!query) return deadline.expired() ? Ok() : Fail(query.error());
    if (query->empty()) return Ok();
    hits = SearchHits(store, *query, a, now);
    if (deadline.expired()) return Ok();
  }
  if (!hits.empty()) PrintHints(store, out, hits, a.chars);
  out.flush();
  return Ok();
}

Result<std::string> discriminatingQuery(Store& store, std::string_view prompt, Repeats repeats) {
  std::vector<std::string> terms;
  for (std::string& term : FTSTerms(prompt)) {
    if (!IsStopword(BareTerm(term))) terms.push_back(std::move(term));
  }
  if (terms.empty()) return std::string();

  ASSIGN_OR_RETURN(int64_t live, LiveCount(store));
  if (live == 0) return std::string();
  const int64_t most = std::max<int64_t>(live / 2, 1);
  const Counting counting = ChooseCounting(store, live);

  // A prompt often repeats a word; its count is the same every time.
  std::map<std::string, bool> verdicts;
  std::vector<std::string> kept;
  for (const std::string& term : terms) {
    auto [it, fresh] = verdicts.try_emplace(term, false);
    if (fresh) it->second = Discriminates(store, counting, term, most);
    if (it->second && (fresh || repeats == Repeats::kEach)) kept.push_back(term);
  }
  return Join(kept, " OR ");
}

void maybeNudgePreference(Store& store, std::ostream& out, std::string_view prompt,
                          const HookRecallArgs& args, int64_t now) {
  if (args.no_nudge || !ReadsLikePreference(prompt)) return;
  if (now - metaInt(store, "last_pref_nudge") < kNudgePause) return;
  std::set<std::string> words = contentWords(prompt);
  if (!words.empty() && AlreadyStored(store, words)) return;
  if (!setMetaInt(store, "last_pref_nudge", now, Durability::kRelaxed)) return;
  out << "[kestrin] that reads like a standing preference, not a one-off. If it is, store it "
         "now: kestrin prefer \"<the rule in their words>\" --why \"<what prompted it>\"\n";
}

std::set<std::string> contentWords(std::string_view text) {
  std::set<std::string> words;
  for (const std::string& word : Split(NormTitle(text), " ")) {
    if (RuneCount(word) > 3) words.insert(word);
  }
  return words;
}

std::vector<std::string> hookExclude(const Store& store) {
  if (!store.env.config.hook_exclude.empty()) return store.env.config.hook_exclude;
  return {"private", "private:*", "lead:*"};
}

}  // namespace dovrel
