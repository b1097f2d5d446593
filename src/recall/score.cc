/*
 * Splits free text into full-text query terms and multiplies a memory's fields into one score.
 * RawTerms is the tokenizer under both FTSTerms and QueryTerms, so the two yield the same terms in
 * the same order, one as query syntax and one as plain words. In ScoreMem every factor is neutral
 * at 1, and the caller supplies the relevance, absolute or relative to the best match. The current
 * time comes in as an argument, so a score depends on its inputs alone.
 */
#include "recall/score.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "base/text.h"
#include "base/unicode.h"
#include "memory/types.h"

namespace dovrel {
namespace {

// The Greek entries are unaccented because RawTerms strips accents before a term gets here. A new
// entry must be lower-case and unaccented to match.
const std::unordered_set<std::string>& Stopwords() {
  static const std::unordered_set<std::string> kWords = {
      // English
      "a", "about", "all", "also", "am", "an", "and", "any", "are", "as", "at", "be", "been",
      "being", "both", "but", "by", "can", "could", "did", "do", "does", "doing", "done", "each",
      "for", "from", "further", "had", "has", "have", "having", "he", "her", "here", "hers", "him",
      "his", "how", "i", "if", "in", "into", "is", "it", "its", "just", "me", "more", "most", "my",
      "no", "nor", "not", "now", "of", "off", "on", "once", "only", "or", "other", "our", "ours",
      "out", "over", "own", "same", "she", "should", "so", "some", "such", "than", "that", "the",
      "their", "theirs", "them", "then", "there", "these", "they", "this", "those", "through", "to",
      "too", "under", "until", "up", "us", "very", "was", "we", "were", "what", "when", "where",
      "which", "while", "who", "whom", "why", "will", "with", "would", "you", "your", "yours",
      // Greek, without accents
      "αλλα", "αν", "απο", "αυτα", "αυτο", "αυτος", "για", "δεν", "ειναι", "ενα", "ενας", "εχει",
      "η", "ηταν", "θα", "και", "κατα", "με", "μια", "μου", "να", "οι", "ολα", "οπως", "οσο",
      "οταν", "οτι", "ποιο", "ποια", "ποιος", "που", "πως", "σας", "σε", "στη", "στην", "στο",
      "στον", "στους", "τα", "την", "της", "το", "τον", "του", "των", "τι", "τις", "ως"};
  return kWords;
}

// Case matters: FTS5 reads these as operators in upper case, while "or" is an ordinary word.
bool IsFtsOperator(std::string_view term) {
  return term == "AND" || term == "OR" || term == "NOT" || term == "NEAR";
}

// The raw terms of a text: runs of letters and digits, accents stripped.
std::vector<std::string> RawTerms(std::string_view text) {
  std::string folded = StripAccents(text);
  std::vector<std::string> terms;
  std::string term;
  // The emptiness test keeps a run of separators, as in "a, b", from producing empty terms. The
  // clear() is needed because a moved-from string has unspecified contents.
  auto end_term = [&] {
    if (!term.empty()) terms.push_back(std::move(term));
    term.clear();
  };
  for (size_t pos = 0; pos < folded.size();) {
    char32_t rune = NextRune(folded, pos);
    if (IsLetter(rune) || IsDecimalDigit(rune)) {
      AppendRune(term, rune);
    } else {
      end_term();  // white space, quotes and punctuation all end a term
    }
  }
  // Text that ends in a letter or digit has no separator to close its last term.
  end_term();
  return terms;
}

}  // namespace

double ConfidenceWeight(std::string_view confidence) {
  // Stored values are nearly always canonical already; normalise the rest.
  std::string normal;
  if (confidence != "confirmed" && confidence != "assumed" && confidence != "reported") {
    // The view is pointed at `normal`, which is declared outside this block so that it outlives
    // the comparisons below.
    normal = NormConfidence(confidence);
    confidence = normal;
  }
  if (confidence == "confirmed") return 1.15;
  if (confidence == "assumed") return 0.8;
  return 1.0;
}

double TierWeight(char tier) {
  switch (tier) {
    case 'A':
      return 1.3;
    case 'B':
      return 1.2;
    case 'D':
      return 0.7;
    default:
      return 1.0;
  }
}

std::vector<std::string> FTSTerms(std::string_view text) {
  std::vector<std::string> terms;
  for (const std::string& term : RawTerms(text)) {
    // Counts runes, not bytes: a single Greek letter takes two bytes in UTF-8 but is still kept
    // whole. As a prefix, one letter would match every word starting with it.
    const bool whole = RuneCount(term) == 1;
    std::string word = IsFtsOperator(term) ? "\"" + term + "\"" : term;
    terms.push_back(whole ? word : word + "*");
  }
  return terms;
}

std::string FTSQuery(std::string_view text, std::string_view joiner) {
  return Join(FTSTerms(text), fmt::format(" {} ", joiner));
}

std::string BareTerm(std::string_view term) {
  // The star sits outside the quotes, so it must go first or the closing quote would not be found.
  if (term.ends_with('*')) term.remove_suffix(1);
  if (term.size() >= 2 && term.front() == '"' && term.back() == '"') {
    term = term.substr(1, term.size() - 2);
  }
  return std::string(term);
}

std::vector<std::string> QueryTerms(std::string_view text) {
  std::vector<std::string> out;
  for (const std::string& term : RawTerms(text)) out.push_back(LowerSimple(term));
  return out;
}

bool IsStopword(std::string_view word) {
  while (!word.empty() && word.back() == '*') word.remove_suffix(1);
  // Quotes are not removed here, so a quoted term needs BareTerm first.
  return Stopwords().contains(LowerSimple(word));
}

double MatchStrength(double bm25) { return std::max(0.0, -bm25); }

double RelevanceFromBM25(double bm25) {
  const double m = MatchStrength(bm25);
  // Levels off quickly: strength 10 gives 0.941 and strength 40 gives 0.984.
  return 0.35 + 0.65 * m / (1 + m);
}

double RelativeRelevance(double bm25, double best) {
  // Also avoids dividing by zero. `best` must be the largest strength of the query, or the result
  // exceeds 1. With best 10.5, a bm25 of -6.6 gives about 0.76.
  if (best <= 0) return 1;
  return 0.35 + 0.65 * MatchStrength(bm25) / best;
}

double RecencyFactor(char tier, int64_t ts, int64_t now) {
  double half_life = 0;
  if (tier == 'C') half_life = 60;
  if (tier == 'D') half_life = 4;
  // Zero stands for a tier that does not decay.
  if (half_life == 0) return 1;
  const double days = static_cast<double>(now - ts) / 86400.0;
  // A timestamp later than `now` would otherwise raise the factor above 1.
  if (days <= 0) return 1;
  return std::pow(0.5, days / half_life);
}

double UsageFactor(int64_t use_count) {
  if (use_count <= 0) return 1;
  // One use gives about 1.10; the cap of 1.5 is reached at 28 uses.
  return 1 + std::min(0.15 * std::log(1 + static_cast<double>(use_count)), 0.5);
}

double ScoreMem(std::string_view mem_type, int64_t updated_at, int64_t now, int64_t use_count,
                int64_t importance, std::string_view confidence, double relevance) {
  const char tier = TierOf(mem_type);
  const double weight = ConfidenceWeight(confidence);
  // Importance 3 is neutral, and clamping bounds the factor to 1/3 through 5/3, so a stored 0
  // cannot wipe out the score.
  const double importance_factor = static_cast<double>(std::clamp<int64_t>(importance, 1, 5)) / 3;
  return UsageFactor(use_count) *
         (TierWeight(tier) * relevance * RecencyFactor(tier, updated_at, now)) * importance_factor *
         weight;
}

std::string trustFlags(const Memory& m, int64_t now) {
  std::vector<std::string> flags;
  const std::string confidence = NormConfidence(m.confidence);
  if (confidence != "reported") flags.push_back(confidence);
  if (m.verified_at) {
    // Whole days, rounded down: the flag first appears when 180 full days have passed.
    const int64_t days = (now - *m.verified_at) / 86400;
    if (days >= 180) flags.push_back(fmt::format("unverified {}d", days));
  } else if (const char tier = TierOf(m.mem_type); tier == 'A' || tier == 'B') {
    flags.push_back("never verified");
  }
  if (m.fresh) {
    // The commit count is read only when the tree is neither unchanged nor unknown.
    if (m.fresh->unchanged) {
      flags.push_back("tree unchanged");
    } else if (m.fresh->unknown) {
      flags.push_back("commit not in tree");
    } else {
      flags.push_back(
          fmt::format("{} commit{} since", m.fresh->commits, m.fresh->commits == 1 ? "" : "s"));
    }
  }
  if (flags.empty()) return "";
  return " [" + Join(flags, ", ") + "]";
}

std::string joinSorted(const std::set<std::string>& words) {
  // The set already iterates in byte order, so upper-case ASCII words come before lower-case ones.
  return Join(std::vector<std::string>(words.begin(), words.end()), ", ");
}

}  // namespace dovrel
