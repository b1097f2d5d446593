#include "app/session_commands.h"

namespace dovrel {

BoundCommand BindEnv(FlagSet& flags) { return NotBuilt(flags); }
BoundCommand BindContext(FlagSet& flags) { return NotBuilt(flags); }
BoundCommand BindHookRecall(FlagSet& flags) { return NotBuilt(flags); }

}  // namespace dovrel
