// recall as an agent meets it, part one: how a question becomes a query, a
// miss, the ranking of what matches, and the uses a recall records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recall_support.h"

namespace dovrel::testkit::recall {
namespace {


// --- turning the question into a full-text query --------------------------------------

using RecallQuery = RecallTest;

TEST_F(RecallQuery, PunctuationOnlyHasNoSearchableCharacters) {
  Remember({"Deploy notes"});
  // A snapshot of the use counts, compared at the end to show that none of these runs recorded a
  // use.
  const std::string counts = UseCounts();
  struct Case {
    std::string query, text;
  };
  // The question is echoed in single quotes, unless it contains a single quote itself; then double
  // quotes are used, as for '!'. A question made of double quotes keeps the single ones around it.
  const std::vector<Case> cases = {
      {"?!", "('?!' has no searchable characters)\n"},
      {"(...) -- ;", "('(...) -- ;' has no searchable characters)\n"},
      {"\"\"", "('\"\"' has no searchable characters)\n"},
      {"'!'", "(\"'!'\" has no searchable characters)\n"},
      {"—…", "('—…' has no searchable characters)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(Text({"recall", c.query}), c.text);
    EXPECT_EQ(Text({"recall", "--strict", c.query}), c.text);
  }

  Json doc = JsonOf({"recall", "?!", "--scope", "ops"});
  // The exact key list is compared, so an extra field fails too. Unlike the miss for "zebra"
  // further down, this answer has neither identity nor measures.
  EXPECT_EQ(KeysOf(doc), (std::vector<std::string>{"count", "matched", "now", "now_epoch", "query",
                                                   "results", "scope"}));
  EXPECT_EQ(doc["matched"], false);
  EXPECT_EQ(doc["count"], 0);
  EXPECT_EQ(doc["query"], "?!");
  EXPECT_EQ(doc["scope"], "ops");
  EXPECT_EQ(doc["results"], Json::array());
  EXPECT_EQ(UseCounts(), counts);
}

// The full-text index is never asked for a query without search terms: with
// the index unusable, such a query still answers while a real one fails.
TEST_F(RecallQuery, PunctuationOnlyNeverSearches) {
  Remember({"Deploy notes"});
  // The plain table keeps the name and columns of the index but cannot serve a full-text match, so
  // any search that reaches it fails.
  Exec("DROP TABLE mem_fts; CREATE TABLE mem_fts(title, body);");
  EXPECT_EQ(Text({"recall", "?!"}), "('?!' has no searchable characters)\n");
  // The counterpart run proves that the index really is unusable; without it the check above could
  // pass even if a search had been made.
  RunResult searched = Run({"recall", "deploy"});
  EXPECT_EQ(searched.status, 1) << searched.out;
  EXPECT_EQ(searched.out, "");
}

TEST_F(RecallQuery, OneLetterIsAWholeTokenLongerWordsArePrefixes) {
  const int64_t plan_b = Remember({"Plan B for outages"});
  const int64_t bastion = Remember({"Bastion host access"});
  struct Case {
    std::string query;
    std::vector<int64_t> ids;
  };
  // "b" finds the word B but not Bastion, while "ba" and "bast" match as prefixes. "bastions" is
  // longer than the stored word and finds nothing, so plurals are not reduced. Ids are listed in
  // ascending order because the answer is sorted before comparing.
  const std::vector<Case> cases = {
      {"b", {plan_b}},     {"B", {plan_b}},      {"ba", {bastion}},
      {"bast", {bastion}}, {"plan b", {plan_b}}, {"bastions", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    Json doc = JsonOf({"recall", c.query, "--no-touch"});
    EXPECT_EQ(Sorted(IdsOf(doc)), c.ids);
    EXPECT_EQ(doc["matched"], !c.ids.empty());
  }
}

TEST_F(RecallQuery, AnAndHitIsNeverWidenedAndAMissFallsBackToOr) {
  const int64_t prod = Remember({"Deploy prod database"});
  const int64_t staging = Remember({"Deploy staging cluster"});
  // Matches "database" but not "deploy"; it would turn up in the first answer if an AND hit were
  // widened to OR.
  Remember({"Database backups nightly"});

  Json both = JsonOf({"recall", "deploy", "database", "--no-touch"});
  // Separate arguments are joined with a space into one question.
  EXPECT_EQ(both["query"], "deploy database");
  EXPECT_EQ(both["matched"], true);
  ASSERT_EQ(IdsOf(both), std::vector<int64_t>{prod});
  const int64_t now = both["now_epoch"].get<int64_t>();
  // The score is recomputed from the expected full-text expression, so this checks which query was
  // run as well as which memory came back.
  ExpectScore(both["results"][0], Matched(prod, "deploy* AND database*", now));

  Json either = JsonOf({"recall", "deploy kubernetes", "--no-touch"});
  EXPECT_EQ(either["matched"], true);
  ASSERT_EQ(Sorted(IdsOf(either)), (std::vector<int64_t>{prod, staging}));
  for (const Json& m : either["results"]) {
    // No memory contains kubernetes, so the AND query is empty and OR takes over. The clock of the
    // first answer can be reused because notes do not lose score with age.
    ExpectScore(m, Matched(m["id"].get<int64_t>(), "deploy* OR kubernetes*", now));
  }
}

TEST_F(RecallQuery, OperatorWordsAreSearchedAsWords) {
  const int64_t either = Remember({"Cats or dogs allowed"});
  const int64_t both = Remember({"Cats and dogs"});
  const int64_t drill = Remember({"Not a drill"});
  const int64_t near = Remember({"Near miss report"});
  struct Case {
    std::string query;
    std::vector<int64_t> ids;
  };
  // Read as operators, "cats OR dogs" and "cats AND dogs" would each find both cat memories; as
  // words, "or" and "and" must occur too, leaving one each. In the last case the symbols drop away
  // and x matches nothing, so the AND query misses and the OR fallback returns both.
  const std::vector<Case> cases = {
      {"cats OR dogs", {either}}, {"cats or dogs", {either}},
      {"cats AND dogs", {both}},  {"NOT", {drill}},
      {"NEAR", {near}},           {"dogs* (cats) ^x \"", {either, both}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    Json doc = JsonOf({"recall", c.query, "--no-touch"});
    EXPECT_EQ(doc["matched"], true);
    EXPECT_EQ(Sorted(IdsOf(doc)), c.ids);
  }
  // The drill memory is a note, so the type filter hides it. The count of 1 shows that the query
  // behind filtered_out also treats NOT as a word.
  Json miss = JsonOf({"recall", "NOT", "--type", "decision"});
  EXPECT_EQ(miss["filtered_out"], 1);
}

// --- misses -------------------------------------------------------------------------

using RecallMiss = RecallTest;

TEST_F(RecallMiss, JsonFailsClosedTextBrowses) {
  // The higher importance puts the runbook ahead of the checklist in the browsed lists below.
  const int64_t runbook = Remember({"--importance", "5", "Deploy runbook"});
  const int64_t checklist = Remember({"Release checklist"});
  const std::string counts = UseCounts();

  // In JSON a miss is empty with or without --strict; the flag changes the text form, which
  // otherwise falls back to browsing.
  for (const auto& args : std::vector<std::vector<std::string>>{{"recall", "zebra"},
                                                                {"recall", "zebra", "--strict"}}) {
    SCOPED_TRACE(Words(args));
    Json miss = JsonOf(args);
    EXPECT_EQ(KeysOf(miss),
              (std::vector<std::string>{"count", "identity", "matched", "measures", "now",
                                        "now_epoch", "query", "results", "scope"}));
    EXPECT_EQ(miss["matched"], false);
    EXPECT_EQ(miss["count"], 0);
    EXPECT_EQ(miss["query"], "zebra");
    EXPECT_EQ(miss["scope"], "");
    EXPECT_EQ(miss["results"], Json::array());
    EXPECT_TRUE(miss["identity"].is_null());
    EXPECT_EQ(miss["measures"], Json::array());
  }

  // This clock reading may be a moment older than the one recall uses; both memories are notes,
  // whose score does not depend on age, so the printed scores still agree.
  const int64_t now = WallSeconds();
  EXPECT_EQ(Text({"recall", "zebra"}),
            fmt::format("(no lexical match for 'zebra'; showing the highest-scoring memories in "
                        "scope)\n#{}  [global/note] (score {}) Deploy runbook\n#{}  [global/note] "
                        "(score {}) Release checklist\n",
                        runbook, Score3(Browsed(runbook, now)), checklist,
                        Score3(Browsed(checklist, now))));
  EXPECT_EQ(Text({"recall", "zebra", "--strict"}),
            "(no match for 'zebra' in memory; --browse to see the scope anyway)\n");
  // The two arguments are joined first, and the apostrophe in the result switches the quotes
  // around it to double ones.
  EXPECT_EQ(Text({"recall", "--strict", "don't", "panic"}),
            "(no match for \"don't panic\" in memory; --browse to see the scope anyway)\n");

  // --browse fills the JSON answer after a miss, yet matched stays false: a count of 2 alone does
  // not mean that the question was answered.
  Json browsed = JsonOf({"recall", "zebra", "--browse"});
  EXPECT_EQ(browsed["matched"], false);
  EXPECT_EQ(browsed["count"], 2);
  EXPECT_EQ(browsed["measures_matched"], false);
  EXPECT_TRUE(browsed["identity"].is_null());
  ASSERT_EQ(IdsOf(browsed), (std::vector<int64_t>{runbook, checklist}));
  for (const Json& m : browsed["results"]) {
    // The per-memory matched field is absent here rather than false, and bm is 0 because no text
    // match took part in the score.
    EXPECT_FALSE(m.contains("matched"));
    EXPECT_EQ(m["bm"], 0);
    EXPECT_EQ(m["tier"], "N");
    ExpectScore(m, Browsed(m["id"].get<int64_t>(), browsed["now_epoch"].get<int64_t>()));
  }
  EXPECT_EQ(UseCounts(), counts) << "a miss or a browse is not a use";
}

TEST_F(RecallMiss, AFilterThatHidesEveryMatchIsNamed) {
  Remember({"Deploy runbook"});
  Remember({"--scope", "ops", "Deploy freeze"});
  Remember({"Deploy elsewhere"}, {{"KESTRIN_PROJECT", "other"}});
  const int64_t legacy = Remember({"Deploy legacy"});
  // Superseding takes the legacy memory out of the live ones, so it is counted only when --all is
  // given.
  Remember({"--supersedes", std::to_string(legacy), "Deploy modern"});
  const std::string counts = UseCounts();

  // Counted under the scope alone (and liveness unless --all): another
  // project's memory counts, a superseded one only with --all.
  struct Case {
    std::vector<std::string> flags;
    std::string text;
    int64_t count;
  };
  // Five memories match "deploy". Without the superseded one 4 remain, --all brings it back for 5,
  // and --scope private drops the ops memory for 3, since global memories stay visible from a
  // named scope. The tier is named in upper case even when typed as "b".
  const std::vector<Case> cases = {
      {{"--type", "decision"},
       "(4 memories match 'deploy', none of them --type decision; drop the filter to see them)\n",
       4},
      {{"--tier", "b"},
       "(4 memories match 'deploy', none of them --tier B; drop the filter to see them)\n",
       4},
      {{"--tier", "B", "--all"},
       "(5 memories match 'deploy', none of them --tier B; drop the filter to see them)\n",
       5},
      {{"--type", "gotcha", "--scope", "private"},
       "(3 memories match 'deploy', none of them --type gotcha; drop the filter to see them)\n",
       3},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"recall", "deploy"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    SCOPED_TRACE(Words(args));
    EXPECT_EQ(Text(args), c.text);
    Json doc = JsonOf(args);
    // filtered_out takes the place of identity and measures, so a reader can tell a hidden match
    // from an ordinary miss by the keys alone.
    EXPECT_EQ(KeysOf(doc), (std::vector<std::string>{"count", "filtered_out", "matched", "now",
                                                     "now_epoch", "query", "results", "scope"}));
    EXPECT_EQ(doc["filtered_out"], c.count);
    EXPECT_EQ(doc["matched"], false);
    EXPECT_EQ(doc["count"], 0);
    EXPECT_EQ(doc["query"], "deploy");
    EXPECT_EQ(doc["results"], Json::array());
  }
  // Nothing matches at all: an ordinary miss, browsing the (empty) filter.
  EXPECT_EQ(Text({"recall", "zebra", "--type", "decision"}), "(no memories)\n");
  EXPECT_EQ(UseCounts(), counts);
}

// --- ranking ------------------------------------------------------------------------

using RecallRanking = RecallTest;

TEST_F(RecallRanking, MatchedScoreMixesRelevanceKindAgeUseImportanceAndConfidence) {
  // The four memories differ in type, confidence, age, uses and importance, so a factor that is
  // dropped or misapplied shows up in a score. The incident matches through its body, not its
  // title.
  const int64_t gotcha =
      Remember({"--type", "gotcha", "--importance", "5", "--confidence", "confirmed", "--body",
                "rotate the deploy keys monthly", "Deploy key rotation"});
  const int64_t pref =
      Remember({"--type", "preference", "--confidence", "assumed", "Deploy on Tuesdays"});
  const int64_t incident =
      Remember({"--type", "incident", "--body", "a deploy broke the cache", "Outage in March"});
  const int64_t note = Remember({"--type", "knowledge", "Deploy checklist"});
  const int64_t now = WallSeconds();
  // The columns are set after storing, because ages and use counts like these cannot come from a
  // fresh Remember.
  Set(gotcha, "use_count=1000");
  Set(pref, fmt::format("updated_at={}, use_count=4, importance=0", now - 30 * kDay));
  Set(incident, fmt::format("updated_at={}, use_count=1", now - 2 * kDay));
  Set(note, "importance=9");

  Json doc = JsonOf({"recall", "deploy", "--no-touch"});
  EXPECT_EQ(doc["matched"], true);
  ASSERT_EQ(doc["count"], 4);
  // The answer's own clock is used for the expected scores, so ages agree even if a second has
  // passed since now was read.
  const int64_t at = doc["now_epoch"].get<int64_t>();
  std::vector<std::pair<double, int64_t>> expected;
  for (const Json& m : doc["results"]) {
    const int64_t id = m["id"].get<int64_t>();
    SCOPED_TRACE(id);
    const double bm = Bm25(id, "deploy*");
    // bm is held to 1e-12, so it has to be printed at full precision.
    EXPECT_NEAR(m["bm"].get<double>(), bm, 1e-12);
    EXPECT_EQ(m["matched"], true);
    EXPECT_EQ(m["tier"], std::string(1, TierOf(m["mem_type"].get<std::string>())));
    const double score = Matched(id, "deploy*", at);
    ExpectScore(m, score);
    expected.emplace_back(score, id);
  }
  // Sorting the pairs in descending order ranks by recomputed score; on equal scores the higher id
  // would come first.
  std::sort(expected.begin(), expected.end(), std::greater<>());
  std::vector<int64_t> order;
  for (const auto& e : expected) order.push_back(e.second);
  EXPECT_EQ(IdsOf(doc), order);
}

TEST_F(RecallRanking, BrowsingShowsDecayUseAndPins) {
  struct Case {
    std::string type;
    int64_t age_days;
    int64_t uses;
    bool pin;
    std::string title;
  };
  // Each case varies few things against a fresh memory, so the ratios further down isolate one
  // factor at a time. Titles must be unique, as they are the keys of both maps.
  const std::vector<Case> cases = {
      {"note", 0, 0, false, "Fresh note"},
      {"note", 400, 0, false, "Old note"},
      {"gotcha", 400, 0, false, "Old gotcha"},
      {"decision", 400, 0, false, "Old decision"},
      {"knowledge", 400, 0, false, "Old knowledge"},
      {"preference", 0, 0, false, "Fresh preference"},
      {"preference", 60, 0, false, "Older preference"},
      {"incident", 0, 0, false, "Fresh incident"},
      {"incident", 4, 0, false, "Older incident"},
      {"state", 8, 0, false, "Oldest state"},
      {"note", 0, 1, false, "Used once"},
      {"note", 0, 1000000, false, "Used a lot"},
      {"note", 0, 0, true, "Pinned note"},
  };
  std::map<std::string, int64_t> id_of;
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--type", c.type, c.title};
    if (c.pin) args.push_back("--pin");
    id_of[c.title] = Remember(args);
  }
  const int64_t now = WallSeconds();
  for (const Case& c : cases) {
    Set(id_of[c.title],
        fmt::format("updated_at={}, use_count={}", now - c.age_days * kDay, c.uses));
  }

  // There are 13 memories, more than the default answer of eight, so --n has to be raised to see
  // them all.
  Json doc = JsonOf({"recall", "--n", "50"});
  EXPECT_EQ(doc["matched"], false);
  ASSERT_EQ(doc["count"], static_cast<int>(cases.size()));
  const int64_t at = doc["now_epoch"].get<int64_t>();
  std::map<std::string, double> score;
  // Starts above any score expected here, so the first comparison passes.
  double previous = 1e9;
  for (const Json& m : doc["results"]) {
    const double s = m["score"].get<double>();
    EXPECT_LE(s, previous) << "not ordered by score";
    previous = s;
    EXPECT_FALSE(m.contains("matched"));
    EXPECT_EQ(m["bm"], 0);
    ExpectScore(m, Browsed(m["id"].get<int64_t>(), at));
    score[m["title"].get<std::string>()] = s;
  }
  // The same facts stated as the ranking promises them.
  EXPECT_NEAR(score["Older preference"] / score["Fresh preference"], 0.5, 1e-3);
  EXPECT_NEAR(score["Older incident"] / score["Fresh incident"], 0.5, 1e-3);
  // A state is compared with a fresh incident: after 8 days, two half-lives of 4 days, 0.5 * 0.5 =
  // 0.25 is left.
  EXPECT_NEAR(score["Oldest state"] / score["Fresh incident"], 0.25, 1e-3);
  // Notes and knowledge show no decay even after 400 days, so exact equality can be asked for.
  EXPECT_EQ(score["Old note"], score["Fresh note"]);
  EXPECT_EQ(score["Old knowledge"], score["Fresh note"]);
  // With a base of 0.5, the type weight 1.3 gives 0.65 for a gotcha and 1.2 gives 0.6 for a
  // decision, both undiminished after 400 days.
  EXPECT_EQ(score["Old gotcha"], Round4(1.3 * 0.5));
  EXPECT_EQ(score["Old decision"], Round4(1.2 * 0.5));
  // One use adds 0.15 * ln 2, about 0.104, so 0.5 becomes 0.552.
  EXPECT_EQ(score["Used once"], Round4(0.5 * (1 + 0.15 * std::log(2.0))));
  // The use factor is capped at 1.5: a million uses would otherwise give about 1 + 0.15 * 13.8 =
  // 3.07, but the score stops at 0.75.
  EXPECT_EQ(score["Used a lot"], Round4(0.5 * 1.5));
  EXPECT_EQ(score["Pinned note"], 2 * score["Fresh note"]);
}

TEST_F(RecallRanking, APinCountsTwiceOnlyWhenBrowsing) {
  const int64_t pinned = Remember({"--scope", "s1", "--pin", "Rollback drill"});
  const int64_t plain = Remember({"--scope", "s2", "Rollback drill"});

  Json matched = JsonOf({"recall", "rollback", "--no-touch"});
  ASSERT_EQ(IdsOf(matched), (std::vector<int64_t>{pinned, plain}));
  // Equal scores show that the pin adds nothing to a matched score; the pinned memory comes first
  // through the tie-break alone.
  EXPECT_EQ(matched["results"][0]["score"], matched["results"][1]["score"]);
  ExpectScore(matched["results"][0],
              Matched(pinned, "rollback*", matched["now_epoch"].get<int64_t>()));

  Json browsed = JsonOf({"recall"});
  ASSERT_EQ(IdsOf(browsed), (std::vector<int64_t>{pinned, plain}));
  // When browsing, the pin doubles the base of 0.5 to 1.0.
  EXPECT_EQ(browsed["results"][0]["score"], Round4(2 * 0.5));
  EXPECT_EQ(browsed["results"][1]["score"], Round4(0.5));
}

TEST_F(RecallRanking, EqualScoresGoPinnedThenNewerThenHigherId) {
  const int64_t a = Remember({"--scope", "t1", "--pin", "Rollback procedure"});
  const int64_t b = Remember({"--scope", "t2", "Rollback procedure"});
  const int64_t c = Remember({"--scope", "t3", "Rollback procedure"});
  const int64_t d = Remember({"--scope", "t4", "Rollback procedure"});
  const int64_t now = WallSeconds();
  // The pinned memory is older than b and c yet must lead. b and c share a time, so the higher id
  // decides between them, and d comes last because it is oldest, despite having the highest id.
  Set(a, fmt::format("updated_at={}", now - 100));
  Set(b, fmt::format("updated_at={}", now - 50));
  Set(c, fmt::format("updated_at={}", now - 50));
  Set(d, fmt::format("updated_at={}", now - 200));

  Json doc = JsonOf({"recall", "rollback", "--no-touch"});
  EXPECT_EQ(IdsOf(doc), (std::vector<int64_t>{a, c, b, d}));
  // Confirms that the scores really tie; otherwise the order above would say nothing about the
  // tie-breaks.
  for (const Json& m : doc["results"]) EXPECT_EQ(m["score"], doc["results"][0]["score"]);
}

TEST_F(RecallRanking, TheNearestScopeRanksFirst) {
  const int64_t api = Remember({"--scope", "svc:api", "Cache warmup"});
  const int64_t svc = Remember({"--scope", "svc", "Cache warmup"});
  const int64_t global = Remember({"Cache warmup"});
  const int64_t web = Remember({"--scope", "svc:web", "Cache warmup"});
  Remember({"--scope", "billing", "Cache warmup"});

  struct Case {
    std::string scope;
    std::map<int64_t, double> proximity;  // the memories seen, with their factor
  };
  // Each step up from the asked scope costs 0.25: 1.6 for the scope itself, 1.35 for its parent,
  // 1.1 for global. From svc:api:v1:x:y, api is three steps up (0.85), while svc and global would
  // fall to 0.6 and 0.35 and are held at 0.8. The pattern svc:* takes in the children and global,
  // not svc itself, all with factor 1.
  const std::vector<Case> cases = {
      {"svc:api", {{api, 1.6}, {svc, 1.35}, {global, 1.1}}},
      {"svc:api:v1:x:y", {{api, 0.85}, {svc, 0.8}, {global, 0.8}}},
      {"svc:*", {{api, 1}, {web, 1}, {global, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scope);
    Json doc = JsonOf({"recall", "cache", "--scope", c.scope, "--no-touch"});
    std::vector<int64_t> seen;
    for (const Json& m : doc["results"]) {
      const int64_t id = m["id"].get<int64_t>();
      seen.push_back(id);
      // An unexpected memory is skipped so that at() does not throw; it still fails the comparison
      // of seen and want below.
      if (!c.proximity.contains(id)) continue;
      ExpectScore(m, Matched(id, "cache*", doc["now_epoch"].get<int64_t>(), c.proximity.at(id)));
    }
    std::vector<int64_t> want;
    // The map iterates in ascending id order, so want is already sorted like the other side.
    for (const auto& [id, factor] : c.proximity) want.push_back(id);
    EXPECT_EQ(Sorted(seen), want);
  }
  Json nearest = JsonOf({"recall", "cache", "--scope", "svc:api", "--no-touch"});
  EXPECT_EQ(IdsOf(nearest), (std::vector<int64_t>{api, svc, global}));
}

TEST_F(RecallRanking, NCapsTheAnswerAndBelowOneMeansEight) {
  std::vector<int64_t> ids;
  for (int k = 1; k <= 10; ++k) {
    ids.push_back(Remember({fmt::format("Widget number {}", k)}));
    Set(ids.back(), fmt::format("use_count={}", k));  // a later widget ranks higher
  }
  // More uses mean a higher score, so the best order is the reverse of the order of storing.
  // --no-touch keeps it that way from one case to the next.
  std::vector<int64_t> best(ids.rbegin(), ids.rend());
  struct Case {
    std::vector<std::string> flags;
    size_t count;
  };
  // 0 and -2 fall back to the default of 8, and 20 yields the 10 that exist. No count may exceed
  // 10, as it is used as an offset into best.
  const std::vector<Case> cases = {
      {{}, 8}, {{"--n", "3"}, 3}, {{"--n", "0"}, 8}, {{"--n", "-2"}, 8}, {{"--n", "20"}, 10},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"recall", "widget", "--no-touch"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    SCOPED_TRACE(Words(args));
    Json doc = JsonOf(args);
    EXPECT_EQ(doc["count"], c.count);
    EXPECT_EQ(IdsOf(doc), std::vector<int64_t>(best.begin(), best.begin() + c.count));
  }
}

// Browsing reads at most max(200, 20 N) memories, pinned first, then the
// most important: a memory that would rank first can fall outside that cut.
TEST_F(RecallRanking, BrowsingReadsPinnedThenImportantUpToItsCap) {
  const int64_t seed = Remember({"--importance", "2", "Filler 0"});
  // Copies the seed 199 times in one statement, which makes 200 fillers alike in everything that
  // scores; titles and hashes get a number to stay distinct.
  Exec(fmt::format(
      "WITH RECURSIVE k(n) AS (SELECT 1 UNION ALL SELECT n+1 FROM k WHERE n<199) "
      "INSERT INTO memories(project, scope, mem_type, title, body, source, importance, pinned, "
      "confidence, trust, hash, created_at, updated_at) SELECT project, scope, mem_type, "
      "'Filler ' || n, body, source, importance, pinned, confidence, trust, 'filler-' || n, "
      "created_at, updated_at FROM memories, k WHERE id={};",
      seed));
  // The lowest importance puts this memory behind all fillers when rows are read, while its type,
  // confidence and uses give it the best score.
  const int64_t heavy = Remember(
      {"--type", "gotcha", "--importance", "1", "--confidence", "confirmed", "Heavy gotcha"});
  Set(heavy, "use_count=100000");
  const int64_t pinned = Remember({"--pin", "--importance", "1", "Pinned trivia"});
  ASSERT_EQ(Query("SELECT count(*) FROM memories;"), "202");
  // Ranked among all, the heavy gotcha would come first.
  const int64_t now = WallSeconds();
  // These two checks guard the setup: the heavy memory would win on score, and the pin doubles
  // importance 1 to equal a filler of importance 2, so the pinned memory leads the fillers only
  // through the tie-break.
  ASSERT_GT(Round4(Browsed(heavy, now)), Round4(Browsed(pinned, now)));
  ASSERT_EQ(Round4(Browsed(pinned, now)), Round4(Browsed(seed, now)));

  struct Case {
    int n;
    std::vector<int64_t> first;
    bool heavy_read;
  };
  // For N = 1 and N = 10 the cap is 200: the pinned memory and 199 fillers fill it, and the heavy
  // one is not read. N = 11 raises it to 220, above the 202 stored, so the heavy one is read and
  // comes first.
  const std::vector<Case> cases = {
      {1, {pinned}, false},
      {10, {pinned}, false},
      {11, {heavy, pinned}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    Json doc = JsonOf({"recall", "--n", std::to_string(c.n)});
    EXPECT_EQ(doc["count"], c.n);
    std::vector<int64_t> ids = IdsOf(doc);
    ASSERT_GE(ids.size(), c.first.size());
    EXPECT_EQ(std::vector<int64_t>(ids.begin(), ids.begin() + c.first.size()), c.first);
    EXPECT_EQ(std::find(ids.begin(), ids.end(), heavy) != ids.end(), c.heavy_read);
  }
}

// --- counting uses ----------------------------------------------------------------------

using RecallUse = RecallTest;

TEST_F(RecallUse, AMatchedRecallCountsAUseOfWhatItShows) {
  const int64_t first = Remember({"--importance", "5", "Backup schedule"});
  const int64_t second = Remember({"--importance", "4", "Backup restore drill"});
  // Matches as well, but its low importance ranks it third, so --n 2 leaves it out and it must not
  // gain a use.
  const int64_t cut = Remember({"--importance", "1", "Backup retention"});
  const int64_t other = Remember({"Unrelated thing"});

  // The two readings bracket the run, since the exact second stored in last_used cannot be known
  // in advance.
  const int64_t before = WallSeconds();
  Json doc = JsonOf({"recall", "backup", "--n", "2"});
  const int64_t after = WallSeconds();
  ASSERT_EQ(IdsOf(doc), (std::vector<int64_t>{first, second}));
  for (int64_t id : {first, second}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(Query(fmt::format("SELECT use_count, last_used BETWEEN {} AND {} FROM memories "
                                "WHERE id={};",
                                before, after, id)),
              "1|1");
  }
  for (int64_t id : {cut, other}) {
    // An uncounted memory keeps an empty last_used, not just a count of 0.
    EXPECT_EQ(
        Query(fmt::format("SELECT use_count, last_used IS NULL FROM memories WHERE id={};", id)),
        "0|1");
  }
  // A second run in text form counts as well, so both memories shown reach 2 while the one left
  // out stays at 0.
  Text({"recall", "backup", "--n", "2"});
  EXPECT_EQ(
      Query(fmt::format("SELECT group_concat(use_count) FROM memories WHERE id IN ({},{},{});",
                        first, second, cut)),
      "2,2,0");
}

TEST_F(RecallUse, NoTouchBrowsingAndMissesChangeNothing) {
  Remember({"Backup schedule"});
  Remember({"--type", "decision", "Use restic"});
  const std::string counts = UseCounts();
  // Besides --no-touch, the list covers misses, plain browsing, a match hidden by a filter and a
  // question without search terms. All of them exit with status 0, so a miss is not an error.
  const std::vector<std::vector<std::string>> runs = {
      {"recall", "backup", "--no-touch"},
      {"recall", "backup", "--no-touch", "--json"},
      {"recall", "zebra"},
      {"recall", "zebra", "--json"},
      {"recall", "zebra", "--strict"},
      {"recall", "zebra", "--json", "--browse"},
      {"recall"},
      {"recall", "backup", "--type", "decision"},
      {"recall", "?!"},
  };
  for (const auto& args : runs) {
    SCOPED_TRACE(Words(args));
    RunResult r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(UseCounts(), counts);
  }
  // The control: an ordinary matched recall does change the counts, so the equal snapshots above
  // are not due to a snapshot that misses changes.
  Text({"recall", "backup"});
  EXPECT_NE(UseCounts(), counts) << "a matched recall is a use";
}

// Counting a use is bookkeeping: when the store refuses it (read-only, a
// full disk, here a trigger), the answer is still printed, with one warning.
TEST_F(RecallUse, AFailedUseCountStillAnswersAndWarnsOnce) {
  Remember({"Backup schedule"});
  // The trigger fires only when use_count is updated, so reading and searching keep working and
  // just the bookkeeping write is refused.
  Exec(
      "CREATE TRIGGER refuse_use BEFORE UPDATE OF use_count ON memories BEGIN SELECT "
      "RAISE(ABORT, 'use counting refused'); END;");
  RunResult r = Run({"recall", "backup"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "#1  [global/note] (score 1.000) Backup schedule\n");
  // Comparing the whole of stderr proves that there is a single warning; it ends with the reason
  // the store gave, here the trigger's own message.
  EXPECT_EQ(r.err,
            "[kestrin] the answer is complete, but the store could not be written, so use counts "
            "and times were not recorded: use counting refused\n");
  EXPECT_EQ(Query("SELECT use_count FROM memories;"), "0");

  // With --no-touch the answer is still given while the trigger is in place.
  RunResult untouched = Run({"recall", "backup", "--no-touch"});
  EXPECT_EQ(untouched.status, 0) << untouched.err;
  EXPECT_NE(untouched.out.find("Backup schedule"), std::string::npos);
}
}  // namespace
}  // namespace dovrel::testkit::recall
