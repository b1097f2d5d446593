#include "memory/write.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/identity.h"
#include "support.h"

namespace dovrel {
namespace {

using testing::TempDir;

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
    return store_->db.LastInsertId();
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
