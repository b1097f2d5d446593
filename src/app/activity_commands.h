// Bindings of the event log (log, events) and of the declared scopes and
// kinds (scope, kind), and of the lead pipeline (lead).
#pragma once

#include "cli/command.h"

namespace dovrel {

BoundCommand BindLog(FlagSet& flags);
BoundCommand BindEvents(FlagSet& flags);
BoundCommand BindScope(FlagSet& flags);
BoundCommand BindKind(FlagSet& flags);
BoundCommand BindLead(FlagSet& flags);

}  // namespace dovrel
