// Small readers and writers that every group of commands shares: the
// decimal meta rows of the project database and one-number counts.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "store/store.h"

namespace dovrel {

// The meta row `key` read as a base-10 64-bit integer; 0 when the row is
// absent, unreadable or not a number.
int64_t metaInt(Store& store, std::string_view key);

// Whether a write must reach the disk before its commit returns. A
// statistic such as the time of the last prompt may be lost in a power cut
// (never corrupting the file), and not waiting keeps the prompt hook quick.
enum class Durability { kFull, kRelaxed };

// Stores `value` as decimal text under `key` (INSERT OR REPLACE).
Status setMetaInt(Store& store, std::string_view key, int64_t value,
                  Durability durability = Durability::kFull);

// Takes the outcome of a write that only keeps statistics for a read that
// has its answer already (use counts, last-used times, the time of the last
// prompt or brief). A failure (a read-only file, a full disk) does not fail
// the read: the first one of the store is reported on standard error, and
// later ones are silent.
void keepBookkeeping(Store& store, const Status& written);

// The integer of a one-row, one-column query; 0 for a NULL or no row.
template <typename... Args>
Result<int64_t> count(Database& db, std::string_view sql, const Args&... args) {
  ASSIGN_OR_RETURN(std::optional<int64_t> n, db.QueryInt(sql, args...));
  return n.value_or(0);
}
template <typename... Args>
Result<int64_t> count(Store& store, std::string_view sql, const Args&... args) {
  return count(store.db, sql, args...);
}

}  // namespace dovrel
