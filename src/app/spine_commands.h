// Bindings of the spine commands: axiom, standard, publish, note, release.
#pragma once

#include "cli/command.h"

namespace dovrel {

BoundCommand BindAxiom(FlagSet& flags);
BoundCommand BindStandard(FlagSet& flags);
BoundCommand BindPublish(FlagSet& flags);
BoundCommand BindNote(FlagSet& flags);
BoundCommand BindRelease(FlagSet& flags);

}  // namespace dovrel
