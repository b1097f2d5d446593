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
#include "mcp/catalogue.h"
#include "mcp/rpc.h"

namespace dovrel {

// Runs one command line (command word first) writing to `out`, with
// `project` as the explicit project label. Must not read standard input.
using RunCommandFn = std::function<Status(std::span<const std::string> args, std::ostream& out,
                                          std::string_view project)>;

// What the server needs from the program: the command table the catalogue
// is built from, and the entry tool calls run through.
struct McpDeps {
  CommandTable table;
  RunCommandFn run;
};

// Which files a tool call may name. Over stdio the agent is local and the
// command line's own rules apply; over HTTP the caller is another process,
// so every file a call reads or writes must lie inside the project root.
enum class PathRule { kCommandLine, kInsideProject };

inline constexpr std::string_view kProtocolVersion = "2025-06-18";

struct mcpServer {
  McpDeps deps;
  std::vector<toolDef> tools;  // the catalogue, fixed at creation
  mutable std::mutex mu;       // held while tools/list reads `tools`

  // The projects of the store, fixed once surveyed. newServer leaves the
  // survey to the first call that needs a project (ensureSurveyed): opening
  // the store is most of what starting would cost, and neither initialize
  // nor tools/list needs it. A server built field by field (in tests) sets
  // them and leaves survey_pending false.
  mutable std::string defaultProject;      // the label the environment resolves on its own
  mutable std::vector<std::string> known;  // labels already in the store, sorted
  mutable bool multi = false;              // a call must name its project
  bool survey_pending = false;
  mutable std::once_flag survey_once;
};

struct StoreSurvey {
  std::string default_project;
  std::vector<std::string> known;  // sorted, always holding default_project
  bool shared = false;
};

// Builds the catalogue (its error ends creation); the store is surveyed
// later, on first need.
Result<std::unique_ptr<mcpServer>> newServer(McpDeps deps);

// Surveys the store once, if newServer left that pending, and returns
// `server` with defaultProject, known and multi filled. Safe from several
// threads: the first caller surveys, the others wait for it.
const mcpServer& ensureSurveyed(const mcpServer& server);

// The environment's own label, the labels already in its store, and
// whether the store is the shared one. A store that cannot be opened gives
// the environment's label alone.
StoreSurvey surveyStore();

// The answer to one request, or nothing for a notification that needs none.
// `label` is the project label the transport supplies (may be empty).
std::optional<rpcResponse> handle(const mcpServer& server, const rpcRequest& request,
                                  std::string_view label, PathRule rule);

struct callResult {
  std::string text;  // the one text content block
  bool is_error = false;

  // {"content": [{"type": "text", "text": ...}], "isError": ...}
  Json ToJson() const;
};

// Runs tool `name` with `arguments` (a JSON object, or null for none). Every
// failure is an error result, never an error of the protocol.
callResult callTool(const mcpServer& server, std::string_view name, const JsonValue& arguments,
                    std::string_view label, PathRule rule);

// The project label a call runs under: its `_project` argument, else the
// transport's label (both trimmed), else the default project when the store
// serves one project; otherwise the error that lists the known labels.
Result<std::string> resolveProject(const mcpServer& server, const JsonValue& arguments,
                                   std::string_view label);

// The command line for `command` and the call's arguments: the command,
// then "--json" and "--<flag> <value>" in byte order of the keys (a switch
// as "--<flag>" when true), then the words of `args`. Errors name an
// argument that is no flag of the command, or a switch given a non-boolean.
Result<std::vector<std::string>> argvFor(CommandTable table, std::string_view command,
                                         const JsonValue& arguments);

// The instructions an MCP client receives with the initialize answer.
std::string_view Instructions();

}  // namespace dovrel
