// The MCP tool catalogue: one tool per row of the command table, its
// description the row's summary, its behaviour hints the row's effects, and
// its input schema derived from the flags the command registers. Nothing
// here is written per command.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "cli/command.h"
#include "cli/flags.h"

namespace dovrel {

struct toolAnnotations {
  std::string title;
  bool read_only_hint = false;
  bool destructive_hint = false;
  bool idempotent_hint = false;
  bool open_world_hint = false;
};

// One tool as tools/list writes it.
struct toolDef {
  std::string name;         // kestrin_<command> with "-" turned into "_"
  std::string title;        // the command as typed
  std::string description;  // the command's summary from the usage text
  Json input_schema;        // the object built by schemaFor
  std::optional<toolAnnotations> annotations;

  // The record in field order: name, title (left out when empty),
  // description, inputSchema, annotations (left out when absent; its title
  // left out when empty, the four hints always written).
  Json ToJson() const;
};

// The hints announced for a command with `effects`: read-only when it does
// not write, destructive and idempotent as the row says, open-world when it
// reaches outside the kestrin; titled `command`.
toolAnnotations hintsFor(std::string_view command, const Effects& effects);

// The commands that become tools: every row of the table except `mcp`, in
// byte order.
std::vector<std::string> commandNames(CommandTable table);

// The command of a tool name ("kestrin_hook_recall" or "hook_recall" ->
// "hook-recall"), or "" when no offered command matches.
std::string commandFor(CommandTable table, std::string_view tool);

// A fresh flag set on which the dispatcher, in probe mode, registered every
// flag of `command` (the common "json" first). Returns the dispatcher's
// error when it answers anything but the probe sentinel. Only the flags'
// descriptions may be read: the variables they were bound to are gone.
Result<std::unique_ptr<FlagSet>> probeFlags(CommandTable table, std::string_view command);

// The flags of `command` for a tool call: none for the words the front end
// answers before any flag set exists (help, version), else probeFlags.
Result<std::unique_ptr<FlagSet>> commandFlags(CommandTable table, std::string_view command);

// The flag sets of a table's commands (commandFlags), probed once each and
// kept: every tool call needs its command's, and a probe registers each of
// the command's flags anew. Safe from several threads.
class CommandFlagSets {
 public:
  // commandFlags(table, command), probed on the first call for `command`;
  // the set lives as long as this object. `table` must be the same at
  // every call.
  Result<const FlagSet*> Of(CommandTable table, std::string_view command) const;

 private:
  mutable std::mutex mu_;
  // Probed sets by command.  GUARDED_BY(mu_)
  mutable std::map<std::string, std::unique_ptr<FlagSet>, std::less<>> sets_;
};

// The JSON Schema type of a flag: "boolean" for a switch, "number" for a
// floating-point flag, else "integer" or "number" when its default text
// reads as one, else "string".
std::string_view flagType(const Flag& flag);

// The input schema of `command`'s tool: {"type": "object", "properties":
// ...} with one property per flag (except "json") and the fixed properties
// json, _project and args. Returns the probe's error.
Result<Json> schemaFor(CommandTable table, std::string_view command);

// The whole catalogue in commandNames order, or the first schema error
// wrapped as "<command>: <error>".
Result<std::vector<toolDef>> buildTools(CommandTable table);

}  // namespace dovrel
