// Binding of the `measure` command: its flags, and the positional words
// (sub-command, key, value or reading id) read before the store opens.
#pragma once

#include "cli/command.h"

namespace dovrel {

BoundCommand BindMeasure(FlagSet& flags);

}  // namespace dovrel
