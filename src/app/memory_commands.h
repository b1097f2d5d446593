// Bindings of the commands that write, show and curate single memories.
#pragma once

#include "cli/command.h"

namespace dovrel {

BoundCommand BindRemember(FlagSet& flags);
BoundCommand BindRecall(FlagSet& flags);
BoundCommand BindPrefer(FlagSet& flags);
BoundCommand BindUpdate(FlagSet& flags);
BoundCommand BindVerify(FlagSet& flags);
BoundCommand BindGet(FlagSet& flags);
BoundCommand BindPromote(FlagSet& flags);
BoundCommand BindForget(FlagSet& flags);
BoundCommand BindHistory(FlagSet& flags);
BoundCommand BindRestore(FlagSet& flags);

}  // namespace dovrel
