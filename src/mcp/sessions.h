// The open sessions of the HTTP transport: ids handed out by initialize,
// each closed by DELETE, by lying idle too long, or by being the longest
// idle when the table is full.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace dovrel {

// How long a session may lie idle, and how many may be open at once.
struct SessionLimits {
  std::chrono::seconds idle{30 * 60};
  size_t max_open = 1000;
};

// Thread-safe. Every operation first closes the sessions idle for at least
// `limits.idle` by `clock`, so a closed session is never seen as open.
class SessionTable {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // `clock` defaults to the steady clock; tests pass their own.
  explicit SessionTable(SessionLimits limits = {}, Clock clock = {});

  // Opens `id` as the most recently used; when the table is full, first
  // closes the session idle the longest.
  void Open(const std::string& id);

  // Closes `id`; an id not open is no error.
  void Close(std::string_view id);

  // Whether `id` is open; when it is, marks it used now.
  bool Touch(std::string_view id);

  // Whether no session was ever opened. Once one was, the table never
  // counts as new again: a session that was closed, however it closed, is
  // unknown rather than the check being switched off.
  bool NeverOpened();

  // The number of sessions open.
  size_t Size();

 private:
  using Time = std::chrono::steady_clock::time_point;
  struct Entry {
    std::string id;
    Time last_used;
  };

  void CloseIdleLocked(Time now);

  const SessionLimits limits_;
  const Clock clock_;
  std::mutex mu_;
  bool opened_any_ = false;
  std::list<Entry> by_use_;  // longest idle first
  std::unordered_map<std::string, std::list<Entry>::iterator> by_id_;
};

}  // namespace dovrel
