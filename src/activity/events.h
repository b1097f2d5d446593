// The event log: each project's append-only record of what happened and
// when. `log` appends one event; `events` lists them, newest first.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "base/json.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace dovrel {

// One row of `events`.
struct Event {
  int64_t id = 0;
  std::string project;
  int64_t ts = 0;  // Unix seconds, the moment of logging
  std::string scope;
  std::string kind;
  std::string actor;
  std::string summary;
  std::string ref;

  // The event's JSON record: id, project, ts, scope, kind, actor, summary,
  // ref, in that order, texts written as they are.
  Json ToJson() const;
};

// The columns every reader of whole events selects, in Event's field order.
extern const std::string_view kEventColumns;

// Reads the columns of kEventColumns from the current row of `stmt`.
Event scanEvent(const Statement& stmt);

struct LogArgs {
  std::string scope = "global";
  std::string kind = "note";
  std::string actor = "claude";
  std::string summary;
  std::string ref;
  bool allow_secret = false;
  bool json = false;
};

// Appends one event under the current project label and the current time,
// and prints "logged event #<id> [<kind>] <summary>" (JSON: {"id": <id>}).
// Refuses, writing nothing, when the summary and ref look like a secret
// (unless allow_secret) or the kind or scope is not a valid token. A kind or
// scope that kestrin.json does not declare only draws a warning.
Status Log(Store& store, std::ostream& out, const LogArgs& args);

struct EventsArgs {
  std::string scope;  // exact match when not empty
  std::string kind;   // exact match when not empty
  std::string query;  // literal substring of the summary or the ref
  int64_t since = 0;  // days back; 0 or less: no time limit
  int64_t n = 20;     // row limit; 0 or less: 20
  bool all_projects = false;
  bool json = false;
};

// Prints the matching events, newest first (the higher id first within a
// second): one line each, "(no events)" when none; JSON: a list of event
// records, empty when none. Returns database errors, printing nothing.
Status Events(Store& store, std::ostream& out, const EventsArgs& args);

}  // namespace dovrel
