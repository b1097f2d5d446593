/*
 * Pins down the recall scoring rules as plain input and output: query text becomes match terms, a
 * raw match value becomes a relevance, and that relevance is multiplied with age, use, importance
 * and confidence into one score. Tests that depend on age pass in a fixed `now`, so the results do
 * not vary with the day they run. Expected values are mostly written as the arithmetic behind
 * them, which shows which factor moved when a constant changes.
 */
#include "recall/score.h"

#include <gtest/gtest.h>

#include <cmath>

namespace dovrel {
namespace {

// Punctuation separates terms, accents go and case stays. A term of two or more characters matches
// as a prefix, a single character exactly, so "v2.3" gives v2* and 3. Upper-case OR, NOT, NEAR and
// AND are quoted because full-text syntax reads them as operators. Text without a term gives an
// empty query.
TEST(RecallFTSQuery, BuildsPrefixTermsJoined) {
  struct Case {
    const char* text;
    const char* joiner;
    const char* want;
  } cases[] = {
      {"Deploy the prod-db!", "AND", "Deploy* AND the* AND prod* AND db*"},
      {"Deploy the prod-db!", "OR", "Deploy* OR the* OR prod* OR db*"},
      {"a b cd", "AND", "a AND b AND cd*"},
      {"!!! ... ???", "OR", ""},
      {"", "OR", ""},
      {"say \"hello\" world", "AND", "say* AND hello* AND world*"},
      {"crème brûlée", "OR", "creme* OR brulee*"},
      {"Ελληνικά κείμενα", "OR", "Ελληνικα* OR κειμενα*"},
      {"cats OR dogs", "AND", "cats* AND \"OR\"* AND dogs*"},
      {"NOT near NEAR and AND", "OR", "\"NOT\"* OR near* OR \"NEAR\"* OR and* OR \"AND\"*"},
      {"v2.3", "AND", "v2* AND 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(FTSQuery(c.text, c.joiner), c.want) << c.text;
}

// Unlike FTSQuery, the terms come back lower-cased and without stars or quotes, so OR reads as
// "or".
TEST(RecallFTSQuery, TermsReadBackAsBareWords) {
  EXPECT_EQ(QueryTerms("What is OR the Repo?"),
            (std::vector<std::string>{"what", "is", "or", "the", "repo"}));
}

TEST(RecallStopwords, EnglishAndGreekWithoutAccents) {
  for (const char* word : {"the", "The*", "THE**", "yours", "και", "ποιος", "i"}) {
    EXPECT_TRUE(IsStopword(word)) << word;
  }
  // The whole word has to match: "theme" starts with "the" and still counts as content.
  for (const char* word : {"deploy", "theme", "ποιότητα", "", "repo"}) {
    EXPECT_FALSE(IsStopword(word)) << word;
  }
}

TEST(RecallScore, RelevanceMapsBm25IntoItsRange) {
  EXPECT_DOUBLE_EQ(RelevanceFromBM25(0), 0.35);
  EXPECT_DOUBLE_EQ(RelevanceFromBM25(2.5), 0.35);  // positive values count as no match strength
  // With strength s = -bm25, the relevance is 0.35 + 0.65 * s / (1 + s), so s = 3 gives 0.8375 and
  // 1 is approached but not reached.
  EXPECT_DOUBLE_EQ(RelevanceFromBM25(-1), 0.35 + 0.65 * 0.5);
  EXPECT_DOUBLE_EQ(RelevanceFromBM25(-3), 0.35 + 0.65 * 3.0 / 4.0);
  EXPECT_LT(RelevanceFromBM25(-1e9), 1.0);
}

TEST(RecallScore, RelativeRelevanceScalesByTheBestMatchOfTheQuery) {
  EXPECT_DOUBLE_EQ(RelativeRelevance(-37, 37), 1);
  EXPECT_DOUBLE_EQ(RelativeRelevance(-18.5, 37), 0.35 + 0.65 * 0.5);
  EXPECT_DOUBLE_EQ(RelativeRelevance(0, 37), 0.35);
  EXPECT_DOUBLE_EQ(RelativeRelevance(3, 37), 0.35);  // a positive value has no strength
  // Where the absolute relevance is flat (17 against 37: 0.964 and 0.983),
  // the relative one still tells the two apart.
  EXPECT_NEAR(RelevanceFromBM25(-37) - RelevanceFromBM25(-17), 0.019, 0.001);
  // 17 / 37 is about 0.459, and 0.35 + 0.65 * 0.459 gives 0.649.
  EXPECT_NEAR(RelativeRelevance(-17, 37), 0.649, 0.001);
  // No match has any strength: every match counts fully.
  EXPECT_DOUBLE_EQ(RelativeRelevance(0, 0), 1);
  EXPECT_DOUBLE_EQ(RelativeRelevance(2, 0), 1);
  EXPECT_DOUBLE_EQ(MatchStrength(-2.5), 2.5);
  EXPECT_DOUBLE_EQ(MatchStrength(2.5), 0);
}

TEST(RecallScore, RecencyHalvesPerHalfLifeForTiersCAndD) {
  const int64_t now = 1'800'000'000;
  const int64_t day = 86400;
  EXPECT_DOUBLE_EQ(RecencyFactor('C', now - 60 * day, now), 0.5);
  EXPECT_DOUBLE_EQ(RecencyFactor('D', now - 4 * day, now), 0.5);
  // Eight days are two half-lives of tier D, hence 0.5 * 0.5.
  EXPECT_DOUBLE_EQ(RecencyFactor('D', now - 8 * day, now), 0.25);
  EXPECT_DOUBLE_EQ(RecencyFactor('D', now - day / 2, now), std::pow(0.5, 0.5 / 4));
  EXPECT_DOUBLE_EQ(RecencyFactor('D', now + day, now), 1);  // from the future: no decay
  for (char tier : {'A', 'B', 'N'}) EXPECT_DOUBLE_EQ(RecencyFactor(tier, 0, now), 1) << tier;
}

TEST(RecallScore, UsageGrowsLogarithmicallyAndIsCapped) {
  EXPECT_DOUBLE_EQ(UsageFactor(0), 1);
  EXPECT_DOUBLE_EQ(UsageFactor(-4), 1);
  EXPECT_NEAR(UsageFactor(1), 1.104, 0.001);
  EXPECT_DOUBLE_EQ(UsageFactor(1), 1 + 0.15 * std::log(2.0));
  // Without the cap, a million uses would give about 3.07.
  EXPECT_DOUBLE_EQ(UsageFactor(1'000'000), 1.5);
}

// The first product comes to about 2.32 and the second to about 0.23, so a score is not confined
// to 0..1.
TEST(RecallScore, ScoreMultipliesEveryFactor) {
  const int64_t now = 1'800'000'000;
  // gotcha: tier A (1.3), no decay; importance 5 -> 5/3; confirmed 1.15; used twice.
  EXPECT_DOUBLE_EQ(ScoreMem("gotcha", now - 999 * 86400, now, 2, 5, "confirmed", 0.8),
                   (1 + 0.15 * std::log(3.0)) * (1.3 * 0.8 * 1.0) * (5.0 / 3) * 1.15);
  // incident: tier D (0.7), four days old; importance clamped from 9 to 5; "low" is assumed.
  EXPECT_DOUBLE_EQ(ScoreMem("incident", now - 4 * 86400, now, 0, 9, "low", 0.5),
                   1.0 * (0.7 * 0.5 * 0.5) * (5.0 / 3) * 0.8);
  // Unknown type is tier N; unknown confidence counts as reported; importance 0 counts as 1.
  EXPECT_DOUBLE_EQ(ScoreMem("whatever", now, now, 0, 0, "dubious", 1.0), 1.0 / 3);
}

TEST(RecallTrustFlags, ListsConfidenceVerificationAndFreshness) {
  const int64_t now = 1'800'000'000;
  Memory m;
  m.mem_type = "note";
  m.confidence = "reported";
  EXPECT_EQ(trustFlags(m, now), "");

  m.mem_type = "decision";
  EXPECT_EQ(trustFlags(m, now), " [never verified]");

  m.confidence = "high";
  m.verified_at = now - 200 * 86400;
  // "high" prints as confirmed. An age of 200 days is flagged, while the 10 days used below are
  // not.
  EXPECT_EQ(trustFlags(m, now), " [confirmed, unverified 200d]");

  m.verified_at = now - 10 * 86400;
  m.fresh = Freshness{"abcd1234", "ef567890", 1, false, false, "n"};
  EXPECT_EQ(trustFlags(m, now), " [confirmed, 1 commit since]");
  m.fresh->commits = 3;
  EXPECT_EQ(trustFlags(m, now), " [confirmed, 3 commits since]");
  m.fresh = Freshness{"a", "b", 0, true, false, "n"};
  EXPECT_EQ(trustFlags(m, now), " [confirmed, tree unchanged]");
  m.fresh = Freshness{"a", "b", 0, false, true, "n"};
  EXPECT_EQ(trustFlags(m, now), " [confirmed, commit not in tree]");
}

}  // namespace
}  // namespace dovrel
