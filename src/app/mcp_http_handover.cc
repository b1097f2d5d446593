// The command line's side of `mcp --http`: hand over to dovrel-http.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "app/mcp_http.h"
#include "base/paths.h"

namespace dovrel {

Status ServeMcpOverHttp(const httpOpts& opts, McpDeps /*deps*/) {
  // The sibling sits in this program's own directory, which is also where a
  // store without KESTRIN_HOME lives, so it resolves the same home.
  ASSIGN_OR_RETURN(std::string dir, ExecutableDir());
  const std::string program = JoinPath(dir, kHttpProgram);
  // The token travels in the environment: an argument would show it to
  // every user of the machine in the process list.
  if (!opts.token.empty() && setenv("KESTRIN_MCP_TOKEN", opts.token.c_str(), 1) != 0) {
    return Fail(Error(SysErrorText("setenv", "KESTRIN_MCP_TOKEN", errno)));
  }
  std::vector<std::string> args = {
      program,    "mcp",       "--http",         opts.addr,
      "--origin", opts.origin, "--session-idle", std::to_string(opts.sessions.idle.count())};
  if (!opts.tokens.empty()) {
    args.push_back("--tokens");
    args.push_back(opts.tokens);
  }
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::cout.flush();
  execv(program.c_str(), argv.data());
  const int err = errno;
  return Fail(
      "{}\nmcp --http is served by {}, installed beside dovrel: build it, or install again with "
      "cmake --install",
      SysErrorText("exec", program, err), kHttpProgram);
}

}  // namespace dovrel
