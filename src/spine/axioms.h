// Axioms (rules that hold in every project) and standards (house defaults a
// project starts from and may deviate from), both kept in the spine so one
// edit reaches every project from its next session.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "store/store.h"

namespace dovrel {

struct Axiom {
  int64_t id = 0;  // 0 for a built-in axiom of the fallback list
  std::string text;
  std::string rationale;
  int64_t created_at = 0;
  int64_t updated_at = 0;

  Json ToJson() const;
};

struct Standard {
  int64_t id = 0;
  std::string category;
  std::string text;
  std::string rationale;
  std::string origin;  // the label of the project that added it
  int64_t created_at = 0;
  int64_t updated_at = 0;

  Json ToJson() const;
};

struct AxiomArgs {
  std::string sub;  // "list", "add" or "rm"
  std::string text;
  std::string why;
  int64_t id = 0;
  bool json = false;
};

struct StandardArgs {
  std::string sub;
  std::string text;
  std::string why;
  std::string category;
  int64_t from_id = 0;
  int64_t id = 0;
  bool json = false;
};

// The spine's axioms in id order, or the built-in list (ids and times 0)
// when no spine can be read.
std::vector<Axiom> Axioms(Store& store);

// The axioms of one spine connection, in id order; a failing query gives
// the rows read so far.
std::vector<Axiom> axiomRows(Database& spine);

// The spine's standards by category, then id; empty without a spine.
std::vector<Standard> Standards(Store& store);

// The `axiom` command: list, add (an existing text gets the new rationale)
// or rm. Adding and removing create the spine when needed and refuse, with
// nothing written, a text or rationale that looks like a secret.
Status AxiomCommand(Store& store, std::ostream& out, const AxiomArgs& args);

// The `standard` command: list (one category, or all for "general"), add
// (text or --from a memory this project may publish) or rm.
Status StandardCommand(Store& store, std::ostream& out, const StandardArgs& args);

}  // namespace dovrel
