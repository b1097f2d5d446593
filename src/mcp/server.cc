#include "mcp/server.h"

#include <algorithm>
#include <set>
#include <sstream>
#include <utility>

#include "base/text.h"
#include "cli/dispatch.h"
#include "cli/usage.h"
#include "mcp/confine.h"
#include "store/env.h"
#include "store/owner.h"
#include "store/store.h"

namespace dovrel {
namespace {

constexpr std::string_view kServerInstructions =
    "This is a Mervo kestrin: persistent, scoped, decay-tiered memory for one project.\n"
    "\n"
    "Read it before you search files, and write to it before you finish. recall answers what\n"
    "this project already worked out; brief is the session handoff and carries the wall clock,\n"
    "the git state, the binding rules and how this person wants to be worked with.\n"
    "\n"
    "Two things that are easy to get wrong. Recall FAILS CLOSED: with json=true a miss returns\n"
    "nothing rather than the whole scope, so check \"matched\" before acting on \"results\".\n"
    "And storing is deliberate, not automatic \u2014 one distilled fact per memory, "
    "never a paste,\n"
    "and never something the repository or git history already says.";

rpcResponse ErrorResponse(const rpcRequest& request, int64_t code, std::string message) {
  return rpcResponse{request.id, std::nullopt, rpcError{code, std::move(message)}};
}

rpcResponse ResultResponse(const rpcRequest& request, Json result) {
  return rpcResponse{request.id, std::move(result), std::nullopt};
}

Json InitializeResult(const mcpServer& server) {
  Json tools = Json::Object();
  tools.Set("listChanged", false);
  Json capabilities = Json::Object();
  capabilities.Set("tools", std::move(tools));
  Json info = Json::Object();
  info.Set("name", "dovrel");
  info.Set("title", "Mervo kestrin");
  info.Set("version", kBuildVersion);
  Json result = Json::Object();
  result.Set("capabilities", std::move(capabilities));
  result.Set("instructions", Instructions(server.owner));
  result.Set("protocolVersion", kProtocolVersion);
  result.Set("serverInfo", std::move(info));
  return result;
}

// Builds the catalogue if it is pending; the caller holds server.mu.
Status BuildPendingCatalogue(const mcpServer& server) {
  if (!server.tools_pending) return Ok();
  ASSIGN_OR_RETURN(server.tools, buildTools(server.deps.table));
  server.tools_pending = false;
  return Ok();
}

Result<Json> ToolsListResult(const mcpServer& server) {
  Json list = Json::List();
  {
    std::lock_guard lock(server.mu);
    TRY(BuildPendingCatalogue(server));
    for (const toolDef& tool : server.tools) list.Push(tool.ToJson());
  }
  Json result = Json::Object();
  result.Set("tools", std::move(list));
  return result;
}

struct ToolCallParams {
  std::string name;
  // The params parsed here, for a request built by hand; those decodeRequest
  // read stay in the request, which outlives the call.
  std::unique_ptr<const JsonValue> parsed;
  const JsonValue* arguments = nullptr;  // an object, or null when the call has none
};

const JsonValue& NoArguments() {
  static const JsonValue* const kNull = new JsonValue();
  return *kNull;
}

Result<ToolCallParams> DecodeToolCall(const rpcRequest& request) {
  ToolCallParams call;
  if (!request.params_value) {
    if (request.params.empty()) return Fail("no params");
    try {
      call.parsed = std::make_unique<const JsonValue>(JsonValue::parse(request.params));
    } catch (const JsonValue::exception& e) {
      return Fail("{}", e.what());
    }
  }
  const JsonValue& params = request.params_value ? *request.params_value : *call.parsed;
  if (!params.is_object()) return Fail("params must be an object, not {}", params.type_name());
  if (auto name = params.find("name"); name != params.end() && !name->is_null()) {
    if (!name->is_string()) return Fail("\"name\" must be a string, not {}", name->type_name());
    call.name = name->get<std::string>();
  }
  call.arguments = &NoArguments();
  if (auto args = params.find("arguments"); args != params.end() && !args->is_null()) {
    if (!args->is_object()) {
      return Fail("\"arguments\" must be an object, not {}", args->type_name());
    }
    call.arguments = &*args;
  }
  return call;
}

// The labels a call writes under besides its own project: the label whose
// rows relabel claims, and the project absorb files rows under. Read from
// the command line as the command will parse it; a line that does not
// parse names none (the command then fails on it before it runs).
std::vector<std::string> OtherLabelsWritten(const mcpServer& server, const std::string& command,
                                            const JsonValue& arguments) {
  if (command != "relabel" && command != "absorb") return {};
  Result<const FlagSet*> flags = server.flag_sets.Of(server.deps.table, command);
  if (!flags) return {};
  Result<std::vector<std::string>> argv = argvFor(**flags, command, arguments);
  if (!argv) return {};
  Result<ParsedLine> line = ParseCommandLine(**flags, std::span(*argv).subspan(1));
  if (!line) return {};
  if (command == "relabel") {
    if (line->words.empty()) return {};
    return {line->words.front()};
  }
  auto project = line->texts.find("project");
  if (project == line->texts.end() || project->second.empty()) return {};
  return {project->second};
}

// The refusal of a call its token does not permit, or nothing. A call whose
// tool or project is unknown is left to callTool, which answers it with an
// error result and runs nothing.
std::optional<rpcResponse> RefuseBeyondGrant(const mcpServer& server, const rpcRequest& request,
                                             const ToolCallParams& call, std::string_view label,
                                             const TokenGrant& grant) {
  const std::string command = commandFor(server.deps.table, call.name);
  if (command.empty()) return std::nullopt;
  Result<std::string> project = resolveProject(server, *call.arguments, label, &grant);
  if (!project) return std::nullopt;
  Status permitted = CheckGrant(server, grant, call.name, command, *project);
  for (const std::string& named : OtherLabelsWritten(server, command, *call.arguments)) {
    if (permitted && !grant.Reaches(named)) {
      permitted = Fail("this token does not reach the project {}", Quote(named));
    }
  }
  if (permitted) return std::nullopt;
  server.deps.ctx.Warn(fmt::format("refused {} for project {} to the token of line {}: {}",
                                   call.name, Quote(*project), grant.line,
                                   permitted.error().message()));
  return ErrorResponse(request, kAccessDenied, permitted.error().message());
}

rpcResponse AnswerToolCall(const mcpServer& server, const rpcRequest& request,
                           std::string_view label, PathRule rule, const TokenGrant* grant) {
  Result<ToolCallParams> params = DecodeToolCall(request);
  if (!params) {
    return ErrorResponse(request, kInvalidParams, "invalid params: " + params.error().message());
  }
  if (grant != nullptr) {
    if (auto refused = RefuseBeyondGrant(server, request, *params, label, *grant)) {
      return *refused;
    }
  }
  callResult result = callTool(server, params->name, *params->arguments, label, rule, grant);
  return ResultResponse(request, std::move(result).ToJson());
}

// The value of argument `key`, or nullptr.
const JsonValue* Argument(const JsonValue& arguments, const std::string& key) {
  if (!arguments.is_object()) return nullptr;
  auto it = arguments.find(key);
  return it == arguments.end() ? nullptr : &*it;
}

// Refuses, before anything runs, an HTTP call that names files outside the
// project root of the environment the call will run in.
Status CheckPaths(const mcpServer& server, std::string_view command,
                  std::span<const std::string> argv, std::string_view project) {
  ASSIGN_OR_RETURN(const FlagSet* flags, server.flag_sets.Of(server.deps.table, command));
  ASSIGN_OR_RETURN(HomeLookup home, HomeDir(server.deps.ctx));
  return ConfineToProject(*flags, argv, NewEnvFor(server.deps.ctx, home.dir, project));
}

// "an array" or "an object", for messages about a value of either.
std::string_view Article(const JsonValue& value) {
  return value.is_array() ? "an array" : "an object";
}

bool IsCompound(const JsonValue& value) { return value.is_array() || value.is_object(); }

// "--<flag> <value>" for one value, or once per element of an array for a
// flag that may repeat. The value is its own word, so one that starts with
// a dash, or is empty, still reaches the flag.
Status AppendFlag(const Flag& flag, const JsonValue& value, std::vector<std::string>& argv) {
  const std::string option = "--" + std::string(flag.name);
  if (!IsCompound(value)) {
    argv.push_back(option);
    argv.push_back(scalar(value));
    return Ok();
  }
  if (flag.kind != FlagKind::kMulti || !value.is_array()) {
    return Fail("{} takes one value, not {}", flag.name, Article(value));
  }
  for (const JsonValue& item : value) {
    if (IsCompound(item)) {
      return Fail("{} takes an array of single values, not one holding {}", flag.name,
                  Article(item));
    }
    argv.push_back(option);
    argv.push_back(scalar(item));
  }
  return Ok();
}

// The positional words: a text is split at white space as a shell user
// would type it; each element of an array is one word as it stands, so a
// title with blanks stays one word (a number stands for its text).
Status AppendWords(const JsonValue& args, std::vector<std::string>& argv) {
  if (!args.is_array()) {
    if (args.is_object()) return Fail("args takes a text or an array of texts, not an object");
    for (std::string& word : Fields(scalar(args))) argv.push_back(std::move(word));
    return Ok();
  }
  for (const JsonValue& word : args) {
    if (IsCompound(word) || word.is_null()) {
      return Fail("args takes a text or an array of texts, not an array holding {}",
                  word.is_null() ? "null" : Article(word));
    }
    argv.push_back(scalar(word));
  }
  return Ok();
}

}  // namespace

std::string Instructions(std::string_view owner) { return Addressed(kServerInstructions, owner); }

Json callResult::ToJson() && {
  Json block = Json::Record();
  block.Add("type", "text");
  block.Add("text", std::move(text));
  Json content = Json::List();
  content.Push(std::move(block));
  Json result = Json::Record();
  result.Add("content", std::move(content));
  result.Add("isError", is_error);
  return result;
}

StoreSurvey surveyStore(const CallContext& ctx) {
  Result<HomeLookup> home = HomeDir(ctx);
  Env env = NewEnvFor(ctx, home ? home->dir : "", "");
  StoreSurvey survey{env.project, {env.project}, env.shared, OwnerName(env)};
  // Outside any project an installed server opens nothing at start; each
  // tool call then answers why.
  if (home && home->origin == HomeOrigin::kNotFound) return survey;
  Result<Store> store = Open(env);
  if (!store) return survey;
  std::set<std::string> labels = {env.project};
  if (Result<Statement> stmt =
          store->db.Prepare("SELECT DISTINCT project FROM memories WHERE project != ''")) {
    while (Result<bool> row = stmt->Step()) {
      if (!*row) break;
      if (!stmt->IsNull(0)) labels.insert(stmt->Text(0));
    }
  }
  store->Close();
  survey.known.assign(labels.begin(), labels.end());
  return survey;
}

Result<std::unique_ptr<mcpServer>> newServer(McpDeps deps) {
  auto server = std::make_unique<mcpServer>();
  server->deps = std::move(deps);
  server->tools_pending = true;
  server->survey_pending = true;
  return server;
}

Status ensureCatalogue(const mcpServer& server) {
  std::lock_guard lock(server.mu);
  return BuildPendingCatalogue(server);
}

const mcpServer& ensureSurveyed(const mcpServer& server) {
  if (!server.survey_pending) return server;
  std::call_once(server.survey_once, [&server] {
    StoreSurvey survey = surveyStore(server.deps.ctx);
    server.defaultProject = std::move(survey.default_project);
    server.known = std::move(survey.known);
    server.owner = std::move(survey.owner);
    server.multi =
        (!server.deps.ctx.Var("KESTRIN_PROJECT") && survey.shared) || server.known.size() > 1;
  });
  return server;
}

std::optional<rpcResponse> handle(const mcpServer& server, const rpcRequest& request,
                                  std::string_view label, PathRule rule, const TokenGrant* grant) {
  const std::string& method = request.method;
  // The requested protocol version is not consulted: the server speaks one.
  if (method == "initialize") return ResultResponse(request, InitializeResult(server));
  if (method == "ping") return ResultResponse(request, Json::Object());
  if (method == "tools/list") {
    Result<Json> tools = ToolsListResult(server);
    if (!tools) return ErrorResponse(request, kInternalError, tools.error().message());
    return ResultResponse(request, std::move(*tools));
  }
  if (method == "tools/call") return AnswerToolCall(server, request, label, rule, grant);
  if (method == "notifications/initialized" || method == "notifications/cancelled") {
    return std::nullopt;
  }
  return ErrorResponse(request, kMethodNotFound, "unknown method: " + method);
}

Result<std::string> resolveProject(const mcpServer& unsurveyed, const JsonValue& arguments,
                                   std::string_view label, const TokenGrant* grant) {
  const mcpServer& server = ensureSurveyed(unsurveyed);
  if (const JsonValue* project = Argument(arguments, "_project")) {
    if (IsCompound(*project)) return Fail("_project takes one value, not {}", Article(*project));
    std::string named(TrimSpace(scalar(*project)));
    if (!named.empty()) return named;
  }
  std::string_view from_transport = TrimSpace(label);
  if (!from_transport.empty()) return std::string(from_transport);
  if (!server.multi) return server.defaultProject;
  // A token bound to some projects must not learn the names of the others.
  std::vector<std::string> listed;
  for (const std::string& known : server.known) {
    if (grant == nullptr || grant->Reaches(known)) listed.push_back(known);
  }
  return Fail(
      "this server fronts a shared kestrin, so it cannot tell which project you are working in: "
      "pass _project.\n  already here: {}\nUse the name this project calls itself. A project new "
      "to this kestrin simply names itself, and its first write creates it.\nA client can also "
      "declare it once in its own config, with an X-Kestrin-Project header, instead of passing it "
      "every call.",
      Join(listed, ", "));
}

Status CheckGrant(const mcpServer& server, const TokenGrant& grant, std::string_view tool,
                  std::string_view command, std::string_view project) {
  if (!grant.Reaches(project)) {
    return Fail("this token does not reach the project {}", Quote(project));
  }
  const CommandRow* row = FindCommand(server.deps.table, command);
  // A command missing from the table is refused too: what it would do is
  // not known.
  if (grant.read_only && (row == nullptr || row->effects.writes)) {
    return Fail("this token is read-only, and {} can write", tool);
  }
  return Ok();
}

Result<std::vector<std::string>> argvFor(CommandTable table, std::string_view command,
                                         const JsonValue& arguments) {
  ASSIGN_OR_RETURN(std::unique_ptr<FlagSet> flags, commandFlags(table, command));
  return argvFor(*flags, command, arguments);
}

Result<std::vector<std::string>> argvFor(const FlagSet& flags, std::string_view command,
                                         const JsonValue& arguments) {
  std::vector<std::string> argv = {std::string(command)};
  if (arguments.is_object()) {
    for (const auto& [key, value] : arguments.items()) {  // keys in byte order
      if (key == "args" || key == "_project") continue;
      if (key == "json") {
        if (value.is_boolean() && value.get<bool>()) argv.push_back("--json");
        continue;
      }
      const Flag* flag = flags.Lookup(key);
      if (flag == nullptr) return Fail("unknown argument {} for {}", Quote(key), command);
      if (flag->IsBoolSwitch()) {
        if (!value.is_boolean()) return Fail("{} expects true or false", key);
        if (value.get<bool>()) argv.push_back("--" + key);
        continue;
      }
      TRY(AppendFlag(*flag, value, argv));
    }
  }
  if (const JsonValue* args = Argument(arguments, "args")) TRY(AppendWords(*args, argv));
  return argv;
}

callResult callTool(const mcpServer& server, std::string_view name, const JsonValue& arguments,
                    std::string_view label, PathRule rule, const TokenGrant* grant) {
  std::string command = commandFor(server.deps.table, name);
  if (command.empty()) return {"unknown tool: " + std::string(name), true};
  Result<std::string> project = resolveProject(server, arguments, label, grant);
  if (!project) return {project.error().message(), true};
  Result<const FlagSet*> flags = server.flag_sets.Of(server.deps.table, command);
  if (!flags) return {flags.error().message(), true};
  Result<std::vector<std::string>> argv = argvFor(**flags, command, arguments);
  if (!argv) return {argv.error().message(), true};
  if (rule == PathRule::kInsideProject) {
    if (Status inside = CheckPaths(server, command, *argv, *project); !inside) {
      return {inside.error().message(), true};
    }
  }

  std::ostringstream out;
  std::string warnings;
  Invocation inv;
  inv.args = std::move(*argv);
  inv.ctx = server.deps.ctx;
  inv.ctx.warnings = WarningSink(&warnings);
  inv.ctx.out_is_terminal = false;
  inv.out = &out;
  inv.project = *project;
  inv.stores = &server.stores;
  Status ran = server.deps.run(inv);
  std::string text = DropTrailingLineFeeds(std::move(out).str());
  if (!ran) {
    if (!text.empty()) text += '\n';
    text += ran.error().message();
  } else if (text.empty()) {
    text = "(no output)";
  }
  // The caller never sees the server's standard error: what the command
  // wanted it to know travels in the answer, one line each, after it.
  if (!warnings.empty()) text += '\n' + DropTrailingLineFeeds(warnings);
  return {std::move(text), !ran};
}

}  // namespace dovrel
