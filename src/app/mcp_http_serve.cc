// The HTTP side of `mcp --http`, linked into dovrel-http and the test runner.
#include "app/mcp_http.h"
#include "mcp/http_server.h"

namespace dovrel {

Status ServeMcpOverHttp(const httpOpts& opts, McpDeps deps) {
  ASSIGN_OR_RETURN(std::unique_ptr<mcpServer> server, newServer(std::move(deps)));
  return serveHTTP(*server, opts);
}

}  // namespace dovrel
