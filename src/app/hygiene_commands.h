// Bindings of the hygiene commands: map, stats, doctor, review.
#pragma once

#include "cli/command.h"

namespace dovrel {

BoundCommand BindDoctor(FlagSet& flags);
BoundCommand BindMap(FlagSet& flags);
BoundCommand BindStats(FlagSet& flags);
BoundCommand BindReview(FlagSet& flags);

}  // namespace dovrel
