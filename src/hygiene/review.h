// `review`: the hygiene report of the current project's live memories.
// It only reads; each finding names the command that would act on it.
#pragma once

#include <cstdint>
#include <ostream>

#include "base/error.h"
#include "base/progress.h"
#include "store/store.h"

namespace dovrel {

struct ReviewArgs {
  int64_t n = 8;              // rows shown per section; below 1 means 8
  int64_t stale_days = 180;   // below 0 means 180; 0 means any age
  bool duplicates = false;    // run the near-duplicate scan whatever the size
  int64_t max_pairwise = 600; // largest store scanned without `duplicates`; 0 or below: 600
  bool json = false;
};

// Prints the report: near-duplicate titles (skipped, with a notice, on a
// store larger than max_pairwise unless `duplicates`), decayed ephemera,
// memories never recalled, promotion candidates, one title in two scopes,
// unverified load-bearing memories, assumed but load-bearing ones, reviews
// due, pin ratio and bloat, superseded rows and undeclared scopes. Scopes
// are visited in sorted order, so the report is the same on every run. JSON
// lists are complete (not cut at `n`). Returns database errors.
// `progress` (nullptr: none) follows the sections.
Status Review(Store& store, std::ostream& out, const ReviewArgs& args,
              ProgressReporter* progress = nullptr);

}  // namespace dovrel
