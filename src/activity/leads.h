// The lead pipeline: an optional, small sales tracker kept beside a
// project's memories. `lead` adds, lists, shows and updates leads; the
// brief and the statistics read the same table.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "base/json.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace dovrel {

// One row of `leads`.
struct Lead {
  int64_t id = 0;
  std::string project;
  std::string name;
  std::string company;
  std::string role;
  std::string channel;
  std::string url;
  std::string email;
  std::string segment;
  std::string status;
  std::string tier;
  int64_t value_est = 0;  // whole currency units
  std::string next_action;
  std::string next_date;  // as typed
  std::string notes;
  int64_t created_at = 0;
  int64_t updated_at = 0;

  // The lead's JSON record, fields in the order above.
  Json ToJson() const;
};

// The pipeline's stages, in order. `lost` and `skip` are out of the open
// pipeline.
inline constexpr std::array<std::string_view, 11> kLeadStatuses = {
    "new",  "researching", "contacted", "replied", "engaged", "demo",
    "trial", "negotiating", "won",      "lost",    "skip"};

// The statuses joined by `sep`.
std::string LeadStatusList(std::string_view sep);

// The columns every reader of whole leads selects, in Lead's field order.
extern const std::string_view kLeadColumns;

// Reads the columns of kLeadColumns from the current row of `stmt`.
Lead scanLead(const Statement& stmt);

struct LeadArgs {
  std::string sub;  // add, list, show or update
  int64_t id = 0;   // show, update
  std::string name;
  std::string company;
  std::string channel;
  // Absent unless the flag was given, so an explicit empty value clears a
  // field on update.
  std::optional<std::string> role;
  std::optional<std::string> url;
  std::optional<std::string> email;
  std::optional<std::string> segment;
  std::optional<std::string> status;
  std::optional<std::string> tier;
  std::optional<std::string> next_action;
  std::optional<std::string> next_date;
  std::optional<std::string> notes;
  std::optional<int64_t> value_est;
  std::string append_note;
  int64_t n = 50;  // list limit; below 1 means 50
  bool json = false;
};

// Runs one `lead` sub-command under the current project label:
//   add     inserts a lead (status `new` unless given) and prints its id;
//   list    prints this project's leads by value, then the pipeline total;
//   show    prints one lead, of any project, field by field;
//   update  changes the given fields of a lead of any project. The stored
//           notes that --append-note extends are read inside the same
//           transaction as the write, so concurrent appends both survive.
// Texts that look like secrets and unknown statuses are refused before any
// write; a missing lead is "no lead #N"; an update with no field is
// "nothing to update" and changes nothing. Returns database errors.
Status LeadCommand(Store& store, std::ostream& out, const LeadArgs& args);

}  // namespace dovrel
