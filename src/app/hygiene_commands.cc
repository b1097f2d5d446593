/*
 * Connects the commands that inspect, repair or mirror the store to the functions behind them.
 * BindCommand joins an argument struct, a flag function and a run function for each; no prepare
 * step is needed, as positional words are not used. The run functions dereference call.store
 * unchecked, so these commands need an opened store.
 */
#include "app/hygiene_commands.h"

#include "hygiene/doctor.h"
#include "hygiene/map.h"
#include "hygiene/review.h"
#include "hygiene/snapshot.h"

namespace dovrel {
namespace {

// Positional words are accepted and ignored by every command here.

struct MapArgs {
  // The 3 is repeated as the default in MapFlags; change both together.
  int64_t top = 3;
  bool json = false;
};

void MapFlags(FlagSet& f, MapArgs& a) {
  f.Int("top", &a.top, 3, "top memories to show per scope");
}

Status MapRun(MapArgs& a, CommandCall& call) { return Map(*call.store, call.out, a.top, a.json); }

struct StatsArgs {
  bool json = false;
};

Status StatsRun(StatsArgs& a, CommandCall& call) { return Stats(*call.store, call.out, a.json); }

struct DoctorArgs {
  bool fix = false;
  bool json = false;
};

void DoctorFlags(FlagSet& f, DoctorArgs& a) {
  f.Bool("fix", &a.fix, false, "repair the repairable problems");
}

Status DoctorRun(DoctorArgs& a, CommandCall& call) {
  // Both switches are passed side by side as plain bools, so swapping fix and json would still
  // compile and could turn a request for JSON into a repair.
  return Doctor(*call.store, call.out, a.fix, a.json, call.progress);
}

void ReviewFlags(FlagSet& f, ReviewArgs& a) {
  f.Int("n", &a.n, 8, "");
  f.Int("stale-days", &a.stale_days, 180, "tier A/B unverified for this long is flagged");
  // Off by default; the scan otherwise depends on the store size set against --max-pairwise, 600
  // here.
  f.Bool("duplicates", &a.duplicates, false, "run the pairwise scan anyway");
  f.Int("max-pairwise", &a.max_pairwise, 600, "");
}

Status ReviewRun(ReviewArgs& a, CommandCall& call) {
  return Review(*call.store, call.out, a, call.progress);
}

void SnapshotFlags(FlagSet& f, SnapshotArgs& a) {
  f.String("out", &a.out, "", "write here instead of stdout");
  f.Int("per-scope", &a.per_scope, 25, "");
  f.Bool("force", &a.force, false, "");
  f.Bool("allow-outside", &a.allow_outside, false, "");
  f.Bool("allow-tracked", &a.allow_tracked, false, "");
}

Status SnapshotRun(SnapshotArgs& a, CommandCall& call) {
  return Snapshot(*call.store, call.out, a);
}

}  // namespace

BoundCommand BindReview(FlagSet& flags) {
  return BindCommand<ReviewArgs, ReviewFlags, NoPrepare<ReviewArgs>, ReviewRun>(flags);
}

BoundCommand BindSnapshot(FlagSet& flags) {
  return BindCommand<SnapshotArgs, SnapshotFlags, NoPrepare<SnapshotArgs>, SnapshotRun>(flags);
}

BoundCommand BindDoctor(FlagSet& flags) {
  return BindCommand<DoctorArgs, DoctorFlags, NoPrepare<DoctorArgs>, DoctorRun>(flags);
}

BoundCommand BindMap(FlagSet& flags) {
  return BindCommand<MapArgs, MapFlags, NoPrepare<MapArgs>, MapRun>(flags);
}

BoundCommand BindStats(FlagSet& flags) {
  // NoFlags fits because StatsArgs has no option of its own beyond json, which every command
  // accepts.
  return BindCommand<StatsArgs, NoFlags<StatsArgs>, NoPrepare<StatsArgs>, StatsRun>(flags);
}

}  // namespace dovrel
