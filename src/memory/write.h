// Writing and showing one memory at a time: remember, prefer, update,
// verify, get and promote. A second memory with the same identity never
// silently replaces the first, a near-identical title in the same scope is
// refused unless the caller says why, and every replaced body is archived.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/error.h"
#include "memory/record.h"
#include "store/store.h"

namespace dovrel {

struct RememberArgs {
  std::string scope = "global";
  std::string type = "note";
  std::string title;
  std::string body;
  std::string source = "session";
  std::string source_date;
  std::string confidence;
  std::vector<std::string> refs;
  int64_t importance = 3;
  bool pin = false;
  bool update = false;  // allow replacing the body of the same-identity memory
  int64_t supersedes = 0;
  std::string happened;
  std::string snooze_until;
  std::string review_on;
  std::string trust = "stated";
  std::string valid_from;
  std::string valid_to;
  bool allow_duplicate = false;
  bool allow_secret = false;
  bool json = false;
};
Status Remember(Store& store, std::ostream& out, const RememberArgs& args);

struct PreferArgs {
  std::string text;
  std::string why;
  std::string about;
  int64_t importance = 0;
  bool confirmed = false;
  int64_t supersedes = 0;
  bool update = false;
  std::string source;
  std::string scope = "global";
  bool pin = false;
  bool json = false;
};
// Remembers how the user wants to be worked with (a preference, or a
// relationship memory when it is about a person).
Status Prefer(Store& store, std::ostream& out, const PreferArgs& args);

struct UpdateArgs {
  int64_t id = 0;
  // Each optional is set only when its flag appeared on the command line.
  std::optional<std::string> title;
  std::optional<std::string> body;  // already read from --body or --body-file
  std::optional<std::string> type;
  std::optional<std::string> scope;
  std::optional<std::string> source;
  std::optional<std::string> source_date;
  std::optional<std::string> confidence;
  std::optional<int64_t> importance;
  std::string happened;
  std::string snooze_until;
  std::string review_on;
  std::vector<std::string> refs;
  bool pin = false;
  bool unpin = false;
  bool allow_secret = false;
  bool json = false;
};
Status Update(Store& store, std::ostream& out, const UpdateArgs& args);

Status Verify(Store& store, std::ostream& out, int64_t id, std::string_view confidence,
              std::string_view source, bool json);

// Whether stored text is shown as it is, secrets included.
enum class Reveal { kNo, kYes };
// Prints one memory of any project whole (text, or its JSON record), its
// freshness judged. Secrets in its texts are shown as "[redacted: <label>]"
// unless `reveal` is kYes; the caller decides who may ask for that (a person
// at a terminal, never a tool call). Returns "no memory #N" for a missing id.
Status Get(Store& store, std::ostream& out, int64_t id, Reveal reveal, bool json);
Status Promote(Store& store, std::ostream& out, int64_t id, std::string_view to, bool json);

struct NearDuplicate {
  double score = 0;  // word overlap of the normalised titles, two decimals
  Memory memory;
};
// Live memories of this project in exactly `scope` whose normalised titles
// share at least half their distinct words with `title`'s (both of at least
// five words), best first. Runs on `db`, so inside the caller's transaction.
Result<std::vector<NearDuplicate>> NearDuplicates(Database& db, std::string_view project,
                                                  std::string_view scope, std::string_view title);

// `body` with one "ref: <value>" line per non-empty ref appended (after an
// empty line when the body is not empty).
std::string WithRefs(std::string body, const std::vector<std::string>& refs);

}  // namespace dovrel
