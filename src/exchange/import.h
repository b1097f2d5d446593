// `import`: merges an export document or a backup file into this store in
// one transaction, whole or not at all.
#pragma once

#include <ostream>
#include <string>

#include "base/error.h"
#include "base/progress.h"
#include "store/store.h"

namespace dovrel {

struct ImportArgs {
  std::string file;
  bool dry_run = false;
  bool events = false;
  bool all_projects = false;
  bool allow_secret = false;
  bool json = false;
};

// Memories are matched by identity (nothing is duplicated) and their
// supersession links rebuilt under the new ids; events are appended with
// `events`; measures and limits go only into a project that has none; the
// history, tombstones and leads a backup carries are restored without
// duplicates; rows of the spine tables are restored where this store has
// those tables, through the columns the table really has. Every row is
// screened for secrets unless `allow_secret`. Refuses an unreadable,
// oversized, too deeply nested or newer document, and a document holding a
// memory id twice, before writing; any later error rolls everything back.
// With `dry_run` only reports what memories would be added.
// `progress` (nullptr: none) follows the memories and events written.
Status Import(Store& store, std::ostream& out, const ImportArgs& args,
              ProgressReporter* progress = nullptr);

}  // namespace dovrel
