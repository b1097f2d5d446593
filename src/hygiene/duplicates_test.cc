#include "hygiene/duplicates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace dovrel {
namespace {

auto Key(const DuplicatePair& p) {
  return std::tuple(p.score, p.a, p.b, std::string(p.title_a), std::string(p.title_b));
}

std::vector<std::tuple<double, int64_t, int64_t, std::string, std::string>> Keys(
    const std::vector<DuplicatePair>& pairs) {
  std::vector<std::tuple<double, int64_t, int64_t, std::string, std::string>> keys;
  for (const DuplicatePair& p : pairs) keys.push_back(Key(p));
  return keys;
}

TEST(NearDuplicates, ScoresWithinAScopeOnly) {
  const std::vector<TitleEntry> entries = {
      {1, "web", "Deploy to staging"},
      {2, "web", "deploy staging"},
      {3, "api", "Deploy to staging"},
      {4, "web", "???"},  // no words: pairs with nothing
      {5, "web", "!!!"},
      {6, "api", "Rotate the keys"},
  };
  std::vector<DuplicatePair> pairs = NearDuplicates(entries);
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0].a, 1);
  EXPECT_EQ(pairs[0].b, 2);
  EXPECT_DOUBLE_EQ(pairs[0].score, 0.67);
  EXPECT_EQ(Keys(PairwiseNearDuplicates(entries)), Keys(pairs));
}

TEST(NearDuplicates, HalfIsEnoughAndOrderIsByScoreThenScopeThenIds) {
  const std::vector<TitleEntry> entries = {
      {1, "b", "alpha beta"},        {2, "b", "alpha gamma delta"}, {3, "a", "one two"},
      {4, "a", "one two"},           {5, "b", "alpha beta"},        {6, "a", "one three"},
      {7, "a", "one two four five"},
  };
  // Equal scores keep scope order ("a" before "b"); 2 of 4 words is exactly
  // 0.5 and counts, 1 of 3 does not.
  std::vector<DuplicatePair> pairs = NearDuplicates(entries);
  std::vector<std::tuple<double, int64_t, int64_t>> got;
  for (const auto& p : pairs) got.emplace_back(p.score, p.a, p.b);
  EXPECT_EQ(got, (std::vector<std::tuple<double, int64_t, int64_t>>{
                     {1.0, 3, 4}, {1.0, 1, 5}, {0.5, 3, 7}, {0.5, 4, 7}}));
  EXPECT_EQ(Keys(PairwiseNearDuplicates(entries)), Keys(pairs));
}

// The indexed finder against the plain scan on random titles drawn from a
// small vocabulary, so that many pairs land on either side of 0.5, with
// titles of very different lengths meeting in one scope.
TEST(NearDuplicates, SameAsThePairwiseScanOnRandomTitles) {
  std::mt19937 rng(12345);
  const std::vector<std::string> vocabulary = {
      "deploy", "staging", "prod",  "cache", "redis", "key",   "rotate", "the",  "to",
      "db",     "index",   "slow",  "query", "api",   "token", "expiry", "Café", "CAFE",
      "build",  "ci",      "green", "red",   "flaky", "test",  "port",   "8080", "host"};
  const std::vector<std::string> scopes = {"global", "web", "api", "infra:db"};
  for (int round = 0; round < 3; ++round) {
    std::vector<TitleEntry> entries;
    std::deque<std::string> titles;  // the entries' views point here
    for (int id = 1; id <= 3000; ++id) {
      std::string title;
      int words = std::uniform_int_distribution<int>(0, 9)(rng);
      for (int w = 0; w < words; ++w) {
        title += vocabulary[std::uniform_int_distribution<size_t>(0, vocabulary.size() - 1)(rng)];
        title += w % 2 ? " " : "  ";
      }
      titles.push_back(std::move(title));
      entries.push_back(
          {id, scopes[std::uniform_int_distribution<size_t>(0, 3)(rng)], titles.back()});
    }
    std::vector<DuplicatePair> plain = PairwiseNearDuplicates(entries);
    ASSERT_GT(plain.size(), 1000u);
    EXPECT_EQ(Keys(NearDuplicates(entries)), Keys(plain)) << "round " << round;
    // What a report shows is the head of the same list, however short or
    // long, including past the end and cuts inside a run of equal scores.
    for (size_t limit : {size_t{0}, size_t{1}, size_t{8}, size_t{333}, plain.size(),
                         plain.size() + 5}) {
      const size_t n = std::min(limit, plain.size());
      EXPECT_EQ(Keys(FirstNearDuplicates(entries, limit)),
                Keys({plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(n)}))
          << "round " << round << ", first " << limit;
    }
  }
}

}  // namespace
}  // namespace dovrel
