// Bindings of the hygiene commands: map, stats, doctor, review, snapshot.
#pragma once

#include "cli/command.h"

namespace dovrel {

BoundCommand BindDoctor(FlagSet& flags);
BoundCommand BindMap(FlagSet& flags);
BoundCommand BindStats(FlagSet& flags);
BoundCommand BindReview(FlagSet& flags);
BoundCommand BindSnapshot(FlagSet& flags);

}  // namespace dovrel
