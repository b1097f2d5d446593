// The MCP server proper, whatever carries its messages: the catalogue, the
// survey of the projects the store holds, and the answer to each JSON-RPC
// request. A tool call runs as one ordinary command line through the same
// entry as a typed command, with its output captured.
//
// Thread safety: handle() and callTool() may run on many threads at once.
// The server is immutable after newServer(); each tool call has its own
// output buffer, and the entry gives it its own flag set, environment and
// database handle.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cli/command.h"
#include "cli/dispatch.h"
#include "mcp/catalogue.h"
#include "mcp/rpc.h"
#include "mcp/token_table.h"
#include "store/warm.h"

namespace dovrel {

// Runs one invocation (its arguments start with the command word). Tool
// calls come with no standard input.
using RunCommandFn = std::function<Status(const Invocation& inv)>;

// What the server needs from the program: the command table the catalogue
// is built from, the entry tool calls run through, and the world the server
// was started in (its variables, working directory, clock and program),
// which every call inherits.
struct McpDeps {
  CommandTable table;
  RunCommandFn run;
  CallContext ctx;
};

// Which files a tool call may name. Over stdio the agent is local and the
// command line's own rules apply; over HTTP the caller is another process,
// so every file a call reads or writes must lie inside the project root.
enum class PathRule { kCommandLine, kInsideProject };

inline constexpr std::string_view kProtocolVersion = "2025-06-18";

struct mcpServer {
  McpDeps deps;
  // The catalogue, fixed once built. newServer leaves building it to the
  // first tools/list (ensureCatalogue): a client that starts the server
  // waits for the initialize answer, which does not need it. A server
  // built field by field sets `tools` and leaves tools_pending false.
  mutable std::vector<toolDef> tools;
  mutable bool tools_pending = false;
  mutable std::mutex mu;  // held while the catalogue is built or read
  // The project connections tool calls borrow, kept warm for the server's
  // life; the pool guards itself.
  mutable WarmStores stores;
  // Each command's flags, probed at its first call; they guard themselves.
  CommandFlagSets flag_sets;

  // The projects of the store, fixed once surveyed. newServer leaves the
  // survey to the first call that needs a project (ensureSurveyed): opening
  // the store is most of what starting would cost, and neither initialize
  // nor tools/list needs it. A server built field by field (in tests) sets
  // them and leaves survey_pending false.
  mutable std::string defaultProject;      // the label the environment resolves on its own
  mutable std::vector<std::string> known;  // labels already in the store, sorted
  mutable bool multi = false;              // a call must name its project
  mutable std::string owner;               // the person the instructions address ("" : none named)
  bool survey_pending = false;
  mutable std::once_flag survey_once;
};

struct StoreSurvey {
  std::string default_project;
  std::vector<std::string> known;  // sorted, always holding default_project
  bool shared = false;
  std::string owner;  // kestrin.json's owner (OwnerName)
};

// A server for `deps`. Its catalogue is built and its store surveyed
// later, each on first need.
Result<std::unique_ptr<mcpServer>> newServer(McpDeps deps);

// Builds the catalogue once, if newServer left that pending; the error is
// the build's (a command whose flags cannot be described as a schema).
// Safe from several threads.
Status ensureCatalogue(const mcpServer& server);

// Surveys the store once, if newServer left that pending, and returns
// `server` with defaultProject, known and multi filled. Safe from several
// threads: the first caller surveys, the others wait for it.
const mcpServer& ensureSurveyed(const mcpServer& server);

// The environment's own label, the labels already in its store, and
// whether the store is the shared one, as seen from `ctx`. A store that
// cannot be opened gives the environment's label alone.
StoreSurvey surveyStore(const CallContext& ctx);

// The answer to one request, or nothing for a notification that needs none.
// `label` is the project label the transport supplies (may be empty).
// `grant` is what the caller's token reaches (nullptr: everything): a tool
// call for a project it does not reach, or a tool that can write under a
// read-only grant, is answered with the JSON-RPC error kAccessDenied
// before anything runs.
std::optional<rpcResponse> handle(const mcpServer& server, const rpcRequest& request,
                                  std::string_view label, PathRule rule,
                                  const TokenGrant* grant = nullptr);

struct callResult {
  std::string text;  // the one text content block
  bool is_error = false;

  // {"content": [{"type": "text", "text": ...}], "isError": ...}; the text
  // is moved into it.
  Json ToJson() &&;
};

// Runs tool `name` with `arguments` (a JSON object, or null for none). Every
// failure is an error result, never an error of the protocol.
// `grant`, when given, only narrows the labels an error lists: the caller
// has checked it with CheckGrant.
callResult callTool(const mcpServer& server, std::string_view name, const JsonValue& arguments,
                    std::string_view label, PathRule rule, const TokenGrant* grant = nullptr);

// The project label a call runs under: its `_project` argument, else the
// transport's label (both trimmed), else the default project when the store
// serves one project; otherwise the error that lists the known labels (of
// them only those `grant` reaches, when given).
Result<std::string> resolveProject(const mcpServer& server, const JsonValue& arguments,
                                   std::string_view label, const TokenGrant* grant = nullptr);

// Refuses a call of `tool` (running `command`) for `project` that `grant`
// does not permit: a project it does not reach, or a command that can
// write when the grant is read-only. The messages never hold the token.
Status CheckGrant(const mcpServer& server, const TokenGrant& grant, std::string_view tool,
                  std::string_view command, std::string_view project);

// The command line for `command` and the call's arguments: the command,
// then "--json" and "--<flag> <value>" in byte order of the keys (a switch
// as "--<flag>" when true), then the words of `args`. Errors name an
// argument that is no flag of the command, or a switch given a non-boolean.
Result<std::vector<std::string>> argvFor(CommandTable table, std::string_view command,
                                         const JsonValue& arguments);
// The same with the command's flag set at hand.
Result<std::vector<std::string>> argvFor(const FlagSet& flags, std::string_view command,
                                         const JsonValue& arguments);

// The instructions an MCP client receives with the initialize answer,
// addressed to `owner` when one is named (Addressed).
std::string Instructions(std::string_view owner = "");

}  // namespace dovrel
