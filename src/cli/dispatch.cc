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
  for (;;) {
    ASSIGN_OR_RETURN(rest, flags.Parse(rest));
    if (rest.empty()) return words;
    words.push_back(std::move(rest.front()));
    rest.erase(rest.begin());
  }
}

Status RunCommand(const CommandRow& row, BoundCommand& bound, CommandCall& call) {
  if (bound.prepare) TRY(bound.prepare(call));
  if (row.store != StoreUse::kOpen) return bound.run(call);
  return withStore(call.env, [&](Store& store) {
    call.store = &store;
    Status result = bound.run(call);
    call.store = nullptr;
    return result;
  });
}

Status StreamStatus(const std::ostream& out) {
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
  return nullptr;
}

BoundCommand NotBuilt(FlagSet&) { return BoundCommand{}; }

Result<std::string> HomeDir() {
  if (auto home = GetEnv("KESTRIN_HOME")) return *home;
  return ExecutableDir();
}

Status withStore(const Env& env, const std::function<Status(Store&)>& op) {
  if (WarmStores* warm = WarmStores::Current()) {
    ASSIGN_OR_RETURN(Store * store, warm->Lend(env));
    Status result = op(*store);
    // The spine stays a connection for the length of one operation.
    store->spine.Close();
    return result;
  }
  ASSIGN_OR_RETURN(Store store, Open(env));
  Status result = op(store);
  store.Close();
  return result;
}

Status runWith(CommandTable table, std::string_view word, std::span<const std::string> args,
               std::ostream& out, FlagSet& flags, Probe probe, bool global_json,
               std::string_view project, std::istream* in, ProgressReporter* progress) {
  ASSIGN_OR_RETURN(std::string home, HomeDir());
  Env env = NewEnvFor(home, project);

  bool json = false;
  flags.Bool("json", &json, false, "machine-readable JSON output");

  const CommandRow* row = FindCommand(table, word);
  if (row == nullptr || row->store == StoreUse::kFrontEnd || row->bind == nullptr) {
    return Fail("unknown command {}\n\n{}", Quote(word), UsageText(table));
  }
  BoundCommand bound = row->bind(flags);
  if (probe == Probe::kOn) return Fail(ProbeSentinel());
  TRY(CheckProjectLabel(env));
  if (!bound.run) return Fail("{} is not available in this build", Quote(word));

  ASSIGN_OR_RETURN(std::vector<std::string> words, ParseInterleaved(flags, args));
  CommandCall call{std::move(words),    out,     in,      std::move(env),
                   json || global_json, nullptr, progress};
  return RunCommand(*row, bound, call);
}

Status runFor(CommandTable table, std::span<const std::string> args, std::ostream& out,
              std::string_view project, std::istream* in, ProgressReporter* progress) {
  bool global_json = false;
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
      FlagSet flags(word, &out);
      return runWith(table, word, args.subspan(i + 1), out, flags, Probe::kOff, global_json,
                     project, in, progress);
    }
  }
  out << UsageText(table) << '\n';
  return StreamStatus(out);
}

}  // namespace dovrel
