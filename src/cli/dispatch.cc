/*
 * Carries one command line from its raw words to a finished operation. runFor reads the leading
 * switches, answers help and version itself, and hands the first other word to runWith, which
 * finds the row, binds its flags, locates the home directory and parses the arguments. RunCommand
 * then prepares and runs the command, going through withStore only for rows that need an open
 * store. Errors return as a Status at each stage, so a later stage starts only when the earlier
 * ones succeeded.
 */
#include "cli/dispatch.h"

#include <algorithm>
#include <vector>

#include "base/paths.h"
#include "base/text.h"
#include "cli/help_page.h"
#include "cli/usage.h"
#include "store/warm.h"

namespace dovrel {
namespace {

// Parses flags and positional words in any interleaving: each time the flag
// set stops at a word that is not a flag, that word is positional and
// parsing resumes after it.
Result<std::vector<std::string>> ParseInterleaved(FlagSet& flags,
                                                  std::span<const std::string> args) {
  std::vector<std::string> words;
  std::vector<std::string> rest(args.begin(), args.end());
  // For {"a", "--json", "b"}, the first pass stops at "a", the second consumes --json and stops at
  // "b", and the third finds nothing left, giving {"a", "b"}. Each round removes a word, so the
  // loop ends.
  for (;;) {
    ASSIGN_OR_RETURN(rest, flags.Parse(rest));
    if (rest.empty()) return words;
    words.push_back(std::move(rest.front()));
    rest.erase(rest.begin());
  }
}

Status RunCommand(const CommandRow& row, BoundCommand& bound, CommandCall& call,
                  WarmStores* stores) {
  // Preparing comes first so that a bad argument fails without the store being opened.
  if (bound.prepare) TRY(bound.prepare(call));
  if (row.store != StoreUse::kOpen) return bound.run(call);
  return withStore(call.env, stores, [&](Store& store) {
    call.store = &store;
    Status result = bound.run(call);
    // The store belongs to withStore and may be gone once this callback returns, so the pointer is
    // cleared on failure as well as success.
    call.store = nullptr;
    return result;
  });
}

Status StreamStatus(const std::ostream& out) {
  // A stream records a failed write in its state instead of returning it, so this is called after
  // the output is written.
  if (!out) return Fail("write: output stream failed");
  return Ok();
}

// `help` alone: the usage text and the help tail. `help <command>`: that
// command's page (only the first word counts; a --json, which the MCP help
// tool may add, is not a command).
Status PrintHelp(CommandTable table, std::span<const std::string> words, std::ostream& out) {
  auto topic = std::ranges::find_if(
      words, [](const std::string& word) { return word != "--json" && word != "-json"; });
  if (topic == words.end()) {
    out << UsageText(table) << '\n' << helpTail();
  } else {
    ASSIGN_OR_RETURN(std::string page, CommandHelpPage(table, *topic));
    out << page;
  }
  return StreamStatus(out);
}

}  // namespace

Error ProbeSentinel() { return Error("probe", ErrorCode::kProbe); }

const CommandRow* FindCommand(CommandTable table, std::string_view word) {
  for (const CommandRow& row : table) {
    if (row.word == word) return &row;
  }
  // A found row is returned by address, so it is valid only as long as the table's own storage.
  return nullptr;
}

Result<HomeLookup> HomeDir(const CallContext& ctx) {
  // The variable overrides the search altogether and works even when the program's path is
  // unknown.
  if (auto home = ctx.Var("KESTRIN_HOME")) return HomeLookup{*home, HomeOrigin::kGiven, "", ""};
  if (ctx.program.empty()) return Fail("cannot find the path of the running program");
  return FindHome(ctx.cwd.empty() ? AbsPath(".") : ctx.cwd, DirName(ctx.program));
}

Status withStore(const Env& env, WarmStores* stores, const std::function<Status(Store&)>& op) {
  if (stores != nullptr) {
    // A lent store is not closed here; the loan stays in scope until the operation and its error
    // explanation are done.
    ASSIGN_OR_RETURN(WarmStores::Loan loan, stores->Lend(env));
    return explainReadOnly(loan.store(), op(loan.store()));
  }
  ASSIGN_OR_RETURN(Store store, Open(env));
  // The explanation needs the store still open, so it is worked out before Close.
  Status result = explainReadOnly(store, op(store));
  store.Close();
  return result;
}

Status runWith(CommandTable table, std::string_view word, std::span<const std::string> args,
               const Invocation& inv, FlagSet& flags, Probe probe, bool global_json) {
  bool json = false;
  // Registered before the row binds its own flags, and `json` must outlive the parsing below,
  // which writes to it.
  flags.Bool("json", &json, false, "machine-readable JSON output");

  const CommandRow* row = FindCommand(table, word);
  // Front-end words are answered in runFor; one that arrives here is reported as unknown.
  if (row == nullptr || row->store == StoreUse::kFrontEnd || row->bind == nullptr) {
    return Fail("unknown command {}\n\n{}", Quote(word), UsageText(table));
  }
  BoundCommand bound = row->bind(flags);
  // A probe wants only the flags now registered in the caller's `flags`, so it stops before the
  // home directory or any argument is looked at.
  if (probe == Probe::kOn) return Fail(ProbeSentinel());

  ASSIGN_OR_RETURN(HomeLookup home, HomeDir(inv.ctx));
  Env env = NewEnvFor(inv.ctx, home.dir, inv.project);
  TRY(CheckProjectLabel(env));

  // Parsing also fills the argument record that `bound` shares, so it must come before RunCommand.
  ASSIGN_OR_RETURN(std::vector<std::string> words, ParseInterleaved(flags, args));
  // An installed program found no kestrin: a store made beside it would be
  // shared by every project of the machine.
  if (row->store == StoreUse::kOpen && home.origin == HomeOrigin::kNotFound) {
    return Fail(NoStoreHere(home));
  }
  // The values follow the member order of CommandCall; the nullptr is `store`, set later by
  // RunCommand. The switch counts on either side of the command word.
  CommandCall call{std::move(words),    *inv.out, inv.in,      std::move(env),
                   json || global_json, nullptr,  inv.progress};
  return RunCommand(*row, bound, call, inv.stores);
}

Status runFor(CommandTable table, const Invocation& inv) {
  std::ostream& out = *inv.out;
  const std::span<const std::string> args = inv.args;
  bool global_json = false;
  // Only switches before the command word are read here: "--json list" sets global_json, while in
  // "list --json" the flag set handles it.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "--json" || word == "-json") {
      global_json = true;
    } else if (word == "-h" || word == "--help") {
      out << UsageText(table) << '\n';
      return StreamStatus(out);
    } else if (word == "help") {
      return PrintHelp(table, args.subspan(i + 1), out);
    } else if (word == "version" || word == "--version" || word == "-V") {
      out << VersionLine();
      return StreamStatus(out);
    } else {
      // Anything else is taken as the command word, so an unknown leading switch ends as an
      // unknown command.
      FlagSet flags(word, &out);
      return runWith(table, word, args.subspan(i + 1), inv, flags, Probe::kOff, global_json);
    }
  }
  // Reached when there are no words, or none but --json.
  out << UsageText(table) << '\n';
  return StreamStatus(out);
}

}  // namespace dovrel
