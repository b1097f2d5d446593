// Forgetting, history and restore: nothing is lost by a single command.
// Every replacement or deletion of a memory first copies its current version
// into mem_history; forgetting also leaves a tombstone of its identity.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "memory/record.h"
#include "store/store.h"

namespace dovrel {

// One archived version of a memory.
struct HistoryRow {
  int64_t id = 0;  // shown as "h<id>"
  std::string project;
  int64_t mem_id = 0;
  std::string scope;
  std::string mem_type;
  std::string title;
  std::string body;
  std::string source;
  std::string source_date;
  std::string source_commit;
  std::string confidence;
  int64_t importance = 0;
  int64_t pinned = 0;
  std::optional<int64_t> superseded_by;
  std::string action;
  std::string reason;
  int64_t archived_at = 0;

  Json ToJson() const;
};

// Replaces every secret in the row's free texts with "[redacted: <label>]",
// as RedactMemory does for a memory: for a copy about to be shown.
void RedactHistory(HistoryRow& row);

// Copies `m` as it is now into mem_history with `action` and `reason`.
Status archive(Store& store, Transaction& tx, const Memory& m, std::string_view action,
               std::string_view reason);

// The columns of a history row, in HistoryRow order; read with scanHistory.
extern const std::string_view kHistoryColumns;
HistoryRow scanHistory(const Statement& stmt);

struct ForgetArgs {
  int64_t id = 0;
  std::string reason;
  bool force = false;
  bool json = false;
};
// Deletes a memory of this project: archived, tombstoned, its dependants
// re-pointed at its successor. Pinned memories, policies, constraints and
// the live head of a superseded chain need --force.
Status Forget(Store& store, std::ostream& out, const ForgetArgs& args);

struct HistoryArgs {
  int64_t id = 0;  // 0: every memory
  int64_t n = 20;
  bool json = false;
};
// Lists archived versions, newest first.
Status History(Store& store, std::ostream& out, const HistoryArgs& args);

struct RestoreArgs {
  int64_t hid = 0;
  bool force = false;
  bool json = false;
};
// Brings back an archived version: as a new memory when the memory is gone,
// or (with --force) by rolling the live memory back, archiving it first.
Status Restore(Store& store, std::ostream& out, const RestoreArgs& args);

}  // namespace dovrel
