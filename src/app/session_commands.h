// Bindings of the session commands: the context facts (env, context), the
// prompt hook (hook-recall), project set-up (init) and bootstrap.
#pragma once

#include "cli/command.h"

namespace dovrel {

BoundCommand BindEnv(FlagSet& flags);
BoundCommand BindContext(FlagSet& flags);
BoundCommand BindBrief(FlagSet& flags);
BoundCommand BindHookRecall(FlagSet& flags);
BoundCommand BindInit(FlagSet& flags);
BoundCommand BindBootstrap(FlagSet& flags);

}  // namespace dovrel
