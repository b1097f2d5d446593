/*
 * Holds the help text of one group of commands as constant data; no code runs here. A page joins a
 * sentence on what the command does, its usage forms, notes on its flags and example command
 * lines. The note arrays stay private to this source and reach the rest of the program through the
 * pages that name them, so they have to be defined before those pages. The page test compares
 * notes with the flags a command really registers, so a flag renamed or dropped in a binding has
 * to be changed here too.
 */
#include "app/command_pages.h"

namespace dovrel {
namespace {

// Flag names are written without dashes and must match the registered name exactly: the page test
// compares them as plain strings and puts the two dashes in front itself.
constexpr FlagNote kAxiomFlags[] = {
    {"id", "rm: the id of the axiom to remove (instead of the word)"},
};

constexpr FlagNote kStandardFlags[] = {
    {"why", "why the house does it this way"},
    {"id", "rm: the id of the standard to remove (instead of the word)"},
};

constexpr FlagNote kDescribeFlags[] = {
    {"does", "what the project does"},
    {"provides", "what it offers other projects"},
    {"keywords", "words other projects would search for"},
    {"stack", "what it is built with"},
    {"status", "where it stands (active, paused, ...)"},
};

constexpr FlagNote kGlobalFlags[] = {
    {"n", "how many rows to show per list"},
};

constexpr FlagNote kNoteFlags[] = {
    {"ref", "a reference for the receiver (a path, URL or ticket)"},
    {"inbox", "list the notes left for this project"},
    {"n", "how many notes to list"},
};

constexpr FlagNote kReleaseFlags[] = {
    {"notes", "what changed (else the previous release's notes stay)"},
};

constexpr FlagNote kRelabelFlags[] = {
    {"apply", "really claim the rows (a dry run without it)"},
};

// These three names have to follow AbsorbFlags, which registers them together with --project and
// --force-label. The latter two carry their description at registration and so need no entry here.
constexpr FlagNote kAbsorbFlags[] = {
    {"dry-run", "report what would be copied, write nothing"},
    {"no-events", "copy the memories only, not the events"},
    {"allow-secret", "copy rows even though they look like they hold a secret"},
};

constexpr FlagNote kReviewFlags[] = {
    {"n", "rows to show per section"},
    {"max-pairwise", "the largest store the duplicate scan runs on by itself"},
};

constexpr FlagNote kSnapshotFlags[] = {
    {"per-scope", "memories to show per scope"},
    {"force", "overwrite a file this command did not generate"},
    {"allow-outside", "write outside the project"},
    {"allow-tracked", "write to a git-tracked path"},
};

// Only part of what PruneFlags registers is listed: --superseded, --apply, --yes, --i-mean-it and
// --backup are described where they are registered. The limit behind --max-delete is set there as
// well, 25 by default, so a change of meaning touches both places.
constexpr FlagNote kPruneFlags[] = {
    {"older-than", "only memories not updated for this many days"},
    {"scope", "only memories of this scope"},
    {"tier", "only memories of this decay tier: A, B, C or D"},
    {"max-delete", "the most it deletes without --yes"},
    {"all-projects", "prune every project in this store (needs --i-mean-it)"},
};

constexpr FlagNote kExportFlags[] = {
    {"allow-outside", "write outside the project"},
    {"allow-tracked", "write to a git-tracked path"},
};

constexpr FlagNote kImportFlags[] = {
    {"allow-secret", "import rows even though they look like they hold a secret"},
};

constexpr FlagNote kBackupFlags[] = {
    {"out", "write here (default: kestrin-backup-<time>.json in the kestrin)"},
};

}  // namespace

// The members are told apart by position: description, usage forms, flag notes, examples. Each
// line of the usage string is one form without the program and command words, so "add <text>" has
// to come out as "dovrel axiom add <text>", which the page test looks for. Example lines are
// adjacent literals that the compiler joins, so leaving out a "\n" would run two commands
// together.
const CommandPage kAxiomPage{
    "Adds, removes or lists the rules that hold in every project.",
    "[list]\nadd <text>\nrm <id>",
    kAxiomFlags,
    "dovrel axiom add \"never force-push to main\" --why \"lost a day of work\"\n"
    "dovrel axiom rm 4",
};

const CommandPage kStandardPage{
    "Adds, removes or lists the house defaults that every new project inherits.",
    "[list]\nadd <text>\nrm <id>",
    kStandardFlags,
    "dovrel standard add \"CI runs the sanitizers\" --category security\n"
    "dovrel standard add --from 42",
};

const CommandPage kDescribePage{
    "Shows or sets this project's entry in the shared project index.",
    "[<summary words>]",
    kDescribeFlags,
    "dovrel describe --does \"payments API\" --stack \"Go, Postgres\" takes card payments\n"
    "dovrel describe --sync",
};

const CommandPage kGlobalPage{
    "Shows the axioms, the index of projects and the published lessons.",
    "",
    kGlobalFlags,
    "dovrel global\n"
    "dovrel global --find \"rate limiting\"",
};

// Empty braces mean that no notes are added, not that the command has no flags. The example uses
// --why, whose description then has to come from its registration, because the page test rejects a
// flag without text.
const CommandPage kPublishPage{
    "Shares one memory with every project as a lesson.",
    "<id>",
    {},
    "dovrel publish 42 --why \"every service hits this\"",
};

// The two forms are separate ways to call the command: reading this project's notes takes no
// positional word, while leaving one needs the project first and the body after it.
const CommandPage kNotePage{
    "Leaves a note for another project, or reads and acknowledges this project's notes.",
    "[--inbox]\n<project> <body words>",
    kNoteFlags,
    "dovrel note billing \"the invoice API now needs a version header\"\n"
    "dovrel note --read 7",
};

const CommandPage kReleasePage{
    "Publishes a kestrin version to the spine, so that every brief tells of it.",
    "<version>",
    kReleaseFlags,
    "dovrel release 26080101 --notes \"faster recall\"",
};

// The examples show the intended order: first a dry run, then the claim. The second line gives
// RelabelArgs the label "old-name", expect 120 and apply true; the first leaves expect at 0 and
// apply at false.
const CommandPage kRelabelPage{
    "Claims the rows filed under another project label as this project's.",
    "<old label>",
    kRelabelFlags,
    "dovrel relabel old-name\n"
    "dovrel relabel old-name --expect 120 --apply",
};

const CommandPage kAbsorbPage{
    "Copies the memories and events of a standalone kestrin.db into this store.",
    "<path to kestrin.db>",
    kAbsorbFlags,
    "dovrel absorb ../old/kestrin/kestrin.db --dry-run\n"
    "dovrel absorb ../old/kestrin/kestrin.db",
};

// No note is needed for --top, since MapFlags registers it with a description of its own.
const CommandPage kMapPage{
    "Prints an index of scopes, types, event kinds and pinned memories.",
    "",
    {},
    "dovrel map\n"
    "dovrel map --top 5",
};

const CommandPage kReviewPage{
    "Prints the hygiene report: duplicates, decay, promotions, stale facts.",
    "",
    kReviewFlags,
    "dovrel review\n"
    "dovrel review --duplicates --json",
};

const CommandPage kSnapshotPage{
    "Writes a markdown mirror of the kestrin.",
    "",
    kSnapshotFlags,
    "dovrel snapshot --out KESTRIN.md",
};

// The first example only reports: it sets tier "D" and 14 days but leaves apply false. The second
// sets superseded and apply, and the age stays at its default of 30 days.
const CommandPage kPrunePage{
    "Deletes decayed or superseded memories, after a backup; a dry run by default.",
    "",
    kPruneFlags,
    "dovrel prune --tier D --older-than 14\n"
    "dovrel prune --superseded --apply",
};

// The second example relies on the shell: without --out the dump goes to standard output, and the
// redirection puts it into the file.
const CommandPage kExportPage{
    "Dumps this project's memories, events, leads and measures as JSON.",
    "",
    kExportFlags,
    "dovrel export --out kestrin-export.json\n"
    "dovrel export > all.json",
};

const CommandPage kImportPage{
    "Merges an export or a backup into this kestrin, in one transaction.",
    "<file>",
    kImportFlags,
    "dovrel import kestrin-export.json --dry-run\n"
    "dovrel import kestrin-backup-20260801-120000.json --events",
};

const CommandPage kDoctorPage{
    "Checks the kestrin for inconsistencies and repairs what it can with --fix.",
    "",
    {},
    "dovrel doctor\n"
    "dovrel doctor --fix",
};

const CommandPage kBackupPage{
    "Writes a timestamped dump of every table to a private file.",
    "",
    kBackupFlags,
    "dovrel backup\n"
    "dovrel backup --out /tmp/kestrin.json --allow-outside",
};

const CommandPage kReindexPage{
    "Rebuilds the full-text index from the memories.",
    "",
    {},
    "dovrel reindex",
};

const CommandPage kVacuumPage{
    "Folds the write-ahead log into the database and compacts it.",
    "",
    {},
    "dovrel vacuum",
};

const CommandPage kStatsPage{
    "Prints counts of memories, events and the rest.",
    "",
    {},
    "dovrel stats\n"
    "dovrel stats --json",
};

const CommandPage kVersionPage{
    "Prints the program's version and the schema version of its store.",
    "",
    {},
    "dovrel version\n"
    "dovrel --version",
};

// The first example needs a standard input to serve, and McpRun fails without one. The second
// takes the HTTP branch, which returns before that check.
const CommandPage kMcpPage{
    "Serves every command as a tool over MCP: on standard input and output, or over HTTP.",
    "",
    {},
    "dovrel mcp\n"
    "dovrel mcp --http 127.0.0.1:7777",
};

// Only the first word after "help" picks the page, so the usage form names a single optional
// command.
const CommandPage kHelpPage{
    "Prints every command with its summary, or the page of one command.",
    "[<command>]",
    {},
    "dovrel help\n"
    "dovrel help recall",
};

}  // namespace dovrel
