// Keeps a tool call that arrives over HTTP inside the project: a caller on
// another process or machine must not make the server read or write files
// elsewhere on this one.
#pragma once

#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cli/flags.h"
#include "store/env.h"

namespace dovrel {

// What a command line says once parsed: the value of each text flag (its
// default when not given) and the positional words.
struct ParsedLine {
  std::map<std::string, std::string, std::less<>> texts;
  std::vector<std::string> words;
};

// Parses `args` (the words after the command) with a flag set shaped like
// `flags` but bound to variables of its own, in the dispatcher's
// interleaving: each word the set stops at is positional and parsing
// resumes after it. The same parser on the same flags, so that a value
// cannot hide from a check in a spelling the command would read
// differently. Returns the parser's error.
Result<ParsedLine> ParseCommandLine(const FlagSet& flags, std::span<const std::string> args);

// Checks every file the command line `argv` (command word first) would read
// or write: the --body-file, --out and --backup values of any command, the
// file of `import` and `absorb`, and the project directory of `init` with
// the home its --dir names there. Each is resolved like the dump guards do
// (symbolic links of its longest existing prefix followed, relative paths
// against the working directory) and must lie inside env.ProjectRoot();
// --allow-outside does not lift this. `flags` describes the command's
// flags (from probeFlags). A command line that does not parse is let
// through: the command then fails on the same parse error before it runs.
// Returns the refusal naming the first offending path.
Status ConfineToProject(const FlagSet& flags, std::span<const std::string> argv, const Env& env);

}  // namespace dovrel
