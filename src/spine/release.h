// Releases: the newest version of the program, recorded in the spine, so
// that every project whose copy is older sees an update notice in its brief.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "store/store.h"

namespace dovrel {

struct ReleaseArgs {
  std::string version;
  std::string notes;
  bool json = false;
};

// The ASCII digits of `version`, other characters skipped, as a number when
// there are exactly eight of them; otherwise 0. "26-07-31-02" gives 26073102.
int64_t VersionInt(std::string_view version);

// "26073102  (2026-07-31, release 2)" for a text with exactly eight digits;
// otherwise the text itself, or "unknown" when it is empty.
std::string VersionHuman(std::string_view version);

// Records `args.version` (exactly eight digits, never below the published
// one) as the released version, with its time and, when given, its notes.
// The version is checked before the spine is created or written.
Status Release(Store& store, std::ostream& out, const ReleaseArgs& args,
               std::string_view own_version);
// The same, for this copy of the program.
Status Release(Store& store, std::ostream& out, const ReleaseArgs& args);

// The brief's update notice when the spine records a version newer than
// `own_version`, as lines (beginning with an empty one); empty otherwise.
std::vector<std::string> UpdateNotice(Store& store, std::string_view own_version);

// The brief's notice for a spine of a newer schema than this build reads;
// empty otherwise.
std::vector<std::string> SpineTooNewNotice(const Env& env);

}  // namespace dovrel
