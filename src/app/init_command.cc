#include <ostream>
#include <string>

#include "app/session_commands.h"
#include "base/paths.h"
#include "cli/usage.h"
#include "session/init.h"
#include "session/on_path.h"
#include "store/env.h"

namespace dovrel {
namespace {

void InitFlags(FlagSet& flags, InitArgs& args) {
  flags.String("dir", &args.dir, "kestrin", "where the kestrin goes, relative to the project");
  flags.String("project", &args.project, "", "name it calls itself (default: the directory)");
  flags.Bool("no-hook", &args.no_hook, false, "do not touch .claude/settings.json");
  flags.Bool("no-auto-recall", &args.no_recall, false, "skip the UserPromptSubmit hook");
  flags.Bool("no-gitignore", &args.no_gitignore, false, "do not add kestrin.db to .gitignore");
  flags.Bool("mcp", &args.mcp, false, "also register the MCP server in .mcp.json");
  flags.Bool("nested", &args.nested, false,
             "create a separate kestrin below one that already serves this folder");
}

// After the report: hooks and next steps that name `dovrel` are of no use
// while the agent's shell finds no dovrel, or another build of it.
void NoticeWhatThePathRuns(const CallContext& ctx, std::ostream& out) {
  if (ctx.program.empty()) return;
  std::vector<std::string> notice = PathNotice(ctx, ctx.Var("PATH").value_or(""), ctx.UserHome(),
                                               RunningProgram{ctx.program, VersionLine()});
  if (notice.empty()) return;
  out.flush();
  for (const std::string& line : notice) ctx.Warn(line);
}

// The first word names the project directory; any further words are ignored.
Status RunInit(InitArgs& args, CommandCall& call) {
  const std::string project_dir = call.words.empty() ? "." : call.words.front();
  TRY(Init(call.env.Ctx(), call.out, project_dir, args));
  NoticeWhatThePathRuns(call.env.Ctx(), call.out);
  return Ok();
}

}  // namespace

BoundCommand BindInit(FlagSet& flags) {
  return BindCommand<InitArgs, InitFlags, NoPrepare<InitArgs>, RunInit>(flags);
}

}  // namespace dovrel
