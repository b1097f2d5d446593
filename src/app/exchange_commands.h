// Bindings of the commands that move or delete data in bulk: export,
// import, backup, prune, relabel, absorb.
#pragma once

#include "cli/command.h"

namespace dovrel {

BoundCommand BindExport(FlagSet& flags);
BoundCommand BindImport(FlagSet& flags);
BoundCommand BindBackup(FlagSet& flags);
BoundCommand BindPrune(FlagSet& flags);
BoundCommand BindRelabel(FlagSet& flags);
BoundCommand BindAbsorb(FlagSet& flags);

}  // namespace dovrel
