// Warnings and notices for the person or agent at the terminal.
#pragma once

#include <string_view>

namespace dovrel {

// Writes "[kestrin] " + line + "\n" to standard error in one write, so lines
// from parallel tool calls never interleave. Never changes an exit status.
void Warn(std::string_view line);

}  // namespace dovrel
