// Bindings of the whole-database upkeep commands.
#pragma once

#include "cli/command.h"

namespace dovrel {

BoundCommand BindReindex(FlagSet& flags);
BoundCommand BindVacuum(FlagSet& flags);

}  // namespace dovrel
