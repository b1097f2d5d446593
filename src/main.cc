// Process entry: hands the arguments to the front end and maps its result to
// the exit status (0 on success; the message and status 1 on failure).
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
  std::vector<std::string> args(argv + 1, argv + argc);
  // Long work shows its progress on standard error when a person watches it.
  std::unique_ptr<dovrel::ProgressReporter> progress = dovrel::ProgressReporter::ForStandardError();
  dovrel::Status result =
      dovrel::runFor(dovrel::Commands(), args, std::cout, "", &std::cin, progress.get());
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
