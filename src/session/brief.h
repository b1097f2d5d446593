// The session brief: the handoff an agent reads first in every session
// (the session-start hook runs it). One screen of where and when, what
// binds the work, what arrived from other projects, what is pinned, new,
// preferred, due, measured and where things live.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "base/error.h"
#include "memory/record.h"
#include "store/store.h"

namespace dovrel {

struct BriefArgs {
  int64_t max_pinned = 15;
  int64_t max_prefs = 8;
  int64_t new_for = 1;  // days of "new since" always shown
  int64_t new_project_below = 15;
  bool no_axioms = false;
  bool no_cursor = false;
  bool full = false;  // never shorten the text to fit the agent's hook limit
  bool json = false;
};

// The agent shows a hook's output whole only up to 10,000 characters; past
// it the model sees a short preview. The text brief stays below it, as
// estimated tokens (base/tokens.h): under 2,500 is at most 9,996 characters.
inline constexpr size_t kBriefTokenLimit = 2500;

// Prints the brief, then (unless no_cursor) moves the last-brief marker to
// now and registers the project in the shared index. A failing query
// prints nothing and moves nothing. The text form is shortened, lower
// sections first, to stay under kBriefTokenLimit unless `full`; the JSON
// form is never shortened.
Status Brief(Store& store, std::ostream& out, const BriefArgs& args);

// Each memory as "  #id [type]<flags> title", then its body cut to `clip`
// characters (none when clip is 0), indented by five blanks.
std::vector<std::string> renderMemories(const std::vector<Memory>& memories, int64_t now,
                                        size_t clip);

}  // namespace dovrel
