// Whether the agent's shell will find this program. The hooks that init
// wires call `dovrel` by name; when the search path has no dovrel, or an
// older build, every session and prompt of the project fails or runs the
// wrong code, and nothing on the agent's side says why.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"

namespace dovrel {

struct RunningProgram {
  std::string path;          // the running executable, symbolic links resolved
  std::string version_line;  // what it prints for `dovrel version`
};

// The lines of the notice init shows after its report (each to be written
// as one warning), or none when `dovrel`, looked up on `path_var` as a
// shell would, is the running program: the same file, or one that answers
// `version` with the same line. A dovrel that is missing, answers another
// line or none within two seconds gets the notice, which names the
// install command: `cmake --install <build dir> --prefix ~/.local` when
// the running program sits in a CMake build tree, else the directory to
// put on the path. `home` is the user's home directory, for ~/.local/bin.
// Once dovrel is this program, `kestrin` (the name the hints in the
// program's messages run) is checked the same way; a missing kestrin, or
// another program of that name, gets a notice naming the link to make
// beside the dovrel found.
std::vector<std::string> PathNotice(const CallContext& ctx, std::string_view path_var,
                                    std::string_view home, const RunningProgram& self);

}  // namespace dovrel
