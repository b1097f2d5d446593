// Bindings of the hygiene commands: map, stats.
#pragma once

#include "cli/command.h"

namespace dovrel {

BoundCommand BindMap(FlagSet& flags);
BoundCommand BindStats(FlagSet& flags);

}  // namespace dovrel
