// Everything the session brief shows, read from the store and the spine in
// one pass, before any of it is rendered: the text can then be rendered
// again, shorter, without asking the database twice. Secrets in the texts
// read are already redacted (RedactSecrets).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "activity/events.h"
#include "activity/measures.h"
#include "base/json.h"
#include "memory/record.h"
#include "session/brief.h"
#include "spine/axioms.h"
#include "spine/index.h"
#include "spine/notes.h"
#include "store/store.h"

namespace dovrel {

// One lead as the brief lists it; its JSON is the whole row.
struct BriefLead {
  int64_t id = 0;
  std::string name, company, status, next_action, next_date;
  int64_t value_est = 0;
  Json row;  // every column, in table order
};

struct PipelineRow {
  std::string status;
  int64_t count = 0;
  int64_t value = 0;

  Json ToJson() const;
};

struct ScopeCount {
  std::string scope;
  int64_t count = 0;

  Json ToJson() const;
};

struct LabelCount {
  std::string label;
  int64_t count = 0;
};

struct BriefData {
  int64_t now = 0;
  Json facts;
  std::vector<std::string> spine_too_new;  // notice lines, or none
  std::vector<std::string> update;         // notice lines, or none
  std::string latest_version;
  std::vector<Axiom> axioms;
  std::vector<Standard> standards;
  int64_t live = 0;
  bool has_about = false;
  std::vector<Note> inbox;
  std::vector<Sibling> others;
  std::vector<Memory> pinned;  // all of them; the first max_pinned carry freshness
  std::vector<Memory> guardrails;
  int64_t new_start = 0;
  std::vector<Memory> fresh;
  int64_t new_events = 0;
  std::vector<Memory> prefs;
  int64_t pref_count = 0;
  std::vector<Memory> due;
  int64_t woken = 0;
  std::vector<MeasureSummary> measures;
  std::vector<ScopeCount> scopes;
  std::vector<PipelineRow> pipeline;
  std::vector<BriefLead> hot;
  std::vector<BriefLead> next_actions;
  std::vector<Event> recent;
  std::vector<LabelCount> other_labels;      // read only when nothing else is visible
  std::map<std::string, std::string> roots;  // project name -> root, from a shared store
};

// Reads every section's content. The first failing query is the result.
Result<BriefData> ReadBrief(Store& store, const BriefArgs& args);

}  // namespace dovrel
