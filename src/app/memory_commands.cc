/*
 * Turns the command line of each single-memory command into one call on the store. A flag function
 * registers flags that write straight into the fields of an argument struct, a prepare function
 * completes that struct from the positional words and standard input, and a run function passes it
 * on with the store and the output stream. The Bind functions join these steps through
 * BindCommand. Words are read before the store opens, so a prepare function may return an input
 * error but must not use call.store. The struct has to stay at one address throughout, because the
 * flags hold pointers into it.
 */
#include "app/memory_commands.h"

#include <unistd.h>

#include "cli/args.h"
#include "memory/lifecycle.h"
#include "memory/write.h"
#include "recall/recall.h"

namespace dovrel {
namespace {

// --- remember ---------------------------------------------------------------

struct RememberBinding {
  RememberArgs args;
  std::string body_file;
  // Repeated --ref values gather in this flag type, outside args. RememberRun passes on args
  // alone, so RememberPrepare has to copy both refs and json across or they would be lost.
  multiFlag refs;
  bool json = false;
};

void RememberFlags(FlagSet& f, RememberBinding& b) {
  RememberArgs& a = b.args;
  f.String("scope", &a.scope, "global", "");
  f.String("type", &a.type, "note", "");
  f.String("title", &a.title, "", "");
  f.String("body", &a.body, "", "text, or - to read stdin");
  f.String("body-file", &b.body_file, "", "");
  f.String("source", &a.source, "session", "");
  f.String("source-date", &a.source_date, "", "");
  f.String("confidence", &a.confidence, "", "confirmed | reported | assumed");
  f.Int("importance", &a.importance, 3, "1..5, 3=neutral");
  f.Bool("pin", &a.pin, false, "");
  f.Bool("update", &a.update, false, "allow replacing an existing body");
  f.Int("supersedes", &a.supersedes, 0, "id this memory replaces");
  f.String("date", &a.happened, "", "when it happened");
  f.String("snooze-until", &a.snooze_until, "", "");
  f.String("review", &a.review_on, "", "");
  f.String("trust", &a.trust, "stated", "stated | imported | external");
  f.String("valid-from", &a.valid_from, "", "the date this became true");
  f.String("valid-to", &a.valid_to, "", "the date it stops being true");
  f.Bool("allow-duplicate", &a.allow_duplicate, false,
         "store it even though another memory in this scope is about the same thing");
  f.Bool("allow-secret", &a.allow_secret, false, "");
  f.Multi("ref", &b.refs, "repeatable");
}

Status RememberPrepare(RememberBinding& b, CommandCall& call) {
  // An explicit --title wins over the positional words: `remember --title A b c` keeps A and
  // leaves the words unused, while `remember b c` makes them the title.
  if (b.args.title.empty()) b.args.title = JoinWords(call.words);
  // This settles --body, --body-file and the dash for standard input into one text. call.in is
  // null for a tool call and is handed on as it is. A failure ends the command here, before
  // anything is stored.
  ASSIGN_OR_RETURN(b.args.body, readBody(b.args.body, b.body_file, call.in));
  b.args.refs = b.refs.values;
  b.args.json = b.json;
  return Ok();
}

Status RememberRun(RememberBinding& b, CommandCall& call) {
  return Remember(*call.store, call.out, b.args);
}

// --- recall -----------------------------------------------------------------

void RecallFlags(FlagSet& f, RecallArgs& a) {
  f.String("scope", &a.scope, "", "");
  f.Int("n", &a.n, 8, "");
  f.String("type", &a.type, "", "");
  f.String("tier", &a.tier, "", "A B C D N");
  f.Int("since", &a.since, 0, "days");
  f.Bool("all", &a.all, false, "include superseded");
  f.Bool("all-projects", &a.all_projects, false, "");
  f.Bool("strict", &a.strict, false, "never browse on a miss");
  f.Bool("browse", &a.browse, false, "show the scope on a miss");
  f.Bool("no-touch", &a.no_touch, false, "do not count this as a use");
  f.String("on", &a.on_date, "", "");
  f.String("from", &a.from_date, "", "");
  f.String("to", &a.to_date, "", "");
  // The default 0 lies below the minimum of 1, so a budget of 0 in the arguments stands for a flag
  // that was not given.
  f.IntAtLeast("budget", &a.budget, 0, 1,
               "answer within this many tokens: the best matches whole while they fit");
}

Status RecallPrepare(RecallArgs& a, CommandCall& call) {
  // No words is not an error here: the query is then empty and Recall gets the filters alone.
  a.query = JoinWords(call.words);
  return Ok();
}

Status RecallRun(RecallArgs& a, CommandCall& call) { return Recall(*call.store, call.out, a); }

// --- prefer -----------------------------------------------------------------

void PreferFlags(FlagSet& f, PreferArgs& a) {
  f.String("why", &a.why, "", "what prompted it");
  f.String("about", &a.about, "", "a person, making this a relationship memory");
  f.String("scope", &a.scope, "global", "");
  f.Bool("pin", &a.pin, false, "");
  // An omitted importance reaches Prefer as 0 and an omitted source as empty text, unlike
  // remember, whose flags fill in 3 and session.
  f.Int("importance", &a.importance, 0, "");
  f.Bool("confirmed", &a.confirmed, false, "they stated it outright");
  f.Int("supersedes", &a.supersedes, 0, "");
  f.Bool("update", &a.update, false, "");
  f.String("source", &a.source, "", "");
}

Status PreferPrepare(PreferArgs& a, CommandCall& call) {
  a.text = JoinWords(call.words);
  // The rule has no flag of its own, so the words are its only source and an empty text is refused
  // before the run step.
  if (a.text.empty())
    return Fail("the rule is required: kestrin prefer \"<the rule in their words>\"");
  return Ok();
}

Status PreferRun(PreferArgs& a, CommandCall& call) { return Prefer(*call.store, call.out, a); }

// --- update -----------------------------------------------------------------

// The raw flag values; only those that appeared on the command line count.
struct UpdateBinding {
  // Set by UpdateFlags and read by UpdatePrepare to learn which flags appeared. It is null until
  // then, so the flags must be registered before the prepare step runs.
  const FlagSet* flags = nullptr;
  std::string title, body, body_file, type, scope, source, source_date, confidence;
  int64_t importance = 0;
  multiFlag refs;
  UpdateArgs args;
  bool json = false;
};

void UpdateFlags(FlagSet& f, UpdateBinding& b) {
  b.flags = &f;
  f.String("title", &b.title, "", "");
  f.String("body", &b.body, "", "");
  f.String("body-file", &b.body_file, "", "");
  f.String("type", &b.type, "", "");
  f.String("scope", &b.scope, "", "refile into another scope");
  f.String("source", &b.source, "", "");
  f.String("source-date", &b.source_date, "", "");
  f.String("confidence", &b.confidence, "", "");
  f.Int("importance", &b.importance, 0, "");
  // The dates and switches from here to allow-secret go straight into args without a test for
  // presence, so an omitted --date and an explicit empty one look the same to Update. For the
  // flags held in the binding itself the two differ.
  f.String("date", &b.args.happened, "", "");
  f.String("snooze-until", &b.args.snooze_until, "", "");
  f.String("review", &b.args.review_on, "", "");
  f.Bool("pin", &b.args.pin, false, "");
  f.Bool("unpin", &b.args.unpin, false, "");
  f.Bool("allow-secret", &b.args.allow_secret, false, "");
  f.Multi("ref", &b.refs, "repeatable");
}

Status UpdatePrepare(UpdateBinding& b, CommandCall& call) {
  UpdateArgs& a = b.args;
  ASSIGN_OR_RETURN(a.id, argID(call.words));
  const FlagSet& f = *b.flags;
  // Each value is carried over only if its flag appeared, which keeps "leave it alone" apart from
  // "set it to this". For example, `update 12 --importance 0` passes on a 0, while `update 12`
  // passes on no importance, although b.importance is 0 in both cases. A new flag of this kind
  // needs its name spelled the same here as in UpdateFlags.
  a.title = IfGiven(f, "title", b.title);
  a.type = IfGiven(f, "type", b.type);
  a.scope = IfGiven(f, "scope", b.scope);
  a.source = IfGiven(f, "source", b.source);
  a.source_date = IfGiven(f, "source-date", b.source_date);
  a.confidence = IfGiven(f, "confidence", b.confidence);
  a.importance = IfGiven(f, "importance", b.importance);
  // The value true is a dummy, since IfGiven serves here only as a test of presence. Without the
  // test, an update that changes just the title would go through readBody as well and carry a body
  // that nobody gave.
  if (IfGiven(f, "body", true) || IfGiven(f, "body-file", true)) {
    ASSIGN_OR_RETURN(a.body, readBody(b.body, b.body_file, call.in));
  }
  // refs has no test for presence: with no --ref given, Update receives an empty list.
  a.refs = b.refs.values;
  a.json = b.json;
  return Ok();
}

Status UpdateRun(UpdateBinding& b, CommandCall& call) {
  return Update(*call.store, call.out, b.args);
}

// --- verify, get, promote -----------------------------------------------------

struct IdArgs {
  // One struct serves verify, get and promote. Each registers only the flags it uses, so the
  // remaining fields keep the defaults written here and the run function of that command does not
  // read them.
  int64_t id = 0;
  std::string confidence;
  std::string source;
  std::string to;
  bool reveal = false;
  bool json = false;
};

void VerifyFlags(FlagSet& f, IdArgs& a) {
  f.String("confidence", &a.confidence, "", "");
  f.String("source", &a.source, "", "");
}

void GetFlags(FlagSet& f, IdArgs& a) {
  f.Bool("reveal", &a.reveal, false,
         "show stored secrets as they are (for a person at a terminal; never over MCP)");
}

// The destination is global only through this flag default; the field itself starts out empty.
void PromoteFlags(FlagSet& f, IdArgs& a) { f.String("to", &a.to, "global", "destination scope"); }

Status IdPrepare(IdArgs& a, CommandCall& call) {
  // The id is required for all three commands, and an error from argID is returned as the error of
  // the command.
  ASSIGN_OR_RETURN(a.id, argID(call.words));
  return Ok();
}

// A revealed secret must reach a person, not an agent's context: a tool
// call has no standard input (that is how the MCP server runs one), and an
// agent's shell reads the output through a pipe, not a terminal.
Status GetPrepare(IdArgs& a, CommandCall& call) {
  // The id is read first because the refusal below quotes it: `get 7 --reveal` as a tool call
  // answers with the command `kestrin get 7 --reveal` to run by hand.
  TRY(IdPrepare(a, call));
  // Without --reveal neither check applies, so a plain get works from tool calls, pipes and files.
  if (!a.reveal) return Ok();
  if (call.in == nullptr) {
    return Fail(
        "get --reveal shows stored secrets as they are and is only for a person at a terminal; "
        "a tool call cannot reveal. Run it yourself: kestrin get {} --reveal",
        a.id);
  }
  // Having an input stream does not prove that a person is reading, since `get 7 --reveal | cat`
  // run from a shell has one too. The output is therefore tested separately, and both tests must
  // pass before GetRun can ask for the secret.
  if (!call.env.Ctx().out_is_terminal) {
    return Fail(
        "get --reveal shows stored secrets as they are, so it only prints to a terminal (its "
        "output here would go to a pipe or a file)");
  }
  return Ok();
}

Status VerifyRun(IdArgs& a, CommandCall& call) {
  return Verify(*call.store, call.out, a.id, a.confidence, a.source, a.json);
}
Status GetRun(IdArgs& a, CommandCall& call) {
  // The switch becomes a named value here. GetRun checks nothing itself and relies on GetPrepare
  // having refused the cases where revealing is not allowed.
  return Get(*call.store, call.out, a.id, a.reveal ? Reveal::kYes : Reveal::kNo, a.json);
}
Status PromoteRun(IdArgs& a, CommandCall& call) {
  return Promote(*call.store, call.out, a.id, a.to, a.json);
}

// --- forget, history, restore -----------------------------------------------

void ForgetFlags(FlagSet& f, ForgetArgs& a) {
  f.String("reason", &a.reason, "", "");
  f.Bool("force", &a.force, false, "");
}

Status ForgetPrepare(ForgetArgs& a, CommandCall& call) {
  ASSIGN_OR_RETURN(a.id, argID(call.words));
  return Ok();
}

Status ForgetRun(ForgetArgs& a, CommandCall& call) { return Forget(*call.store, call.out, a); }

void HistoryFlags(FlagSet& f, HistoryArgs& a) {
  // The memory is chosen by flag rather than by a positional word, which is why history needs no
  // prepare step.
  f.Int("id", &a.id, 0, "only this memory's archived versions");
  f.Int("n", &a.n, 20, "");
}

Status HistoryRun(HistoryArgs& a, CommandCall& call) { return History(*call.store, call.out, a); }

void RestoreFlags(FlagSet& f, RestoreArgs& a) {
  f.Bool("force", &a.force, false, "roll a live memory back to the archived version");
}

Status RestorePrepare(RestoreArgs& a, CommandCall& call) {
  // The word names an archived version, not a memory, so it is read by argHistoryID into hid
  // instead of by argID. The two kinds of id must not be mixed up when this code is changed.
  ASSIGN_OR_RETURN(a.hid, argHistoryID(call.words));
  return Ok();
}

Status RestoreRun(RestoreArgs& a, CommandCall& call) { return Restore(*call.store, call.out, a); }

}  // namespace

BoundCommand BindRemember(FlagSet& flags) {
  return BindCommand<RememberBinding, RememberFlags, RememberPrepare, RememberRun>(flags);
}
BoundCommand BindRecall(FlagSet& flags) {
  return BindCommand<RecallArgs, RecallFlags, RecallPrepare, RecallRun>(flags);
}
BoundCommand BindPrefer(FlagSet& flags) {
  return BindCommand<PreferArgs, PreferFlags, PreferPrepare, PreferRun>(flags);
}
BoundCommand BindUpdate(FlagSet& flags) {
  return BindCommand<UpdateBinding, UpdateFlags, UpdatePrepare, UpdateRun>(flags);
}
BoundCommand BindVerify(FlagSet& flags) {
  return BindCommand<IdArgs, VerifyFlags, IdPrepare, VerifyRun>(flags);
}
BoundCommand BindGet(FlagSet& flags) {
  // get needs GetPrepare here, not the IdPrepare that verify and promote use: with the latter the
  // command would still build, but the checks on --reveal would be skipped.
  return BindCommand<IdArgs, GetFlags, GetPrepare, GetRun>(flags);
}
BoundCommand BindPromote(FlagSet& flags) {
  return BindCommand<IdArgs, PromoteFlags, IdPrepare, PromoteRun>(flags);
}
BoundCommand BindForget(FlagSet& flags) {
  return BindCommand<ForgetArgs, ForgetFlags, ForgetPrepare, ForgetRun>(flags);
}
BoundCommand BindHistory(FlagSet& flags) {
  return BindCommand<HistoryArgs, HistoryFlags, NoPrepare<HistoryArgs>, HistoryRun>(flags);
}
BoundCommand BindRestore(FlagSet& flags) {
  return BindCommand<RestoreArgs, RestoreFlags, RestorePrepare, RestoreRun>(flags);
}

}  // namespace dovrel
