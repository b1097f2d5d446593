#include <string>

#include "app/session_commands.h"
#include "session/init.h"

namespace dovrel {
namespace {

void InitFlags(FlagSet& flags, InitArgs& args) {
  flags.String("dir", &args.dir, "kestrin", "where the kestrin goes, relative to the project");
  flags.String("project", &args.project, "", "name it calls itself (default: the directory)");
  flags.Bool("no-hook", &args.no_hook, false, "do not touch .claude/settings.json");
  flags.Bool("no-auto-recall", &args.no_recall, false, "skip the UserPromptSubmit hook");
  flags.Bool("no-gitignore", &args.no_gitignore, false, "do not add kestrin.db to .gitignore");
}

// The first word names the project directory; any further words are ignored.
Status RunInit(InitArgs& args, CommandCall& call) {
  const std::string project_dir = call.words.empty() ? "." : call.words.front();
  return Init(call.out, project_dir, args);
}

}  // namespace

BoundCommand BindInit(FlagSet& flags) {
  return BindCommand<InitArgs, InitFlags, NoPrepare<InitArgs>, RunInit>(flags);
}

}  // namespace dovrel
