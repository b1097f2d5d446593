/*
 * Holds the help text for the activity, measure, lead, declaration and context commands as
 * constant data. Arrays of flag notes come first, and the pages below refer to them, passing {}
 * where there are no notes. The header is needed for linkage as well as types: a namespace-scope
 * const is internal to its file unless declared extern first, so without those declarations the
 * pages could not be reached from elsewhere.
 */
#include "app/command_pages.h"

namespace dovrel {
namespace {

// Names are written without dashes and must match those bound in LogFlags. "Else the words"
// describes PrepareLog, which falls back to the positional words when --summary is empty.
constexpr FlagNote kLogFlags[] = {
    {"scope", "the scope the event belongs to"},
    {"kind", "the kind of event (deploy, incident, note, ...)"},
    {"actor", "who did it"},
    {"summary", "what happened (else the words)"},
    {"ref", "a reference (a commit, URL or ticket)"},
    {"allow-secret", "log it even though it looks like it holds a secret"},
};

// The scope filter looks inward, to the scopes inside the given one; the recall notes describe the
// opposite direction, so the two wordings are not interchangeable.
constexpr FlagNote kEventsFlags[] = {
    {"scope", "only events of this scope and the scopes inside it"},
    {"kind", "only events of this kind"},
    {"since", "only events of the last this many days"},
    {"n", "how many events to show"},
    {"all-projects", "events of every project in this store"},
};

// The flags status and append-note have no entry because LeadFlags gives them their own usage
// text; for status it is built from LeadStatusList, so the choices need no second copy here.
constexpr FlagNote kLeadFlags[] = {
    {"name", "the lead's name (add: else the words)"},
    {"company", "the lead's company"},
    {"channel", "where the lead came from"},
    {"n", "how many leads to list"},
    {"role", "the lead's role"},
    {"url", "a link about the lead"},
    {"email", "the lead's email address"},
    {"segment", "the market segment"},
    {"tier", "a tier of your own"},
    {"value-est", "estimated value, in whole currency units"},
    {"next-action", "the next thing to do"},
    {"next-date", "when to do it"},
    {"notes", "replace the notes"},
};

// One list serves all the sub-commands, so a note starts with "add:", "series:" or "limit:", or
// has such a part, where the meaning depends on the sub-command.
constexpr FlagNote kMeasureFlags[] = {
    {"label", "a readable name for the measure (add: else the key as typed)"},
    {"unit", "the unit of the value"},
    {"scope", "the scope of the reading; list: only this scope"},
    {"source", "where the reading came from"},
    {"confidence", "confirmed | reported | assumed"},
    {"ref", "a reference for the reading"},
    {"note", "a note on the reading"},
    {"from", "series: only readings on or after this day (YYYY-MM-DD)"},
    {"to", "series: only readings on or before this day (YYYY-MM-DD)"},
    {"n", "series: only the last this many readings (0: all)"},
    {"better", "limit: which way is better, up | down"},
    {"why", "limit: why the band is what it is"},
};

constexpr FlagNote kBriefFlags[] = {
    {"max-pinned", "pinned memories to show at most"},
    {"max-prefs", "preferences to show at most"},
    {"no-axioms", "leave out the axioms that hold in every project"},
};

constexpr FlagNote kHookRecallFlags[] = {
    {"n", "hints to print at most"},
    {"min-score", "the score a memory needs to be hinted"},
    {"scope", "search this scope and the scopes around it"},
    {"no-clock", "do not print the clock line"},
    {"no-nudge", "do not suggest storing a preference"},
};

// The flags done and again carry their usage text where they are bound, in bootstrap_command.cc.
constexpr FlagNote kBootstrapFlags[] = {
    {"n", "how many of the newest transcripts to list"},
};

}  // namespace

// The fields go by position: summary, positional usage, flag notes, examples. Adjacent literals
// join into one string, so an example line needs its own "\n" when another follows.
const CommandPage kLogPage{
    "Appends one event to the project's activity log.",
    "<summary words>",
    kLogFlags,
    "dovrel log --kind deploy deployed the api to prod\n"
    "dovrel log --summary \"rotated the keys\" --ref OPS-12",
};

// Square brackets mark optional words; PrepareEvents joins them into the search query, so "api" in
// the second example is searched for.
const CommandPage kEventsPage{
    "Lists recent events, newest first, optionally matching a search text.",
    "[<search words>]",
    kEventsFlags,
    "dovrel events\n"
    "dovrel events --kind deploy --since 7 api",
};

// The usage has one line per sub-command, and [list] is bracketed because LeadPrepare picks it
// when no word is given. In the add example no --name is present, so the words "Dana Smith" become
// the name.
const CommandPage kLeadPage{
    "Keeps a sales pipeline: add leads, list them, show or update one.",
    "[list]\nadd <name words>\nshow <id>\nupdate <id>",
    kLeadFlags,
    "dovrel lead add --company Acme --email dana@acme.test Dana Smith\n"
    "dovrel lead update 3 --status contacted --next-date 2026-08-01",
};

// The examples belong together: the first records 212 for a key, and the second sets a band with a
// high of 250 on the same key, where lower is better.
const CommandPage kMeasurePage{
    "Records numbers as series, with optional bands, and summarises them.",
    "[list]\nadd <key> <value>\nseries <key>\nlimit <key>\nforget <id>",
    kMeasureFlags,
    "dovrel measure add p95_latency_ms 212 --unit ms\n"
    "dovrel measure limit p95_latency_ms --high 250 --better down",
};

// No notes are passed since --desc gets its usage text in RegistryFlags.
const CommandPage kScopePage{
    "Declares, removes or lists the scopes in kestrin.json.",
    "[list]\nadd <name>\nrm <name>",
    {},
    "dovrel scope add infra:db --desc \"database hosts\"\n"
    "dovrel scope",
};

// Runs the same code as scope, so usage and flags have the same form; a change to one page most
// likely belongs in the other.
const CommandPage kKindPage{
    "Declares, removes or lists the event kinds in kestrin.json.",
    "[list]\nadd <name>\nrm <name>",
    {},
    "dovrel kind add deploy --desc \"a release reached production\"\n"
    "dovrel kind",
};

// The value may be several words without quotes, as in the first example, where "stack" is the key
// and the rest the value.
const CommandPage kContextPage{
    "Sets, removes or lists project facts that every brief shows.",
    "[list]\nset <key> <value words>\nrm <key>",
    {},
    "dovrel context set stack C++23, SQLite, CMake\n"
    "dovrel context rm stack",
};

const CommandPage kBriefPage{
    "Prints the session handoff: clock, git state, rules, preferences, what is new.",
    "",
    kBriefFlags,
    "dovrel brief\n"
    "dovrel brief --full --no-cursor",
};

// The single quotes in the example keep the JSON's double quotes intact in the shell; the
// backslashes are C++ escapes and do not appear in the help.
const CommandPage kHookRecallPage{
    "Reads the agent's prompt hook payload on standard input and prints short hints.",
    "",
    kHookRecallFlags,
    "echo '{\"prompt\": \"how do we deploy?\"}' | dovrel hook-recall",
};

const CommandPage kEnvPage{
    "Prints the date, time, paths, git state and project context.",
    "",
    {},
    "dovrel env\n"
    "dovrel env --json",
};

// The usage is empty because BindBootstrap ignores positional words.
const CommandPage kBootstrapPage{
    "Lists the agent's past transcripts of this project and how to seed memories from them.",
    "",
    kBootstrapFlags,
    "dovrel bootstrap\n"
    "dovrel bootstrap --done",
};

const CommandPage kInitPage{
    "Creates a kestrin in a project and wires the agent's session hooks to it.",
    "[<project directory>]",
    {},
    "dovrel init\n"
    "dovrel init ~/src/shop --dir .kestrin",
};

}  // namespace dovrel
