/*
 * Holds the help text for storing, finding, changing and restoring memories, as constant data. The
 * flag notes are private to this file, while the pages are visible outside it through the extern
 * declarations in the header. The pages also describe one life cycle: a replaced or forgotten
 * memory is archived, history lists the archived versions with their ids, and restore takes such
 * an id. Wording about archiving therefore has to agree across several pages.
 */
#include "app/command_pages.h"

namespace dovrel {
namespace {

// The notes spell out two fallbacks: the title comes from the words when --title is absent, and a
// body of "-" is read from standard input. Title and scope together are the memory's identity, so
// changing either on a repeated call names a different memory.
constexpr FlagNote kRememberFlags[] = {
    {"scope", "the scope to file it under; scopes nest on ':' and recall sees them inward"},
    {"type", "the memory type, which sets how fast it decays (see `dovrel help`)"},
    {"title", "the title, which with the scope identifies the memory (else the words)"},
    {"body", "the text of the memory, or - to read it from standard input"},
    {"body-file", "read the body from this file"},
    {"source", "where the fact came from"},
    {"source-date", "when the source said it (YYYY-MM-DD)"},
    {"pin", "always show it in the session brief"},
    {"supersedes", "the id of the memory this one replaces"},
    {"snooze-until", "keep it out of reviews until this day (YYYY-MM-DD)"},
    {"review", "flag it for review on this day (YYYY-MM-DD)"},
    {"allow-secret", "store it even though it looks like it holds a secret"},
    {"ref", "a reference (a path, URL or ticket); give it again for several"},
};

// Recall looks outward from the given scope: with scopes nested on ":", searching infra:db also
// covers infra, but searching infra does not cover infra:db. The since note counts days back from
// now, while on, from and to take calendar days.
constexpr FlagNote kRecallFlags[] = {
    {"scope", "search this scope and the scopes around it (inward only)"},
    {"n", "how many memories to show"},
    {"type", "only memories of this type"},
    {"tier", "only memories of this decay tier: A, B, C, D or N"},
    {"since", "only memories changed in the last this many days"},
    {"all-projects", "search every project in this store, not only this one"},
    {"on", "only memories true on this day (YYYY-MM-DD)"},
    {"from", "only memories true on or after this day (YYYY-MM-DD)"},
    {"to", "only memories true on or before this day (YYYY-MM-DD)"},
};

// Several notes repeat those of kRememberFlags word for word, such as snooze-until, review,
// allow-secret and ref; edit them together. Pinning needs two flags here, since leaving out --pin
// means no change and cannot mean unpin.
constexpr FlagNote kUpdateFlags[] = {
    {"title", "a new title"},
    {"body", "a new body, or - to read it from standard input (the old one is archived)"},
    {"body-file", "read the new body from this file"},
    {"type", "a new memory type"},
    {"source", "a new source"},
    {"source-date", "a new source date (YYYY-MM-DD)"},
    {"confidence", "confirmed | reported | assumed"},
    {"importance", "1..5, 3=neutral"},
    {"date", "when it happened (YYYY-MM-DD)"},
    {"snooze-until", "keep it out of reviews until this day (YYYY-MM-DD)"},
    {"review", "flag it for review on this day (YYYY-MM-DD)"},
    {"pin", "always show it in the session brief"},
    {"unpin", "stop pinning it"},
    {"allow-secret", "store it even though it looks like it holds a secret"},
    {"ref", "a reference (a path, URL or ticket); give it again for several"},
};

// An importance of 0 stands for the usual value of a preference and lies outside the 1..5 scale
// that the update notes give.
constexpr FlagNote kPreferFlags[] = {
    {"scope", "the scope it holds in"},
    {"pin", "always show it in the session brief"},
    {"importance", "1..5 (0: the usual for a preference)"},
    {"supersedes", "the id of the preference this one replaces"},
    {"update", "allow replacing an existing preference's text"},
    {"source", "where it came from"},
};

// The three confidence words are the same as in kUpdateFlags and in the measure notes, so a new
// level has to be added in each place.
constexpr FlagNote kVerifyFlags[] = {
    {"confidence", "set the confidence too: confirmed | reported | assumed"},
    {"source", "what it was checked against"},
};

// The force note lists what a plain forget will not delete: pinned, policy and constraint
// memories, and the head of a chain.
constexpr FlagNote kForgetFlags[] = {
    {"reason", "why it goes, kept with its tombstone and history"},
    {"force", "also delete a pinned, policy or constraint memory, or the head of a chain"},
};

constexpr FlagNote kHistoryFlags[] = {
    {"n", "how many archived versions to list"},
};

}  // namespace

// In the first example "Database hosts" is the title, so running it again with the same scope and
// another body updates that memory and adds no second one. The second takes its title from the
// words and its body from a file.
const CommandPage kRememberPage{
    "Stores one memory; the same scope and title again updates it in place.",
    "<title words> [--body <text>]",
    kRememberFlags,
    "dovrel remember --scope infra:db --type infra --body \"replica on db2\" Database hosts\n"
    "dovrel remember --type decision --body-file notes.md Why we chose SQLite",
};

// The first example's words, "deploy key", form one query; the second narrows the search by scope
// and asks for three results as JSON.
const CommandPage kRecallPage{
    "Searches the memories and prints the best matches, ranked.",
    "<query words>",
    kRecallFlags,
    "dovrel recall deploy key\n"
    "dovrel recall --scope infra --n 3 --json database",
};

const CommandPage kGetPage{
    "Prints one memory in full.",
    "<id>",
    {},
    "dovrel get 42\n"
    "dovrel get #42 --json",
};

// The summary's promise about archiving matches the body note in kUpdateFlags; it covers a
// replaced body, not the other fields.
const CommandPage kUpdatePage{
    "Changes the given fields of a memory; a replaced body is archived first.",
    "<id>",
    kUpdateFlags,
    "dovrel update 42 --body \"now on db3\"\n"
    "dovrel update 42 --scope infra:db --pin",
};

const CommandPage kPreferPage{
    "Stores a rule for how the user wants to be worked with, in their words.",
    "<the rule in their words>",
    kPreferFlags,
    "dovrel prefer --confirmed \"no emojis in commit messages\"\n"
    "dovrel prefer --about dana --why \"asked twice\" \"wants a summary first\"",
};

// The second example records what the check found and what it was checked against in the same
// call.
const CommandPage kVerifyPage{
    "Marks a memory as re-checked today.",
    "<id>",
    kVerifyFlags,
    "dovrel verify 42\n"
    "dovrel verify 42 --confidence confirmed --source \"read the config\"",
};

// A single example needs no closing "\n", as the last line of a longer example block has none
// either.
const CommandPage kForgetPage{
    "Deletes a memory, keeping an archived copy and a tombstone.",
    "<id>",
    kForgetFlags,
    "dovrel forget 42 --reason \"service retired\"",
};

// Wider means further out: from infra:db, the --to infra of the second example makes the memory
// visible to searches in other scopes inside infra as well.
const CommandPage kPromotePage{
    "Moves a memory to a wider scope, so that more recalls see it.",
    "<id>",
    {},
    "dovrel promote 42\n"
    "dovrel promote 42 --to infra",
};

// The "h" sets a history id apart from a memory id: h12 names an archived version, while the 42
// given to --id names a memory.
const CommandPage kHistoryPage{
    "Lists archived versions, newest first, each with its history id (h12).",
    "",
    kHistoryFlags,
    "dovrel history\n"
    "dovrel history --id 42",
};

// Takes the id as history prints it, prefix included, so the format shown on the two pages must
// stay the same.
const CommandPage kRestorePage{
    "Brings back an archived version as a new memory, or rolls a live one back.",
    "<history-id>",
    {},
    "dovrel restore h12\n"
    "dovrel restore h12 --force",
};

}  // namespace dovrel
