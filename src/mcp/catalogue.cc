/*
 * Turns the command table into a catalogue of tools: a name, a JSON schema of the flags and effect
 * hints for each command. buildTools walks the sorted command words and asks schemaFor for each
 * schema, which learns the flags by running the dispatcher in probe mode and reading the flag set
 * it filled. commandFor goes the other way, from a called tool's name back to the command word.
 * CommandFlagSets keeps the flag sets it has obtained behind a mutex, so later lookups of a
 * command need no new probe.
 */
#include "mcp/catalogue.h"

#include <algorithm>
#include <charconv>
#include <ostream>
#include <system_error>
#include <utility>

#include "base/text.h"
#include "cli/dispatch.h"

namespace dovrel {
namespace {

// The server does not offer itself.
constexpr std::string_view kExcluded = "mcp";

constexpr std::string_view kToolPrefix = "kestrin_";

// Must stay in step with commandFor, which matches this mapping in reverse: "a-b" becomes
// "kestrin_a_b".
std::string ToolName(std::string_view command) {
  std::string name(kToolPrefix);
  name += command;
  std::ranges::replace(name, '-', '_');
  return name;
}

bool ParsesAsInteger(std::string_view text) { return ParseDecimal(text).has_value(); }

// from_chars accepts no leading plus, so one is stripped first. The whole text must be consumed:
// "+2.5" passes, while "30s" fails because parsing stops at the "s".
bool ParsesAsNumber(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

Json Property(std::string_view type, std::string_view description) {
  Json property = Json::Object();
  property.Set("type", type);
  if (!description.empty()) property.Set("description", description);
  return property;
}

Json FlagProperty(const Flag& flag) {
  Json property = Property(flagType(flag), flag.help);
  const std::string& def = flag.default_text;
  // A default of "", "false" or "0" is left out of the schema; one such as "30" is kept.
  if (!def.empty() && def != "false" && def != "0") property.Set("default", def);
  if (flag.minimum) property.Set("minimum", *flag.minimum);
  return property;
}

// The properties every tool has, replacing any flag of the same name.
void AddFixedProperties(Json& properties) {
  properties.Set("json", Property("boolean",
                                  "return the machine-readable envelope instead of the human "
                                  "rendering. Recall's envelope carries `matched`, and a caller "
                                  "acting on `results` must check it: a miss returns nothing "
                                  "rather than the whole scope."));
  properties.Set("_project",
                 Property("string",
                          "the project this session is working in. Required when the server "
                          "fronts a store holding more than one project; there is no way for it "
                          "to know otherwise, and guessing would file your memories under "
                          "someone else's name."));
  properties.Set("args", Property("string",
                                  "positional arguments, exactly as they would follow the command "
                                  "on the CLI (a recall query, an id, a subcommand like `add` or "
                                  "`list`)."));
}

}  // namespace

Json toolDef::ToJson() const {
  Json tool = Json::Record();
  tool.Add("name", name);
  tool.Add("title", title, Omit::kWhenEmpty);
  tool.Add("description", description);
  tool.Add("inputSchema", input_schema);
  // Without annotations the key is absent altogether, rather than present with empty hints.
  if (annotations) {
    Json hints = Json::Record();
    hints.Add("title", annotations->title, Omit::kWhenEmpty);
    hints.Add("readOnlyHint", annotations->read_only_hint);
    hints.Add("destructiveHint", annotations->destructive_hint);
    hints.Add("idempotentHint", annotations->idempotent_hint);
    hints.Add("openWorldHint", annotations->open_world_hint);
    tool.Add("annotations", std::move(hints));
  }
  return tool;
}

// The values are positional, so their order must follow the fields of toolAnnotations. The
// read-only hint is the negation of `writes`.
toolAnnotations hintsFor(std::string_view command, const Effects& effects) {
  return toolAnnotations{std::string(command), !effects.writes, effects.destroys,
                         effects.idempotent, effects.outside};
}

std::vector<std::string> commandNames(CommandTable table) {
  std::vector<std::string> names;
  for (const CommandRow& row : table) {
    if (row.word != kExcluded) names.emplace_back(row.word);
  }
  // unique drops only adjacent repeats, so the sort has to come first. It also makes the order of
  // the tools independent of the order of the table.
  std::ranges::sort(names);
  names.erase(std::ranges::unique(names).begin(), names.end());
  return names;
}

// Accepts the name with or without the prefix and returns an empty string when no row matches. The
// excluded command is never found, even if a client names it.
std::string commandFor(CommandTable table, std::string_view tool) {
  if (tool.starts_with(kToolPrefix)) tool.remove_prefix(kToolPrefix.size());
  // A command's tool name is its word with "_" for "-". Every tool call
  // asks, so no list of names is built.
  auto names_tool = [tool](std::string_view word) {
    // Only the word's side is mapped: the word "a-b" matches the tool text "a_b" but not "a-b".
    return std::ranges::equal(word, tool, [](char w, char t) { return (w == '-' ? '_' : w) == t; });
  };
  for (const CommandRow& row : table) {
    if (row.word != kExcluded && names_tool(row.word)) return std::string(row.word);
  }
  return "";
}

Result<std::unique_ptr<FlagSet>> probeFlags(CommandTable table, std::string_view command) {
  auto flags = std::make_unique<FlagSet>(std::string(command), nullptr);
  std::ostream discard(nullptr);  // no buffer: every write is dropped
  // A probe registers flags and stops before it reads anything of its world.
  Invocation probe;
  probe.out = &discard;
  Status probed = runWith(table, command, {}, probe, *flags, Probe::kOn, false);
  // Here success is the failure: a completed probe must come back as a kProbe error, with `flags`
  // filled on the way. Any other error is passed on unchanged.
  if (probed) return Fail("{}: the dispatcher ran instead of probing", command);
  if (!probed.error().Is(ErrorCode::kProbe)) return Fail(std::move(probed).error());
  return flags;
}

Result<std::unique_ptr<FlagSet>> commandFlags(CommandTable table, std::string_view command) {
  const CommandRow* row = FindCommand(table, command);
  // Front-end commands are not probed; their empty flag set leaves the tool with just the fixed
  // properties. An unknown command has no row and goes on to the probe, whose error is returned.
  if (row != nullptr && row->store == StoreUse::kFrontEnd) {
    return std::make_unique<FlagSet>(std::string(command), nullptr);
  }
  return probeFlags(table, command);
}

// The lock is held across the probe, so two threads asking for the same new command do not both
// run it. A failure returns before the emplace and is tried again on the next call. The key is the
// command word alone, so one instance must serve a single table. The returned pointer is owned by
// the map entry and must not outlive it.
Result<const FlagSet*> CommandFlagSets::Of(CommandTable table, std::string_view command) const {
  std::lock_guard lock(mu_);
  auto it = sets_.find(command);
  if (it == sets_.end()) {
    ASSIGN_OR_RETURN(std::unique_ptr<FlagSet> flags, commandFlags(table, command));
    it = sets_.emplace(std::string(command), std::move(flags)).first;
  }
  return it->second.get();
}

std::string_view flagType(const Flag& flag) {
  if (flag.IsBoolSwitch()) return "boolean";
  // A client must be able to send 2.5 to a float flag whose default is 0.
  if (flag.kind == FlagKind::kFloat) return "number";
  // The type is inferred from the default's text. Integer is tested before number because "30"
  // would pass both tests.
  if (ParsesAsInteger(flag.default_text)) return "integer";
  if (ParsesAsNumber(flag.default_text)) return "number";
  return "string";
}

Result<Json> schemaFor(CommandTable table, std::string_view command) {
  ASSIGN_OR_RETURN(std::unique_ptr<FlagSet> flags, commandFlags(table, command));
  Json properties = Json::Object();
  for (const Flag* flag : flags->Flags()) {
    if (flag->name != "json") properties.Set(std::string(flag->name), FlagProperty(*flag));
  }
  // Has to follow the loop, so that a command's own flag called "args" or "_project" cannot
  // displace the fixed property.
  AddFixedProperties(properties);
  Json schema = Json::Object();
  schema.Set("type", "object");
  schema.Set("properties", std::move(properties));
  return schema;
}

Result<std::vector<toolDef>> buildTools(CommandTable table) {
  std::vector<toolDef> tools;
  for (const std::string& command : commandNames(table)) {
    Result<Json> schema = schemaFor(table, command);
    // One command without a schema fails the whole catalogue; the message is prefixed with the
    // command so that the culprit can be found.
    if (!schema) {
      return Fail(Error::Wrap(command + ": " + schema.error().message(), schema.error()));
    }
    // The word was taken from this same table, so the row is dereferenced without a null check.
    const CommandRow& row = *FindCommand(table, command);
    tools.push_back(toolDef{ToolName(command), command, std::string(row.summary),
                            std::move(*schema), hintsFor(command, row.effects)});
  }
  return tools;
}

}  // namespace dovrel
