// The project index of the spine: one row per project root with the
// project's own description (never its memories), so that one project can
// find another that may already have solved its problem.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"
#include "store/store.h"

namespace dovrel {

// One other project, as the session brief lists it.
struct Sibling {
  std::string name;
  std::string root;
  int64_t memories = 0;
  std::string about;
  std::string stack;
  bool listed_only = false;  // the project shares only its name and place
  std::string synced;        // how long ago it last registered, in words

  Json ToJson() const;
};

// "described" or "listed": the description field "visibility", trimmed and
// lowered; anything else reads "described".
std::string visibility(const Env& env);

// Writes this project's row of the index (creating the spine when needed),
// after pruning rows whose root no longer exists. Never fails the caller:
// a switched-off or unreachable spine, or any error, ends it quietly.
void RegisterProject(Store& store);

// Deletes the index rows whose root is not a directory on this machine and
// returns how many it found; a failing query removes nothing.
int64_t pruneIndex(Database& spine);

// Every other project of the index, most recently seen first; empty
// without a spine.
std::vector<Sibling> OtherProjects(Store& store);

}  // namespace dovrel
