// How a project's store is organised: `map` (scopes with their size, decay
// mix and most important memories against the declared scopes; types by
// tier; event kinds; measures; pinned memories; recent tombstones) and
// `stats`, the one-line count for scripts. Both only read.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "store/store.h"

namespace dovrel {

struct TopMemory {
  int64_t id = 0;
  std::string type;
  std::string title;
};

// One scope of the current project's live memories.
struct ScopeEntry {
  std::string scope;
  int64_t count = 0;
  int64_t last = 0;    // the largest updated_at
  int64_t pinned = 0;  // how many are pinned
  std::map<char, int64_t> tiers = {{'A', 0}, {'B', 0}, {'C', 0}, {'D', 0}, {'N', 0}};
  std::vector<TopMemory> top;  // the best-ranked memories, best first

  // scope, count, last, pinned, tiers (letter -> count), top.
  Json ToJson() const;
};

// The live memories of the current project grouped by scope, each group
// with its `top` best memories by rank (a pinned one weighing double; `top`
// of 0 or below means 3). Returns the query's error.
Result<std::map<std::string, ScopeEntry>> scopeIndex(Store& store, int64_t top);

// Prints the map of the current project (`top` memories per scope; below 1
// means 3). Fails only when the scope index or the pinned memories cannot
// be read; every other failing count reads as 0.
Status Map(Store& store, std::ostream& out, int64_t top, bool json);

// Prints the counts of the current project on one line, then the database
// path; JSON adds the version facts of the program and the spine. Never
// fails on a count: a failing one reads as 0.
Status Stats(Store& store, std::ostream& out, bool json);

}  // namespace dovrel
