#include "app/session_commands.h"
#include "session/bootstrap.h"

namespace dovrel {
namespace {

void BootstrapFlags(FlagSet& flags, BootstrapArgs& args) {
  flags.Bool("done", &args.done, false, "record that the pass is finished");
  flags.Bool("again", &args.again, false, "go through the transcripts once more");
  flags.Int("n", &args.n, 12, "");
}

Status RunBootstrap(BootstrapArgs& args, CommandCall& call) {
  return Bootstrap(*call.store, call.out, args, call.progress);
}

}  // namespace

// Positional words are ignored: the command works on the project as a whole.
BoundCommand BindBootstrap(FlagSet& flags) {
  return BindCommand<BootstrapArgs, BootstrapFlags, NoPrepare<BootstrapArgs>, RunBootstrap>(flags);
}

}  // namespace dovrel
