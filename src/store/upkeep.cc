#include "store/upkeep.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/output.h"
#include "base/paths.h"

namespace dovrel {

Status ReindexCommand(Store& store, std::ostream& out, ProgressReporter* progress) {
  TRY(Reindex(store, progress));
  return Out(out, false, "rebuilt the FTS index", Json(), store.env.Now());
}

Status Vacuum(Store& store, std::ostream& out, bool json) {
  TRY(store.db.Run("PRAGMA wal_checkpoint(TRUNCATE)"));
  TRY(store.db.Run("VACUUM"));
  // Under WAL the compacted pages land in the log first: fold them in too,
  // so the file really is compact and the size reported is its own.
  TRY(store.db.Run("PRAGMA wal_checkpoint(TRUNCATE)"));
  struct stat st;
  if (stat(store.env.db_path.c_str(), &st) != 0) {
    return Fail(Error(SysErrorText("stat", store.env.db_path, errno)));
  }
  const int64_t bytes = st.st_size;
  Json value = Json::Object();
  value.Set("bytes", Json(bytes));
  return Out(out, json,
             fmt::format("checkpointed and vacuumed; database is now {}KB", bytes / 1024), value,
             store.env.Now());
}

}  // namespace dovrel
