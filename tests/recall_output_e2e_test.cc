// recall as an agent meets it, part two: the filters, the printed and JSON
// answers, the project's identity card and the measures that follow.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recall_support.h"

namespace dovrel::testkit::recall {
namespace {


// --- filters --------------------------------------------------------------------------

using RecallFilter = RecallTest;

// Stores a memory and its replacement, then checks that a plain recall returns just the
// replacement, while --all returns both, in JSON and in text. The old row stays in the database
// with superseded_by pointing at the new id.
TEST_F(RecallFilter, SupersededMemoriesOnlyWithAll) {
  const int64_t was = Remember({"Queue size was 10"});
  const int64_t is = Remember({"--supersedes", std::to_string(was), "Queue size is 20"});

  EXPECT_EQ(IdsOf(JsonOf({"recall", "queue", "--no-touch"})), std::vector<int64_t>{is});

  Json all = JsonOf({"recall", "queue", "--all", "--no-touch"});
  // An ASSERT, because the loop below checks the link only when the old row is present; without it
  // a missing row would pass unnoticed.
  ASSERT_EQ(Sorted(IdsOf(all)), (std::vector<int64_t>{was, is}));
  for (const Json& m : all["results"]) {
    if (m["id"] == was) {
      EXPECT_EQ(m["superseded_by"], is);
    }
  }

  const std::string text = Text({"recall", "queue", "--all", "--no-touch"});
  // The clock is read after the recall has run, which is harmless here: both memories are notes,
  // tier N, and Score applies no decay to that tier. The use count does enter the score and is
  // read back from the row after the recall, so it must still be the one the recall ranked with.
  const int64_t now = WallSeconds();
  // The condition "1=1" makes Best look at all rows. Under --all the superseded memory competes
  // too, so relevance has to be measured against the strongest match among both, not among the
  // live ones that Matched takes by default.
  EXPECT_NE(text.find(fmt::format("#{}  [global/note] (score {}) Queue size was 10  [superseded]\n",
                                  was, Score3(Matched(was, "queue*", now, 1, "1=1")))),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(fmt::format("#{}  [global/note] (score {}) Queue size is 20\n", is,
                                  Score3(Matched(is, "queue*", now, 1, "1=1")))),
            std::string::npos)
      << text;
}

// Puts the same title under two project labels in one store. Without the flag only the row of the
// current project comes back; with it both do, along with a warning on standard error that does
// not change the exit status. A store configured as shared gives no such warning.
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
  // Guards the next expectation, which prints one score for both rows. Equal titles without bodies
  // have equal BM25, so each reaches relevance 0.35 + 0.65 * 1 = 1, and the order is left to the
  // tie-break.
  ASSERT_EQ(score, Score3(Matched(theirs, "cache*", now)));
  // On equal scores the higher id comes first, so the row stored second leads. Only the row from
  // another project carries its label in angle brackets; a row of the current project has none.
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

// Two memories carry an event day and the third has none, so the filter must fall back on the
// local calendar day of its created_at. Rewriting created_at to just after midnight tells a local
// reading of the day apart from a UTC one in zones ahead of UTC.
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
  // Both bounds are inclusive: --to 2024-03-15 keeps the 10th and the 15th, and equal --from and
  // --to select a single day. Numeric dates that start with the day are read day first, so
  // 10/03/2024 is 10 March. The empty result for the 14th shows that the memory created at 00:30
  // on the 15th is not counted a day early.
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
  // Sorted as text to make the check independent of ranking. Dublin was stored before Paris, so
  // its smaller id puts its line first as long as both ids have the same number of digits.
  std::sort(dated.begin(), dated.end());
  // Only a memory with an event day gets a date in its line. Paris passed the filter through its
  // creation day, and that day is not printed.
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
  // Three ways to fail: a month and day without leading zeros, a well-formed date that does not
  // exist in the calendar, and a word. The message repeats the flag and the value as typed, and
  // nothing goes to standard output.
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

// Ages the two memories to 10 and 2 days by rewriting updated_at, then moves the window across
// those ages. The limits tried lie at least a day away from either age, so the seconds that pass
// between reading the clock and running the recall cannot change a result.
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
  // A window of 5 days keeps the memory aged 2 and drops the one aged 10; 11 keeps both and 1
  // keeps neither. Zero means no filter rather than an empty window. The expected ids must be
  // listed in ascending order, since only the actual ones are sorted.
  for (const Case& c :
       std::vector<Case>{{"5", {recent}}, {"11", {old, recent}}, {"0", {old, recent}}, {"1", {}}}) {
    SCOPED_TRACE(c.days);
    EXPECT_EQ(Sorted(IdsOf(JsonOf({"recall", "cache", "--since", c.days, "--no-touch"}))), c.ids);
  }
}

// Stores one memory for each of seven types with a common word in the title, so that one query
// matches them all and only the flags decide what is returned.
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
  // Tier letters are accepted in either case and an empty tier filters nothing. When both flags
  // are given the type wins: policy belongs to tier N, yet it is still returned with --tier A.
  // Tier N collects the types that have no entry in TierOf.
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
    // The tier reported in the answer is compared with the test's own table, so a change to the
    // program's tiers has to be made in TierOf as well.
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
  // Type names are case-sensitive, unlike tier letters. The second case has two bad values and
  // expects only the type error, which fixes the order of the checks: type before date. A value
  // that contains a single quote is shown in double quotes.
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

// Builds the complete expected text from four memories that differ in pin, confidence, body and
// source, and compares it as a whole, so spacing and order count too. A pin replaces the first
// space after the id with an asterisk, each body line is indented by six spaces, and the
// provenance line joins source and date or shows whichever one exists.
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
  // The factor is the scope's closeness: 1.6 for a memory in the scope asked for and 1.35 for one
  // a step further out. It multiplies the finished score, so a neutral note with relevance 1 and
  // importance 3 would show 1.600 in ops and 1.350 in global.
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
  // Repeats the ranking order: score, then pinned first, then higher id. Scores are compared after
  // rounding to four decimals, so 1.23041 and 1.23044 both become 1.2304 and the pin or the id
  // decides. Comparing the raw values could put such rows the other way round.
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
  // The author is passed on the command line so that the commits work on a machine with no git
  // identity configured. The repository and its first commit must exist before the gotcha is
  // stored, because that is when the commit is recorded.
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

  // Built once and reused after the second commit. That works because a gotcha is tier A, whose
  // score does not decay, and because the recalls in between leave its use count alone.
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
  // Inserting before the last element places the key between "tier" and "bm", which is where the
  // answer writes it. The shared key list is copied first and stays as it was for other tests.
  keys.insert(keys.end() - 1, "freshness");
  EXPECT_EQ(KeysOf(m), keys);
  EXPECT_EQ(m["freshness"]["unchanged"], true);
  EXPECT_EQ(m["freshness"]["stored_at"], stored);

  // This commit changes no file, yet the wording turns into a warning: freshness here follows the
  // number of commits since the stored one, not a difference in content.
  ASSERT_EQ(std::system((git + "commit -q --allow-empty -m two >/dev/null 2>&1").c_str()), 0);
  EXPECT_EQ(Text({"recall", "flaky", "--no-touch"}),
            head + "      1 commit since stored (" + stored + ") — re-check against source\n");
}

// Pins down the JSON layout: top-level keys in alphabetical order, memory keys in their own order,
// identity null when the question is not about the project, and measures_matched present but false
// when a memory matched and no measure did.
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
  // The words are searched as prefixes that must all match. The value is SQLite's raw BM25, where
  // a lower number is a better match, not the relevance derived from it.
  EXPECT_NEAR(m["bm"].get<double>(), Bm25(ports, "Ports* AND 8080*"), 1e-12);
  // Uses the time given in the answer rather than the test's clock. As the only match, the memory
  // is also the strongest one, so its relevance is 1.
  ExpectScore(m, Matched(ports, "Ports* AND 8080*", doc["now_epoch"].get<int64_t>()));
}

TEST_F(RecallOutput, AnEmptyScopeSaysSo) {
  // Run is used instead of Text because Text requires an empty standard error, which the notice
  // about the new database would break.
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
  // Browsing uses a fixed relevance of 0.5 in place of a match. From a scope nested two levels
  // deep, global is two steps out and the factor falls to 1.1: a neutral, unused note of
  // importance 3 would show 0.5 * 1.1 = 0.550.
  EXPECT_EQ(Text({"recall", "--scope", "elsewhere:deep"}),
            fmt::format("#{}  [global/note] (score {}) Only memory\n", id,
                        Score3(Browsed(id, WallSeconds()) * 1.1)));
}

// --- the project's identity -----------------------------------------------------------------

using RecallIdentity = RecallTest;

// The card is built from the config file and printed ahead of the memories. Its root is the real
// project directory: the "root" entry in the context is ignored, in text as well as in JSON.
TEST_F(RecallIdentity, AQuestionAboutTheProjectPutsItsCardFirst) {
  WriteConfig(
      R"({"project": "falcon-tools", "context": {"about": "a CLI for pipelines", "root": "/elsewhere", "stack": "C++23"}})");
  const int64_t release = Remember({"--body", "tag and push", "Release process"});
  const std::string block = std::string(kIdentityHeading) + "\n  project   falcon-tools at " +
                            root() + "\n  about     a CLI for pipelines\n  stack     C++23\n\n";
  const int64_t now = WallSeconds();
  // Formatted in two steps: the id is filled in now, while the doubled braces leave a placeholder
  // for the score. Since the result is no longer a compile-time format string, the later calls
  // wrap it in fmt::runtime.
  const std::string line = fmt::format(
      "#{}  [global/note] (score {{}}) Release process\n      "
      "tag and push\n",
      release);

  // With no word matching, recall falls back to browsing and says so, and the expected score comes
  // from Browsed. Under --strict, checked next, the fallback is left out and only the card and the
  // miss remain.
  EXPECT_EQ(Text({"recall", "what is this repo"}),
            block +
                "(no lexical match for 'what is this repo'; showing the highest-scoring memories "
                "in scope)\n" +
                fmt::format(fmt::runtime(line), Score3(Browsed(release, now))));
  EXPECT_EQ(Text({"recall", "--strict", "what is this repo"}),
            block +
                "(no match for 'what is this repo' in memory; the identity above is config, not "
                "a memory)\n");
  // No memory holds both words, so the search widens from all words to any of them, and the
  // expected relevance must use the same OR query. The word "falcon" is part of the project label,
  // which is what brings up the card; "release" alone does not.
  EXPECT_EQ(Text({"recall", "falcon", "release", "--no-touch"}),
            block + fmt::format(fmt::runtime(line),
                                Score3(Matched(release, "falcon* OR release*", now))));
  EXPECT_EQ(Text({"recall", "release", "--no-touch"}),
            fmt::format(fmt::runtime(line), Score3(Matched(release, "release*", now))));

  Json miss = JsonOf({"recall", "what is this repo"});
  // The fallback rows do not count as a match, so matched stays false even though memories are
  // shown.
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
  // Besides giving the totals queries something to find, this first command absorbs the notice
  // about the new database, which would otherwise fail the empty standard error check inside
  // JsonOf.
  Remember({"Totals are nightly"});
  struct Case {
    std::string query;
    bool identity;
  };
  // The general words work in any case, with punctuation and in the plural forms listed, but only
  // as whole words: "projection" and "led" do not count. From the label "the-ledger" the word
  // "ledger" is enough, while "the" on its own is not. The name shown comes from the context
  // entry, not from the label.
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

  // When a memory matches, the measures come after it under a heading, separated by a blank line.
  // On a miss, checked below, there is no heading, because the miss line itself introduces them.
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
  // Run without --strict on purpose: a memory exists, yet results are empty. A matching measure
  // answers the question, so recall does not fall back to browsing as it does when nothing
  // matches.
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
  // One word brings up the card and the other finds the measure, so a measure does not have to
  // match the whole question.
  EXPECT_EQ(Text({"recall", "--strict", "api repo"}),
            identity + "(no match for 'api repo' in memory, but there are measures)\n" + line +
                "\n" + kMeasureHint + "\n");

  Json none = JsonOf({"recall", "zebra"});
  EXPECT_EQ(none["measures"], Json::array());
  // With neither a memory nor a measure matched the key is left out altogether, so a reader of the
  // JSON must treat its absence as no match.
  EXPECT_FALSE(none.contains("measures_matched"));
}

}  // namespace
}  // namespace dovrel::testkit::recall
