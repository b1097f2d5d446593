/*
 * Keeps decimal numbers in the meta table, a row per key, and turns the failed statistics writes
 * of a store into a single warning.
 */
#include "store/meta.h"

#include <string>

#include "base/text.h"

namespace dovrel {

int64_t metaInt(Store& store, std::string_view key) {
  Result<std::optional<std::string>> text = store.db.QueryText("SELECT v FROM meta WHERE k=?", key);
  if (!text || !*text) return 0;
  return ParseDecimal(**text).value_or(0);
}

void keepBookkeeping(Store& store, const Status& written) {
  if (written || store.bookkeeping_skipped) return;
  store.bookkeeping_skipped = true;
  store.env.Warn(fmt::format(
      "the answer is complete, but the store could not be written, so use counts and times were "
      "not recorded: {}",
      written.error().message()));
}

Status setMetaInt(Store& store, std::string_view key, int64_t value, Durability durability) {
  constexpr std::string_view kWrite = "INSERT OR REPLACE INTO meta(k,v) VALUES(?,?)";
  if (durability == Durability::kFull) return store.db.Run(kWrite, key, std::to_string(value));
  TRY(store.db.Run("PRAGMA synchronous=NORMAL"));
  Status written = store.db.Run(kWrite, key, std::to_string(value));
  Status restored = store.db.Run("PRAGMA synchronous=FULL");
  if (!written) return written;
  return restored;
}

}  // namespace dovrel
