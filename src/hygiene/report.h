// Pieces the hygiene reports (review, doctor, map, stats) share: the
// banner, the live memories of the project, counts that read as 0 on
// failure, and the test of a declared key against a scope or kind.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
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

// A live memory as the reports see it: only the columns they show or
// judge by, so that a store of 100,000 memories fits in a few megabytes.
struct LiveRow {
  int64_t id = 0;
  std::string scope;
  std::string mem_type;
  std::string title;
  std::string confidence;
  int64_t importance = 3;
  int64_t pinned = 0;
  int64_t use_count = 0;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  std::optional<int64_t> verified_at;
  std::optional<int64_t> review_on;
};

// Hands each live memory of the current project (not superseded) to
// `visit`, in id order, one at a time; stops at the first database error
// and returns it.
Status ForEachLive(Store& store, const std::function<void(LiveRow&&)>& visit);

// The same rows, all at once.
Result<std::vector<LiveRow>> LiveRows(Store& store);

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
