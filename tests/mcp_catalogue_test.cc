// The MCP tool catalogue: tool names, flag types, input schemas, the hints
// each row announces and the whole list, on the program's own command table
// and on small tables made here.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/commands.h"
#include "cli/usage.h"
#include "mcp/catalogue.h"
#include "mcp/rpc.h"

namespace dovrel {
namespace {

// Checks the path from command rows to MCP tool records and back. A row's binder declares its
// flags on a FlagSet, flagType names the JSON type of a flag, schemaFor lists the flags beside the
// fixed properties, and buildTools adds name, title, description and hints; commandFor leads from
// a tool name back to the command word. Many results are compared as exact text through Compact,
// which returns a marshalling error in angle brackets, so a failure shows up as a mismatch that
// carries its message.
std::string Compact(const Json& value) {
  Result<std::string> text = MarshalPy(value);
  return text ? CompactJson(*text) : "<" + text.error().message() + ">";
}

// A stand-in for the real `map`: one integer flag with default 3.
struct MapArgs {
  // Starts at 0 while MapFlags declares 3, so the "default":"3" expected in the schema can only
  // come from the flag's declaration.
  int64_t top = 0;
  bool json = false;
};
void MapFlags(FlagSet& f, MapArgs& a) { f.Int("top", &a.top, 3, "top memories to show per scope"); }

// A command with one flag of each shape the schema rules tell apart.
struct ShapeArgs {
  bool quiet = false;
  int64_t limit = 0, since = 0;
  double ratio = 0;
  std::string name, label, mode, args;
  multiFlag refs;
};
// The calls vary the kind, a zero or a set default, and an empty or a filled help text.
// SchemaDescriptionsAndDefaults spells out the property each one yields, so a flag added here
// needs a case there.
void ShapeFlags(FlagSet& f, ShapeArgs& a) {
  f.Bool("quiet", &a.quiet, false, "");
  f.Int("limit", &a.limit, 0, "");
  f.Int("since", &a.since, 7, "days back");
  f.Float("ratio", &a.ratio, 0, "a band bound");
  f.String("name", &a.name, "", "who");
  // A string flag whose default reads as a whole number, which the schema announces as an integer.
  f.String("label", &a.label, "7", "");
  f.String("mode", &a.mode, "fast", "how");
  f.String("args", &a.args, "", "a flag the fixed property replaces");
  f.Multi("ref", &a.refs, "repeatable");
}

// Building the catalogue needs a command's flags, not its work, so the body can be empty. As a
// template it fits both argument structs.
template <typename Args>
Status DoNothing(Args&, CommandCall&) {
  return Ok();
}

// The flags, the prepare step and the body are all template arguments, so the binder carries no
// state and a plain function can sit in the constexpr table.
BoundCommand BindMap(FlagSet& f) {
  return BindCommand<MapArgs, MapFlags, NoPrepare<MapArgs>, DoNothing<MapArgs>>(f);
}
BoundCommand BindShape(FlagSet& f) {
  return BindCommand<ShapeArgs, ShapeFlags, NoPrepare<ShapeArgs>, DoNothing<ShapeArgs>>(f);
}

// The rows are out of byte order, so a sorted tool list has to come from buildTools. The kFrontEnd
// rows have a null binder and are still offered; a kOpen row with a null binder makes the
// catalogue fail, as kBroken shows further down. Only frobnicate sets effects, which gives the
// hint checks one row that differs from the defaults.
constexpr CommandRow kSmallTable[] = {
    {"map",
     "index of scopes, types, event kinds and pinned memories",
     StoreUse::kOpen,
     BindMap,
     {}},
    {"stats", "counts", StoreUse::kOpen, BindShape, {}},
    {"frobnicate",
     "a command no fixed list knows",
     StoreUse::kOpen,
     BindShape,
     {.writes = true, .destroys = true, .outside = true}},
    {"version", "print the version", StoreUse::kFrontEnd, nullptr, {}},
    {"mcp", "serve every command over MCP", StoreUse::kNone, BindShape, {}},
    {"help", "show full command surface", StoreUse::kFrontEnd, nullptr, {}},
};

// Returns a reference into the schema passed in, so that schema must outlive the result. The
// fallback is static for the same reason: a reference to a local value would dangle.
const Json& Properties(const Json& schema) {
  const Json* properties = schema.Find("properties");
  static const Json kNone;
  return properties != nullptr ? *properties : kNone;
}

std::vector<std::string> KeysOf(const Json& object) { return object.keys(); }

TEST(McpCatalogue, ProgramOffersFortyFourCommandsInByteOrder) {
  std::vector<std::string> names = commandNames(Commands());
  // Adding or removing a command changes this number, the one in EveryToolOfTheProgram and the
  // table of hints in EveryRowAgainstItsAnnouncedHints.
  EXPECT_EQ(names.size(), 44u);
  EXPECT_TRUE(std::ranges::is_sorted(names));
  EXPECT_EQ(std::ranges::count(names, "mcp"), 0);
  // Counting, rather than searching, also catches a word that is listed twice.
  EXPECT_EQ(std::ranges::count(names, "help"), 1);
  EXPECT_EQ(std::ranges::count(names, "hook-recall"), 1);
}

TEST(McpCatalogue, CommandForToolName) {
  struct Case {
    std::string_view tool;
    std::string_view command;
  };
  // An empty command means no match. The prefix is optional and comes off once, so
  // kestrin_hook_recall and hook_recall both reach hook-recall, while kestrin_kestrin_remember
  // leaves kestrin_remember, which is no command. Case matters, and a bare prefix names nothing.
  const Case cases[] = {
      {"kestrin_hook_recall", "hook-recall"},
      {"hook_recall", "hook-recall"},
      {"kestrin_remember", "remember"},
      {"remember", "remember"},
      {"kestrin_help", "help"},
      {"kestrin_hook-recall", ""},  // the hyphen of the command is not the tool's
      {"kestrin_mcp", ""},          // the server does not offer itself
      {"mcp", ""},
      {"KESTRIN_remember", ""},
      {"kestrin_", ""},
      {"", ""},
      {"kestrin_kestrin_remember", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(commandFor(Commands(), c.tool), c.command) << c.tool;
  }
}

TEST(McpCatalogue, FlagTypeFollowsSwitchKindThenDefaultText) {
  struct Case {
    FlagKind kind;
    std::string default_text;
    std::string_view type;
  };
  // Switches, integers and floats go by their kind whatever the default says: a float with default
  // 0 stays a number. For a string flag the default text decides, and all of it has to parse: "+7"
  // is an integer and "1e3" a number, but "7 days" and the empty text stay strings.
  const Case cases[] = {
      {FlagKind::kBool, "false", "boolean"}, {FlagKind::kBool, "true", "boolean"},
      {FlagKind::kInt, "3", "integer"},      {FlagKind::kInt, "0", "integer"},
      {FlagKind::kFloat, "0", "number"},     {FlagKind::kFloat, "2.5", "number"},
      {FlagKind::kString, "7", "integer"},   {FlagKind::kString, "-7", "integer"},
      {FlagKind::kString, "+7", "integer"},  {FlagKind::kString, "2.5", "number"},
      {FlagKind::kString, "1e3", "number"},  {FlagKind::kString, "global", "string"},
      {FlagKind::kString, "", "string"},     {FlagKind::kString, "7 days", "string"},
      {FlagKind::kMulti, "", "string"},
  };
  for (const Case& c : cases) {
    Flag flag{"f", "", c.default_text, c.kind};
    EXPECT_EQ(flagType(flag), c.type) << c.default_text;
  }
}

TEST(McpCatalogue, MapSchemaHasTopAndTheFixedProperties) {
  Result<Json> schema = schemaFor(kSmallTable, "map");
  ASSERT_TRUE(schema) << schema.error().message();
  // Keys come in byte order, which puts the underscore of _project ahead of the lowercase letters.
  // Only top is the command's own; the other three are the fixed properties.
  EXPECT_EQ(KeysOf(Properties(*schema)),
            (std::vector<std::string>{"_project", "args", "json", "top"}));
  // The default is written as the string "3" although the type is integer: it is the flag's
  // default text, not a converted value.
  EXPECT_EQ(Compact(*Properties(*schema).Find("top")),
            R"({"default":"3","description":"top memories to show per scope","type":"integer"})");
  // Nothing but these two keys, so no property is announced as required.
  EXPECT_EQ(schema->keys(), (std::vector<std::string>{"properties", "type"}));
  EXPECT_EQ(schema->Find("type")->as_string(), "object");
}

TEST(McpCatalogue, SchemaDescriptionsAndDefaults) {
  // In the small table stats is bound to ShapeFlags, so this reads the test's flags and not those
  // of the program's stats.
  Result<Json> schema = schemaFor(kSmallTable, "stats");
  ASSERT_TRUE(schema) << schema.error().message();
  const Json& properties = Properties(*schema);
  struct Case {
    std::string_view name;
    std::string_view json;
  };
  // An empty help text drops the description, and a default of false, 0 or empty text drops the
  // default. So limit, with 0 and no help, keeps only its type, while since keeps "7" and "days
  // back". The label case shows both rules at once: no description, and an integer type taken from
  // its default.
  const Case cases[] = {
      {"quiet", R"({"type":"boolean"})"},
      {"limit", R"({"type":"integer"})"},
      {"since", R"({"default":"7","description":"days back","type":"integer"})"},
      {"ratio", R"({"description":"a band bound","type":"number"})"},
      {"name", R"({"description":"who","type":"string"})"},
      {"label", R"({"default":"7","type":"integer"})"},
      {"mode", R"({"default":"fast","description":"how","type":"string"})"},
      {"ref", R"({"description":"repeatable","type":"string"})"},
  };
  for (const Case& c : cases) {
    const Json* property = properties.Find(c.name);
    // Fatal because the next line dereferences the pointer.
    ASSERT_NE(property, nullptr) << c.name;
    EXPECT_EQ(Compact(*property), c.json) << c.name;
  }
  // The fixed `args` replaces the command's own flag of that name.
  EXPECT_TRUE(properties.Find("args")
                  ->Find("description")
                  ->as_string()
                  .starts_with("positional arguments, exactly as they would follow the command"));
}

TEST(McpCatalogue, HelpAndVersionHaveOnlyTheFixedProperties) {
  for (const char* command : {"help", "version"}) {
    Result<Json> schema = schemaFor(Commands(), command);
    ASSERT_TRUE(schema) << schema.error().message();
    // Neither command adds a flag, so what remains is exactly the set that map's schema has
    // besides top.
    EXPECT_EQ(KeysOf(Properties(*schema)), (std::vector<std::string>{"_project", "args", "json"}))
        << command;
  }
}

TEST(McpCatalogue, EveryToolOfTheProgram) {
  Result<std::vector<toolDef>> tools = buildTools(Commands());
  ASSERT_TRUE(tools) << tools.error().message();
  ASSERT_EQ(tools->size(), 44u);
  const std::string usage = UsageText(Commands());
  for (const toolDef& tool : *tools) {
    // A copy, because the replacement works in place and the title is still needed with its
    // hyphens: hook-recall becomes kestrin_hook_recall.
    std::string underscored = tool.title;
    std::ranges::replace(underscored, '-', '_');
    EXPECT_EQ(tool.name, "kestrin_" + underscored);
    // The description is the summary the usage text shows beside the word.
    EXPECT_NE(usage.find(fmt::format("  {:<9}  {}\n", tool.title, tool.description)),
              std::string::npos)
        << tool.title;
    // Has to hold before the annotations are dereferenced on the next line.
    ASSERT_TRUE(tool.annotations);
    EXPECT_EQ(tool.annotations->title, tool.title);
    // The front end's own json flag never shows through: only the fixed one.
    const Json* json = Properties(tool.input_schema).Find("json");
    ASSERT_NE(json, nullptr) << tool.name;
    EXPECT_TRUE(
        json->Find("description")->as_string().starts_with("return the machine-readable envelope"));
  }
  // The empty braces keep the default comparison, and the projection applies it to the command
  // word.
  EXPECT_TRUE(std::ranges::is_sorted(*tools, {}, &toolDef::title));
}

// Every command's announced hints, written out here rather than derived
// from the rows, so that a row that changes its effects has to change this
// table too. A command that writes anything beyond its own bookkeeping is
// never announced read-only.
TEST(McpCatalogue, EveryRowAgainstItsAnnouncedHints) {
  struct Case {
    std::string_view command;
    bool read_only, destructive, idempotent, open_world;
  };
  // The four values follow the order of the struct: read-only, destructive, idempotent, open
  // world. Thus absorb writes, can destroy and reaches outside, while backup reaches outside but
  // destroys nothing and can be repeated. The read-only entries have false in the other three
  // columns.
  const Case cases[] = {
      {"absorb", false, true, false, true},       {"axiom", false, true, false, false},
      {"backup", false, false, true, true},       {"bootstrap", false, false, true, true},
      {"brief", true, false, false, false},       {"context", false, true, true, false},
      {"describe", false, false, true, false},    {"doctor", false, false, true, false},
      {"env", true, false, false, false},         {"events", true, false, false, false},
      {"export", false, false, true, true},       {"forget", false, true, false, false},
      {"get", true, false, false, false},         {"global", true, false, false, false},
      {"help", true, false, false, false},        {"history", true, false, false, false},
      {"hook-recall", true, false, false, false}, {"import", false, true, false, true},
      {"init", false, false, true, true},         {"kind", false, true, true, false},
      {"lead", false, false, false, false},       {"log", false, false, false, false},
      {"map", true, false, false, false},         {"measure", false, true, false, false},
      {"note", false, false, false, false},       {"prefer", false, false, true, false},
      {"promote", false, false, true, false},     {"prune", false, true, false, false},
      {"publish", false, false, true, false},     {"recall", true, false, false, false},
      {"reindex", false, false, true, false},     {"relabel", false, true, false, false},
      {"release", false, false, true, false},     {"remember", false, false, true, false},
      {"restore", false, true, false, false},     {"review", true, false, false, false},
      {"scope", false, true, true, false},        {"snapshot", false, false, true, true},
      {"standard", false, true, false, false},    {"stats", true, false, false, false},
      {"update", false, true, false, false},      {"vacuum", false, true, false, false},
      {"verify", false, false, true, false},      {"version", true, false, false, false},
  };
  Result<std::vector<toolDef>> tools = buildTools(Commands());
  ASSERT_TRUE(tools) << tools.error().message();
  // The loop below goes from this table to the tools, so a tool without an entry here would pass
  // unnoticed if the sizes were not compared first.
  ASSERT_EQ(std::size(cases), tools->size());
  for (const Case& c : cases) {
    auto tool = std::ranges::find(*tools, c.command, &toolDef::title);
    ASSERT_NE(tool, tools->end()) << c.command;
    const toolAnnotations& hints = *tool->annotations;
    EXPECT_EQ(hints.read_only_hint, c.read_only) << c.command;
    EXPECT_EQ(hints.destructive_hint, c.destructive) << c.command;
    EXPECT_EQ(hints.idempotent_hint, c.idempotent) << c.command;
    EXPECT_EQ(hints.open_world_hint, c.open_world) << c.command;
    // Only a writer can destroy.
    EXPECT_FALSE(hints.read_only_hint && hints.destructive_hint) << c.command;
  }
  // Every row but the server itself is offered: none can drop out of MCP
  // by being missing from some other list.
  for (const CommandRow& row : Commands()) {
    // The one row left out of the catalogue, so looking for it would fail.
    if (row.word == "mcp") continue;
    EXPECT_NE(std::ranges::find(*tools, row.word, &toolDef::title), tools->end()) << row.word;
  }
}

TEST(McpCatalogue, ToolRecordWritesFieldsInOrderAndFalseHints) {
  Result<std::vector<toolDef>> tools = buildTools(kSmallTable);
  ASSERT_TRUE(tools) << tools.error().message();
  // Every row but mcp is offered, frobnicate too: no second list can drop it.
  std::vector<std::string> names;
  for (const toolDef& tool : *tools) names.push_back(tool.name);
  // Sorted by command word, although the table starts with map and stats. The indexes 0 and 2 used
  // below rely on this order.
  EXPECT_EQ(names, (std::vector<std::string>{"kestrin_frobnicate", "kestrin_help", "kestrin_map",
                                             "kestrin_stats", "kestrin_version"}));
  // The row's writes, destroys and outside turn into readOnlyHint false, destructiveHint true and
  // openWorldHint true. The row does not set anything for repeating, so idempotentHint is false,
  // and it is written out rather than omitted. The two closing braces show that annotations is the
  // last field of the record.
  EXPECT_TRUE(Compact((*tools)[0].ToJson())
                  .ends_with(R"("annotations":{"title":"frobnicate","readOnlyHint":false,)"
                             R"("destructiveHint":true,"idempotentHint":false,)"
                             R"("openWorldHint":true}})"));
  std::string map = Compact((*tools)[2].ToJson());
  EXPECT_TRUE(map.starts_with(
      R"({"name":"kestrin_map","title":"map","description":"index of scopes, types, event kinds )"
      R"(and pinned memories","inputSchema":{"properties":{)"))
      << map;
  // With no effects set, the row is announced as read-only, and the three other hints still appear
  // as false.
  EXPECT_TRUE(
      map.ends_with(R"("annotations":{"title":"map","readOnlyHint":true,"destructiveHint":false,)"
                    R"("idempotentHint":false,"openWorldHint":false}})"))
      << map;
}

TEST(McpCatalogue, AProbeThatFailsStopsTheCatalogue) {
  // A row the dispatcher cannot probe: it answers unknown command.
  constexpr CommandRow kBroken[] = {
      {"stats", "counts", StoreUse::kOpen, nullptr, {}},
  };
  // One bad row fails the whole build instead of giving a shorter list.
  Result<std::vector<toolDef>> tools = buildTools(kBroken);
  ASSERT_FALSE(tools);
  // The message starts with the word of the failing row, followed by the dispatcher's own error,
  // which tells the reader which row to look at.
  EXPECT_TRUE(tools.error().message().starts_with("stats: unknown command \"stats\""))
      << tools.error().message();
}

TEST(McpCatalogue, ProgramMapToolOnceMapIsBuilt) {
  Result<Json> schema = schemaFor(Commands(), "map");
  ASSERT_TRUE(schema) << schema.error().message();
  const Json* top = Properties(*schema).Find("top");
  ASSERT_NE(top, nullptr);
  // The same keys and the same top property as for the small table's map. A change to the
  // program's flag therefore has to be carried over to MapFlags and to both expectations.
  EXPECT_EQ(KeysOf(Properties(*schema)),
            (std::vector<std::string>{"_project", "args", "json", "top"}));
  EXPECT_EQ(Compact(*top),
            R"({"default":"3","description":"top memories to show per scope","type":"integer"})");
}

// The recall tool takes a budget, and tells a client it must be a positive
// whole number of tokens.
TEST(McpCatalogue, RecallToolTakesAPositiveBudget) {
  Result<Json> schema = schemaFor(Commands(), "recall");
  ASSERT_TRUE(schema) << schema.error().message();
  const Json* budget = Properties(*schema).Find("budget");
  ASSERT_NE(budget, nullptr);
  // The lower bound is part of the schema as "minimum":1, so a client can reject 0 before it
  // calls. No default is announced.
  EXPECT_EQ(Compact(*budget),
            R"({"description":"answer within this many tokens: the best matches whole while )"
            R"(they fit","minimum":1,"type":"integer"})");
}

}  // namespace
}  // namespace dovrel
