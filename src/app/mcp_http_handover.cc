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

Status ServeMcpOverHttp(const httpOpts& opts, McpDeps deps) {
  // The sibling sits in this program's own directory, which is also where a
  // store without KESTRIN_HOME lives, so it resolves the same home.
  if (deps.ctx.program.empty()) return Fail("cannot find the path of the running program");
  const std::string program = JoinPath(DirName(deps.ctx.program), kHttpProgram);
  // The sibling sees the invocation's environment. The token travels in it:
  // an argument would show it to every user of the machine in the process
  // list.
  Environ vars = deps.ctx.vars;
  if (!opts.token.empty()) vars["KESTRIN_MCP_TOKEN"] = opts.token;
  std::vector<std::string> env_texts;
  for (const auto& [name, value] : vars) env_texts.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& text : env_texts) envp.push_back(text.data());
  envp.push_back(nullptr);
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
  execve(program.c_str(), argv.data(), envp.data());
  const int err = errno;
  return Fail(
      "{}\nmcp --http is served by {}, installed beside dovrel: build it, or install again with "
      "cmake --install",
      SysErrorText("exec", program, err), kHttpProgram);
}

}  // namespace dovrel
