// recall as an agent meets it: the built binary ranking, filtering and
// printing what a store knows. Every test has a store of its own in a
// temporary project directory, so the project label is "proj" unless the
// test's kestrin.json says otherwise.
//
// Expected scores are worked out here from the ranking's definition (tier
// weight, recency, use, importance, confidence, relevance from SQLite's own
// BM25 of the same query, relative to the strongest match of that query),
// never read back from the program.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support.h"

namespace dovrel::testkit {
namespace {

using Json = nlohmann::ordered_json;
using EnvOverrides = std::map<std::string, std::optional<std::string>>;

const char kAllProjectsWarning[] =
    "[kestrin] this project has its own store, so --all-projects only searches it. For what "
    "other projects have shared: kestrin global --recall \"<topic>\"\n";
const char kMeasureHint[] = "  kestrin measure series <key> for the history";
const char kIdentityHeading[] =
    "PROJECT IDENTITY — from kestrin.json, which is what this project IS";

// The keys of one memory in a recall answer, in the order they are written.
const std::vector<std::string> kRecalledMemoryKeys = {
    "id",          "scope",        "mem_type",      "title",
    "body",        "source",       "importance",    "pinned",
    "use_count",   "last_used",    "project",       "superseded_by",
    "happened_on", "snooze_until", "review_on",     "confidence",
    "source_date", "verified_at",  "source_commit", "trust",
    "valid_from",  "valid_to",     "hash",          "created_at",
    "updated_at",  "score",        "matched",       "tier",
    "bm"};

// --- the ranking, written out ---------------------------------------------------

char TierOf(const std::string& type) {
  static const std::map<std::string, char> kTiers = {
      {"infra", 'A'},      {"access", 'A'},     {"gotcha", 'A'},     {"decision", 'B'},
      {"constraint", 'B'}, {"commitment", 'B'}, {"preference", 'C'}, {"relationship", 'C'},
      {"incident", 'D'},   {"state", 'D'}};
  auto it = kTiers.find(type);
  return it == kTiers.end() ? 'N' : it->second;
}

// What the ranking reads of a stored memory.
struct Stored {
  std::string type;
  int64_t updated_at = 0;
  int64_t use_count = 0;
  int64_t importance = 3;
  std::string confidence;
  bool pinned = false;
};

// Relevance of a match relative to the strongest match of the same query
// (`best`, the largest -BM25 among the query's matches).
double Relevance(double bm25, double best) {
  const double m = std::max(0.0, -bm25);
  return best <= 0 ? 1 : 0.35 + 0.65 * m / best;
}

double ConfidenceWeight(std::string word) {
  std::transform(word.begin(), word.end(), word.begin(), ::tolower);
  if (word == "confirmed" || word == "high") return 1.15;
  if (word == "assumed" || word == "low") return 0.8;
  return 1.0;
}

double Score(const Stored& m, int64_t now, double relevance) {
  const char tier = TierOf(m.type);
  const double weight = tier == 'A' ? 1.3 : tier == 'B' ? 1.2 : tier == 'D' ? 0.7 : 1.0;
  double recency = 1;
  const double days = static_cast<double>(now - m.updated_at) / kDay;
  if (tier == 'C' && days > 0) recency = std::pow(0.5, days / 60);
  if (tier == 'D' && days > 0) recency = std::pow(0.5, days / 4);
  const double usage =
      m.use_count > 0 ? 1 + std::min(0.15 * std::log(1 + static_cast<double>(m.use_count)), 0.5)
                      : 1;
  const double importance = static_cast<double>(std::clamp<int64_t>(m.importance, 1, 5)) / 3;
  return usage * (weight * relevance * recency) * importance * ConfidenceWeight(m.confidence);
}

double Round4(double x) { return std::round(x * 10000) / 10000; }

// A recalled memory's score against the expected unrounded one. Decaying
// tiers may see the program's clock one second before "now_epoch", which
// can move the fourth decimal; the others must agree exactly.
void ExpectScore(const Json& memory, double expected) {
  SCOPED_TRACE(memory.dump());
  ASSERT_TRUE(memory.contains("score"));
  const double got = memory["score"].get<double>();
  const char tier = TierOf(memory["mem_type"].get<std::string>());
  const double tolerance = tier == 'C' || tier == 'D' ? 1.01e-4 : 1e-9;
  EXPECT_NEAR(got, Round4(expected), tolerance);
  EXPECT_NEAR(got * 10000, std::round(got * 10000), 1e-6) << "not rounded to 4 decimals";
}

std::string Score3(double score) { return fmt::format("{:.3f}", Round4(score)); }

// --- text helpers ---------------------------------------------------------------

// The memory lines of a text answer with every score blanked out.
std::vector<std::string> HeadLines(const std::string& text) {
  static const std::regex kScore(R"(\(score [0-9]+\.[0-9]{3}\))");
  std::vector<std::string> out;
  for (const std::string& line : Lines(text)) {
    if (line.starts_with("#")) out.push_back(std::regex_replace(line, kScore, "(score _)"));
  }
  return out;
}

std::vector<int64_t> IdsOf(const Json& answer) {
  std::vector<int64_t> ids;
  if (!answer.contains("results")) return ids;
  for (const Json& m : answer["results"]) ids.push_back(m["id"].get<int64_t>());
  return ids;
}

std::vector<int64_t> Sorted(std::vector<int64_t> ids) {
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::string Words(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) out += (out.empty() ? "" : " ") + a;
  return out;
}

int64_t LocalTime(int year, int month, int day, int hour, int minute) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&tm));
}

// --- the fixture ----------------------------------------------------------------

class RecallTest : public ::testing::Test {
 protected:
  std::string root() const { return dir_ / "proj"; }
  std::string home() const { return dir_ / "proj/kestrin"; }
  std::string db() const { return home() + "/kestrin.db"; }

  void WriteConfig(const std::string& json) {
    std::filesystem::create_directories(home());
    WriteFile(home() + "/kestrin.json", json);
  }

  RunResult Run(const std::vector<std::string>& args, EnvOverrides env = {}) {
    env.emplace("KESTRIN_HOME", home());
    return RunDovrel(args, env);
  }
  // The standard output of a run that must succeed quietly.
  std::string Text(const std::vector<std::string>& args, const EnvOverrides& env = {}) {
    RunResult r = Run(args, env);
    EXPECT_EQ(r.status, 0) << Words(args) << "\n" << r.err;
    EXPECT_EQ(r.err, "") << Words(args);
    return r.out;
  }
  Json JsonOf(std::vector<std::string> args, const EnvOverrides& env = {}) {
    args.push_back("--json");
    const std::string out = Text(args, env);
    Json doc = Json::parse(out, nullptr, false);
    EXPECT_TRUE(doc.is_object()) << Words(args) << "\n" << out;
    return doc;
  }
  // Stores a memory (a near-duplicate title is fine here) and returns its
  // id. The first one also reports the new database on standard error.
  int64_t Remember(std::vector<std::string> args, const EnvOverrides& env = {}) {
    args.insert(args.begin(), {"remember", "--allow-duplicate"});
    args.push_back("--json");
    RunResult r = Run(args, env);
    EXPECT_EQ(r.status, 0) << Words(args) << "\n" << r.err;
    Json doc = Json::parse(r.out, nullptr, false);
    return doc.is_object() && doc.contains("id") ? doc["id"].get<int64_t>() : -1;
  }

  std::string Query(const std::string& sql) {
    std::string out = Sqlite(db(), sql);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  void Exec(const std::string& sql) { EXPECT_EQ(Query(sql), "") << sql; }
  void Set(int64_t id, const std::string& assignments) {
    Exec("UPDATE memories SET " + assignments + " WHERE id=" + std::to_string(id) + ";");
  }

  Stored Read(int64_t id) {
    const std::string row = Query(
        "SELECT mem_type, updated_at, use_count, importance, confidence, pinned FROM "
        "memories WHERE id=" +
        std::to_string(id) + ";");
    std::vector<std::string> f;
    size_t start = 0;
    for (size_t bar; (bar = row.find('|', start)) != std::string::npos; start = bar + 1) {
      f.push_back(row.substr(start, bar - start));
    }
    f.push_back(row.substr(start));
    EXPECT_EQ(f.size(), 6u) << row;
    if (f.size() != 6) return {};
    return {f[0],
            std::atoll(f[1].c_str()),
            std::atoll(f[2].c_str()),
            std::atoll(f[3].c_str()),
            f[4],
            f[5] == "1"};
  }
  // SQLite's BM25 of one memory for a full-text query, title weighted 8, body 1.
  double Bm25(int64_t id, const std::string& fts_query) {
    const std::string out =
        Query("SELECT printf('%.17g', bm25(mem_fts, 8.0, 1.0)) FROM mem_fts WHERE mem_fts MATCH '" +
              fts_query + "' AND rowid=" + std::to_string(id) + ";");
    EXPECT_FALSE(out.empty()) << "#" << id << " does not match " << fts_query;
    return out.empty() ? 0 : std::strtod(out.c_str(), nullptr);
  }
  // The strength of the strongest match of a full-text query among the
  // memories a recall sees (`among`, a condition over the alias m).
  double Best(const std::string& fts_query, const std::string& among) {
    // (FTS5 refuses bm25() inside an aggregate: the best comes first instead.)
    const std::string out = Query(
        "SELECT printf('%.17g', -bm25(mem_fts, 8.0, 1.0)) FROM mem_fts JOIN memories m ON "
        "m.id = mem_fts.rowid WHERE mem_fts MATCH '" +
        fts_query + "' AND " + among + " ORDER BY bm25(mem_fts, 8.0, 1.0) LIMIT 1;");
    char* end = nullptr;
    const double best = std::strtod(out.c_str(), &end);
    EXPECT_TRUE(!out.empty() && *end == '\0') << "no best match of " << fts_query << ": " << out;
    return best;
  }
  // The expected score of a lexical match, among the live memories unless
  // `among` says otherwise.
  double Matched(int64_t id, const std::string& fts_query, int64_t now, double proximity = 1,
                 const std::string& among = "m.superseded_by IS NULL") {
    return Score(Read(id), now, Relevance(Bm25(id, fts_query), Best(fts_query, among))) *
           proximity;
  }
  // The expected score of a memory shown by browsing (pinned ones count twice).
  double Browsed(int64_t id, int64_t now) {
    const Stored m = Read(id);
    return Score(m, now, 0.5) * (m.pinned ? 2 : 1);
  }
  std::string UseCounts() {
    return Query("SELECT id, use_count, last_used FROM memories ORDER BY id;");
  }

  TempDir dir_;
};

// --- turning the question into a full-text query --------------------------------------

using RecallQuery = RecallTest;

TEST_F(RecallQuery, PunctuationOnlyHasNoSearchableCharacters) {
  Remember({"Deploy notes"});
  const std::string counts = UseCounts();
  struct Case {
    std::string query, text;
  };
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
  Exec("DROP TABLE mem_fts; CREATE TABLE mem_fts(title, body);");
  EXPECT_EQ(Text({"recall", "?!"}), "('?!' has no searchable characters)\n");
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
  Remember({"Database backups nightly"});

  Json both = JsonOf({"recall", "deploy", "database", "--no-touch"});
  EXPECT_EQ(both["query"], "deploy database");
  EXPECT_EQ(both["matched"], true);
  ASSERT_EQ(IdsOf(both), std::vector<int64_t>{prod});
  const int64_t now = both["now_epoch"].get<int64_t>();
  ExpectScore(both["results"][0], Matched(prod, "deploy* AND database*", now));

  Json either = JsonOf({"recall", "deploy kubernetes", "--no-touch"});
  EXPECT_EQ(either["matched"], true);
  ASSERT_EQ(Sorted(IdsOf(either)), (std::vector<int64_t>{prod, staging}));
  for (const Json& m : either["results"]) {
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
  Json miss = JsonOf({"recall", "NOT", "--type", "decision"});
  EXPECT_EQ(miss["filtered_out"], 1);
}

// --- misses -------------------------------------------------------------------------

using RecallMiss = RecallTest;

TEST_F(RecallMiss, JsonFailsClosedTextBrowses) {
  const int64_t runbook = Remember({"--importance", "5", "Deploy runbook"});
  const int64_t checklist = Remember({"Release checklist"});
  const std::string counts = UseCounts();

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

  const int64_t now = WallSeconds();
  EXPECT_EQ(Text({"recall", "zebra"}),
            fmt::format("(no lexical match for 'zebra'; showing the highest-scoring memories in "
                        "scope)\n#{}  [global/note] (score {}) Deploy runbook\n#{}  [global/note] "
                        "(score {}) Release checklist\n",
                        runbook, Score3(Browsed(runbook, now)), checklist,
                        Score3(Browsed(checklist, now))));
  EXPECT_EQ(Text({"recall", "zebra", "--strict"}),
            "(no match for 'zebra' in memory; --browse to see the scope anyway)\n");
  EXPECT_EQ(Text({"recall", "--strict", "don't", "panic"}),
            "(no match for \"don't panic\" in memory; --browse to see the scope anyway)\n");

  Json browsed = JsonOf({"recall", "zebra", "--browse"});
  EXPECT_EQ(browsed["matched"], false);
  EXPECT_EQ(browsed["count"], 2);
  EXPECT_EQ(browsed["measures_matched"], false);
  EXPECT_TRUE(browsed["identity"].is_null());
  ASSERT_EQ(IdsOf(browsed), (std::vector<int64_t>{runbook, checklist}));
  for (const Json& m : browsed["results"]) {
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
  Remember({"--supersedes", std::to_string(legacy), "Deploy modern"});
  const std::string counts = UseCounts();

  // Counted under the scope alone (and liveness unless --all): another
  // project's memory counts, a superseded one only with --all.
  struct Case {
    std::vector<std::string> flags;
    std::string text;
    int64_t count;
  };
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
  const int64_t gotcha =
      Remember({"--type", "gotcha", "--importance", "5", "--confidence", "confirmed", "--body",
                "rotate the deploy keys monthly", "Deploy key rotation"});
  const int64_t pref =
      Remember({"--type", "preference", "--confidence", "assumed", "Deploy on Tuesdays"});
  const int64_t incident =
      Remember({"--type", "incident", "--body", "a deploy broke the cache", "Outage in March"});
  const int64_t note = Remember({"--type", "knowledge", "Deploy checklist"});
  const int64_t now = WallSeconds();
  Set(gotcha, "use_count=1000");
  Set(pref, fmt::format("updated_at={}, use_count=4, importance=0", now - 30 * kDay));
  Set(incident, fmt::format("updated_at={}, use_count=1", now - 2 * kDay));
  Set(note, "importance=9");

  Json doc = JsonOf({"recall", "deploy", "--no-touch"});
  EXPECT_EQ(doc["matched"], true);
  ASSERT_EQ(doc["count"], 4);
  const int64_t at = doc["now_epoch"].get<int64_t>();
  std::vector<std::pair<double, int64_t>> expected;
  for (const Json& m : doc["results"]) {
    const int64_t id = m["id"].get<int64_t>();
    SCOPED_TRACE(id);
    const double bm = Bm25(id, "deploy*");
    EXPECT_NEAR(m["bm"].get<double>(), bm, 1e-12);
    EXPECT_EQ(m["matched"], true);
    EXPECT_EQ(m["tier"], std::string(1, TierOf(m["mem_type"].get<std::string>())));
    const double score = Matched(id, "deploy*", at);
    ExpectScore(m, score);
    expected.emplace_back(score, id);
  }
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

  Json doc = JsonOf({"recall", "--n", "50"});
  EXPECT_EQ(doc["matched"], false);
  ASSERT_EQ(doc["count"], static_cast<int>(cases.size()));
  const int64_t at = doc["now_epoch"].get<int64_t>();
  std::map<std::string, double> score;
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
  EXPECT_NEAR(score["Oldest state"] / score["Fresh incident"], 0.25, 1e-3);
  EXPECT_EQ(score["Old note"], score["Fresh note"]);
  EXPECT_EQ(score["Old knowledge"], score["Fresh note"]);
  EXPECT_EQ(score["Old gotcha"], Round4(1.3 * 0.5));
  EXPECT_EQ(score["Old decision"], Round4(1.2 * 0.5));
  EXPECT_EQ(score["Used once"], Round4(0.5 * (1 + 0.15 * std::log(2.0))));
  EXPECT_EQ(score["Used a lot"], Round4(0.5 * 1.5));
  EXPECT_EQ(score["Pinned note"], 2 * score["Fresh note"]);
}

TEST_F(RecallRanking, APinCountsTwiceOnlyWhenBrowsing) {
  const int64_t pinned = Remember({"--scope", "s1", "--pin", "Rollback drill"});
  const int64_t plain = Remember({"--scope", "s2", "Rollback drill"});

  Json matched = JsonOf({"recall", "rollback", "--no-touch"});
  ASSERT_EQ(IdsOf(matched), (std::vector<int64_t>{pinned, plain}));
  EXPECT_EQ(matched["results"][0]["score"], matched["results"][1]["score"]);
  ExpectScore(matched["results"][0],
              Matched(pinned, "rollback*", matched["now_epoch"].get<int64_t>()));

  Json browsed = JsonOf({"recall"});
  ASSERT_EQ(IdsOf(browsed), (std::vector<int64_t>{pinned, plain}));
  EXPECT_EQ(browsed["results"][0]["score"], Round4(2 * 0.5));
  EXPECT_EQ(browsed["results"][1]["score"], Round4(0.5));
}

TEST_F(RecallRanking, EqualScoresGoPinnedThenNewerThenHigherId) {
  const int64_t a = Remember({"--scope", "t1", "--pin", "Rollback procedure"});
  const int64_t b = Remember({"--scope", "t2", "Rollback procedure"});
  const int64_t c = Remember({"--scope", "t3", "Rollback procedure"});
  const int64_t d = Remember({"--scope", "t4", "Rollback procedure"});
  const int64_t now = WallSeconds();
  Set(a, fmt::format("updated_at={}", now - 100));
  Set(b, fmt::format("updated_at={}", now - 50));
  Set(c, fmt::format("updated_at={}", now - 50));
  Set(d, fmt::format("updated_at={}", now - 200));

  Json doc = JsonOf({"recall", "rollback", "--no-touch"});
  EXPECT_EQ(IdsOf(doc), (std::vector<int64_t>{a, c, b, d}));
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
      if (!c.proximity.contains(id)) continue;
      ExpectScore(m, Matched(id, "cache*", doc["now_epoch"].get<int64_t>(), c.proximity.at(id)));
    }
    std::vector<int64_t> want;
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
  std::vector<int64_t> best(ids.rbegin(), ids.rend());
  struct Case {
    std::vector<std::string> flags;
    size_t count;
  };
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
  Exec(fmt::format(
      "WITH RECURSIVE k(n) AS (SELECT 1 UNION ALL SELECT n+1 FROM k WHERE n<199) "
      "INSERT INTO memories(project, scope, mem_type, title, body, source, importance, pinned, "
      "confidence, trust, hash, created_at, updated_at) SELECT project, scope, mem_type, "
      "'Filler ' || n, body, source, importance, pinned, confidence, trust, 'filler-' || n, "
      "created_at, updated_at FROM memories, k WHERE id={};",
      seed));
  const int64_t heavy = Remember(
      {"--type", "gotcha", "--importance", "1", "--confidence", "confirmed", "Heavy gotcha"});
  Set(heavy, "use_count=100000");
  const int64_t pinned = Remember({"--pin", "--importance", "1", "Pinned trivia"});
  ASSERT_EQ(Query("SELECT count(*) FROM memories;"), "202");
  // Ranked among all, the heavy gotcha would come first.
  const int64_t now = WallSeconds();
  ASSERT_GT(Round4(Browsed(heavy, now)), Round4(Browsed(pinned, now)));
  ASSERT_EQ(Round4(Browsed(pinned, now)), Round4(Browsed(seed, now)));

  struct Case {
    int n;
    std::vector<int64_t> first;
    bool heavy_read;
  };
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
  const int64_t cut = Remember({"--importance", "1", "Backup retention"});
  const int64_t other = Remember({"Unrelated thing"});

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
    EXPECT_EQ(
        Query(fmt::format("SELECT use_count, last_used IS NULL FROM memories WHERE id={};", id)),
        "0|1");
  }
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
  Text({"recall", "backup"});
  EXPECT_NE(UseCounts(), counts) << "a matched recall is a use";
}

// Counting a use is bookkeeping: when the store refuses it (read-only, a
// full disk, here a trigger), the answer is still printed, with one warning.
TEST_F(RecallUse, AFailedUseCountStillAnswersAndWarnsOnce) {
  Remember({"Backup schedule"});
  Exec(
      "CREATE TRIGGER refuse_use BEFORE UPDATE OF use_count ON memories BEGIN SELECT "
      "RAISE(ABORT, 'use counting refused'); END;");
  RunResult r = Run({"recall", "backup"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "#1  [global/note] (score 1.000) Backup schedule\n");
  EXPECT_EQ(r.err,
            "[kestrin] the answer is complete, but the store could not be written, so use counts "
            "and times were not recorded: use counting refused\n");
  EXPECT_EQ(Query("SELECT use_count FROM memories;"), "0");

  RunResult untouched = Run({"recall", "backup", "--no-touch"});
  EXPECT_EQ(untouched.status, 0) << untouched.err;
  EXPECT_NE(untouched.out.find("Backup schedule"), std::string::npos);
}

// --- filters --------------------------------------------------------------------------

using RecallFilter = RecallTest;

TEST_F(RecallFilter, SupersededMemoriesOnlyWithAll) {
  const int64_t was = Remember({"Queue size was 10"});
  const int64_t is = Remember({"--supersedes", std::to_string(was), "Queue size is 20"});

  EXPECT_EQ(IdsOf(JsonOf({"recall", "queue", "--no-touch"})), std::vector<int64_t>{is});

  Json all = JsonOf({"recall", "queue", "--all", "--no-touch"});
  ASSERT_EQ(Sorted(IdsOf(all)), (std::vector<int64_t>{was, is}));
  for (const Json& m : all["results"]) {
    if (m["id"] == was) {
      EXPECT_EQ(m["superseded_by"], is);
    }
  }

  const std::string text = Text({"recall", "queue", "--all", "--no-touch"});
  const int64_t now = WallSeconds();
  EXPECT_NE(text.find(fmt::format("#{}  [global/note] (score {}) Queue size was 10  [superseded]\n",
                                  was, Score3(Matched(was, "queue*", now, 1, "1=1")))),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(fmt::format("#{}  [global/note] (score {}) Queue size is 20\n", is,
                                  Score3(Matched(is, "queue*", now, 1, "1=1")))),
            std::string::npos)
      << text;
}

TEST_F(RecallFilter, AllProjectsReadsEveryLabelAndWarnsAnOwnStore) {
  const int64_t mine = Remember({"Shared cache"});
  const int64_t theirs = Remember({"Shared cache"}, {{"KESTRIN_PROJECT", "other"}});
  const int64_t now = WallSeconds();

  RunResult own = Run({"recall", "cache", "--no-touch"});
  ASSERT_EQ(own.status, 0) << own.err;
  EXPECT_EQ(own.err, "");
  EXPECT_EQ(own.out, fmt::format("#{}  [global/note] (score {}) Shared cache\n", mine,
                                 Score3(Matched(mine, "cache*", now))));

  RunResult all = Run({"recall", "cache", "--all-projects", "--no-touch"});
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(all.err, kAllProjectsWarning);
  const std::string score = Score3(Matched(mine, "cache*", now));
  ASSERT_EQ(score, Score3(Matched(theirs, "cache*", now)));
  EXPECT_EQ(all.out, fmt::format("#{}  <other> [global/note] (score {}) Shared cache\n#{}  "
                                 "[global/note] (score {}) Shared cache\n",
                                 theirs, score, mine, score));

  // A shared store already holds every project's rows: no warning.
  TempDir other;
  const std::string shared_home = other / "team/kestrin";
  std::filesystem::create_directories(shared_home);
  WriteFile(shared_home + "/kestrin.json", "{\"shared\": true}\n");
  const EnvOverrides shared = {{"KESTRIN_HOME", shared_home},
                               {"KESTRIN_GLOBAL_DB", other / "spine.db"}};
  ASSERT_EQ(RunDovrel({"remember", "Shared cache"}, shared).status, 0);
  RunResult quiet = RunDovrel({"recall", "cache", "--all-projects"}, shared);
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
  EXPECT_NE(quiet.out.find("Shared cache"), std::string::npos) << quiet.out;
}

TEST_F(RecallFilter, DatesUseTheEventDayElseTheLocalCreationDay) {
  const int64_t frankfurt = Remember({"--date", "2024-03-10", "Outage in Frankfurt"});
  const int64_t dublin = Remember({"--date", "2024-03-20", "Outage in Dublin"});
  const int64_t paris = Remember({"Outage in Paris"});
  // Half past midnight local time: still the 14th in UTC.
  Set(paris, fmt::format("created_at={}", LocalTime(2024, 3, 15, 0, 30)));

  struct Case {
    std::vector<std::string> flags;
    std::vector<int64_t> ids;
  };
  const std::vector<Case> cases = {
      {{"--on", "2024-03-15"}, {paris}},
      {{"--on", "10/03/2024"}, {frankfurt}},
      {{"--on", "20-03-2024"}, {dublin}},
      {{"--on", "2024-03-14"}, {}},
      {{"--from", "2024-03-12", "--to", "2024-03-31"}, {dublin, paris}},
      {{"--from", "2024-03-15"}, {dublin, paris}},
      {{"--to", "2024-03-15"}, {frankfurt, paris}},
      {{"--from", "2024/03/10", "--to", "2024-03-10"}, {frankfurt}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"recall", "outage", "--no-touch"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    SCOPED_TRACE(Words(args));
    EXPECT_EQ(Sorted(IdsOf(JsonOf(args))), Sorted(c.ids));
  }

  // Under a date filter the line names the day the thing happened.
  std::vector<std::string> dated =
      HeadLines(Text({"recall", "outage", "--from", "2024-03-12", "--no-touch"}));
  std::sort(dated.begin(), dated.end());
  EXPECT_EQ(dated,
            (std::vector<std::string>{
                fmt::format("#{}  2024-03-20 [global/note] (score _) Outage in Dublin", dublin),
                fmt::format("#{}  [global/note] (score _) Outage in Paris", paris)}));
  const std::vector<std::string> plain = HeadLines(Text({"recall", "outage", "--no-touch"}));
  EXPECT_NE(std::find(plain.begin(), plain.end(),
                      fmt::format("#{}  [global/note] (score _) Outage in Dublin", dublin)),
            plain.end());

  struct Bad {
    std::vector<std::string> flags;
    std::string message;
  };
  const std::vector<Bad> bad = {
      {{"--on", "2024-3-1"},
       "could not read --on '2024-3-1'. Use 2026-07-22, 22/07/2026 or 22/07\n"},
      {{"--to", "31/02/2024"},
       "could not read --to '31/02/2024'. Use 2026-07-22, 22/07/2026 or 22/07\n"},
      {{"--from", "soon"}, "could not read --from 'soon'. Use 2026-07-22, 22/07/2026 or 22/07\n"},
  };
  for (const Bad& b : bad) {
    std::vector<std::string> args = {"recall", "outage"};
    args.insert(args.end(), b.flags.begin(), b.flags.end());
    SCOPED_TRACE(Words(args));
    RunResult r = Run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, b.message);
  }
}

TEST_F(RecallFilter, SinceKeepsWhatChangedInThoseDays) {
  const int64_t old = Remember({"Cache size"});
  const int64_t recent = Remember({"Cache policy"});
  const int64_t now = WallSeconds();
  Set(old, fmt::format("updated_at={}", now - 10 * kDay));
  Set(recent, fmt::format("updated_at={}", now - 2 * kDay));
  struct Case {
    std::string days;
    std::vector<int64_t> ids;
  };
  for (const Case& c :
       std::vector<Case>{{"5", {recent}}, {"11", {old, recent}}, {"0", {old, recent}}, {"1", {}}}) {
    SCOPED_TRACE(c.days);
    EXPECT_EQ(Sorted(IdsOf(JsonOf({"recall", "cache", "--since", c.days, "--no-touch"}))), c.ids);
  }
}

TEST_F(RecallFilter, TypeAndTierChooseKinds) {
  std::map<std::string, int64_t> id;
  for (const std::string type :
       {"gotcha", "decision", "preference", "incident", "note", "policy", "knowledge"}) {
    id[type] = Remember({"--type", type, "Widget " + type});
  }
  struct Case {
    std::vector<std::string> flags;
    std::vector<std::string> types;
  };
  const std::vector<Case> cases = {
      {{"--type", "decision"}, {"decision"}},
      {{"--tier", "a"}, {"gotcha"}},
      {{"--tier", "B"}, {"decision"}},
      {{"--tier", "c"}, {"preference"}},
      {{"--tier", "D"}, {"incident"}},
      {{"--tier", "n"}, {"note", "policy", "knowledge"}},
      {{"--type", "policy", "--tier", "A"}, {"policy"}},
      {{"--tier", ""},
       {"gotcha", "decision", "preference", "incident", "note", "policy", "knowledge"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"recall", "widget", "--no-touch", "--n", "20"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    SCOPED_TRACE(Words(args));
    std::vector<int64_t> want;
    for (const auto& t : c.types) want.push_back(id[t]);
    Json doc = JsonOf(args);
    EXPECT_EQ(Sorted(IdsOf(doc)), Sorted(want));
    for (const Json& m : doc["results"]) {
      EXPECT_EQ(m["tier"], std::string(1, TierOf(m["mem_type"].get<std::string>())));
    }
  }

  const std::string valid =
      "access, brand, commitment, constraint, decision, gotcha, incident, infra, knowledge, note, "
      "policy, preference, process, relationship, report, sop, standard, state";
  struct Bad {
    std::vector<std::string> flags;
    std::string message;
  };
  const std::vector<Bad> bad = {
      {{"--type", "Decision"}, "unknown type 'Decision'. valid: " + valid + "\n"},
      {{"--type", "lesson", "--on", "never"}, "unknown type 'lesson'. valid: " + valid + "\n"},
      {{"--tier", "AB"}, "unknown tier 'AB'. valid: A B C D N\n"},
      {{"--tier", "x"}, "unknown tier 'x'. valid: A B C D N\n"},
      {{"--tier", "it's"}, "unknown tier \"it's\". valid: A B C D N\n"},
  };
  for (const Bad& b : bad) {
    std::vector<std::string> args = {"recall", "widget"};
    args.insert(args.end(), b.flags.begin(), b.flags.end());
    SCOPED_TRACE(Words(args));
    RunResult r = Run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, b.message);
  }
}

// --- what is printed ----------------------------------------------------------------------

using RecallOutput = RecallTest;

TEST_F(RecallOutput, TextLinesCarryPinConfidenceBodyAndProvenance) {
  const int64_t decision =
      Remember({"--scope", "ops", "--type", "decision", "--pin", "--confidence", "confirmed",
                "--source", "runbook", "--source-date", "2024-05-01", "--body",
                "line one\nline two", "Blue green deploys"});
  const int64_t canary =
      Remember({"--scope", "ops", "--source-date", "2024-06-01", "Blue canary notes"});
  const int64_t roster =
      Remember({"--scope", "ops", "--source", "", "--body", "x", "Blue team roster"});
  const int64_t sky = Remember({"--source", "slack", "Blue sky idea"});
  // Printed as stored; ranked as what it means.
  Set(roster, "confidence='high'");

  const std::string text = Text({"recall", "blue", "--scope", "ops", "--no-touch"});
  const int64_t now = WallSeconds();
  struct Block {
    double score;
    bool pinned;
    int64_t id;
    std::string text;
  };
  auto score = [&](int64_t id, double proximity) { return Matched(id, "blue*", now, proximity); };
  std::vector<Block> blocks = {
      {score(decision, 1.6), true, decision,
       fmt::format("#{}* [ops/decision] (score {}) Blue green deploys [confirmed]\n      line "
                   "one\n      line two\n      (runbook · 2024-05-01)",
                   decision, Score3(score(decision, 1.6)))},
      {score(canary, 1.6), false, canary,
       fmt::format("#{}  [ops/note] (score {}) Blue canary notes\n      (2024-06-01)", canary,
                   Score3(score(canary, 1.6)))},
      {score(roster, 1.6), false, roster,
       fmt::format("#{}  [ops/note] (score {}) Blue team roster [high]\n      x", roster,
                   Score3(score(roster, 1.6)))},
      // Seen from ops, global is the next scope out.
      {score(sky, 1.35), false, sky,
       fmt::format("#{}  [global/note] (score {}) Blue sky idea\n      (slack)", sky,
                   Score3(score(sky, 1.35)))},
  };
  std::stable_sort(blocks.begin(), blocks.end(), [](const Block& x, const Block& y) {
    if (Round4(x.score) != Round4(y.score)) return Round4(x.score) > Round4(y.score);
    if (x.pinned != y.pinned) return x.pinned;
    return x.id > y.id;
  });
  std::string want;
  for (const Block& b : blocks) want += b.text + "\n";
  EXPECT_EQ(text, want);
}

TEST_F(RecallOutput, CodeTrackingMemoriesCarryTheirFreshness) {
  const std::string git = "git -C '" + root() + "' -c user.name=t -c user.email=t@example.com ";
  std::filesystem::create_directories(root());
  ASSERT_EQ(std::system((git + "init -q >/dev/null 2>&1").c_str()), 0);
  ASSERT_EQ(std::system((git + "commit -q --allow-empty -m one >/dev/null 2>&1").c_str()), 0);
  const int64_t flaky =
      Remember({"--type", "gotcha", "--body", "retry twice", "Flaky socket test"});
  const std::string stored =
      Query(fmt::format("SELECT substr(source_commit, 1, 8) FROM memories "
                        "WHERE id={};",
                        flaky));
  ASSERT_EQ(stored.size(), 8u) << "the gotcha was not stamped with the commit";

  const std::string head = fmt::format(
      "#{}  [global/gotcha] (score {}) Flaky socket test\n      "
      "retry twice\n",
      flaky, Score3(Matched(flaky, "flaky*", WallSeconds())));
  EXPECT_EQ(Text({"recall", "flaky", "--no-touch"}),
            head + "      tree unchanged since stored (" + stored + ")\n");

  Json doc = JsonOf({"recall", "flaky", "--no-touch"});
  ASSERT_EQ(doc["count"], 1);
  const Json& m = doc["results"][0];
  std::vector<std::string> keys = kRecalledMemoryKeys;
  keys.insert(keys.end() - 1, "freshness");
  EXPECT_EQ(KeysOf(m), keys);
  EXPECT_EQ(m["freshness"]["unchanged"], true);
  EXPECT_EQ(m["freshness"]["stored_at"], stored);

  ASSERT_EQ(std::system((git + "commit -q --allow-empty -m two >/dev/null 2>&1").c_str()), 0);
  EXPECT_EQ(Text({"recall", "flaky", "--no-touch"}),
            head + "      1 commit since stored (" + stored + ") — re-check against source\n");
}

TEST_F(RecallOutput, JsonAnswerShape) {
  const int64_t ports = Remember({"--body", "a & b", "Ports <8080> & <9090>"});
  RunResult r = Run({"recall", "Ports", "8080", "--json", "--no-touch"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Inside a memory record the HTML characters are escaped.
  EXPECT_NE(r.out.find("\"title\": \"Ports \\u003c8080\\u003e \\u0026 \\u003c9090\\u003e\""),
            std::string::npos)
      << r.out;
  Json doc = Json::parse(r.out);
  EXPECT_EQ(KeysOf(doc), (std::vector<std::string>{"count", "identity", "matched", "measures",
                                                   "measures_matched", "now", "now_epoch", "query",
                                                   "results", "scope"}));
  EXPECT_EQ(doc["matched"], true);
  EXPECT_EQ(doc["count"], 1);
  EXPECT_EQ(doc["query"], "Ports 8080");
  EXPECT_EQ(doc["scope"], "");
  EXPECT_TRUE(doc["identity"].is_null());
  EXPECT_EQ(doc["measures"], Json::array());
  EXPECT_EQ(doc["measures_matched"], false);
  ASSERT_EQ(IdsOf(doc), std::vector<int64_t>{ports});
  const Json& m = doc["results"][0];
  EXPECT_EQ(KeysOf(m), kRecalledMemoryKeys);
  EXPECT_EQ(m["matched"], true);
  EXPECT_EQ(m["tier"], "N");
  EXPECT_EQ(m["title"], "Ports <8080> & <9090>");
  EXPECT_NEAR(m["bm"].get<double>(), Bm25(ports, "Ports* AND 8080*"), 1e-12);
  ExpectScore(m, Matched(ports, "Ports* AND 8080*", doc["now_epoch"].get<int64_t>()));
}

TEST_F(RecallOutput, AnEmptyScopeSaysSo) {
  RunResult first = Run({"recall"});  // also reports the new database
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "(no memories)\n");
  EXPECT_EQ(Text({"recall", "zebra"}), "(no memories)\n");
  Json doc = JsonOf({"recall"});
  EXPECT_EQ(doc["matched"], false);
  EXPECT_EQ(doc["count"], 0);
  EXPECT_EQ(doc["results"], Json::array());

  // An empty question browses without the no-match line.
  const int64_t id = Remember({"Only memory"});
  EXPECT_EQ(Text({"recall"}), fmt::format("#{}  [global/note] (score {}) Only memory\n", id,
                                          Score3(Browsed(id, WallSeconds()))));
  EXPECT_EQ(Text({"recall", "--scope", "elsewhere:deep"}),
            fmt::format("#{}  [global/note] (score {}) Only memory\n", id,
                        Score3(Browsed(id, WallSeconds()) * 1.1)));
}

// --- the project's identity -----------------------------------------------------------------

using RecallIdentity = RecallTest;

TEST_F(RecallIdentity, AQuestionAboutTheProjectPutsItsCardFirst) {
  WriteConfig(
      R"({"project": "falcon-tools", "context": {"about": "a CLI for pipelines", "root": "/elsewhere", "stack": "C++23"}})");
  const int64_t release = Remember({"--body", "tag and push", "Release process"});
  const std::string block = std::string(kIdentityHeading) + "\n  project   falcon-tools at " +
                            root() + "\n  about     a CLI for pipelines\n  stack     C++23\n\n";
  const int64_t now = WallSeconds();
  const std::string line = fmt::format(
      "#{}  [global/note] (score {{}}) Release process\n      "
      "tag and push\n",
      release);

  EXPECT_EQ(Text({"recall", "what is this repo"}),
            block +
                "(no lexical match for 'what is this repo'; showing the highest-scoring memories "
                "in scope)\n" +
                fmt::format(fmt::runtime(line), Score3(Browsed(release, now))));
  EXPECT_EQ(Text({"recall", "--strict", "what is this repo"}),
            block +
                "(no match for 'what is this repo' in memory; the identity above is config, not "
                "a memory)\n");
  EXPECT_EQ(Text({"recall", "falcon", "release", "--no-touch"}),
            block + fmt::format(fmt::runtime(line),
                                Score3(Matched(release, "falcon* OR release*", now))));
  EXPECT_EQ(Text({"recall", "release", "--no-touch"}),
            fmt::format(fmt::runtime(line), Score3(Matched(release, "release*", now))));

  Json miss = JsonOf({"recall", "what is this repo"});
  EXPECT_EQ(miss["matched"], false);
  EXPECT_FALSE(miss.contains("measures_matched"));
  EXPECT_EQ(miss["identity"], (Json{{"about", "a CLI for pipelines"},
                                    {"project", "falcon-tools"},
                                    {"root", root()},
                                    {"stack", "C++23"}}));
  Json hit = JsonOf({"recall", "falcon release", "--no-touch"});
  EXPECT_EQ(hit["matched"], true);
  EXPECT_EQ(hit["identity"]["project"], "falcon-tools");
}

TEST_F(RecallIdentity, IdentityWordsAndTheProjectLabel) {
  WriteConfig(R"({"project": "the-ledger", "context": {"project": "Ledger CLI"}})");
  Remember({"Totals are nightly"});
  struct Case {
    std::string query;
    bool identity;
  };
  const std::vector<Case> cases = {
      {"project", true},
      {"projects", true},
      {"repo", true},
      {"repos", true},
      {"repository", true},
      {"codebase", true},
      {"product", true},
      {"purpose", true},
      {"overview", true},
      {"identity", true},
      {"readme", true},
      {"stack", true},
      {"PROJECT Overview?", true},
      {"projection", false},
      {"ledger", true},
      {"Ledger totals", true},
      {"the ledger", true},
      {"the totals", false},
      {"led", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    Json doc = JsonOf({"recall", c.query, "--no-touch"});
    EXPECT_EQ(doc["identity"].is_object(), c.identity) << doc["identity"].dump();
    if (c.identity) {
      EXPECT_EQ(doc["identity"]["project"], "Ledger CLI");
    }
  }
  EXPECT_EQ(Text({"recall", "--strict", "repo"}),
            std::string(kIdentityHeading) + "\n  project   Ledger CLI at " + root() +
                "\n  (no description set: kestrin context set about \"<what this project "
                "is>\")\n\n(no match for 'repo' in memory; the identity above is config, not a "
                "memory)\n");
}

// --- measures beside the memories -----------------------------------------------------------

using RecallMeasures = RecallTest;

TEST_F(RecallMeasures, MatchingMeasuresFollowTheAnswer) {
  RunResult added = Run({"measure", "add", "api_latency", "120", "--unit", "ms"});
  ASSERT_EQ(added.status, 0) << added.err;
  const int64_t budget = Remember({"--body", "p95 under 200ms", "Latency budget"});
  // The label padded to 22 characters, the value and unit, the count.
  const std::string line = "  api_latency" + std::string(22 - 11, ' ') + " 120 ms   n=1";

  EXPECT_EQ(
      Text({"recall", "latency", "--no-touch"}),
      fmt::format("#{}  [global/note] (score {}) Latency budget\n      p95 under 200ms\n\n"
                  "MEASURES matching 'latency'\n{}\n{}\n",
                  budget, Score3(Matched(budget, "latency*", WallSeconds())), line, kMeasureHint));
  Json hit = JsonOf({"recall", "latency", "--no-touch"});
  EXPECT_EQ(hit["matched"], true);
  EXPECT_EQ(hit["measures_matched"], true);
  ASSERT_EQ(hit["measures"].size(), 1u);
  EXPECT_EQ(hit["measures"][0]["key"], "api_latency");
  EXPECT_EQ(hit["measures"][0]["latest"], 120);

  // Nothing in memory, but a measure: the miss says where to look.
  EXPECT_EQ(Text({"recall", "--strict", "api"}),
            "(no match for 'api' in memory, but there are measures)\n" + line + "\n" +
                kMeasureHint + "\n");
  Json miss = JsonOf({"recall", "api"});
  EXPECT_EQ(KeysOf(miss), (std::vector<std::string>{"count", "identity", "matched", "measures",
                                                    "measures_matched", "now", "now_epoch", "query",
                                                    "results", "scope"}));
  EXPECT_EQ(miss["matched"], false);
  EXPECT_EQ(miss["measures_matched"], true);
  EXPECT_EQ(miss["count"], 0);
  EXPECT_EQ(miss["results"], Json::array());
  EXPECT_EQ(miss["measures"].size(), 1u);

  const std::string identity = std::string(kIdentityHeading) + "\n  project   proj at " + root() +
                               "\n  (no description set: kestrin context set about \"<what this "
                               "project is>\")\n\n";
  EXPECT_EQ(Text({"recall", "--strict", "api repo"}),
            identity + "(no match for 'api repo' in memory, but there are measures)\n" + line +
                "\n" + kMeasureHint + "\n");

  Json none = JsonOf({"recall", "zebra"});
  EXPECT_EQ(none["measures"], Json::array());
  EXPECT_FALSE(none.contains("measures_matched"));
}

}  // namespace
}  // namespace dovrel::testkit
