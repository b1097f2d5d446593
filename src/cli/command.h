// The shape of one row of the command table. The table itself lives in
// app/; the dispatcher, the usage text and the MCP catalogue all read it, so
// adding a command is adding one row.
#pragma once

#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/progress.h"
#include "cli/flags.h"
#include "store/env.h"
#include "store/store.h"

namespace dovrel {

// One run of a command once its flags are parsed.
struct CommandCall {
  std::vector<std::string> words;  // the positional words, in order
  std::ostream& out;               // where the one result is printed
  std::istream* in;                // standard input; nullptr for a tool call
  Env env;
  bool json = false;       // the command's --json merged with the global switch
  Store* store = nullptr;  // the open store, for commands that run inside one
  // Shows long work's progress to a person at a terminal; nullptr when
  // nobody watches (a pipe, a tool call). Not owned.
  ProgressReporter* progress = nullptr;
};

// A command whose flags are registered, bound to its own argument record.
struct BoundCommand {
  // Turns the positional words into arguments and does the checks that must
  // fail before the store is opened. May be empty.
  std::function<Status(CommandCall&)> prepare;
  // Runs the operation.
  std::function<Status(CommandCall&)> run;
};

enum class StoreUse {
  kOpen,      // runs inside withStore
  kNone,      // runs without the front end opening a store (init, mcp)
  kFrontEnd,  // answered before dispatch (help, version); never dispatched
};

// What running a command may do beyond reading, as the MCP catalogue
// announces it to a client deciding whether to ask its user first.
// Bookkeeping that only serves reading (use counts, the brief's cursor, the
// prompt hook's clock) does not make a command a writer.
struct Effects {
  bool writes = false;      // may change the store, the spine, kestrin.json or a file
  bool destroys = false;    // may delete or overwrite what was there (implies writes)
  bool idempotent = false;  // repeating the same call changes nothing more
  bool outside = false;     // reaches files outside the kestrin: the agent's own, or a
                            // file the call names (a dump, a snapshot, another store)
};

// What `dovrel help <command>` says about one flag beyond its registered
// help text (which the -h listing prints as it is, often empty).
struct FlagNote {
  std::string_view flag;  // the flag's name, without dashes
  std::string_view text;  // what it does, for the help page
};

// The help page of a command, beside its summary in the row.
struct CommandPage {
  std::string_view about;     // one line on what the command does
  std::string_view synopsis;  // the forms after "dovrel <word>", one per line
  // Page texts for the flags; a flag without a note is described by its
  // registered help text. Every flag ends up with one or the other.
  std::span<const FlagNote> flags;
  std::string_view examples;  // whole command lines, one per line
};

struct CommandRow {
  std::string_view word;
  std::string_view summary;
  StoreUse store;
  // Registers the command's flags (after the common --json) and binds them
  // to a fresh argument record. nullptr for front-end words.
  BoundCommand (*bind)(FlagSet& flags);
  Effects effects;
  const CommandPage* page = nullptr;  // for `dovrel help <word>`; nullptr: summary only
};

using CommandTable = std::span<const CommandRow>;

// The row for `word` (exact, case-sensitive), or nullptr.
const CommandRow* FindCommand(CommandTable table, std::string_view word);

// Building blocks for rows. Args is the command's argument record; when it
// has a `json` member, it receives the merged JSON switch before `Prepare`.
template <typename Args>
using FlagsFn = void (*)(FlagSet&, Args&);
template <typename Args>
using StepFn = Status (*)(Args&, CommandCall&);

template <typename Args>
void NoFlags(FlagSet&, Args&) {}
template <typename Args>
Status NoPrepare(Args&, CommandCall&) {
  return Ok();
}

template <typename Args, FlagsFn<Args> kFlags, StepFn<Args> kPrepare, StepFn<Args> kRun>
BoundCommand BindCommand(FlagSet& flags) {
  auto args = std::make_shared<Args>();
  kFlags(flags, *args);
  BoundCommand bound;
  bound.prepare = [args](CommandCall& call) {
    if constexpr (requires { args->json; }) args->json = call.json;
    return kPrepare(*args, call);
  };
  bound.run = [args](CommandCall& call) { return kRun(*args, call); };
  return bound;
}

}  // namespace dovrel
