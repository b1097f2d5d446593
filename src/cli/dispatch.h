// The front end: from an argument vector to one command's operation.
#pragma once

#include <istream>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "cli/command.h"
#include "cli/flags.h"
#include "store/env.h"
#include "store/home.h"
#include "store/store.h"

namespace dovrel {

class WarmStores;

enum class Probe { kOff, kOn };

// One invocation of a command: the argument words and everything of the
// world it may read or write. Nothing below the entry looks past it at the
// process (its environment, clock, standard streams or thread).
struct Invocation {
  std::vector<std::string> args;  // the words after the program name
  CallContext ctx;                // variables, working directory, clock, warnings
  std::ostream* out = nullptr;    // where the one result is printed; never nullptr
  std::istream* in = nullptr;     // standard input; nullptr when the caller has none
  std::string project;            // a project label that overrides the environment's
  // Where stores come from: nullptr to open and close one for the call, or a
  // pool of warm connections (the MCP server's).
  WarmStores* stores = nullptr;
  // Where long work shows its progress: nullptr for none (a pipe, a tool
  // call, a test).
  ProgressReporter* progress = nullptr;
};

// Runs one command line. Handles the words before the command ("--json",
// "-h", "help" with an optional command for its page, "version",
// "--version", "-V"), then dispatches through runWith. Returns the
// command's failure, which the caller prints.
Status runFor(CommandTable table, const Invocation& inv);

// Resolves the environment, registers --json and the command's flags on
// `flags`, and then either returns the probe sentinel (Probe::kOn: nothing
// parsed, opened or written) or parses `args`, prepares the arguments and
// runs the command, inside withStore when it uses the store.
Status runWith(CommandTable table, std::string_view word, std::span<const std::string> args,
               const Invocation& inv, FlagSet& flags, Probe probe, bool global_json);

// Opens the project store for `env`, runs `op` with it, and closes it on
// every path; or, given a pool, borrows a warm connection for the file and
// returns it after (the spine is closed either way). Returns the opening
// error (op does not run) or op's result.
Status withStore(const Env& env, WarmStores* stores, const std::function<Status(Store&)>& op);

// The kestrin home: KESTRIN_HOME when set, else found from the working
// directory and the executable's directory (FindHome). Fails only when the
// executable's path is unknown.
Result<HomeLookup> HomeDir(const CallContext& ctx);

// The error a probe-mode dispatch returns; recognised by ErrorCode::kProbe.
Error ProbeSentinel();

}  // namespace dovrel
