// The help texts of the front end.
#pragma once

#include <string>

#include "base/version.h"
#include "cli/command.h"

namespace dovrel {

// "dovrel <command> [options]", a blank line, one line per command of the
// table with its summary, a blank line and the two closing lines; no final
// line feed. The MCP catalogue reads the summaries back out of this text.
std::string UsageText(CommandTable table);

// The second half of `help`: the scope rules, the memory types by tier and
// the confidence words. Starts with an empty line; ends with a line feed.
std::string helpTail();

// "dovrel 26073102 (schema v12)\n".
std::string VersionLine();

}  // namespace dovrel
