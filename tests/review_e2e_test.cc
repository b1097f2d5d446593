// review: the hygiene report, section by section, through the built binary.
#include <algorithm>
#include <string>
#include <vector>

#include "hygiene_support.h"

namespace dovrel::testkit {
namespace {

class ReviewCommand : public HygieneStore {
 protected:
  void SetUp() override { Ok({"stats"}); }  // creates the store
  static constexpr const char* kDaysAgo = "strftime('%s','now') - 86400 * ";
  std::string DaysAgo(int days) { return kDaysAgo + std::to_string(days); }
  // The lines of the section titled `heading` (without the heading), up to
  // the next blank line.
  static std::vector<std::string> SectionOf(const std::string& out, const std::string& heading) {
    std::vector<std::string> lines = Lines(out), rows;
    auto at = std::find(lines.begin(), lines.end(), "## " + heading);
    if (at == lines.end()) return {"<missing: " + heading + ">"};
    for (++at; at != lines.end() && !at->empty(); ++at) rows.push_back(*at);
    return rows;
  }
};

TEST_F(ReviewCommand, EmptyProject) {
  EXPECT_EQ(Ok({"review"}),
            kRule + "\nPROJ KESTRIN — REVIEW\n" + kRule + "\n\nnothing to clean up.\n\n" + kRule + "\n");
  nlohmann::json doc = OkJson({"review"});
  for (const char* key : {"assumed", "cold", "cross_scope", "duplicates", "promote", "review_due",
                          "stale", "undeclared_scopes", "unverified"}) {
    EXPECT_EQ(doc[key], nlohmann::json::array()) << key;
  }
  EXPECT_EQ(doc["pinned"], 0);
  EXPECT_EQ(doc["superseded"], 0);
}

TEST_F(ReviewCommand, TheGateSkipsTheScanOnALargeStore) {
  Sql("WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM c WHERE i<601) "
      "INSERT INTO memories(project,title,created_at,updated_at) "
      "SELECT 'proj', 'Same title', strftime('%s','now'), strftime('%s','now') FROM c;");
  std::string out = Ok({"review"});
  EXPECT_EQ(out, kRule + "\nPROJ KESTRIN — REVIEW\n" + kRule +
                     "\n\n## DUPLICATE SCAN SKIPPED — 601 memories (kestrin review --duplicates "
                     "to run it anyway)\n\n" +
                     kRule + "\n");
  EXPECT_EQ(OkJson({"review"})["duplicates"], nlohmann::json::array());
  EXPECT_TRUE(Has(Ok({"review", "--max-pairwise", "0"}), "SKIPPED — 601")) << "0 means 600";
  // Lifted, the scan runs: 601 equal titles give 601*600/2 pairs.
  nlohmann::json doc = OkJson({"review", "--duplicates"});
  EXPECT_EQ(doc["duplicates"].size(), 180300u);
  EXPECT_EQ(doc["duplicates"][0], nlohmann::json::parse(R"({"a":1,"b":2,"score":1.0})"));
}

TEST_F(ReviewCommand, NearDuplicatesWithinAScopeInSortedScopeOrder) {
  Insert("zeta", "note", "Deploy to staging");   // 1
  Insert("zeta", "note", "deploy  STAGING");     // 2: 2 of 3 words shared
  Insert("other", "note", "Deploy to staging");  // 3: another scope, not compared
  Insert("alpha", "note", "rotate keys");        // 4
  Insert("alpha", "note", "Rotate keys");        // 5
  Insert("beta", "note", "cache warm");          // 6
  Insert("beta", "note", "cache warm");          // 7
  std::string out = Ok({"review", "--n", "2"});
  EXPECT_EQ(SectionOf(out, "NEAR-DUPLICATE TITLES — merge into one, supersede the loser"),
            (std::vector<std::string>{
                "  1.00  #4 rotate keys", "        #5 Rotate keys", "  1.00  #6 cache warm",
                "        #7 cache warm",
                "  merge: kestrin remember --scope <s> --type <t> --title \"<merged>\" --body - "
                "--supersedes <id>  (then forget the other)"}));
  nlohmann::json doc = OkJson({"review", "--n", "2"});
  ASSERT_EQ(doc["duplicates"].size(), 3u);
  EXPECT_EQ(doc["duplicates"][2], nlohmann::json::parse(R"({"a":1,"b":2,"score":0.67})"));
  // The same normalised title in two scopes is the cross-scope section's.
  EXPECT_EQ(doc["cross_scope"], nlohmann::json::parse("[[1,3]]"));
  EXPECT_EQ(SectionOf(out, "SAME TITLE IN TWO SCOPES — one of them is stale, pick one"),
            (std::vector<std::string>{
                "  #1 [zeta] / #3 [other]  Deploy to staging",
                "  keep one: kestrin promote <id> --to <widest scope>, then forget the other"}));
}

TEST_F(ReviewCommand, DecayColdAndPromotion) {
  Insert("s", "state", "Old build state", "pinned=1, updated_at=" + DaysAgo(20));    // 1
  Insert("s", "incident", "Fresh incident", "updated_at=" + DaysAgo(3));             // 2
  Insert("s", "note", "Pinned never used", "pinned=1, created_at=" + DaysAgo(70));   // 3
  Insert("s", "note", "Never used", "created_at=" + DaysAgo(70));                    // 4
  Insert("global", "note", "Global favourite", "use_count=50");                      // 5
  Insert("web", "note", "Web favourite", "use_count=6");                             // 6
  Insert("api", "note", "Api favourite", "use_count=9");                             // 7
  std::string out = Ok({"review"});
  std::vector<std::string> decayed = SectionOf(out, "DECAYED EPHEMERA (tier D, >14d) — prune or promote");
  ASSERT_EQ(decayed.size(), 2u) << out;
  EXPECT_TRUE(decayed[0].starts_with("  #1 [s] Old build state  (20")) << decayed[0];
  EXPECT_EQ(decayed[1], "  kestrin prune --tier D --older-than 14   (dry run; add --apply)");
  EXPECT_EQ(SectionOf(out, "NEVER RECALLED (>60d) — still true, or noise?"),
            (std::vector<std::string>{"  #4 [s/note] Never used"}));
  EXPECT_EQ(SectionOf(out, "PROMOTION CANDIDATES — recalled often, may be project-wide"),
            (std::vector<std::string>{"  #7 [api] used 9x  Api favourite",
                                      "  #6 [web] used 6x  Web favourite",
                                      "  kestrin promote <id>            (moves it to global)"}));
  nlohmann::json doc = OkJson({"review"});
  EXPECT_EQ(doc["stale"], nlohmann::json::parse("[1]"));
  EXPECT_EQ(doc["cold"], nlohmann::json::parse("[4]"));
  EXPECT_EQ(doc["promote"], nlohmann::json::parse("[7,6]"));
}

TEST_F(ReviewCommand, UnverifiedAssumedAndDue) {
  Insert("s", "infra", "Host list", "created_at=" + DaysAgo(200));                       // 1
  Insert("s", "decision", "Use SSR", "created_at=" + DaysAgo(400) + ", verified_at=" +
                                         DaysAgo(190));                                  // 2
  Insert("s", "gotcha", "Fresh gotcha", "created_at=" + DaysAgo(1));                    // 3
  Insert("s", "note", "Plain note", "confidence='assumed', created_at=" + DaysAgo(300)); // 4
  Insert("s", "note", "Pinned guess", "confidence='assumed', pinned=1");                 // 5
  Insert("s", "note", "Due soon", "review_on=" + DaysAgo(-6));                            // 6
  Insert("s", "note", "Overdue", "review_on=" + DaysAgo(2));                              // 7
  Insert("s", "note", "Later", "review_on=" + DaysAgo(-8));                               // 8
  Sql("UPDATE memories SET confidence='assumed' WHERE id=3;");
  std::string out = Ok({"review"});
  std::vector<std::string> unverified = SectionOf(out, "UNVERIFIED >180d (tier A/B) — still true?");
  ASSERT_EQ(unverified.size(), 3u) << out;
  EXPECT_EQ(unverified[0], "  #1 [s/infra] Host list  (last verified never)");
  EXPECT_TRUE(unverified[1].starts_with("  #2 [s/decision] Use SSR  (last verified 20"))
      << unverified[1];
  EXPECT_EQ(SectionOf(out, "ASSUMED BUT LOAD-BEARING — verify or downgrade"),
            (std::vector<std::string>{"  #3 [s/gotcha] Fresh gotcha", "  #5 [s/note] Pinned guess"}));
  nlohmann::json doc = OkJson({"review"});
  EXPECT_EQ(doc["unverified"], nlohmann::json::parse("[1,2]"));  // oldest check first
  EXPECT_EQ(doc["review_due"], nlohmann::json::parse("[7,6]"));
  // 0 days: every tier A/B memory checked before this second.
  EXPECT_EQ(OkJson({"review", "--stale-days", "0"})["unverified"].size(), 3u);
}

TEST_F(ReviewCommand, PinsSupersededAndUndeclaredScopes) {
  for (int i = 0; i < 40; ++i) Insert(i % 2 ? "web" : "api", "note", "N" + std::to_string(i));
  Sql("UPDATE memories SET pinned=1 WHERE id<=9;");
  std::string out = Ok({"review"});
  EXPECT_EQ(SectionOf(out, "PIN RATIO — 9 of 40 memories are pinned (23%)").size(), 2u) << out;
  EXPECT_FALSE(Has(out, "PINNED BLOAT")) << out;
  EXPECT_FALSE(Has(out, "UNDECLARED")) << "nothing declared";

  Sql("UPDATE memories SET pinned=1 WHERE id<=13; UPDATE memories SET superseded_by=1 WHERE id=40;");
  WriteConfig(R"({"project": "proj", "scopes": {"a*": "api things"}})");
  out = Ok({"review"});
  EXPECT_EQ(SectionOf(out, "PINNED BLOAT — 13 pinned memories load into every brief"),
            (std::vector<std::string>{
                "  unpin the ones that are merely important: kestrin update <id> --unpin"}));
  EXPECT_TRUE(Has(out, "\n## SUPERSEDED — 1 memory is out of recall but still stored\n")) << out;
  EXPECT_EQ(SectionOf(out, "UNDECLARED SCOPES — declare or refile"),
            (std::vector<std::string>{"  kestrin scope add web --desc \"...\""}));
  Sql("UPDATE memories SET superseded_by=1 WHERE id=39;");
  EXPECT_TRUE(Has(Ok({"review"}), "## SUPERSEDED — 2 memories are out of recall"));
  EXPECT_EQ(OkJson({"review"})["superseded"], 2);
}

}  // namespace
}  // namespace dovrel::testkit
