// Bindings of the spine commands: axiom, standard, describe, global,
// publish, note, release.
#pragma once

#include "cli/command.h"

namespace dovrel {

BoundCommand BindAxiom(FlagSet& flags);
BoundCommand BindStandard(FlagSet& flags);
BoundCommand BindPublish(FlagSet& flags);
BoundCommand BindNote(FlagSet& flags);
BoundCommand BindDescribe(FlagSet& flags);
BoundCommand BindGlobal(FlagSet& flags);
BoundCommand BindRelease(FlagSet& flags);

}  // namespace dovrel
