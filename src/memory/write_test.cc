#include "memory/write.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/text.h"
#include "base/unicode.h"
#include "store/identity.h"
#include "support.h"

namespace dovrel {
namespace {

using testkit::TempDir;

// An open store of the project "app" with memories inserted directly.
class MemoryNearDuplicates : public ::testing::Test {
 protected:
  void SetUp() override {
    Env env;
    env.here = dir_.path();
    env.db_path = dir_ / "kestrin.db";
    env.global_db = dir_ / "spine.db";
    env.project = "app";
    auto opened = Open(env);
    ASSERT_TRUE(opened) << opened.error().message();
    store_.emplace(std::move(*opened));
  }
  void TearDown() override {
    if (store_) store_->Close();
  }

  int64_t Insert(const std::string& title, const std::string& scope = "s",
                 const std::string& project = "app", std::optional<int64_t> superseded_by = {}) {
    Status s = store_->db.Run(
        "INSERT INTO memories(project, scope, title, hash, superseded_by, created_at, updated_at) "
        "VALUES(?,?,?,?,?,1,1)",
        project, scope, title, ContentHash(project, scope, title), superseded_by);
    EXPECT_TRUE(s) << s.error().message();
    const int64_t id = store_->db.LastInsertId();
    // Indexed as every writer indexes a memory.
    s = store_->db.Run("INSERT INTO mem_fts(rowid, title, body) VALUES(?,?,'')", id,
                       StripAccents(title));
    EXPECT_TRUE(s) << s.error().message();
    return id;
  }

  // (id, score) of each candidate, in order.
  std::vector<std::pair<int64_t, double>> Near(const std::string& title,
                                               const std::string& scope = "s") {
    auto found = NearDuplicates(store_->db, "app", scope, title);
    EXPECT_TRUE(found) << found.error().message();
    std::vector<std::pair<int64_t, double>> out;
    if (found) {
      for (const auto& n : *found) out.emplace_back(n.memory.id, n.score);
    }
    return out;
  }

  TempDir dir_;
  std::optional<Store> store_;
};

using Found = std::vector<std::pair<int64_t, double>>;

TEST_F(MemoryNearDuplicates, NeedsFiveDistinctWordsOnBothSides) {
  Insert("alpha beta gamma delta");        // four words
  Insert("alpha alpha beta gamma delta");  // four distinct words
  EXPECT_EQ(Near("alpha beta gamma delta epsilon"), Found{});
  Insert("alpha beta gamma delta zeta");
  EXPECT_EQ(Near("alpha beta gamma delta"), Found{});
  EXPECT_EQ(Near("Alpha, BETA; gamma... delta delta!"), Found{});
}

TEST_F(MemoryNearDuplicates, ScoresTheWordOverlapOfNormalisedTitles) {
  const int64_t zeta = Insert("Alpha, beta: Gámma delta ZETA");
  // 4 shared of 6: 0.67.
  EXPECT_EQ(Near("alpha beta gamma delta epsilon"), (Found{{zeta, 0.67}}));
  // 4 shared of 8: exactly one half is still a candidate.
  const int64_t six = Insert("one two three four five six", "t");
  EXPECT_EQ(Near("one two three four seven eight", "t"), (Found{{six, 0.5}}));
  // 3 shared of 8 is not.
  EXPECT_EQ(Near("one two three nine ten", "t"), Found{});
}

TEST_F(MemoryNearDuplicates, OnlyLiveMemoriesOfThisProjectInExactlyThisScope) {
  const int64_t live = Insert("alpha beta gamma delta zeta");
  Insert("alpha beta gamma delta eta", "s:inner");
  Insert("alpha beta gamma delta theta", "s", "other");
  Insert("alpha beta gamma delta iota", "s", "app", live);
  EXPECT_EQ(Near("alpha beta gamma delta epsilon"), (Found{{live, 0.67}}));
  EXPECT_EQ(Near("alpha beta gamma delta epsilon", "global"), Found{});
}

TEST_F(MemoryNearDuplicates, BestFirstAndStableAmongEqualScores) {
  const int64_t a = Insert("alpha beta gamma delta zeta");
  const int64_t b = Insert("alpha beta gamma delta epsilon eta");  // 5 of 7: 0.71
  const int64_t c = Insert("alpha beta gamma delta theta");
  EXPECT_EQ(Near("alpha beta gamma delta epsilon eta kappa"),
            (Found{{b, 0.86}, {a, 0.5}, {c, 0.5}}));
  EXPECT_EQ(Near("alpha beta gamma delta epsilon"), (Found{{b, 0.83}, {a, 0.67}, {c, 0.67}}));
}

// Scores are rounded to two decimals with halves rounded up, also where
// the half has no exact binary form (23/40 = 0.575).
TEST_F(MemoryNearDuplicates, RoundsHalvesUp) {
  std::string shared, own, theirs;
  for (int i = 1; i <= 23; ++i) shared += " w" + std::to_string(i);
  for (int i = 1; i <= 9; ++i) own += " a" + std::to_string(i);
  for (int i = 1; i <= 8; ++i) theirs += " b" + std::to_string(i);
  const int64_t id = Insert(shared + theirs);
  EXPECT_EQ(Near(shared + own), (Found{{id, 0.58}}));

  // 5 of 8 = 0.625, exact in binary.
  const int64_t eight = Insert("c1 c2 c3 c4 c5 c6", "t");
  EXPECT_EQ(Near("c1 c2 c3 c4 c5 c7 c8", "t"), (Found{{eight, 0.63}}));
}

// The full-text index finds the candidates; against a plain scan of every
// title in the scope on random titles from a small vocabulary (accents,
// capitals, punctuation and a numeral sign glued to a word's end included),
// the same memories come back with the same scores in the same order.
TEST_F(MemoryNearDuplicates, SameAsScanningEveryTitle) {
  std::mt19937 rng(2024);
  const std::vector<std::string> vocabulary = {
      "deploy", "staging", "prod", "cache", "redis", "key",   "rotate", "the",  "to",
      "db",     "DB's",    "slow", "query", "api",   "token", "Café",   "CAFE", "café-bar",
      "build",  "ci",      "x²",   "x",     "flaky", "test",  "port",   "8080", "host"};
  auto random_title = [&] {
    std::string title;
    const int words = std::uniform_int_distribution<int>(3, 9)(rng);
    for (int w = 0; w < words; ++w) {
      title += vocabulary[std::uniform_int_distribution<size_t>(0, vocabulary.size() - 1)(rng)];
      title += " ";
    }
    return title;
  };
  auto words_of = [](const std::string& title) {
    std::vector<std::string> fields = Fields(NormTitle(title));
    return std::set<std::string>(fields.begin(), fields.end());
  };
  // A large scope is searched through the index, a small one read whole.
  for (const auto& [scope, size] : {std::pair<std::string, int>{"big", 400}, {"small", 25}}) {
    SCOPED_TRACE(scope);
    std::vector<std::pair<int64_t, std::string>> stored;
    for (int i = 0; i < size; ++i) {
      std::string title = random_title() + std::to_string(i);  // distinct identities
      stored.emplace_back(Insert(title, scope), title);
    }
    size_t found_any = 0;
    for (int probe = 0; probe < 60; ++probe) {
      const std::string title = random_title();
      const std::set<std::string> words = words_of(title);
      Found expected;
      for (const auto& [id, other_title] : stored) {
        const std::set<std::string> other = words_of(other_title);
        if (words.size() < 5 || other.size() < 5) continue;
        int64_t shared = 0;
        for (const std::string& w : words) shared += static_cast<int64_t>(other.count(w));
        const int64_t unioned = static_cast<int64_t>(words.size() + other.size()) - shared;
        if (2 * shared < unioned) continue;
        expected.emplace_back(id,
                              static_cast<double>((200 * shared + unioned) / (2 * unioned)) / 100);
      }
      std::ranges::stable_sort(expected, std::greater<>(), &std::pair<int64_t, double>::second);
      EXPECT_EQ(Near(title, scope), expected) << title;
      found_any += expected.size();
    }
    EXPECT_GT(found_any, size / 20u);  // the comparison covered real candidates
  }
}

TEST(MemoryWithRefs, AppendsOneLinePerNonEmptyReference) {
  struct Case {
    std::string body;
    std::vector<std::string> refs;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"", {}, ""},
      {"body", {}, "body"},
      {"body", {"", ""}, "body"},
      {"", {"x"}, "ref: x"},
      {"body\n", {"x", "", "y"}, "body\n\n\nref: x\nref: y"},
  };
  for (const auto& c : cases) EXPECT_EQ(WithRefs(c.body, c.refs), c.want) << c.body;
}

}  // namespace
}  // namespace dovrel
