// Recall: what the store already knows about a question, ranked.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "memory/record.h"
#include "store/store.h"

namespace dovrel {

struct RecallArgs {
  std::string query;
  std::string scope;
  int64_t n = 8;
  std::string type;
  std::string tier;
  int64_t since = 0;  // days
  bool all = false;   // include superseded memories
  bool all_projects = false;
  bool strict = false;  // never browse on a miss
  bool browse = false;  // browse on a miss even in JSON
  bool no_touch = false;
  std::string on_date;
  std::string from_date;
  std::string to_date;
  int64_t budget = 0;  // estimated tokens the answer may take; 0: no budget
  bool json = false;
};

// Answers `args.query` from the store and prints the answer (text, or JSON
// under `args.json`). Matches of the full-text query (AND, else OR) are
// ranked by ScoreMem with a relevance relative to the strongest match of
// that query (0.35 + 0.65 m/m_best), times the scope proximity; the score
// printed is the one the answer is ordered by. Without a lexical match it
// browses the scope (relevance 0.5, pins counted twice) or, fail-closed,
// says so. Within a `budget` the answer shows as much of the ranked list as
// fits (recall/answer.h). A matched answer counts a use of each memory it
// prints unless `no_touch`. Returns the error of an invalid type, tier or date, or of the
// database; a failed use count is only warned about.
Status Recall(Store& store, std::ostream& out, const RecallArgs& args);

// An SQL condition over the alias m with its bound arguments.
struct Condition {
  std::string sql;
  std::vector<std::variant<int64_t, std::string>> args;
};

// Every memory matching the FTS5 query under `cond`, with its BM25 (title
// hits weigh 8, body hits 1). A query FTS5 cannot parse matches nothing.
Result<std::vector<Memory>> ftsSearch(Store& store, std::string_view fts_query,
                                      const Condition& cond);
// The number of such matches.
Result<int64_t> ftsCount(Store& store, std::string_view fts_query, const Condition& cond);

// The project's identity card: "project", "root", and the context entries
// (their values redacted: the card is only ever shown).
std::map<std::string, std::string> IdentityCard(const Store& store);
// Whether the query asks about the project itself.
bool identityQuery(const Store& store, std::string_view query);
std::vector<std::string> identityLines(const std::map<std::string, std::string>& card);

}  // namespace dovrel
