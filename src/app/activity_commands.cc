/*
 * Turns the command lines of `log`, `events`, `scope`, `kind` and `lead` into argument structs and
 * passes them to the activity functions that do the work. A command is a set of functions around
 * one struct: the flags function binds its fields, the prepare function fills in what comes from
 * the positional words, and the run function makes the call. Prepare relies on flags having been
 * parsed, since it tests or copies their values. Refusals made there keep the run function from
 * being reached.
 */
#include "app/activity_commands.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <string_view>

#include "activity/events.h"
#include "activity/leads.h"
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
  // An explicit --summary wins, and the words are then dropped without an error.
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

// The query comes from the words alone, and having none is no error here, unlike in `log`.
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
  // One word is taken as the name. The description comes through --desc alone, so an `add` without
  // it passes an empty one on.
  args.name = words.first;
  return Ok();
}

Status RunRegistry(RegistryArgs& args, CommandCall& call) {
  return Registry(*call.store, call.out, args.sub, args.name, args.desc, args.which, args.json);
}

// --- lead -------------------------------------------------------------------

// The optional fields count only when given, so they are read into plain
// values and looked up on the flag set afterwards.
struct LeadBinding {
  // Set in LeadFlags and read in LeadPrepare, so the flag set must outlive the parse.
  const FlagSet* flags = nullptr;
  LeadArgs args;
  std::string role, url, email, segment, status, tier, next_action, next_date, notes;
  int64_t value_est = 0;
  bool json = false;
};

void LeadFlags(FlagSet& f, LeadBinding& b) {
  LeadArgs& a = b.args;
  b.flags = &f;
  // Bound straight into LeadArgs, as are company, channel and append-note: for these, an empty
  // value and an omitted flag look the same.
  f.String("name", &a.name, "", "");
  f.String("company", &a.company, "", "");
  f.String("channel", &a.channel, "", "");
  f.Int("n", &a.n, 50, "");
  f.String("append-note", &a.append_note, "", "timestamped line onto the notes");
  f.String("role", &b.role, "", "");
  f.String("url", &b.url, "", "");
  f.String("email", &b.email, "", "");
  f.String("segment", &b.segment, "", "");
  // Static, so the text is built once and still exists after this function returns.
  static const std::string kStatusHelp = LeadStatusList(" | ");
  f.String("status", &b.status, "", FlagText::Kept(kStatusHelp));
  f.String("tier", &b.tier, "", "");
  f.Int("value-est", &b.value_est, 0, "");
  f.String("next-action", &b.next_action, "", "");
  f.String("next-date", &b.next_date, "", "");
  f.String("notes", &b.notes, "", "");
}

Status LeadPrepare(LeadBinding& b, CommandCall& call) {
  LeadArgs& a = b.args;
  const auto& words = call.words;
  a.sub = words.empty() ? "list" : words[0];
  static constexpr std::array<std::string_view, 4> kSubs = {"add", "list", "show", "update"};
  if (std::ranges::find(kSubs, a.sub) == kSubs.end()) {
    return Fail("lead needs one of: add, list, show, update");
  }
  // An empty span has no element to skip, and subspan(1) on it would be undefined, hence the 0.
  // For `lead add north pier`, rest holds "north" and "pier", which become the name unless --name
  // was given.
  std::span<const std::string> rest = std::span(words).subspan(words.empty() ? 0 : 1);
  if (a.sub == "add" && a.name.empty()) a.name = JoinWords(rest);
  if (a.sub == "show" || a.sub == "update") {
    ASSIGN_OR_RETURN(a.id, argID(rest));
  }
  const FlagSet& f = *b.flags;
  // With `--role ""` and with no --role at all, b.role is equally empty; the flag set alone can
  // tell clearing a field from leaving it as it is.
  a.role = IfGiven(f, "role", b.role);
  a.url = IfGiven(f, "url", b.url);
  a.email = IfGiven(f, "email", b.email);
  a.segment = IfGiven(f, "segment", b.segment);
  a.status = IfGiven(f, "status", b.status);
  a.tier = IfGiven(f, "tier", b.tier);
  a.value_est = IfGiven(f, "value-est", b.value_est);
  a.next_action = IfGiven(f, "next-action", b.next_action);
  a.next_date = IfGiven(f, "next-date", b.next_date);
  a.notes = IfGiven(f, "notes", b.notes);
  // LeadRun passes on b.args alone, so the binding's own json has to be copied across.
  a.json = b.json;
  return Ok();
}

Status LeadRun(LeadBinding& b, CommandCall& call) {
  return LeadCommand(*call.store, call.out, b.args);
}

}  // namespace

BoundCommand BindLead(FlagSet& flags) {
  return BindCommand<LeadBinding, LeadFlags, LeadPrepare, LeadRun>(flags);
}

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

// PrepareRegistry never touches `which`, so the value RegistryFlags stored reaches Registry
// unchanged.
BoundCommand BindKind(FlagSet& flags) {
  return BindCommand<RegistryArgs, RegistryFlags<Declared::kKinds>, PrepareRegistry, RunRegistry>(
      flags);
}

}  // namespace dovrel
