// map and stats: how a store is organised, read through the built binary.
#include <algorithm>
#include <string>
#include <vector>

#include "hygiene_support.h"

namespace dovrel::testkit {
namespace {

// Drives the map and stats commands and compares what they print, as text and as JSON. Tests that
// need data first put it in the fixture's store through commands, raw SQL or a config file and
// then read it back, so the writes must come before the output is captured. Text checks often span
// a heading and the rows after it, which ties a row to its section and its place. JSON checks read
// the same facts as values.
class MapCommand : public HygieneStore {};
class StatsCommand : public HygieneStore {};

// Ends in its own newline because the empty-project test appends it right after the closing rule
// and compares the whole output, so wording and spacing have to match the program byte for byte.
const std::string kFooter =
    "read a scope: kestrin recall \"<q>\" --scope <scope>   (scopes nest on ':' and see their "
    "ancestors)\n";

TEST_F(MapCommand, EmptyProjectPrintsHeaderAndFooterOnly) {
  EXPECT_EQ(Ok({"map"}), kRule + "\nPROJ KESTRIN — MAP\n" + kRule +
                             "\n0 memories (0 superseded) · 0 events · 0 leads · 0 scopes in use · "
                             "schema v12\n\n" +
                             kRule + "\n" + kFooter);
  nlohmann::json doc = OkJson({"map"});
  for (const char* key : {"declared_empty", "kinds", "measures", "pinned", "scopes", "tombstones",
                          "types", "undeclared_scopes"}) {
    // A missing key fails too: operator[] on this non-const document yields null for it, and null
    // differs from an empty array.
    EXPECT_EQ(doc[key], nlohmann::json::array()) << key;
  }
  EXPECT_EQ(doc["declared"], nlohmann::json::object());
  EXPECT_EQ(doc["counts"]["memories"], 0);
}

TEST_F(MapCommand, ScopesAgainstTheDeclaredOnes) {
  // The types pick the tiers counted below: decision falls under B, state under D and knowledge
  // under N, so infra reads D1 N1.
  Remember({"--scope", "channel:web", "--type", "decision", "Web uses SSR"});
  Remember({"--scope", "infra", "--type", "state", "Build is green"});
  Remember({"--scope", "infra", "--type", "knowledge", "Runner notes"});

  // Nothing declared: every scope in use is listed, none undeclared.
  std::string out = Ok({"map"});
  EXPECT_TRUE(Has(out, "\n## SCOPES\n  channel:web                 1 mems  [A0 B1 C0 D0 N0]  last "))
      << out;
  EXPECT_TRUE(Has(out, "\n  infra                       2 mems  [A0 B0 C0 D1 N1]  last ")) << out;
  EXPECT_FALSE(Has(out, "UNDECLARED")) << out;
  // One unbroken match, so a row for the empty tiers A or C ahead of B or between B and D would
  // fail it.
  EXPECT_TRUE(Has(out, "\n## TYPES BY TIER\n  B never decays     decision 1\n"
                       "  D ~4d half-life    state 1\n  docs no decay      knowledge 1\n"))
      << out;

  // One scope for each outcome: channel:web is covered by the pattern channel:*, ops is declared
  // but holds nothing, and infra matches neither entry.
  WriteConfig(R"({"project": "proj", "scopes": {"channel:*": "one per channel", "ops": "runbooks"}})");
  out = Ok({"map"});
  EXPECT_TRUE(Has(out, "\n## SCOPES (declared)\n  channel:web ")) << out;
  EXPECT_TRUE(Has(out, "\n      one per channel\n      #1 [decision] Web uses SSR\n")) << out;
  EXPECT_TRUE(Has(out,
                  "\n## UNDECLARED SCOPES IN USE\n  declare these or refile them: kestrin scope add "
                  "<name> --desc \"...\"\n  infra "))
      << out;
  EXPECT_TRUE(Has(out, "\n## DECLARED BUT EMPTY\n  ops                      runbooks\n")) << out;
  nlohmann::json doc = OkJson({"map"});
  EXPECT_EQ(doc["undeclared_scopes"], nlohmann::json::array({"infra"}));
  EXPECT_EQ(doc["declared_empty"], nlohmann::json::array({"ops"}));
  // Index 1 is infra, after channel:web. Empty tiers are written as 0 here, while the tiers object
  // of stats leaves them out.
  EXPECT_EQ(doc["scopes"][1]["tiers"], nlohmann::json::parse(R"({"A":0,"B":0,"C":0,"D":1,"N":1})"));
}

TEST_F(MapCommand, GlobKindSuppressesTheMarkButIsStillUnused) {
  // The pattern deploy* covers the logged kind deploy, so that row carries no mark. No event has
  // the kind "deploy*" itself, so the pattern is still listed as unused beside call.
  WriteConfig(R"({"project": "proj", "kinds": {"deploy*": "releases", "call": "calls"}})");
  Ok({"log", "shipped", "--kind", "deploy"});
  Ok({"log", "shipped again", "--kind", "deploy"});
  Ok({"log", "note", "--kind", "other"});
  std::string out = Ok({"map"});
  std::vector<std::string> lines = Lines(out);
  auto at = std::find(lines.begin(), lines.end(), "## EVENT KINDS");
  // Must be fatal: the at[1] to at[3] reads below count on the heading having been found.
  ASSERT_NE(at, lines.end()) << out;
  EXPECT_TRUE(at[1].starts_with("  deploy                      2  last ")) << at[1];
  EXPECT_FALSE(Has(at[1], "undeclared"));
  EXPECT_TRUE(at[2].starts_with("  other                       1  last ")) << at[2];
  EXPECT_TRUE(at[2].ends_with("   <- undeclared")) << at[2];
  EXPECT_EQ(at[3], "  declared, unused: call, deploy*");
}

TEST_F(MapCommand, TopCountsAndPinnedWeighDouble) {
  for (int i = 1; i <= 5; ++i) {
    Remember({"--scope", "s", "--importance", std::to_string(i), "Fact " + std::to_string(i)});
  }
  // Rank follows importance here; pinned at importance 3, memory 1 weighs
  // double and outranks importance 5.
  Sql("UPDATE memories SET pinned=1, importance=3 WHERE id=1;");
  auto top_ids = [&](const std::string& top) {
    nlohmann::json doc = OkJson({"map", "--top", top});
    std::vector<int64_t> ids;
    for (const auto& m : doc["scopes"][0]["top"]) ids.push_back(m["id"]);
    return ids;
  };
  // A top of 0 gives three entries, not none. Memory 1 weighs 3 doubled, 6, and so comes before 5
  // and 4.
  EXPECT_EQ(top_ids("0"), (std::vector<int64_t>{1, 5, 4}));
  EXPECT_EQ(top_ids("10"), (std::vector<int64_t>{1, 5, 4, 3, 2}));
  std::string out = Ok({"map"});
  EXPECT_TRUE(Has(out, "\n## PINNED (1)\n  #1 [s/note] Fact 1\n")) << out;
}

TEST_F(MapCommand, ForgottenShowsTheTotalAndTheTenMostRecent) {
  // Run for its effect, not its output: the raw inserts below need the tombstones table to exist.
  Ok({"stats"});
  // The times lie one day apart, so a higher number means more recently forgotten. Only entry 12
  // has an empty reason.
  for (int i = 1; i <= 12; ++i) {
    Sql("INSERT INTO tombstones(hash,project,scope,title,reason,forgotten_at) VALUES('h" +
        std::to_string(i) + "','proj','global','Gone " + std::to_string(i) + "','" +
        (i == 12 ? "" : "wrong") + "'," + std::to_string(1700000000 + i * 86400) + ");");
  }
  std::string out = Ok({"map"});
  std::vector<std::string> lines = Lines(out);
  auto at = std::find(lines.begin(), lines.end(),
                      "## FORGOTTEN (12) — do not relearn without new evidence");
  ASSERT_NE(at, lines.end()) << out;
  EXPECT_TRUE(at[1].starts_with("  [global] Gone 12  (20")) << at[1];
  // With no reason the parentheses hold the date alone, without the comma that introduces "wrong"
  // on the next row.
  EXPECT_TRUE(at[1].ends_with(")") && !Has(at[1], ",")) << at[1];
  EXPECT_TRUE(at[2].ends_with(", wrong)")) << at[2];
  // Row 1 is entry 12, so row 10 is entry 3. The blank row after it shows that 2 and 1 are cut,
  // although the heading counts 12.
  EXPECT_TRUE(at[10].starts_with("  [global] Gone 3  ")) << at[10];
  EXPECT_EQ(at[11], "");
  EXPECT_EQ(OkJson({"map"})["tombstones"].size(), 10u);
}

TEST_F(StatsCommand, EmptyThenMeasuresAndPipelineParts) {
  EXPECT_EQ(Ok({"stats"}),
            "memories=0 (pinned 0, superseded 0) [] scopes=0 events=0 leads=0\ndb=" + db() + "\n");

  // Three memories are stored, but the superseded one leaves both memories= and the tiers, hence 2
  // and A1 rather than 3 and A2.
  int64_t old = Remember({"--type", "infra", "Old host"});
  Remember({"--type", "infra", "--supersedes", std::to_string(old), "New host"});
  Remember({"--type", "state", "--pin", "Deploy frozen"});
  Ok({"lead", "add", "Gone", "--status", "lost"});
  EXPECT_EQ(Lines(Ok({"stats"}))[0],
            "memories=2 (pinned 1, superseded 1) [A1 D1] scopes=1 events=0 leads=1 "
            "open_pipeline=$0 won=$0");

  Ok({"lead", "add", "Big", "--status", "won", "--value-est", "12000"});
  Ok({"measure", "add", "latency", "120"});
  Ok({"measure", "add", "latency", "130"});
  // Both readings, 120 and 130, lie above 100, yet one breach is reported: breaches count keys,
  // not readings.
  Ok({"measure", "limit", "latency", "--high", "100"});
  EXPECT_EQ(Lines(Ok({"stats"}))[0],
            "memories=2 (pinned 1, superseded 1) [A1 D1] scopes=1 events=0 leads=2 "
            "measures=2/1 keys (1 outside band) open_pipeline=$12,000 won=$12,000");
  nlohmann::json doc = OkJson({"stats"});
  EXPECT_EQ(doc["measure_breaches"], 1);
  EXPECT_EQ(doc["schema_version"], 12);
  EXPECT_EQ(doc["spine_understood"], 4);
  EXPECT_EQ(doc["tiers"], nlohmann::json::parse(R"({"A":1,"D":1})"));
  EXPECT_EQ(doc["db"], db());
}

}  // namespace
}  // namespace dovrel::testkit
