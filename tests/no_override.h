// Running the program as a user whose permission bits hold. Root ignores
// them (the capabilities CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH), so a
// test of a read-only file or directory runs the built binary without
// those, in a process of its own.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support.h"

namespace dovrel::testkit {

// `argv` prefixed, under root, with setpriv dropping the overriding
// capabilities from the bounding set (so the exec'd program never has them).
inline std::vector<std::string> WithoutOverride(const std::vector<std::string>& argv) {
  std::vector<std::string> full;
  if (geteuid() == 0) full = {"setpriv", "--bounding-set=-dac_override,-dac_read_search"};
  full.insert(full.end(), argv.begin(), argv.end());
  return full;
}

// Whether a program run through WithoutOverride meets permission bits: it
// fails to create a file in a directory of mode 0555. Asked once.
inline bool PermissionBitsHold() {
  static const bool hold = [] {
    TempDir dir;
    const std::string locked = dir / "locked";
    if (mkdir(locked.c_str(), 0555) != 0) return false;
    const bool created = RunProgram(WithoutOverride({"touch", locked + "/probe"})).status == 0;
    chmod(locked.c_str(), 0700);
    return !created;
  }();
  return hold;
}

// Runs dovrel as RunDovrelProcess does, where permission bits hold;
// nullopt when they cannot be made to hold here, so the caller skips.
inline std::optional<RunResult> RunDovrelWithoutOverride(
    const std::vector<std::string>& args,
    const std::map<std::string, std::optional<std::string>>& env,
    const std::string& stdin_text = "") {
  if (!PermissionBitsHold()) return std::nullopt;
  std::vector<std::string> argv = {"dovrel"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(WithoutOverride(argv), env, stdin_text);
}

}  // namespace dovrel::testkit
