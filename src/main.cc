// Process entry: builds the invocation from the process (its arguments,
// environment, working directory, clock and standard streams), hands it to
// the front end and maps the result to the exit status (0 on success; the
// message and status 1 on failure).
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/commands.h"
#include "base/progress.h"
#include "cli/dispatch.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  dovrel::Invocation inv;
  inv.args.assign(argv + 1, argv + argc);
  inv.ctx = dovrel::ProcessContext();
  inv.out = &std::cout;
  inv.in = &std::cin;
  // Long work shows its progress on standard error when a person watches it.
  std::unique_ptr<dovrel::ProgressReporter> progress =
      dovrel::ProgressReporter::ForStandardError(inv.ctx);
  inv.progress = progress.get();
  dovrel::Status result = dovrel::runFor(dovrel::Commands(), inv);
  progress.reset();
  std::cout.flush();
  if (!result) {
    std::string line = result.error().message() + "\n";
    fwrite(line.data(), 1, line.size(), stderr);
    return 1;
  }
  if (!std::cout) return 1;
  return 0;
}
