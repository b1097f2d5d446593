// Pieces the hygiene reports (review, doctor, map, stats) share: the
// banner, the live memories of the project, counts that read as 0 on
// failure, and the test of a declared key against a scope or kind.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "memory/record.h"
#include "store/meta.h"
#include "store/store.h"

namespace dovrel {

// A line of 72 "=".
std::string Rule();

// The three banner lines: the rule, "<PROJECT> KESTRIN — <title>", the rule.
std::vector<std::string> Banner(std::string_view project, std::string_view title);

// The live memories of the current project (not superseded), in id order,
// their bodies left empty.
Result<std::vector<Memory>> LiveMemories(Store& store);

// A count for a report, where a failing query reads as 0.
template <typename... Args>
int64_t countOrZero(Store& store, std::string_view sql, const Args&... args) {
  return count(store, sql, args...).value_or(0);
}

// Whether the declared key `key` covers `value`: equal to it, or matching
// it as a file-name glob pattern.
bool Covers(std::string_view key, std::string_view value);

// "memory"/"memories"-style plural: `one` when n is 1, `many` otherwise.
std::string_view Plural(int64_t n, std::string_view one, std::string_view many);

}  // namespace dovrel
