/*
 * Ties the reindex and vacuum commands to the store: each binding pairs the shared argument struct
 * with a runner that passes the call's store and output on and returns the resulting Status.
 */
#include "app/upkeep_commands.h"

#include "store/upkeep.h"

namespace dovrel {
namespace {

struct UpkeepArgs {
  bool json = false;
};

Status RunReindex(UpkeepArgs&, CommandCall& call) { return ReindexCommand(*call.store, call.out, call.progress); }

Status RunVacuum(UpkeepArgs& args, CommandCall& call) {
  return Vacuum(*call.store, call.out, args.json);
}

}  // namespace

BoundCommand BindReindex(FlagSet& flags) {
  return BindCommand<UpkeepArgs, NoFlags<UpkeepArgs>, NoPrepare<UpkeepArgs>, RunReindex>(flags);
}

BoundCommand BindVacuum(FlagSet& flags) {
  return BindCommand<UpkeepArgs, NoFlags<UpkeepArgs>, NoPrepare<UpkeepArgs>, RunVacuum>(flags);
}

}  // namespace dovrel
