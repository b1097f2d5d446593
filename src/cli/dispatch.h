// The front end: from an argument vector to one command's operation.
#pragma once

#include <istream>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cli/command.h"
#include "cli/flags.h"
#include "store/env.h"
#include "store/store.h"

namespace dovrel {

enum class Probe { kOff, kOn };

// Runs one command line (the arguments after the program name). Handles the
// words before the command ("--json", "-h", "help" with an optional command
// for its page, "version", "--version", "-V"), then
// dispatches through runWith. `project` overrides the project label (empty
// for none); `in` is standard input, or nullptr when the caller has none;
// `progress` shows long work's progress (nullptr: none).
Status runFor(CommandTable table, std::span<const std::string> args, std::ostream& out,
              std::string_view project, std::istream* in,
              ProgressReporter* progress = nullptr);

// Resolves the environment, registers --json and the command's flags on
// `flags`, and then either returns the probe sentinel (Probe::kOn: nothing
// parsed, opened or written) or parses `args`, prepares the arguments and
// runs the command, inside withStore when it uses the store.
Status runWith(CommandTable table, std::string_view word, std::span<const std::string> args,
               std::ostream& out, FlagSet& flags, Probe probe, bool global_json,
               std::string_view project, std::istream* in, ProgressReporter* progress = nullptr);

// Opens the project store for `env`, runs `op` with it, and closes it on
// every path; or, while a WarmStores lives on this thread, borrows its kept
// connection for the file and leaves it open (the spine is closed either
// way). Returns the opening error (op does not run) or op's result.
Status withStore(const Env& env, const std::function<Status(Store&)>& op);

// The kestrin home: KESTRIN_HOME when set, else the executable's directory.
Result<std::string> HomeDir();

// The error a probe-mode dispatch returns; recognised by ErrorCode::kProbe.
Error ProbeSentinel();

}  // namespace dovrel
