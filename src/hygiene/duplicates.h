// Near-duplicate titles: pairs of memories in one scope whose normalised
// titles share at least half of their words (Jaccard similarity of the word
// sets). Two finders give the same pairs in the same order: the plain scan
// compares every pair of a scope, the indexed one only pairs that share a
// word among the rarest words of their titles, which is all a similarity
// of 0.5 or more can come from.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dovrel {

// One memory's title; the texts are views, into rows that outlive the
// finding (a store's titles are not copied for it).
struct TitleEntry {
  int64_t id = 0;
  std::string_view scope;
  std::string_view title;
};

struct DuplicatePair {
  double score = 0;  // the similarity rounded half up to two decimals
  int64_t a = 0;     // the earlier of the two in input order
  int64_t b = 0;
  std::string_view title_a;  // views into the entries the pair came from
  std::string_view title_b;
};

// The pairs of `entries` (in id order) within one scope whose similarity is
// 0.5 or more; a title without words pairs with nothing. Scopes are taken
// in sorted order, pairs of a scope in (a, b) input order, then all pairs
// are stably sorted by score, highest first. The pairs' titles point into
// `entries`, which must outlive them.
std::vector<DuplicatePair> NearDuplicates(const std::vector<TitleEntry>& entries);

// The first `limit` pairs of NearDuplicates(entries), without holding the
// rest: a report shows a few of what can be millions of pairs.
std::vector<DuplicatePair> FirstNearDuplicates(const std::vector<TitleEntry>& entries,
                                               size_t limit);

// The same result by comparing every pair of each scope; quadratic, kept as
// the reference the indexed finder is tested against.
std::vector<DuplicatePair> PairwiseNearDuplicates(const std::vector<TitleEntry>& entries);

}  // namespace dovrel
