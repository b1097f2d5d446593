/*
 * Ties each command word to its summary, its use of the store and the function that binds its
 * flags and code. Rows marked kOpen belong to commands that work on the store; run functions such
 * as ExportRun dereference call.store without a check, so that mark must stay. init and mcp are
 * marked kNone: the first creates a kestrin, and the second leaves opening to its server. version
 * and help have a null binding and the mark kFrontEnd, so they have to be answered before a
 * binding is called. The order of the rows is the order of the usage listing.
 */
#include "app/commands.h"

#include <array>

#include "app/activity_commands.h"
#include "app/exchange_commands.h"
#include "app/hygiene_commands.h"
#include "app/mcp_command.h"
#include "app/measure_commands.h"
#include "app/memory_commands.h"
#include "app/session_commands.h"
#include "app/spine_commands.h"
#include "app/upkeep_commands.h"

namespace dovrel {
namespace {

// Usage order. A command whose operation is not in this build yet is bound
// to NotBuilt: it is listed, probed and refused with an error when run.
constexpr std::array kCommands = {
    CommandRow{"remember", "store a memory (same scope+title updates in place)", StoreUse::kOpen,
               BindRemember},
    CommandRow{"recall", "retrieve ranked memories", StoreUse::kOpen, BindRecall},
    CommandRow{"get", "show one memory by id", StoreUse::kOpen, BindGet},
    CommandRow{"update", "edit a memory", StoreUse::kOpen, BindUpdate},
    CommandRow{"prefer", "store how the user wants to be worked with", StoreUse::kOpen, BindPrefer},
    CommandRow{"verify", "mark a memory re-checked today", StoreUse::kOpen, BindVerify},
    CommandRow{"forget", "delete a memory (leaves a tombstone)", StoreUse::kOpen, BindForget},
    CommandRow{"log", "append an activity event", StoreUse::kOpen, BindLog},
    CommandRow{"events", "recent activity", StoreUse::kOpen, BindEvents},
    CommandRow{"lead", "sales pipeline (optional)", StoreUse::kOpen, BindLead},
    CommandRow{"measure", "numbers that only mean something as a series", StoreUse::kOpen,
               BindMeasure},
    CommandRow{"map", "index of scopes, types, event kinds and pinned memories", StoreUse::kOpen,
               BindMap},
    CommandRow{"review", "hygiene report: duplicates, decay, promotions", StoreUse::kOpen,
               BindReview},
    CommandRow{"snapshot", "generated markdown mirror of the kestrin", StoreUse::kOpen,
               BindSnapshot},
    CommandRow{"hook-recall", "UserPromptSubmit hook: auto-recall from the prompt", StoreUse::kOpen,
               BindHookRecall},
    CommandRow{"promote", "move a memory up to a wider scope", StoreUse::kOpen, BindPromote},
    CommandRow{"scope", "declare scopes in kestrin.json", StoreUse::kOpen, BindScope},
    CommandRow{"kind", "declare event kinds in kestrin.json", StoreUse::kOpen, BindKind},
    CommandRow{"axiom", "rules that hold in every project", StoreUse::kOpen, BindAxiom},
    CommandRow{"standard", "house defaults every new project inherits", StoreUse::kOpen,
               BindStandard},
    CommandRow{"describe", "this project's spec in the shared index", StoreUse::kOpen,
               BindDescribe},
    CommandRow{"global", "axioms, the project index, published lessons", StoreUse::kOpen,
               BindGlobal},
    CommandRow{"publish", "share one memory as a cross-project lesson", StoreUse::kOpen,
               BindPublish},
    CommandRow{"bootstrap", "seed a new kestrin from past session transcripts", StoreUse::kOpen,
               BindBootstrap},
    CommandRow{"note", "leave a note for another project, or read yours", StoreUse::kOpen,
               BindNote},
    CommandRow{"relabel", "claim rows filed under another label as this project", StoreUse::kOpen,
               BindRelabel},
    CommandRow{"absorb", "pull a standalone kestrin.db in as a project", StoreUse::kOpen, BindAbsorb},
    CommandRow{"context", "project facts injected into every brief", StoreUse::kOpen, BindContext},
    CommandRow{"prune", "delete decayed or superseded memories (dry run by default)",
               StoreUse::kOpen, BindPrune},
    CommandRow{"export", "dump the whole kestrin as JSON (take one before pruning)",
               StoreUse::kOpen, BindExport},
    CommandRow{"import", "merge a JSON export into this kestrin", StoreUse::kOpen, BindImport},
    CommandRow{"brief", "session handoff snapshot", StoreUse::kOpen, BindBrief},
    CommandRow{"doctor", "check the kestrin for inconsistency", StoreUse::kOpen, BindDoctor},
    CommandRow{"history", "archived versions of memories", StoreUse::kOpen, BindHistory},
    CommandRow{"restore", "bring back an archived version", StoreUse::kOpen, BindRestore},
    CommandRow{"backup", "timestamped full dump, every table enumerated from the schema",
               StoreUse::kOpen, BindBackup},
    CommandRow{"release", "publish the current kestrin version to the spine", StoreUse::kOpen,
               BindRelease},
    CommandRow{"env", "date, time, paths, git and project context", StoreUse::kOpen, BindEnv},
    CommandRow{"reindex", "rebuild the FTS index from the memories table", StoreUse::kOpen,
               BindReindex},
    CommandRow{"vacuum", "checkpoint the WAL and compact the database", StoreUse::kOpen,
               BindVacuum},
    CommandRow{"stats", "counts", StoreUse::kOpen, BindStats},
    CommandRow{"version", "print the version", StoreUse::kFrontEnd, nullptr},
    CommandRow{"init", "create a kestrin in this project and wire the session hooks",
               StoreUse::kNone, BindInit},
    CommandRow{"mcp", "serve every command over MCP (stdio, or --http for another machine)",
               StoreUse::kNone, BindMcp},
    CommandRow{"help", "show full command surface", StoreUse::kFrontEnd, nullptr},
};

}  // namespace

// The only way to the table from other sources, since kCommands itself is private to this one. The
// rows are compile-time constants with static lifetime, so no set-up call is needed, and a table
// that merely points at them stays valid; a local array would not allow that. The dispatcher is
// handed this same table for typed commands in the tests and for MCP tool calls, so one new row
// reaches both. For "prune" the row yields kOpen and BindPrune, which leads to PruneRun. The array
// deduces its length, so adding a row needs no count changed.
CommandTable Commands() { return kCommands; }

}  // namespace dovrel
