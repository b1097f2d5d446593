// `prune`: deletes memories in bulk (the decayed ephemera of one tier, or
// superseded memories) older than a cutoff, after writing a backup of
// everything it could delete. A dry run unless asked to apply.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "base/error.h"
#include "base/progress.h"
#include "store/store.h"

namespace dovrel {

struct PruneArgs {
  int64_t older_than = 30;  // days
  std::string scope;
  std::string tier;
  bool superseded = false;
  bool apply = false;
  bool yes = false;
  bool i_mean_it = false;
  int64_t max_delete = 25;
  std::string backup;  // empty: kestrin-prune-<local time>.json in the home
  bool all_projects = false;
  bool json = false;
};

// Lists the candidates (pinned memories never are). With `apply`: refuses a
// large deletion without `yes`, writes the backup through the dump guards
// (stopping before any delete when it cannot), then in one transaction
// archives, tombstones and deletes each candidate, re-reading supersession
// links inside the transaction so that every chain stays connected and no
// memory points at a deleted id; memories that become live again because
// their successor was pruned are named in the answer. Refusals of the
// never-decaying tiers and of --all-projects need `i_mean_it`.
// `progress` (nullptr: none) follows the deletions.
Status Prune(Store& store, std::ostream& out, const PruneArgs& args,
             ProgressReporter* progress = nullptr);

}  // namespace dovrel
