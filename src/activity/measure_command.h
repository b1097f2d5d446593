// The `measure` command: records readings, lists the judged series, prints
// one series in full, declares or shows a key's band, and forgets a single
// reading.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "base/error.h"
#include "store/store.h"

namespace dovrel {

struct MeasureArgs {
  std::string sub;  // add, list, series, limit or forget
  std::string key;  // as typed
  double value = 0;
  std::string label;
  std::string unit;
  std::string scope;
  std::string date;  // as typed; read by ParseDate
  std::string source = "session";
  std::string confidence;
  std::string ref;
  std::string note;
  std::string from_date;  // as typed
  std::string to_date;    // as typed
  int64_t n = 0;
  std::optional<double> low;   // given on the command line
  std::optional<double> high;  // given on the command line
  std::string better;
  std::string why;
  int64_t id = 0;
  bool json = false;
};

// Runs one sub-command of `measure` for the current project and prints its
// one result. Refusals (an unknown sub-command, a key that normalises to
// nothing, a value or bound that is not finite, a bad scope, date or
// `--better`, a secret in note, ref or unit, a reading of another project)
// write nothing. Returns database errors as they are.
//
//   add     appends a reading and prints it with its change and any breach
//   list    one line per series of the overview (`scope` when given)
//   series  the summary and every reading of one key (scope, days, n)
//   limit   shows the key's band, or sets it when a bound, `better` or
//           `why` is given (what is not given keeps its stored value)
//   forget  deletes reading `id`
Status MeasureCommand(Store& store, std::ostream& out, const MeasureArgs& args);

}  // namespace dovrel
