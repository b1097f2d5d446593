// Bindings of the event log (log, events) and of the declared scopes and
// kinds (scope, kind).
#pragma once

#include "cli/command.h"

namespace dovrel {

BoundCommand BindLog(FlagSet& flags);
BoundCommand BindEvents(FlagSet& flags);
BoundCommand BindScope(FlagSet& flags);
BoundCommand BindKind(FlagSet& flags);

}  // namespace dovrel
