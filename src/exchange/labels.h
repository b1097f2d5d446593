// `relabel` and `absorb`: the two commands that repair the project label
// rows are filed under. Neither ever moves or copies another live project's
// memories into this one.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "base/error.h"
#include "base/progress.h"
#include "store/store.h"

namespace dovrel {

struct RelabelArgs {
  std::string old_label;
  int64_t expect = 0;
  bool apply = false;
  bool json = false;
};

// Claims the rows of memories, events, leads, tombstones and history filed
// under `old_label` as this project's, and recomputes the identities of
// this project's memories (only theirs). Refuses a label with no memories,
// this project's own label, a label another project is registered under at
// another root (read from the spine, and from the store itself when it
// holds the index), and a count that differs from `expect`. Without
// `apply` it only reports. One transaction.
Status Relabel(Store& store, std::ostream& out, const RelabelArgs& args);

struct AbsorbArgs {
  std::string file;
  std::string project;
  bool force_label = false;
  bool dry_run = false;
  bool no_events = false;
  bool allow_secret = false;
  bool json = false;
};

// Copies the memories (by identity, links rebuilt) and events of a
// standalone project database into this store under one label, the source
// opened read-only. Every memory and event is screened for secrets unless
// `allow_secret`. Refuses this store's own file, a newer schema, a --project
// that differs from the source's own label (without force_label), and a
// target label that another project is registered under at another root.
// One transaction.
// `progress` (nullptr: none) follows the memories and events copied.
Status Absorb(Store& store, std::ostream& out, const AbsorbArgs& args,
              ProgressReporter* progress = nullptr);

// The root another project is registered at under `label`, when that root
// is not this project's: looked up in the store itself when it holds the
// project index, and in the spine file read directly (also when the spine
// is switched off for this project). nullopt when no other project uses it.
std::optional<std::string> LiveElsewhere(Store& store, const std::string& label);

}  // namespace dovrel
