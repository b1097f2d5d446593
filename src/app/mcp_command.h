// Binding of the `mcp` command: the MCP server over stdio or HTTP.
#pragma once

#include "cli/command.h"

namespace dovrel {

BoundCommand BindMcp(FlagSet& flags);

}  // namespace dovrel
