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
#include "store/title_index.h"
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

// Titles from a small vocabulary (accents, capitals, punctuation and a
// numeral sign glued to a word's end included), so that many share words.
class RandomTitles {
 public:
  explicit RandomTitles(unsigned seed) : rng_(seed) {}
  std::string Next() {
    std::string title;
    const int words = Below(7) + 3;
    for (int w = 0; w < words; ++w) title += kVocabulary[Below(kVocabulary.size())] + " ";
    return title;
  }
  size_t Below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

 private:
  inline static const std::vector<std::string> kVocabulary = {
      "deploy", "staging", "prod", "cache", "redis", "key",   "rotate", "the",  "to",
      "db",     "DB's",    "slow", "query", "api",   "token", "Café",   "CAFE", "café-bar",
      "build",  "ci",      "x²",   "x",     "flaky", "test",  "port",   "8080", "host"};
  std::mt19937 rng_;
};

// A fixture that also knows the answer the plain way: every live title of
// the scope read from the database and compared word set to word set.
class MemoryNearDuplicatesScan : public MemoryNearDuplicates {
 protected:
  static std::set<std::string> WordsOf(const std::string& title) {
    std::vector<std::string> fields = Fields(NormTitle(title));
    return std::set<std::string>(fields.begin(), fields.end());
  }

  Found Scan(const std::string& title, const std::string& scope) {
    const std::set<std::string> words = WordsOf(title);
    Found expected;
    auto rows = store_->db.Prepare(
        "SELECT id, title FROM memories WHERE project='app' AND scope=? AND superseded_by IS NULL "
        "ORDER BY id");
    EXPECT_TRUE(rows);
    if (!rows) return expected;
    EXPECT_TRUE(rows->BindAll(scope));
    while (*rows->Step()) {
      const std::set<std::string> other = WordsOf(rows->Text(1));
      if (words.size() < 5 || other.size() < 5) continue;
      int64_t shared = 0;
      for (const std::string& w : words) shared += static_cast<int64_t>(other.count(w));
      const int64_t unioned = static_cast<int64_t>(words.size() + other.size()) - shared;
      if (2 * shared < unioned) continue;
      expected.emplace_back(rows->Int(0),
                            static_cast<double>((200 * shared + unioned) / (2 * unioned)) / 100);
    }
    std::ranges::stable_sort(expected, std::greater<>(), &std::pair<int64_t, double>::second);
    return expected;
  }

  Found NearKept(TitleIndex& titles, const std::string& title, const std::string& scope) {
    auto found = NearDuplicates(store_->db, &titles, "app", scope, title);
    EXPECT_TRUE(found) << found.error().message();
    Found out;
    if (found) {
      for (const auto& n : *found) out.emplace_back(n.memory.id, n.score);
    }
    return out;
  }

  // Gives memory `id` a new title, its full-text row with it, on `db`.
  static void Retitle(Database& db, int64_t id, const std::string& title) {
    EXPECT_TRUE(db.Run("UPDATE memories SET title=? WHERE id=?", title, id));
    EXPECT_TRUE(db.Run("DELETE FROM mem_fts WHERE rowid=?", id));
    EXPECT_TRUE(
        db.Run("INSERT INTO mem_fts(rowid, title, body) VALUES(?,?,'')", id, StripAccents(title)));
  }
};

// A large scope is searched through the full-text index, a small one read
// whole; either way the same memories come back with the same scores in
// the same order as the plain scan.
TEST_F(MemoryNearDuplicatesScan, SameAsScanningEveryTitle) {
  RandomTitles titles(2024);
  for (const auto& [scope, size] : {std::pair<std::string, int>{"big", 400}, {"small", 25}}) {
    SCOPED_TRACE(scope);
    for (int i = 0; i < size; ++i) Insert(titles.Next() + std::to_string(i), scope);
    size_t found_any = 0;
    for (int probe = 0; probe < 60; ++probe) {
      const std::string title = titles.Next();
      const Found expected = Scan(title, scope);
      EXPECT_EQ(Near(title, scope), expected) << title;
      found_any += expected.size();
    }
    EXPECT_GT(found_any, size / 20u);  // the comparison covered real candidates
  }
}

// Titles made mostly of words no other title holds: the check then reads
// every title holding any one of the rarest words, and must still find
// exactly what the scan finds, near and far.
TEST_F(MemoryNearDuplicatesScan, RareWordsFindTheSameAsTheScan) {
  for (int i = 0; i < 300; ++i) {
    const std::string n = std::to_string(i);
    Insert("a" + n + " b" + n + " c" + n + " d" + n + " deploy staging", "big");
  }
  size_t found_any = 0;
  for (int i = 0; i < 300; i += 7) {
    const std::string n = std::to_string(i);
    for (const std::string& title :
         {"a" + n + " b" + n + " c" + n + " zz deploy prod",                   // 4 of 8: one half
          "a" + n + " b" + n + " zz yy deploy prod",                           // 3 of 9: too few
          "a" + n + " b" + n + " c" + n + " d" + n + " e" + n + " deploy"}) {  // 5 of 7
      const Found expected = Scan(title, "big");
      EXPECT_EQ(Near(title, "big"), expected) << title;
      found_any += expected.size();
    }
  }
  EXPECT_GT(found_any, 50u);
}

// The same through a kept scope: words rare in it are looked up in their
// lists of titles, common ones passed over on the titles' sketches.
TEST_F(MemoryNearDuplicatesScan, AKeptScopeFindsTheSameAsTheScanByRareAndCommonWords) {
  for (int i = 0; i < 300; ++i) {
    const std::string n = std::to_string(i);
    Insert("a" + n + " b" + n + " c" + n + " d" + n + " deploy staging", "big");
  }
  TitleIndex titles;
  size_t found_any = 0;
  for (int i = 0; i < 300; i += 7) {
    const std::string n = std::to_string(i);
    const std::string m = std::to_string((i + 1) % 300);
    for (const std::string& title :
         {"a" + n + " b" + n + " c" + n + " zz deploy prod",                // 4 of 8: one half
          "a" + n + " b" + n + " zz yy deploy prod",                        // 3 of 9: too few
          "a" + n + " b" + n + " c" + n + " d" + n + " e" + n + " deploy",  // 5 of 7
          "a" + n + " b" + m + " c" + n + " d" + m + " deploy staging",     // 4 of 8, twice
          "deploy staging prod cache redis a" + n}) {                       // common words
      const Found expected = Scan(title, "big");
      EXPECT_EQ(NearKept(titles, title, "big"), expected) << title;
      found_any += expected.size();
    }
  }
  EXPECT_GT(found_any, 100u);
}

// A long-lived connection keeps the scopes' title words between calls. It
// must give the plain scan's answer after every kind of change: rows added
// (and the index told of them, as remember tells it), retitled, superseded,
// moved to another scope or project, deleted, changed and then rolled back,
// and changed by another connection.
TEST_F(MemoryNearDuplicatesScan, AKeptIndexAgreesWithTheScanThroughEveryChange) {
  RandomTitles random(7);
  const std::vector<std::string> scopes = {"big", "small"};
  std::vector<int64_t> ids;
  for (int i = 0; i < 300; ++i) ids.push_back(Insert(random.Next() + std::to_string(i), "big"));
  for (int i = 0; i < 20; ++i)
    ids.push_back(Insert(random.Next() + "s" + std::to_string(i), "small"));
  auto other = Database::Open(dir_ / "kestrin.db", 1000);
  ASSERT_TRUE(other);

  TitleIndex titles;
  size_t found_any = 0;
  // Random titles, asked twice in each scope (a large scope is read whole
  // only when asked again), and the titles a change has just given or
  // taken away, which find the changed row when the index followed it.
  auto check = [&](const std::string& when, const std::vector<std::string>& changed) {
    for (const std::string& scope : scopes) {
      std::vector<std::string> asked = {random.Next(), random.Next()};
      asked.insert(asked.end(), changed.begin(), changed.end());
      for (const std::string& title : asked) {
        const Found expected = Scan(title, scope);
        ASSERT_EQ(NearKept(titles, title, scope), expected)
            << when << ", " << scope << ": " << title;
        found_any += expected.size();
      }
    }
  };
  auto title_of = [&](int64_t id) {
    return store_->db.QueryText("SELECT title FROM memories WHERE id=?", id)->value_or("");
  };
  check("at first", {});
  for (int step = 0; step < 150; ++step) {
    const int64_t id = ids[random.Below(ids.size())];
    // Long enough to find itself: at least five distinct words.
    const std::string title = random.Next() + "alpha beta gamma delta n" + std::to_string(step);
    const std::string old_title = title_of(id);
    const std::string when = "step " + std::to_string(step);
    switch (step % 8) {
      case 0: {
        // Inserted as remember inserts: the index told, not left to read it
        // back; then, at times, retitled on the same connection before the
        // next use.
        const std::string& scope = scopes[random.Below(2)];
        auto tx = store_->db.Begin();
        ASSERT_TRUE(tx);
        ids.push_back(Insert(title, scope));
        titles.Inserted(store_->db, ids.back(), "app", scope, NormTitle(title));
        ASSERT_TRUE(tx->Commit());
        if (random.Below(2)) Retitle(store_->db, ids.back(), old_title + " epsilon zeta");
        break;
      }
      case 1:
        Retitle(store_->db, id, title);
        break;
      case 2:
        ASSERT_TRUE(store_->db.Run("UPDATE memories SET superseded_by=? WHERE id=?",
                                   ids[random.Below(ids.size())], id));
        break;
      case 3:
        ASSERT_TRUE(store_->db.Run("UPDATE memories SET scope=?, superseded_by=NULL WHERE id=?",
                                   scopes[random.Below(2)], id));
        break;
      case 4:
        ASSERT_TRUE(store_->db.Run("UPDATE memories SET project=? WHERE id=?",
                                   random.Below(2) ? "other" : "app", id));
        break;
      case 5:
        ASSERT_TRUE(store_->db.Run("DELETE FROM memories WHERE id=?", id));
        break;
      case 6: {
        // Read inside a transaction that is then undone.
        auto tx = store_->db.Begin();
        ASSERT_TRUE(tx);
        Retitle(store_->db, id, title);
        ids.push_back(Insert(title, "small"));
        titles.Inserted(store_->db, ids.back(), "app", "small", NormTitle(title));
        check(when + ", inside the transaction", {title});
        tx->Rollback();
        ids.pop_back();
        break;
      }
      case 7:
        if (random.Below(2)) {
          Retitle(*other, id, title);
        } else {
          ASSERT_TRUE(other->Run(
              "INSERT INTO memories(project, scope, title, hash, created_at, updated_at) "
              "VALUES('app', 'big', ?, ?, 1, 1)",
              title, ContentHash("app", "big", title)));
          ids.push_back(other->LastInsertId());
          ASSERT_TRUE(other->Run("INSERT INTO mem_fts(rowid, title, body) VALUES(?,?,'')",
                                 ids.back(), StripAccents(title)));
        }
        break;
    }
    check(when, {title, old_title});
  }
  EXPECT_GT(found_any, 300u);
}

// A kept scope that loses most of its titles is packed again; every title
// left must still be found, and none of those gone.
TEST_F(MemoryNearDuplicatesScan, AKeptScopeThatLosesMostOfItsTitlesStillFindsTheRest) {
  std::vector<std::pair<int64_t, std::string>> rows;
  for (int i = 0; i < 100; ++i) {
    const std::string title = "w" + std::to_string(i) + " x" + std::to_string(i) + " y" +
                              std::to_string(i) + " z" + std::to_string(i) + " shared words";
    rows.emplace_back(Insert(title), title);
  }
  TitleIndex titles;
  EXPECT_EQ(NearKept(titles, rows[0].second, "s"), (Found{{rows[0].first, 1.0}}));
  for (int i = 0; i < 70; ++i) {
    ASSERT_TRUE(store_->db.Run("DELETE FROM memories WHERE id=?", rows[i].first));
  }
  for (const auto& [id, title] : rows) {
    const Found expected = Scan(title, "s");
    ASSERT_EQ(NearKept(titles, title, "s"), expected) << title;
    EXPECT_EQ(expected.size(), id > rows[69].first ? 1u : 0u) << title;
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
