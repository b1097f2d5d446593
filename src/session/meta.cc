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
  if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
  return value;
}

Status setMetaInt(Store& store, std::string_view key, int64_t value) {
  return store.db.Run("INSERT OR REPLACE INTO meta(k,v) VALUES(?,?)", key, std::to_string(value));
}

}  // namespace dovrel
