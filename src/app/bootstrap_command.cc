#include "app/session_commands.h"

namespace dovrel {

BoundCommand BindBootstrap(FlagSet& flags) { return NotBuilt(flags); }

}  // namespace dovrel
