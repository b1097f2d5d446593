/*
 * Stores 64-bit integers as decimal text in the key-value table meta; metaInt reads back what
 * setMetaInt wrote, with 0 standing for a missing key as well as unreadable text.
 */
#include "session/meta.h"

#include <charconv>
#include <string>

namespace dovrel {

int64_t metaInt(Store& store, std::string_view key) {
  Result<std::optional<std::string>> text = store.db.QueryText("SELECT v FROM meta WHERE k=?", key);
  if (!text || !*text) return 0;
  std::string_view digits = **text;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The whole text must be a number in range: "12x" gives 0, not 12.
  if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
  return value;
}

Status setMetaInt(Store& store, std::string_view key, int64_t value, Durability durability) {
  constexpr std::string_view kWrite = "INSERT OR REPLACE INTO meta(k,v) VALUES(?,?)";
  if (durability == Durability::kFull) return store.db.Run(kWrite, key, std::to_string(value));
  TRY(store.db.Run("PRAGMA synchronous=NORMAL"));
  Status written = store.db.Run(kWrite, key, std::to_string(value));
  // Runs even after a failed write, so later commits on this connection are fully synced again.
  Status restored = store.db.Run("PRAGMA synchronous=FULL");
  if (!written) return written;
  return restored;
}

}  // namespace dovrel
