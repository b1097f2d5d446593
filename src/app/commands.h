// The one command table of the program.
#pragma once

#include "cli/command.h"

namespace dovrel {

// Every command of the program in usage order, with its summary, its use of
// the store and its binding.
CommandTable Commands();

}  // namespace dovrel
