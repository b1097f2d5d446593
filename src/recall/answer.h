// How a recall's answer is printed: as text or JSON, whole or within a
// budget of the agent's context.
#pragma once

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "activity/measures.h"
#include "base/error.h"
#include "base/json.h"
#include "memory/record.h"
#include "recall/recall.h"
#include "store/store.h"

namespace dovrel {

struct RecallAnswer {
  bool matched = false;
  std::vector<Memory> memories;  // ranked, best first
  std::vector<MeasureSummary> measures;
  std::optional<std::map<std::string, std::string>> identity;
};

// The JSON every recall answer starts from: "matched", "query", "scope",
// "count" 0 and no "results".
Json RecallJson(const RecallArgs& a, bool matched);

// Renders the answer as it is to be printed. Without a budget that is every
// memory in `ans`. Within `a.budget` estimated tokens, the memories are shown
// best first, each whole while the document fits; the first that does not
// fit has its body cut (its title stays whole) and the ones after it are
// left out, all of which the document says: the text in a last line, the
// JSON in "budget", "estimated_tokens", "omitted" and each result's
// "truncated". Leaves in `ans.memories` exactly those shown. When even the
// first title does not fit, it is shown alone, over the budget.
Result<std::string> RenderRecallAnswer(const Store& store, const RecallArgs& a,
                                       RecallAnswer& ans, bool dated);

// Prints a recall that found nothing to show: `text`, or `value` with the
// budget's fields when `a` has a budget.
Status PrintRecallNote(const Store& store, std::ostream& out, const RecallArgs& a,
                       std::string_view text, Json value);

// A miss in fail-closed mode: says so plainly rather than show something
// else, with the identity card and the matching measures when there are.
Status PrintRecallMiss(const Store& store, std::ostream& out, const RecallArgs& a,
                       const RecallAnswer& ans);

}  // namespace dovrel
