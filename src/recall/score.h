// Ranking: the factors of a memory's score, the full-text query builder and
// the stopwords. Shared by recall, the prompt hook, review and the brief.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "memory/record.h"

namespace dovrel {

// Weight of a confidence word: confirmed 1.15, reported 1.0, assumed 0.8
// (aliases and unknown words normalised first).
double ConfidenceWeight(std::string_view confidence);

// Score weight of a tier letter: A 1.3, B 1.2, C 1.0, D 0.7, N 1.0.
double TierWeight(char tier);

// An FTS5 query from free text: accents stripped, terms made of letters and
// digits, a one-character term kept whole and a longer one made a prefix
// ("db*"), joined with " AND " or " OR ". A term that FTS5 would read as an
// operator (AND, OR, NOT, NEAR) is quoted so it is searched as a word.
// Empty when the text holds no letter or digit.
std::string FTSQuery(std::string_view text, std::string_view joiner);

// The terms FTSQuery joins, in order ("db*", "\"OR\"*", "x").
std::vector<std::string> FTSTerms(std::string_view text);

// A term of FTSTerms as the word it searches for: quotes and the prefix "*"
// removed ("\"OR\"*" -> "OR").
std::string BareTerm(std::string_view term);

// The terms of FTSQuery(text, "OR") as bare lower-case words (no "*", no
// quotes), in order.
std::vector<std::string> QueryTerms(std::string_view text);

// Whether `word` (trailing "*" removed, lower-cased) is an English or Greek
// stopword.
bool IsStopword(std::string_view word);

// How strongly a full-text match matches: max(0, -bm25) (SQLite's BM25 is
// negative, more negative is better).
double MatchStrength(double bm25);
// 0.35 + 0.65 m/(1+m) with m = MatchStrength(bm25): in [0.35, 1). An
// absolute measure, nearly flat over the strengths real text gives (10 to
// 40); the prompt hook's threshold is set on it.
double RelevanceFromBM25(double bm25);
// 0.35 + 0.65 m/best with m = MatchStrength(bm25) and `best` the largest
// strength among the matches of the same query: 1 for the best match, in
// [0.35, 1] for the others; 1 for every match when `best` is 0. What ranks
// the matches of one query against each other.
double RelativeRelevance(double bm25, double best);
// 0.5^(days/half-life) for tiers C (60 days) and D (4 days); 1 otherwise.
double RecencyFactor(char tier, int64_t ts, int64_t now);
// 1 + min(0.15 ln(1+n), 0.5) for n > 0; 1 otherwise.
double UsageFactor(int64_t use_count);
// usage x tier weight x relevance x recency x importance/3 x confidence.
double ScoreMem(std::string_view mem_type, int64_t updated_at, int64_t now, int64_t use_count,
                int64_t importance, std::string_view confidence, double relevance);

// " [flag, flag]" for a memory in a list: its confidence unless reported,
// how long since it was verified (or "never verified" for tiers A and B),
// and its freshness; "" when there is nothing to say.
std::string trustFlags(const Memory& m, int64_t now);

// The words sorted and joined with ", ".
std::string joinSorted(const std::set<std::string>& words);

}  // namespace dovrel
