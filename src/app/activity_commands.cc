#include "app/activity_commands.h"

#include <array>
#include <string>
#include <string_view>

#include "activity/events.h"
#include "activity/registry.h"
#include "cli/args.h"

namespace dovrel {
namespace {

void LogFlags(FlagSet& flags, LogArgs& args) {
  flags.String("scope", &args.scope, "global", "");
  flags.String("kind", &args.kind, "note", "");
  flags.String("actor", &args.actor, "claude", "");
  flags.String("summary", &args.summary, "", "");
  flags.String("ref", &args.ref, "", "");
  flags.Bool("allow-secret", &args.allow_secret, false, "");
}

// The words stand in for --summary, so `log deployed the api --kind deploy`
// reads naturally; with neither there is nothing to log.
Status PrepareLog(LogArgs& args, CommandCall& call) {
  if (args.summary.empty()) args.summary = JoinWords(call.words);
  if (args.summary.empty()) return Fail("--summary is required");
  return Ok();
}

Status RunLog(LogArgs& args, CommandCall& call) { return Log(*call.store, call.out, args); }

void EventsFlags(FlagSet& flags, EventsArgs& args) {
  flags.String("scope", &args.scope, "", "");
  flags.String("kind", &args.kind, "", "");
  flags.Int("since", &args.since, 0, "days");
  flags.Int("n", &args.n, 20, "");
  flags.Bool("all-projects", &args.all_projects, false, "");
}

Status PrepareEvents(EventsArgs& args, CommandCall& call) {
  args.query = JoinWords(call.words);
  return Ok();
}

Status RunEvents(EventsArgs& args, CommandCall& call) {
  return Events(*call.store, call.out, args);
}

struct RegistryArgs {
  std::string sub;
  std::string name;
  std::string desc;
  Declared which = Declared::kScopes;
  bool json = false;
};

// `scope` and `kind` differ only in the map they edit, fixed when the
// command's flags are bound.
template <Declared kWhich>
void RegistryFlags(FlagSet& flags, RegistryArgs& args) {
  args.which = kWhich;
  flags.String("desc", &args.desc, "", "what it is for");
}

Status PrepareRegistry(RegistryArgs& args, CommandCall& call) {
  static constexpr std::array<std::string_view, 2> kSubs = {"add", "rm"};
  SubWords words = sub(call.words, "list", kSubs);
  args.sub = words.sub;
  args.name = words.first;
  return Ok();
}

Status RunRegistry(RegistryArgs& args, CommandCall& call) {
  return Registry(*call.store, call.out, args.sub, args.name, args.desc, args.which, args.json);
}

}  // namespace

BoundCommand BindLog(FlagSet& flags) {
  return BindCommand<LogArgs, LogFlags, PrepareLog, RunLog>(flags);
}

BoundCommand BindEvents(FlagSet& flags) {
  return BindCommand<EventsArgs, EventsFlags, PrepareEvents, RunEvents>(flags);
}

BoundCommand BindScope(FlagSet& flags) {
  return BindCommand<RegistryArgs, RegistryFlags<Declared::kScopes>, PrepareRegistry, RunRegistry>(
      flags);
}

BoundCommand BindKind(FlagSet& flags) {
  return BindCommand<RegistryArgs, RegistryFlags<Declared::kKinds>, PrepareRegistry, RunRegistry>(
      flags);
}

}  // namespace dovrel
