// Child processes started without a shell and bounded by a time limit.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/context.h"

namespace dovrel {

struct ProcessResult {
  bool started = false;    // the program could be started
  bool timed_out = false;  // killed at the time limit
  int exit_code = -1;      // the exit status; -1 unless it exited normally
  std::string out;         // everything it wrote to standard output

  // Started, exited by itself with status 0.
  bool ok() const { return started && !timed_out && exit_code == 0; }
};

// Runs `argv[0]` (looked up on the PATH of `ctx` unless it holds a "/")
// with `argv` as its argument vector and the variables of `ctx` as its
// environment, never through a shell. Standard input is empty, standard
// error is discarded, standard output is captured. A child still running
// after `limit` is killed and reaped. Never throws; a failure to start is
// reported as started == false.
// How long a git command may take before it counts as failed: git answers
// in milliseconds, and one on a network file system must not hold up a hook.
inline constexpr std::chrono::milliseconds kGitLimit{3000};

ProcessResult RunProcess(const CallContext& ctx, const std::vector<std::string>& argv,
                         std::chrono::milliseconds limit);

}  // namespace dovrel
