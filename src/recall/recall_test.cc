#include "recall/recall.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/timefmt.h"
#include "memory/write.h"
#include "recall/score.h"
#include "support.h"

namespace dovrel {
namespace {

using testkit::TempDir;

struct Stored {
  std::string type;
  std::string title;
  std::string body;
  std::string scope = "global";
  int64_t importance = 3;
  bool pin = false;
};

// A fresh store of the project "app" with unrelated memories in it, so that
// the words a case searches for are rare, as they are in a real store, and
// their matches reach the strengths real text gives.
class RecallOrder : public ::testing::Test {
 protected:
  void SetUp() override { OpenStore("kestrin.db"); }
  void TearDown() override {
    if (store_) store_->Close();
  }

  // Opens (creating) the store `file` in the test's directory in place of
  // the one open before.
  void OpenStore(const std::string& file) {
    TearDown();
    store_.reset();
    Env env;
    env.here = dir_.path();
    env.db_path = dir_ / file;
    env.global_db = dir_ / "spine.db";
    env.project = "app";
    auto opened = Open(env);
    ASSERT_TRUE(opened) << opened.error().message();
    store_.emplace(std::move(*opened));
  }

  void Keep(const Stored& m) {
    RememberArgs a;
    a.type = m.type;
    a.title = m.title;
    a.body = m.body;
    a.scope = m.scope;
    a.importance = m.importance;
    a.pin = m.pin;
    a.allow_duplicate = true;
    std::ostringstream out;
    Status s = Remember(*store_, out, a);
    ASSERT_TRUE(s) << s.error().message();
  }

  void Fill(int n) {
    const char* topics[] = {"lunch menu", "parking permit", "holiday rota", "printer toner",
                            "office plants", "coffee machine"};
    for (int i = 0; i < n; ++i) {
      Keep({"note", fmt::format("Notes on the {} number {}", topics[i % 6], i),
            "Nothing to do with the code at all."});
    }
  }

  // Recall's answer as titles, best first, with the scores it printed.
  std::vector<std::string> Recalled(const std::string& query, std::vector<double>* scores = nullptr) {
    RecallArgs a;
    a.query = query;
    a.json = true;
    a.browse = true;
    a.no_touch = true;
    a.n = 50;
    std::ostringstream out;
    Status s = Recall(*store_, out, a);
    EXPECT_TRUE(s) << s.error().message();
    nlohmann::json doc = nlohmann::json::parse(out.str());
    std::vector<std::string> titles;
    for (const auto& m : doc["results"]) {
      titles.push_back(m["title"].get<std::string>());
      if (scores) scores->push_back(m["score"].get<double>());
    }
    return titles;
  }

  // The order the absolute relevance 0.35 + 0.65 m/(1+m) gives the same
  // matches (browsing: relevance 0.5 and pins counted twice), with recall's
  // tie-breaks: the ranking before relevance was made relative.
  std::vector<std::string> AbsoluteOrder(const std::string& query) {
    const Condition cond{"m.project = ? AND m.superseded_by IS NULL", {std::string("app")}};
    std::vector<Memory> found;
    if (!query.empty()) {
      for (const char* joiner : {"AND", "OR"}) {
        auto hits = ftsSearch(*store_, FTSQuery(query, joiner), cond);
        EXPECT_TRUE(hits) << hits.error().message();
        if (hits && !hits->empty()) {
          found = std::move(*hits);
          break;
        }
      }
    }
    const bool matched = !found.empty();
    if (!matched) {
      auto stmt = store_->db.Prepare(fmt::format(
          "SELECT {} FROM memories m WHERE m.project='app' AND m.superseded_by IS NULL",
          prefixed(kMemoryColumns, "m")));
      EXPECT_TRUE(stmt);
      while (stmt && *stmt->Step()) found.push_back(scanMemory(*stmt, false));
    }
    const int64_t now = store_->env.Now();
    std::vector<std::pair<Memory, double>> scored;
    for (Memory& m : found) {
      double s = ScoreMem(m.mem_type, m.updated_at, now, m.use_count, m.importance, m.confidence,
                          matched ? RelevanceFromBM25(m.bm) : 0.5);
      if (!matched && m.pinned == 1) s *= 2;
      scored.emplace_back(std::move(m), std::round(s * 10000) / 10000);
    }
    std::stable_sort(scored.begin(), scored.end(), [](const auto& x, const auto& y) {
      if (x.second != y.second) return x.second > y.second;
      if (x.first.pinned != y.first.pinned) return x.first.pinned > y.first.pinned;
      if (x.first.updated_at != y.first.updated_at) return x.first.updated_at > y.first.updated_at;
      return x.first.id > y.first.id;
    });
    std::vector<std::string> titles;
    for (const auto& [m, s] : scored) titles.push_back(m.title);
    return titles;
  }

  TempDir dir_;
  std::optional<Store> store_;
};

// Where every match is as strong as the best, or there is one match, or no
// lexical match at all, the relative relevance changes no order. Where a
// weaker match of a heavier kind stood first only because the absolute
// relevance of two strong matches differs by a few percent, the stronger
// match now leads.
TEST_F(RecallOrder, TheStrongestMatchLeadsWhereTheAbsoluteRelevanceHidIt) {
  struct Case {
    const char* name;
    std::vector<Stored> memories;
    std::string query;
    std::vector<std::string> want;  // titles, best first
    bool absolute_agrees;
  };
  const std::vector<Case> cases = {
      {"one match",
       {{"gotcha", "Frobnicate widget before the release", ""}},
       "frobnicate widget",
       {"Frobnicate widget before the release"},
       true},
      {"matches of equal strength",
       {{"note", "Cache warmup order", ""},
        {"decision", "Cache warmup steps", ""},
        {"gotcha", "Cache warmup notes", "", "global", 2},
        {"gotcha", "Cache warmup rules", ""}},
       "cache warmup",
       // 1.3, 1.2, 1.0, and 1.3 x 2/3
       {"Cache warmup rules", "Cache warmup steps", "Cache warmup order", "Cache warmup notes"},
       true},
      {"browsing",
       {{"decision", "Use tabs", ""},
        {"note", "Pinned reminder", "", "global", 3, true},
        {"gotcha", "Flaky clock test", "", "global", 2}},
       "",
       {},  // filled below: every memory, filler included
       true},
      {"a strong gotcha match and a weak decision match",
       {{"gotcha", "Frobnicate widget", ""},
        {"decision", "Renderer crash", "frobnicate the widget cache"}},
       "frobnicate widget",
       {"Frobnicate widget", "Renderer crash"},
       true},
      {"a strong decision match and a weak gotcha match",
       // BM25 -10.5 against -6.6: absolute relevance 0.913 x 1.3 for the
       // gotcha beat 0.943 x 1.2 for the decision.
       {{"decision", "Frobnicate widget", ""},
        {"gotcha", "Renderer crash", "frobnicate the widget cache"}},
       "frobnicate widget",
       {"Frobnicate widget", "Renderer crash"},
       false},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    OpenStore(fmt::format("case{}.db", i));
    Fill(30);
    for (const Stored& m : c.memories) Keep(m);

    std::vector<double> scores;
    const std::vector<std::string> got = Recalled(c.query, &scores);
    const std::vector<std::string> absolute = AbsoluteOrder(c.query);
    if (c.want.empty()) {
      EXPECT_EQ(got, absolute);
      ASSERT_GE(got.size(), 3u);
      EXPECT_EQ(got[0], "Pinned reminder");  // 2 x 0.5, ahead of every unpinned memory
      EXPECT_EQ(got[1], "Use tabs");         // tier B: 1.2 x 0.5
    } else {
      EXPECT_EQ(got, c.want);
      EXPECT_EQ(absolute == c.want, c.absolute_agrees);
    }
    // The printed score is the one the answer is ordered by.
    EXPECT_TRUE(std::is_sorted(scores.begin(), scores.end(), std::greater<>()));
  }
}

// Relevance is relative to the best match of the query: the best match of
// an ordinary note scores exactly 1, whatever its absolute strength.
TEST_F(RecallOrder, TheBestMatchHasFullRelevance) {
  Fill(10);
  Keep({"note", "Backup schedule", "nightly at two"});
  Keep({"note", "Restore drill", "uses the backup from last night and a long body of words"});
  std::vector<double> scores;
  const std::vector<std::string> got = Recalled("backup", &scores);
  ASSERT_EQ(got, (std::vector<std::string>{"Backup schedule", "Restore drill"}));
  EXPECT_EQ(scores[0], 1.0);
  EXPECT_GT(scores[1], 0.35);
  EXPECT_LT(scores[1], 1.0);
}

}  // namespace
}  // namespace dovrel
