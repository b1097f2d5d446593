#include "app/mcp_command.h"

#include "app/commands.h"
#include "app/mcp_http.h"
#include "cli/dispatch.h"
#include "mcp/server.h"
#include "mcp/stdio.h"

namespace dovrel {
namespace {

struct McpArgs {
  httpOpts http;
  int64_t session_idle = 0;
  bool json = false;  // accepted like on every command; the server ignores it
};

void McpFlags(FlagSet& f, McpArgs& a) {
  f.String("http", &a.http.addr, "",
           "serve Streamable HTTP on this address instead of stdio, e.g. 127.0.0.1:7777");
  f.String("token", &a.http.token, "", "bearer token; required when not on loopback");
  f.String("tokens", &a.http.tokens, "",
           "file of tokens, one a line: the token, the projects it reaches (a,b or *), "
           "optionally read-only");
  f.String("origin", &a.http.origin, "", "comma-separated allowed Origins, or * ");
  f.Int("session-idle", &a.session_idle, a.http.sessions.idle.count(),
        "seconds an HTTP session may lie idle before it is closed");
}

// Tool calls run through the same entry as a typed command, with no
// standard input: under stdio that stream carries the protocol itself. The
// server hands each call its warm connections; the environment is still
// resolved afresh for every call.
Status RunToolCommand(const Invocation& inv) { return runFor(Commands(), inv); }

Status McpRun(McpArgs& a, CommandCall& call) {
  // The token may come from the environment so that it stays out of the
  // process list.
  const CallContext& ctx = call.env.Ctx();
  if (a.http.token.empty()) a.http.token = ctx.Var("KESTRIN_MCP_TOKEN").value_or("");
  if (!a.http.tokens.empty() && a.http.addr.empty()) {
    return Fail("--tokens guards the HTTP transport: use it with --http");
  }
  if (a.session_idle <= 0) {
    return Fail("--session-idle must be a positive number of seconds, not {}", a.session_idle);
  }
  a.http.sessions.idle = std::chrono::seconds(a.session_idle);
  McpDeps deps{Commands(), RunToolCommand, ctx};
  if (!a.http.addr.empty()) {
    // Refused before the server is made, which opens (and may create) the
    // store.
    TRY(RefuseUnsafeListen(a.http));
    return ServeMcpOverHttp(a.http, std::move(deps));
  }
  ASSIGN_OR_RETURN(std::unique_ptr<mcpServer> server, newServer(std::move(deps)));
  if (call.in == nullptr) return Fail("mcp serves standard input, and this call has none");
  return serveStdio(*server, *call.in, call.out);
}

}  // namespace

BoundCommand BindMcp(FlagSet& flags) {
  return BindCommand<McpArgs, McpFlags, NoPrepare<McpArgs>, McpRun>(flags);
}

}  // namespace dovrel
