// The world one invocation of a command sees: its environment variables,
// working directory, clock and where its warnings go. The command line
// builds one from the process (ProcessContext); the MCP server builds one
// per tool call; tests build their own. Code below the entry reads these
// through the context it is given, never from the process, so a command can
// run in-process with a world of its caller's choosing.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace dovrel {

// Environment variables by name. Copies share one table until one of them
// is changed: the MCP server copies its context for every tool call, and a
// process's environment holds dozens of variables.
class Environ {
 public:
  using Map = std::map<std::string, std::string, std::less<>>;

  Environ() = default;
  Environ(std::initializer_list<Map::value_type> vars) : map_(std::make_shared<Map>(vars)) {}

  Map::const_iterator begin() const { return map().begin(); }
  Map::const_iterator end() const { return map().end(); }
  Map::const_iterator find(std::string_view name) const { return map().find(name); }
  size_t size() const { return map().size(); }

  // The value of `name`, added empty when absent; the table is this copy's
  // own from here on.
  std::string& operator[](const std::string& name) { return Own()[name]; }
  // Adds `name` unless present; returns whether it was added.
  bool emplace(std::string name, std::string value) {
    return Own().emplace(std::move(name), std::move(value)).second;
  }
  // Removes `name`; returns how many were removed (0 or 1).
  size_t erase(std::string_view name);

 private:
  const Map& map() const;
  Map& Own();

  std::shared_ptr<Map> map_;  // null: no variables
};

// The time of an invocation: the wall clock, or a fixed instant.
class Clock {
 public:
  // The wall clock in whole seconds since the Unix epoch.
  static Clock Wall() { return Clock(0); }
  // Always `seconds` (which must be positive).
  static Clock Fixed(int64_t seconds) { return Clock(seconds); }

  int64_t Now() const;

 private:
  explicit Clock(int64_t fixed) : fixed_(fixed) {}
  int64_t fixed_ = 0;  // 0: the wall clock
};

// Where warnings and notices go: standard error, or a text the caller reads
// (an MCP answer, a test).
class WarningSink {
 public:
  // Standard error.
  WarningSink() = default;
  // Appends to `*buffer`, which must outlive the sink's use.
  explicit WarningSink(std::string* buffer) : buffer_(buffer) {}

  // Writes "[kestrin] " + line + "\n" in one write, so lines from parallel
  // tool calls never interleave on standard error. Never fails.
  void Line(std::string_view line) const;

 private:
  std::string* buffer_ = nullptr;
};

struct CallContext {
  Environ vars;
  std::string cwd;  // absolute; relative paths a caller gives are read from here
  Clock clock = Clock::Wall();
  WarningSink warnings;
  std::string program;           // the running executable, links resolved; "" when unknown
  bool out_is_terminal = false;  // the result is printed on a terminal

  // The variable's value, or nullopt when it is unset or empty (an empty
  // variable means "not set" throughout the program).
  std::optional<std::string> Var(std::string_view name) const;
  int64_t Now() const { return clock.Now(); }
  void Warn(std::string_view line) const { warnings.Line(line); }
  // The user's home directory: HOME, else the password database's entry;
  // "" when neither says.
  std::string UserHome() const;
};

// This process's environment, working directory, the wall clock and
// standard error: the context of a command typed at a shell.
CallContext ProcessContext();

// A context with no variables, the process's working directory, the wall
// clock and standard error: what code given no context of its own (a unit
// test building records by hand) runs with.
const CallContext& DefaultContext();

}  // namespace dovrel
