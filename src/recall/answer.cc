/*
 * Turns the result of a recall into one finished document, text or JSON, and fits it to a token
 * budget when there is one. Without a budget the renderer prints every memory in one pass. With
 * one, a search renders trial documents under different cuts and measures each as a whole; the
 * chosen cut is rendered until its JSON states its own size, and the caller's memories are then
 * replaced by those shown. Notes and misses carry no memories, so they skip the search and only
 * add the budget's fields to their JSON.
 */
#include "recall/answer.h"

#include <fmt/format.h>

#include <functional>

#include "base/output.h"
#include "base/text.h"
#include "base/tokens.h"
#include "base/unicode.h"

namespace dovrel {
namespace {

// The left-out line names at most this many ids; the count says the rest.
constexpr size_t kNamedLeftOut = 10;

// Indents the continuation lines only: "a\nb" becomes "a", then "b" behind six spaces. The caller
// puts the same six spaces before the first line.
std::string IndentRecallBody(std::string_view text) {
  return Join(Split(text, "\n"), "\n      ");
}

// A memory's lines: its head, its body, and unless `bare` its provenance
// and freshness notes.
std::string RecallMemoryLines(const Memory& m, const Store& store, bool dated, bool bare) {
  // The star or the space after the id keeps the heads of pinned and unpinned memories equally
  // wide.
  std::string head = fmt::format("#{}{}", m.id, m.pinned == 1 ? "*" : " ");
  if (!m.project.empty() && m.project != store.env.project) head += fmt::format(" <{}>", m.project);
  if (dated && !m.happened_on.empty()) head += " " + m.happened_on;
  head += fmt::format(" [{}/{}] (score {:.3f}) {}", m.scope, m.mem_type, m.score, m.title);
  // "reported" here and "session" below are treated as the ordinary values and left unsaid, so a
  // printed tag marks an exception.
  if (m.confidence != "reported") head += fmt::format(" [{}]", m.confidence);
  if (m.superseded_by) head += "  [superseded]";
  std::vector<std::string> lines{head};
  if (!m.body.empty()) lines.push_back("      " + IndentRecallBody(m.body));
  if (bare) return Join(lines, "\n");
  std::vector<std::string> provenance;
  if (!m.source.empty() && m.source != "session") provenance.push_back(m.source);
  if (!m.source_date.empty()) provenance.push_back(m.source_date);
  if (!provenance.empty()) lines.push_back("      (" + Join(provenance, " · ") + ")");
  if (m.fresh) lines.push_back("      " + m.fresh->note);
  return Join(lines, "\n");
}

// An absent card becomes a default Json value rather than an empty object, so "identity" is set
// either way.
Json RecallCardJson(const std::optional<std::map<std::string, std::string>>& card) {
  if (!card) return Json();
  Json obj = Json::Object();
  for (const auto& [k, v] : *card) obj.Set(k, Json(v));
  return obj;
}

Json RecallMeasuresJson(const std::vector<MeasureSummary>& measures) {
  Json list = Json::List();
  for (const auto& s : measures) list.Push(s.ToJson());
  return list;
}

std::vector<std::string> RecallMeasureBlock(const std::vector<MeasureSummary>& measures) {
  std::vector<std::string> lines;
  for (const auto& s : measures) lines.push_back(MeasureLine(s, "  "));
  return lines;
}

// PrintRecallNote calls this on the same value in each round with a new estimate, so it relies on
// Set replacing a key that is already there.
void AddBudgetFields(Json& value, int64_t budget, int64_t estimated,
                     const std::vector<int64_t>& omitted) {
  Json ids = Json::List();
  for (int64_t id : omitted) ids.Push(Json(id));
  value.Set("budget", Json(budget));
  value.Set("estimated_tokens", Json(estimated));
  value.Set("omitted", std::move(ids));
}

// The JSON document whose "estimated_tokens" is its own estimate. The
// number's digits are part of the document, so the estimate is settled by
// rendering again until it no longer moves; it moves in one direction only,
// as the document's length grows or shrinks with the number of digits.
Result<std::string> SelfEstimatedDocument(
    const std::function<Result<std::string>(int64_t estimated)>& render, int64_t first_guess) {
  // Callers pass the budget as the first guess. With a budget of 1000 and a document measuring
  // 950, the second round prints 950, one digit shorter, and measures again.
  int64_t estimated = first_guess;
  ASSIGN_OR_RETURN(std::string doc, render(estimated));
  // The bound guarantees an end even if the number never settles; the last rendering is then
  // returned with the estimate of the one before it.
  for (int round = 0; round < 8; ++round) {
    const auto actual = static_cast<int64_t>(EstimateTokens(doc));
    if (actual == estimated) break;
    estimated = actual;
    ASSIGN_OR_RETURN(doc, render(estimated));
  }
  return doc;
}

// What a budget leaves of the ranked memories: the first `whole` of them,
// then, when `cut`, the next with its body cut to `body_chars` characters
// and, when `bare`, without its provenance and freshness lines.
struct BudgetCut {
  // Also the index of the memory that is cut, so `cut` may be set only while `whole` is less than
  // the number of memories.
  size_t whole = 0;
  bool cut = false;
  size_t body_chars = 0;
  bool bare = false;
};

// Renders the same answer under any number of cuts. Its methods are const and work on copies of
// the memories, so a trial rendering leaves no trace in the next one.
class AnswerRenderer {
 public:
  AnswerRenderer(const Store& store, const RecallArgs& a, const RecallAnswer& ans, bool dated)
      : store_(store), a_(a), ans_(ans), dated_(dated) {}

  size_t Count() const { return ans_.memories.size(); }
  // Counted in characters, not bytes, the unit in which TrimmedPrefix cuts; the two must agree for
  // the search over body lengths to be right.
  size_t BodyChars(size_t i) const { return RuneCount(ans_.memories[i].body); }

  // The memories shown under `cut`; within a budget each says whether its
  // body was cut.
  std::vector<Memory> Shown(const BudgetCut& cut) const {
    std::vector<Memory> shown(ans_.memories.begin(),
                              ans_.memories.begin() + static_cast<std::ptrdiff_t>(cut.whole));
    // Only a budget sets the flag to false; without one it keeps the value each memory came with.
    if (a_.budget > 0) {
      for (Memory& m : shown) m.truncated = false;
    }
    if (cut.cut) {
      Memory m = ans_.memories[cut.whole];
      m.body = TrimmedPrefix(m.body, cut.body_chars);
      m.truncated = true;
      shown.push_back(std::move(m));
    }
    return shown;
  }

  std::vector<int64_t> LeftOut(const BudgetCut& cut) const {
    std::vector<int64_t> ids;
    // The cut memory is shown, so it is not left out: of 5 memories with `whole` 2 and `cut` set,
    // those at indexes 3 and 4 are listed.
    for (size_t i = cut.whole + (cut.cut ? 1 : 0); i < Count(); ++i) {
      ids.push_back(ans_.memories[i].id);
    }
    return ids;
  }

  // The document as printed under `cut`; a JSON document carries
  // `estimated` as its estimate.
  Result<std::string> Render(const BudgetCut& cut, int64_t estimated) const {
    return a_.json ? RenderJson(cut, estimated) : RenderText(cut);
  }

 private:
  // Cuts to `chars` characters, then drops trailing blanks so that the ellipsis follows a word.
  // The result may be shorter than asked, and is empty when the prefix holds only blanks.
  static std::string TrimmedPrefix(std::string_view body, size_t chars) {
    std::string_view head = FirstRunes(body, chars);
    while (!head.empty() && (head.back() == ' ' || head.back() == '\n' || head.back() == '\t')) {
      head.remove_suffix(1);
    }
    return std::string(head);
  }

  Result<std::string> RenderText(const BudgetCut& cut) const {
    std::vector<std::string> lines;
    if (ans_.identity) {
      for (auto& l : identityLines(*ans_.identity)) lines.push_back(std::move(l));
      lines.push_back("");
    }
    // Said only when browsing stood in for a query that failed; with an empty query, browsing is
    // what was asked for.
    if (!a_.query.empty() && !ans_.matched && !ans_.memories.empty()) {
      lines.push_back(
          fmt::format("(no lexical match for {}; showing the highest-scoring memories in scope)",
                      Repr(a_.query)));
    }
    for (Memory& m : Shown(cut)) {
      // A body cut to nothing gets no ellipsis, which leaves RecallMemoryLines to omit the body
      // line altogether.
      if (m.truncated.value_or(false)) {
        if (!m.body.empty()) m.body += " …";
      }
      lines.push_back(RecallMemoryLines(m, store_, dated_, m.truncated.value_or(false) && cut.bare));
    }
    if (!ans_.measures.empty()) {
      lines.push_back("");
      lines.push_back(fmt::format("MEASURES matching {}", Repr(a_.query)));
      for (auto& l : RecallMeasureBlock(ans_.measures)) lines.push_back(std::move(l));
      lines.push_back("  kestrin measure series <key> for the history");
    }
    // Part of the document that is measured, so the words about what was left out are themselves
    // paid for from the budget.
    if (std::string line = LeftOutLine(cut); !line.empty()) lines.push_back(std::move(line));
    return OutDocument(false, lines.empty() ? "(no memories)" : Join(lines, "\n"), Json(),
                       store_.env.Now());
  }

  // The last line of an answer the budget shortened: what was cut or left
  // out, and how to see it.
  std::string LeftOutLine(const BudgetCut& cut) const {
    const std::vector<int64_t> left_out = LeftOut(cut);
    if (a_.budget <= 0 || (!cut.cut && left_out.empty())) return "";
    std::vector<std::string> what;
    if (cut.cut) what.push_back(fmt::format("#{} is cut short", ans_.memories[cut.whole].id));
    if (!left_out.empty()) {
      std::vector<std::string> named;
      // With 13 left out, the line says "13 more matches are left out" and names ten ids followed
      // by an ellipsis.
      for (size_t i = 0; i < left_out.size() && i < kNamedLeftOut; ++i) {
        named.push_back(fmt::format("#{}", left_out[i]));
      }
      if (left_out.size() > kNamedLeftOut) named.push_back("…");
      what.push_back(fmt::format("{} more {} left out ({})", left_out.size(),
                                 left_out.size() == 1 ? "match is" : "matches are",
                                 Join(named, " ")));
    }
    return fmt::format(
        "(within {} tokens: {}; dovrel get <id> shows a memory whole, or recall with a larger "
        "--budget)",
        a_.budget, Join(what, " and "));
  }

  Result<std::string> RenderJson(const BudgetCut& cut, int64_t estimated) const {
    const std::vector<Memory> shown = Shown(cut);
    Json results = Json::List();
    for (const Memory& m : shown) results.Push(MemoryJson(m));
    Json value = RecallJson(a_, ans_.matched);
    // Replaces the zero from RecallJson. It counts the memories shown, not all that ranked; under
    // a budget the others are in "omitted".
    value.Set("count", Json(static_cast<int64_t>(shown.size())));
    value.Set("results", std::move(results));
    value.Set("identity", RecallCardJson(ans_.identity));
    value.Set("measures", RecallMeasuresJson(ans_.measures));
    value.Set("measures_matched", Json(!ans_.measures.empty()));
    if (a_.budget > 0) AddBudgetFields(value, a_.budget, estimated, LeftOut(cut));
    return OutDocument(true, "", value, store_.env.Now());
  }

  const Store& store_;
  const RecallArgs& a_;
  const RecallAnswer& ans_;
  bool dated_;
};

// The most of the ranked memories whose document fits `budget`: whole ones
// while they fit, then the next cut to the longest body that fits, else
// without its notes, else left out. The first memory's title is always
// shown, even over the budget.
Result<BudgetCut> FitRecallBudget(const AnswerRenderer& r, int64_t budget) {
  // The budget itself stands in for the estimate while measuring. A fitting document's real
  // estimate is no larger and so has no more digits, which means that putting it in later cannot
  // make the document longer.
  const auto fits = [&](const BudgetCut& cut) -> Result<bool> {
    ASSIGN_OR_RETURN(std::string doc, r.Render(cut, budget));
    return static_cast<int64_t>(EstimateTokens(doc)) <= budget;
  };
  BudgetCut kept;
  // Stops at the first memory that does not fit, so a shorter one further down is never shown
  // ahead of a better match.
  while (kept.whole < r.Count()) {
    ASSIGN_OR_RETURN(bool next_fits, fits(BudgetCut{kept.whole + 1}));
    if (!next_fits) break;
    ++kept.whole;
  }
  if (kept.whole == r.Count()) return kept;

  // First tried with no body at all: if the title and notes alone do not fit, no body length can
  // help.
  BudgetCut cut{kept.whole, true, 0, false};
  ASSIGN_OR_RETURN(bool some_fits, fits(cut));
  if (some_fits) {
    // The longest body that fits: the document grows with every character.
    size_t lo = 0, hi = r.BodyChars(kept.whole);
    // `lo` is known to fit and no length above `hi` is still in question. The midpoint rounds up
    // because `lo = mid` must make progress: with 4 and 5 it tries 5, where rounding down would
    // try 4 for ever.
    while (lo < hi) {
      const size_t mid = lo + (hi - lo + 1) / 2;
      ASSIGN_OR_RETURN(bool mid_fits, fits(BudgetCut{kept.whole, true, mid, false}));
      if (mid_fits) {
        lo = mid;
      } else {
        hi = mid - 1;
      }
    }
    cut.body_chars = lo;
    return cut;
  }
  cut.bare = true;
  ASSIGN_OR_RETURN(bool bare_fits, fits(cut));
  // A first memory is returned even when its bare title is too long, so the answer is never empty.
  // A later one is dropped instead, leaving just the whole ones.
  if (bare_fits || kept.whole == 0) return cut;
  return kept;
}

}  // namespace

Json RecallJson(const RecallArgs& a, bool matched) {
  Json value = Json::Object();
  value.Set("matched", Json(matched));
  value.Set("query", Json(a.query));
  value.Set("scope", Json(a.scope));
  value.Set("count", Json(0));
  value.Set("results", Json::List());
  return value;
}

Result<std::string> RenderRecallAnswer(const Store& store, const RecallArgs& a,
                                       RecallAnswer& ans, bool dated) {
  const AnswerRenderer renderer(store, a, ans, dated);
  // The estimate of 0 is never printed, since the budget's fields are written only when there is a
  // budget.
  if (a.budget <= 0) return renderer.Render(BudgetCut{renderer.Count()}, 0);
  ASSIGN_OR_RETURN(BudgetCut cut, FitRecallBudget(renderer, a.budget));
  ASSIGN_OR_RETURN(
      std::string doc,
      SelfEstimatedDocument([&](int64_t estimated) { return renderer.Render(cut, estimated); },
                            a.budget));
  // Must follow the last rendering, because the renderer refers to `ans` and the cut indexes its
  // full list. The caller then counts only these memories as used.
  ans.memories = renderer.Shown(cut);
  return doc;
}

Status PrintRecallNote(const Store& store, std::ostream& out, const RecallArgs& a,
                       std::string_view text, Json value) {
  // Only JSON has fields for the budget; a text note is printed whole whatever the budget.
  if (a.budget <= 0 || !a.json) return Out(out, a.json, text, value, store.env.Now());
  ASSIGN_OR_RETURN(std::string doc, SelfEstimatedDocument(
                                        [&](int64_t estimated) {
                                          AddBudgetFields(value, a.budget, estimated, {});
                                          return OutDocument(true, "", value, store.env.Now());
                                        },
                                        a.budget));
  return WriteDocument(out, doc);
}

Status PrintRecallMiss(const Store& store, std::ostream& out, const RecallArgs& a,
                       const RecallAnswer& ans) {
  std::string text;
  if (ans.identity) text = Join(identityLines(*ans.identity), "\n") + "\n\n";
  Json value = RecallJson(a, false);
  value.Set("identity", RecallCardJson(ans.identity));
  value.Set("measures", RecallMeasuresJson(ans.measures));
  if (!ans.measures.empty()) {
    value.Set("measures_matched", Json(true));
    text += fmt::format(
        "(no match for {} in memory, but there are measures)\n{}\n  kestrin measure series <key> "
        "for the history",
        Repr(a.query), Join(RecallMeasureBlock(ans.measures), "\n"));
  } else {
    // The closing hint depends on the card: with one shown above, the reader is told that it is
    // not a memory; otherwise browsing is suggested.
    text += fmt::format("(no match for {} in memory{}", Repr(a.query),
                        ans.identity ? "; the identity above is config, not a memory)"
                                     : "; --browse to see the scope anyway)");
  }
  return PrintRecallNote(store, out, a, text, std::move(value));
}

}  // namespace dovrel
