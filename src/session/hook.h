// The prompt hook: run on every prompt the user submits, it prints a clock
// line, may nudge the agent to store a standing preference, and recalls the
// few memories the prompt's discriminating words point at. Cheap and silent
// when it has nothing to say; a search problem never fails it.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/tokens.h"
#include "store/store.h"

namespace dovrel {

// A hint's body excerpt costs about this many tokens of the agent's context.
inline constexpr size_t kHintExcerptTokens = 45;
inline constexpr int64_t kHintExcerptChars = CharsForTokens(kHintExcerptTokens);

struct HookRecallArgs {
  int64_t n = 3;
  int64_t chars = kHintExcerptChars;  // body characters per hit
  int64_t min_chars = 15;   // prompts shorter than this get only the clock
  double min_score = 0.55;  // hits scoring below this are not shown
  std::string scope;
  int64_t idle_after = 20;  // minutes of silence before the gap is called out
  bool no_clock = false;
  bool no_nudge = false;
};

// Reads the hook payload (a JSON object whose "prompt" is the text) from
// `in` and prints the clock, the nudge and the hints: the memories whose
// score with the absolute relevance reaches `min_score`, ordered by their
// score with the relevance relative to the search's best match (as recall
// orders its answer), at most `n`. A payload that is not
// JSON prints nothing and succeeds; so does a failing search, and one that
// has not finished within half a second. Only the first 8,000 characters of
// the prompt are read. A clock write the store refuses (read-only, full) is
// warned about once. Returns the error of counting the live memories. `now` is the moment the
// prompt is taken to arrive.
Status HookRecall(Store& store, std::istream& in, std::ostream& out, const HookRecallArgs& args);
Status HookRecallAt(Store& store, std::istream& in, std::ostream& out, const HookRecallArgs& args,
                    int64_t now);

// Whether a term the prompt repeats is searched as often as it occurs (each
// occurrence weighs in the ranking) or once.
enum class Repeats { kEach, kOnce };

// The prompt's discriminating full-text terms joined by " OR ": the terms
// that are not stopwords and match at least one live memory of the project
// and at most half of them (at least one). Each distinct term is counted
// once. Empty when none is left.
Result<std::string> discriminatingQuery(Store& store, std::string_view prompt,
                                        Repeats repeats = Repeats::kEach);

// Prints the preference nudge when the prompt reads like a standing
// preference, none was given in the last 900 seconds, and no stored
// preference-like title shares most of its content words. Every failure
// just suppresses the nudge.
void maybeNudgePreference(Store& store, std::ostream& out, std::string_view prompt,
                          const HookRecallArgs& args, int64_t now);

// Whether `text` reads like a standing preference ("from now on", "never
// use", "προτιμώ", ...).
bool ReadsLikePreference(std::string_view text);

// The words of the normalised text longer than three characters.
std::set<std::string> contentWords(std::string_view text);

// The scope patterns (GLOB syntax) the hook never recalls from.
std::vector<std::string> hookExclude(const Store& store);

}  // namespace dovrel
