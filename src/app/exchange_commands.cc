/*
 * Connects the command line of the bulk commands to the functions that do the work. For each
 * command a flag function ties the options to the fields of an argument struct, a prepare step
 * copies a required positional word into it where there is one, and a run function passes the
 * struct on with the store and the output. BindCommand receives these steps as template arguments.
 * The prepare step has to precede the run, which does not look at the words again.
 */
#include "app/exchange_commands.h"

#include "exchange/dump.h"
#include "exchange/import.h"
#include "exchange/labels.h"
#include "hygiene/prune.h"

namespace dovrel {
namespace {

// The first positional word, or `missing` as the error.
Status FirstWord(const CommandCall& call, std::string& into, std::string_view missing) {
  // A missing word and an empty one, as in import "", are refused alike, and the target is then
  // left unchanged. The message is passed as an argument to "{}", so braces inside it would not be
  // read as a format. Further words are ignored.
  if (call.words.empty() || call.words.front().empty()) return Fail("{}", missing);
  into = call.words.front();
  return Ok();
}

// --- export -----------------------------------------------------------------

void ExportFlags(FlagSet& f, ExportArgs& a) {
  // The flag set is given the addresses of the fields, so the argument struct must stay in place
  // until parsing is done. The same holds for the other flag functions.
  f.String("out", &a.out, "", "write here instead of stdout");
  f.Bool("force", &a.force, false, "overwrite a file this command did not generate");
  f.Bool("allow-outside", &a.allow_outside, false, "");
  f.Bool("allow-tracked", &a.allow_tracked, false, "");
}

// Two outputs are passed on: call.out is the stream of this call, while a.out is the path given
// with --out.
Status ExportRun(ExportArgs& a, CommandCall& call) { return Export(*call.store, call.out, a, call.progress); }

// --- import -----------------------------------------------------------------

void ImportFlags(FlagSet& f, ImportArgs& a) {
  // Every switch is off by default, so a plain import writes its changes and leaves the events
  // out; --dry-run and --events have to be asked for.
  f.Bool("dry-run", &a.dry_run, false, "report what would change, write nothing");
  f.Bool("events", &a.events, false, "also import the events");
  f.Bool("all-projects", &a.all_projects, false, "restore a whole multi-project store");
  f.Bool("allow-secret", &a.allow_secret, false, "");
}

Status ImportPrepare(ImportArgs& a, CommandCall& call) {
  // Ends a bare "dovrel import" with this message before ImportRun is handed an argument struct
  // without a file.
  return FirstWord(call, a.file, "import needs a file to read");
}

Status ImportRun(ImportArgs& a, CommandCall& call) { return Import(*call.store, call.out, a, call.progress); }

// --- backup -----------------------------------------------------------------

void BackupFlags(FlagSet& f, BackupArgs& a) {
  f.String("out", &a.out, "", "");
  f.Bool("allow-outside", &a.allow_outside, false, "write outside the project");
  f.Bool("allow-tracked", &a.allow_tracked, false, "write to a git-tracked path");
}

Status BackupRun(BackupArgs& a, CommandCall& call) { return Backup(*call.store, call.out, a, call.progress); }

// --- prune ------------------------------------------------------------------

void PruneFlags(FlagSet& f, PruneArgs& a) {
  // Values are only recorded here and go to Prune as typed. With "--tier D --older-than 14" it
  // gets tier "D", 14 days, the limit of 25 and apply false, hence a dry run.
  f.Int("older-than", &a.older_than, 30, "days");
  f.String("scope", &a.scope, "", "");
  f.String("tier", &a.tier, "", "A B C D");
  f.Bool("superseded", &a.superseded, false, "prune retracted memories");
  f.Bool("apply", &a.apply, false, "actually delete (dry run without it)");
  f.Bool("yes", &a.yes, false, "accept a large deletion");
  f.Bool("i-mean-it", &a.i_mean_it, false, "required for tier A/B and --all-projects");
  f.Int("max-delete", &a.max_delete, 25, "");
  f.String("backup", &a.backup, "", "where to dump before deleting");
  f.Bool("all-projects", &a.all_projects, false, "");
}

Status PruneRun(PruneArgs& a, CommandCall& call) { return Prune(*call.store, call.out, a, call.progress); }

// --- relabel ----------------------------------------------------------------

void RelabelFlags(FlagSet& f, RelabelArgs& a) {
  // An omitted --expect and a typed "--expect 0" both leave 0 in the field, so Relabel cannot tell
  // them apart by its value.
  f.Int("expect", &a.expect, 0, "how many memories you expect to move");
  f.Bool("apply", &a.apply, false, "");
}

Status RelabelPrepare(RelabelArgs& a, CommandCall& call) {
  return FirstWord(call, a.old_label, "relabel needs the label to claim");
}

// Unlike the other run functions here, this one passes no progress on.
Status RelabelRun(RelabelArgs& a, CommandCall& call) { return Relabel(*call.store, call.out, a); }

// --- absorb -----------------------------------------------------------------

void AbsorbFlags(FlagSet& f, AbsorbArgs& a) {
  f.String("project", &a.project, "", "file the rows under this project");
  f.Bool("force-label", &a.force_label, false, "accept a label mismatch");
  f.Bool("dry-run", &a.dry_run, false, "");
  f.Bool("no-events", &a.no_events, false, "");
  f.Bool("allow-secret", &a.allow_secret, false, "");
}

Status AbsorbPrepare(AbsorbArgs& a, CommandCall& call) {
  // The path is a positional word, while --project sets the label for the copied rows; the two end
  // up in separate fields.
  return FirstWord(call, a.file, "absorb needs a kestrin.db to read");
}

Status AbsorbRun(AbsorbArgs& a, CommandCall& call) { return Absorb(*call.store, call.out, a, call.progress); }

}  // namespace

BoundCommand BindExport(FlagSet& flags) {
  // NoPrepare fits because export takes no positional word; import, relabel and absorb put their
  // own check in this place.
  return BindCommand<ExportArgs, ExportFlags, NoPrepare<ExportArgs>, ExportRun>(flags);
}

BoundCommand BindImport(FlagSet& flags) {
  return BindCommand<ImportArgs, ImportFlags, ImportPrepare, ImportRun>(flags);
}

BoundCommand BindBackup(FlagSet& flags) {
  return BindCommand<BackupArgs, BackupFlags, NoPrepare<BackupArgs>, BackupRun>(flags);
}

BoundCommand BindPrune(FlagSet& flags) {
  return BindCommand<PruneArgs, PruneFlags, NoPrepare<PruneArgs>, PruneRun>(flags);
}

BoundCommand BindRelabel(FlagSet& flags) {
  return BindCommand<RelabelArgs, RelabelFlags, RelabelPrepare, RelabelRun>(flags);
}

BoundCommand BindAbsorb(FlagSet& flags) {
  return BindCommand<AbsorbArgs, AbsorbFlags, AbsorbPrepare, AbsorbRun>(flags);
}

}  // namespace dovrel
