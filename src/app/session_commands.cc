/*
 * Binds the commands that a session uses to learn its surroundings: env, context, brief and
 * hook-recall. Flags and words fill an argument struct, a prepare step adjusts it where needed,
 * and a run step hands it to the session code with the store and the output. Commands without
 * flags or without anything to prepare plug in NoFlags or NoPrepare instead. Only hook-recall
 * takes input from a stream, and it replaces an absent one with an empty one.
 */
#include "app/session_commands.h"

#include <array>
#include <sstream>

#include "cli/args.h"
#include "cli/dispatch.h"
#include "session/brief.h"
#include "session/facts.h"
#include "session/hook.h"

namespace dovrel {
namespace {

// --- env ----------------------------------------------------------------------

struct EnvArgs {
  bool json = false;
};

// The block says how the home was found unless KESTRIN_HOME named it.
Status RunEnv(EnvArgs& args, CommandCall& call) {
  // A failed lookup does not fail the command. It only makes searched false, and EnvBlock then
  // gets an empty text, just as it does when the home was given. The test of home has to come
  // first, because its value may be read only on success.
  Result<HomeLookup> home = HomeDir(call.env.Ctx());
  const bool searched = home && home->origin != HomeOrigin::kGiven;
  return EnvBlock(*call.store, call.out, args.json, searched ? HowFound(*home) : "");
}

// --- context ------------------------------------------------------------------

struct ContextArgs {
  SubWords words;
  bool json = false;
};

Status PrepareContext(ContextArgs& args, CommandCall& call) {
  static constexpr std::array<std::string_view, 2> kSubs = {"set", "rm"};
  // "list" is the fallback sub-command, so `context` with no words lists the facts. A new
  // sub-command has to be added to kSubs as well as to Context.
  args.words = sub(call.words, "list", kSubs);
  return Ok();
}

Status RunContext(ContextArgs& args, CommandCall& call) {
  return Context(*call.store, call.out, args.words.sub, args.words.first, args.words.rest,
                 args.json);
}

// --- brief --------------------------------------------------------------------

void BriefFlags(FlagSet& f, BriefArgs& a) {
  f.Int("max-pinned", &a.max_pinned, 15, "");
  f.Int("max-prefs", &a.max_prefs, 8, "");
  f.Int("new-for", &a.new_for, 1, "days of 'new since' to always show");
  f.Int("new-project-below", &a.new_project_below, 15,
        "show house standards in full below this many memories");
  f.Bool("no-axioms", &a.no_axioms, false, "");
  f.Bool("no-cursor", &a.no_cursor, false, "do not move the last-brief marker");
  // --full is off by default, so the ordinary brief is the one that minds the hook's limit on
  // characters.
  f.Bool("full", &a.full, false, "print every section in full, past the hook's 10,000 characters");
}

Status RunBrief(BriefArgs& a, CommandCall& call) { return Brief(*call.store, call.out, a); }

// --- hook-recall --------------------------------------------------------------

void HookRecallFlags(FlagSet& f, HookRecallArgs& a) {
  f.Int("n", &a.n, 3, "");
  f.Int("chars", &a.chars, kHintExcerptChars, "body characters per hit");
  f.Int("min-chars", &a.min_chars, 15, "ignore prompts shorter than this");
  f.Float("min-score", &a.min_score, 0.55, "");
  f.String("scope", &a.scope, "", "");
  f.Int("idle-after", &a.idle_after, 20, "minutes of silence before the gap is called out");
  f.Bool("no-clock", &a.no_clock, false, "");
  f.Bool("no-nudge", &a.no_nudge, false, "");
}

// Negative counts have no meaning here; they read as "the default".
Status PrepareHookRecall(HookRecallArgs& a, CommandCall&) {
  // Only n and chars are raised to 0, so `--n -4` becomes 0 while `--n 5` stays 5. The other
  // numbers pass through as given.
  if (a.n < 0) a.n = 0;
  if (a.chars < 0) a.chars = 0;
  return Ok();
}

Status RunHookRecall(HookRecallArgs& a, CommandCall& call) {
  // A tool call has no standard input of its own: the payload is empty.
  std::istringstream none;
  // `none` is declared outside this expression because `in` refers to it until HookRecall returns.
  // With it the hook code can read from a stream in every case and meets the end of input at once
  // in a tool call.
  std::istream& in = call.in != nullptr ? *call.in : none;
  return HookRecall(*call.store, in, call.out, a);
}

}  // namespace

BoundCommand BindEnv(FlagSet& flags) {
  return BindCommand<EnvArgs, NoFlags<EnvArgs>, NoPrepare<EnvArgs>, RunEnv>(flags);
}

BoundCommand BindContext(FlagSet& flags) {
  return BindCommand<ContextArgs, NoFlags<ContextArgs>, PrepareContext, RunContext>(flags);
}

BoundCommand BindBrief(FlagSet& flags) {
  return BindCommand<BriefArgs, BriefFlags, NoPrepare<BriefArgs>, RunBrief>(flags);
}

BoundCommand BindHookRecall(FlagSet& flags) {
  return BindCommand<HookRecallArgs, HookRecallFlags, PrepareHookRecall, RunHookRecall>(flags);
}

}  // namespace dovrel
