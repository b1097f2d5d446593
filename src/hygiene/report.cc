#include "hygiene/report.h"

#include <fmt/format.h>

#include "base/unicode.h"

namespace dovrel {

std::string Rule() { return std::string(72, '='); }

std::vector<std::string> Banner(std::string_view project, std::string_view title) {
  return {Rule(), fmt::format("{} KESTRIN — {}", UpperSimple(project), title), Rule()};
}

Result<std::vector<Memory>> LiveMemories(Store& store) {
  return scanMemories(store.db,
                      fmt::format("SELECT {}, 0 FROM memories m WHERE m.project=? AND "
                                  "m.superseded_by IS NULL ORDER BY m.id",
                                  prefixed(kMemoryColumns, "m")),
                      store.env.project);
}

bool Covers(std::string_view key, std::string_view value) {
  return key == value || GlobMatch(key, value);
}

std::string_view Plural(int64_t n, std::string_view one, std::string_view many) {
  return n == 1 ? one : many;
}

}  // namespace dovrel
