#include "cli/dispatch.h"

#include <vector>

#include "base/paths.h"
#include "base/text.h"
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

}  // namespace

Error ProbeSentinel() { return Error("probe", ErrorCode::kProbe); }

const CommandRow* FindCommand(CommandTable table, std::string_view word) {
  for (const CommandRow& row : table) {
    if (row.word == word) return &row;
  }
  return nullptr;
}

BoundCommand NotBuilt(FlagSet&) { return BoundCommand{}; }

Result<HomeLookup> HomeDir() {
  if (auto home = GetEnv("KESTRIN_HOME")) return HomeLookup{*home, HomeOrigin::kGiven, "", ""};
  ASSIGN_OR_RETURN(std::string exe_dir, ExecutableDir());
  return FindHome(AbsPath("."), exe_dir);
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
               std::string_view project, std::istream* in) {
  ASSIGN_OR_RETURN(HomeLookup home, HomeDir());
  Env env = NewEnvFor(home.dir, project);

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
  // An installed program found no kestrin: a store made beside it would be
  // shared by every project of the machine.
  if (row->store == StoreUse::kOpen && home.origin == HomeOrigin::kNotFound) {
    return Fail(NoStoreHere(home));
  }
  CommandCall call{std::move(words), out, in, std::move(env), json || global_json, nullptr};
  return RunCommand(*row, bound, call);
}

Status runFor(CommandTable table, std::span<const std::string> args, std::ostream& out,
              std::string_view project, std::istream* in) {
  bool global_json = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "--json" || word == "-json") {
      global_json = true;
    } else if (word == "-h" || word == "--help") {
      out << UsageText(table) << '\n';
      return StreamStatus(out);
    } else if (word == "help") {
      out << UsageText(table) << '\n' << helpTail();
      return StreamStatus(out);
    } else if (word == "version") {
      out << VersionLine();
      return StreamStatus(out);
    } else {
      FlagSet flags(word, &out);
      return runWith(table, word, args.subspan(i + 1), out, flags, Probe::kOff, global_json,
                     project, in);
    }
  }
  out << UsageText(table) << '\n';
  return StreamStatus(out);
}

}  // namespace dovrel
