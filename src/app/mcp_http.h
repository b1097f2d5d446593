// How `mcp --http` is served. The HTTP library and the TLS and compression
// libraries it brings cost every start of the program several milliseconds
// to map and relocate, and only this one command uses them. So the command
// line is built without them and hands `mcp --http` over to its sibling
// program, dovrel-http, which is built from the same sources and command
// table with the HTTP transport linked in and serves it itself.
#pragma once

#include <string_view>

#include "base/error.h"
#include "mcp/http_handler.h"
#include "mcp/server.h"

namespace dovrel {

// The file name of the sibling program, in the directory of this one.
inline constexpr std::string_view kHttpProgram = "dovrel-http";

// Serves MCP over Streamable HTTP with `opts` (its token already resolved)
// and the tools of `deps`, until the listener fails.
//
// In dovrel-http (and the test runner) this creates the server and listens;
// it returns the listener's error, or the server's error at creation.
// In dovrel it replaces the process with dovrel-http beside it, passing the
// token through the environment rather than the argument list; it returns
// only when that fails, with the reason.
Status ServeMcpOverHttp(const httpOpts& opts, McpDeps deps);

}  // namespace dovrel
