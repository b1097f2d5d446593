// Whole-database upkeep: rebuilding the full-text index and compacting.
#pragma once

#include <ostream>

#include "base/error.h"
#include "base/progress.h"
#include "store/store.h"

namespace dovrel {

// Reindex (store.h), reporting each memory indexed to `progress` (nullptr:
// none).
Status Reindex(Store& store, ProgressReporter* progress);

// Rebuilds mem_fts (see Reindex) and says so, as text even under --json.
Status ReindexCommand(Store& store, std::ostream& out, ProgressReporter* progress = nullptr);

// Folds the write-ahead log into the database file, compacts it, and prints
// the resulting file size ("bytes" under --json).
Status Vacuum(Store& store, std::ostream& out, bool json);

}  // namespace dovrel
