#include "app/session_commands.h"

namespace dovrel {

BoundCommand BindInit(FlagSet& flags) { return NotBuilt(flags); }

}  // namespace dovrel
