/*
 * Keeps sessions in a list ordered by last use, with a map from id to list node, so lookup,
 * refresh and eviction avoid scanning; both change together under one mutex.
 */
#include "mcp/sessions.h"

#include <utility>

namespace dovrel {

SessionTable::SessionTable(SessionLimits limits, Clock clock)
    : limits_(limits),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {}

// The caller holds mu_. With the default 1800 s limit, a session last used at 0 survives at 1799
// and goes at 1800.
void SessionTable::CloseIdleLocked(Time now) {
  // The list is in order of last use, so the idle ones are all at its front.
  while (!by_use_.empty() && now - by_use_.front().last_used >= limits_.idle) {
    // The map entry goes first, since its key is read from the node that pop_front destroys.
    by_id_.erase(by_use_.front().id);
    by_use_.pop_front();
  }
}

void SessionTable::Open(const std::string& id) {
  const Time now = clock_();
  std::lock_guard lock(mu_);
  CloseIdleLocked(now);
  // A repeated id keeps its place and its time, so no id is listed twice.
  if (by_id_.contains(id)) return;
  while (!by_use_.empty() && by_use_.size() >= limits_.max_open) {
    by_id_.erase(by_use_.front().id);
    by_use_.pop_front();
  }
  opened_any_ = true;
  by_use_.push_back(Entry{id, now});
  by_id_.emplace(id, std::prev(by_use_.end()));
}

void SessionTable::Close(std::string_view id) {
  std::lock_guard lock(mu_);
  auto it = by_id_.find(std::string(id));
  if (it == by_id_.end()) return;
  by_use_.erase(it->second);
  by_id_.erase(it);
}

bool SessionTable::Touch(std::string_view id) {
  const Time now = clock_();
  std::lock_guard lock(mu_);
  CloseIdleLocked(now);
  auto it = by_id_.find(std::string(id));
  if (it == by_id_.end()) return false;
  it->second->last_used = now;
  // Splicing relinks the node without copying it, so the iterator held in by_id_ stays valid.
  by_use_.splice(by_use_.end(), by_use_, it->second);
  return true;
}

bool SessionTable::NeverOpened() {
  std::lock_guard lock(mu_);
  return !opened_any_;
}

size_t SessionTable::Size() {
  const Time now = clock_();
  std::lock_guard lock(mu_);
  CloseIdleLocked(now);
  return by_use_.size();
}

}  // namespace dovrel
