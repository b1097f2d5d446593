// `doctor`: checks the store for inconsistency and, with --fix, repairs what
// has a repair. Structural checks look at the whole database file (every
// project in it); advisory notes look at the current project only.
#pragma once

#include <ostream>

#include "base/error.h"
#include "base/progress.h"
#include "store/store.h"

namespace dovrel {

// Prints what is wrong (problems) and what deserves a look (notes). With
// `fix`, applies every repair the problems found carry (index rebuild, then
// rehash, unlinking broken supersessions and resetting unknown confidences
// in one transaction) and says so; problems that have no repair (a failed
// integrity check, mixed units) are listed as not repaired, and the JSON
// `fixed` is true only when something was repaired. The report describes
// the store as found. Failing checks count as nothing; only a failing
// repair returns an error (its transaction rolled back).
// `progress` (nullptr: none) follows the checks.
Status Doctor(Store& store, std::ostream& out, bool fix, bool json,
              ProgressReporter* progress = nullptr);

}  // namespace dovrel
