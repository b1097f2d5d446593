// `export` and `backup`: one project's share of the store as a JSON
// document. Both are private dumps: they carry the stored text as it is
// (nothing redacted) and are written only through the dump guards.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/progress.h"
#include "store/store.h"

namespace dovrel {

struct ExportArgs {
  std::string out;  // empty: print the document
  bool force = false;
  bool allow_outside = false;
  bool allow_tracked = false;
  bool json = false;
};

// Dumps this project's memories, events, leads, measures and measure limits
// (every column, in table order). Without `out` the document is the answer
// (JSON: {"dump": ...}); with it, the document goes to the file through the
// dump guards (WriteDump) and the answer counts the rows. Returns a
// database error, a guard's refusal or a write error; nothing is written
// on any of them.
// `progress` (nullptr: none) follows the rows being read.
Status Export(Store& store, std::ostream& out, const ExportArgs& args,
              ProgressReporter* progress = nullptr);

struct BackupArgs {
  std::string out;  // empty: kestrin-backup-<local time>.json in the home
  bool allow_outside = false;
  bool allow_tracked = false;
  bool json = false;
};

// Dumps every table the schema lists (but meta, gmeta, declined and the
// memories' full-text tables), rows limited to this project where the table
// has a project column, to a file through the dump guards. Refuses to write
// anything when a table cannot be read.
// `progress` (nullptr: none) follows the tables being read.
Status Backup(Store& store, std::ostream& out, const BackupArgs& args,
              ProgressReporter* progress = nullptr);

}  // namespace dovrel
