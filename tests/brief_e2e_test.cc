// The session brief as the agent meets it: the built binary on a store
// filled through the command line and, for bulk, through SQL.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "store_fixture.h"
#include "support.h"

namespace dovrel::testkit {
namespace {


// Characters, as the agent counts them: UTF-8 lead bytes.
size_t Characters(const std::string& text) {
  // A UTF-8 continuation byte has the top bits 10, so masking with 0xC0 gives 0x80 and the byte is
  // skipped. An em dash, E2 80 94, is three bytes but counts once.
  return std::count_if(text.begin(), text.end(),
                       [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
}

class BriefE2E : public StoreFixture {
 protected:
  // The label "shop" must stay the same as the project Memories writes into its rows; otherwise
  // the brief would not see them as this project's own.
  BriefE2E() : StoreFixture("shop") { std::filesystem::create_directories(home()); }

  // The configuration directory is set to a path under the fixture's own directory, so the brief
  // does not depend on the one in the environment of whoever runs the tests.
  RunResult Run(const std::vector<std::string>& args) {
    return RunEnv(args, {{"CLAUDE_CONFIG_DIR", dir_ / "claude"}});
  }
  // Without --no-cursor a brief also moves the last_brief_at marker, so the order of calls within
  // a test matters. A bad exit status is recorded with EXPECT, because ASSERT cannot be used in a
  // function that returns a value; the output is returned even then.
  std::string Brief(const std::vector<std::string>& flags = {}) {
    std::vector<std::string> args = {"brief"};
    args.insert(args.end(), flags.begin(), flags.end());
    RunResult r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
  nlohmann::json BriefJson() { return nlohmann::json::parse(Brief({"--json"})); }
  // Adds `n` memories of this project in one statement; `extra` sets more
  // columns, e.g. "pinned=1".
  void Memories(int n, const std::string& type, const std::string& extra = "",
                const std::string& body = "body") {
    // The recursive query counts from 1 while i < n: for n = 3 it yields 1, 2, 3. Its first row
    // comes before any test of n, so n must be at least 1. Type and body are pasted between single
    // quotes and must not contain one. The UPDATE reaches every row of that type, including those
    // from earlier calls, so rows that need different columns need different types.
    Sqlite(
        db(),
        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM k WHERE i<" +
            std::to_string(n) +
            ") INSERT INTO memories(title, body, mem_type, project, created_at, "
            "updated_at) SELECT '" +
            type + " memory ' || i || ' ' || hex(randomblob(4)), '" + body + "', '" + type +
            "', 'shop', strftime('%s','now'), strftime('%s','now') "
            "FROM k;" +
            (extra.empty() ? ""
                           : " UPDATE memories SET " + extra + " WHERE mem_type='" + type + "';"));
  }
  // The value comes back with a newline after it, which is why the comparisons below add "\n";
  // std::stoll simply stops there.
  std::string LastBrief() { return Sqlite(db(), "SELECT v FROM meta WHERE k='last_brief_at';"); }
};

TEST_F(BriefE2E, ABrandNewStoreShowsTheEmptyLineAndMovesTheCursor) {
  CreateStore();
  const std::string out = Brief();
  // Parentheses matter here: braces would pick the character list and give "H=" instead of 72
  // equals signs.
  const std::string rule(72, '=');
  EXPECT_TRUE(out.starts_with(rule + "\nSHOP KESTRIN — SESSION BRIEF\n" + rule + "\n  now  "))
      << out;
  EXPECT_NE(out.find("\n\n(empty kestrin: nothing has been remembered yet)\n\n" + rule +
                     "\nthis kestrin, not the files, is what this project currently believes\n"
                     "recall before you search files · remember/log before you finish\na "
                     "correction, a standing rule, a 'always/never do X' -> kestrin prefer "
                     "\"...\"\n"),
            std::string::npos)
      << out;
  // If the brief had written no marker, std::stoll would throw and fail the test. The five seconds
  // allow for the time between the stamp and this reading of the clock.
  const int64_t stamped = std::stoll(LastBrief());
  EXPECT_LE(std::abs(stamped - WallSeconds()), 5);
}

TEST_F(BriefE2E, PinnedAreCappedInTextButAllListedInJson) {
  CreateStore();
  // The text shows 15 pins and counts the rest, so 20 give "5 more", while the JSON carries all
  // 20.
  Memories(20, "note", "pinned=1");
  const std::string out = Brief();
  EXPECT_NE(out.find("## PINNED (read first)\n"), std::string::npos);
  EXPECT_NE(
      out.find("\n  ... 5 more pinned (kestrin recall --scope global -n 50, or unpin some)\n"),
      std::string::npos)
      << out;
  EXPECT_EQ(BriefJson()["pinned"].size(), 20u);
}

TEST_F(BriefE2E, SnoozedPinsStayHiddenUntilTheyWake) {
  CreateStore();
  // One pin sleeps for another day and the other woke an hour ago. They have different types
  // because a second call with the same type would overwrite the first row's snooze_until.
  Memories(1, "gotcha", "pinned=1, snooze_until=strftime('%s','now')+86400");
  Memories(1, "state", "pinned=1, snooze_until=strftime('%s','now')-3600");
  const std::string out = Brief();
  EXPECT_EQ(out.find("gotcha memory"), std::string::npos) << out;
  EXPECT_NE(out.find("[state]"), std::string::npos) << out;
  EXPECT_NE(out.find("\n  1 snoozed memory came back today (recall them; they were parked until "
                     "now)\n"),
            std::string::npos)
      << out;
}

TEST_F(BriefE2E, NewSinceWindowAndTheCursor) {
  CreateStore();
  // Five days old lies inside a seven-day window but before a cursor set one hour ago, so the two
  // briefs below must disagree about this row.
  Memories(1, "note", "updated_at=strftime('%s','now')-5*86400");
  const std::string one_hour_ago = std::to_string(WallSeconds() - 3600);
  Sqlite(db(), "INSERT INTO meta(k,v) VALUES('last_brief_at','" + one_hour_ago + "');");
  // This brief has to leave the cursor alone, since the next one is measured against the same
  // hour-old marker.
  EXPECT_NE(Brief({"--new-for", "7", "--no-cursor"}).find("## NEW SINCE "), std::string::npos);
  EXPECT_EQ(LastBrief(), one_hour_ago + "\n") << "--no-cursor leaves the marker";
  EXPECT_EQ(Brief({"--new-for", "0"}).find("## NEW SINCE "), std::string::npos)
      << "nothing changed since the last brief an hour ago";
  // The brief with --new-for 0 ran without --no-cursor, so it replaced the marker with the present
  // time.
  EXPECT_NE(LastBrief(), one_hour_ago + "\n");
}

TEST_F(BriefE2E, StandardsInFullForANewProjectOnly) {
  CreateStore();
  ASSERT_EQ(Run({"standard", "add", "Pin versions", "--category", "stack"}).status, 0);
  // Fourteen notes still count as a new project, and the standards are printed in full by
  // category.
  Memories(14, "note");
  std::string out = Brief({"--no-cursor"});
  EXPECT_NE(out.find("## STANDARDS (house defaults for a new project; deviate on purpose, not by "
                     "accident)\n  [stack]\n    Pin versions\n"),
            std::string::npos)
      << out;
  // One more memory is enough to reduce the section to a single line with a count.
  Memories(1, "decision");
  out = Brief({"--no-cursor"});
  EXPECT_NE(out.find("\n\n  1 house standards apply (kestrin standard list)\n"), std::string::npos)
      << out;
}

TEST_F(BriefE2E, PreferenceHintAppearsOnlyWithFiveOrMoreMemories) {
  CreateStore();
  // Four is the largest count without the hint; the decision added below makes five.
  Memories(4, "note");
  EXPECT_EQ(Brief().find("## HOW THEY WANT TO WORK"), std::string::npos);
  Memories(1, "decision");
  EXPECT_NE(Brief().find("## HOW THEY WANT TO WORK\n  (nothing captured yet) When they correct "
                         "your approach, tell you to stop doing\n"),
            std::string::npos);
}

TEST_F(BriefE2E, TwelveMeasuresFitAndTheThirteenthIsCounted) {
  CreateStore();
  // Both ends are included, and each number gets a key of its own, so add_measures(13, 13) adds
  // exactly one new measure.
  auto add_measures = [&](int from, int to) {
    for (int i = from; i <= to; ++i) {
      Sqlite(db(),
             "INSERT INTO measures(project, key, value, taken_on, taken_at, created_at) "
             "VALUES('shop', 'metric" +
                 std::to_string(i) + "', " + std::to_string(i) +
                 ", date('now'), strftime('%s','now'), strftime('%s','now'));");
    }
  };
  add_measures(1, 12);
  std::string out = Brief();
  EXPECT_NE(out.find("## MEASURES\n"), std::string::npos) << out;
  // The fragment leaves out the number, so an overflow line with any count would fail this.
  EXPECT_EQ(out.find(" more · kestrin measure list"), std::string::npos);
  add_measures(13, 13);
  out = Brief();
  EXPECT_NE(out.find("\n  ... 1 more · kestrin measure list\n  kestrin measure series <key> for "
                     "the history\n"),
            std::string::npos)
      << out;
}

TEST_F(BriefE2E, RowsOfAnotherLiveProjectAreNotOfferedForRelabelling) {
  const std::string shared = dir_ / "shared.db";
  std::filesystem::create_directories(dir_ / "other");
  // Project store and global store are the same file here, so the three labels differ only in name
  // and root directory and can see that the store holds each other's rows.
  auto as = [&](const std::string& label, const std::string& root,
                const std::vector<std::string>& args) {
    return RunDovrel(args, {{"KESTRIN_HOME", home()},
                            {"KESTRIN_DB", shared},
                            {"KESTRIN_GLOBAL_DB", shared},
                            {"KESTRIN_PROJECT", label},
                            {"KESTRIN_PROJECT_ROOT", root}});
  };
  ASSERT_EQ(as("other", dir_ / "other", {"remember", "theirs", "--body", "x"}).status, 0);
  ASSERT_EQ(as("other", dir_ / "other", {"brief"}).status, 0) << "registers its root";
  // The directory "gone" is never made and this label never runs a brief, unlike "other", which
  // has both a real root and a registration.
  ASSERT_EQ(as("stray", dir_ / "gone", {"remember", "orphan", "--body", "y"}).status, 0);

  RunResult r = as("shop", dir_ / "shop", {"brief"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("## NOTHING IS VISIBLE TO THIS PROJECT\n  This kestrin reads as 'shop' and "
                       "has no rows under that label in\n  " +
                       shared + ", but the store is not empty:\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("       1 labelled 'other' — another live project, not yours to claim\n"),
            std::string::npos);
  // The number after --expect is the row count of the label offered, here the one orphan.
  EXPECT_NE(r.out.find("       1 labelled 'stray'\n  If one of those is this project under another "
                       "name, claim it:\n    kestrin relabel \"stray\" --expect 1   (dry run; add "
                       "--apply)\n  Do not carry on as if the kestrin were empty.\n"),
            std::string::npos)
      << r.out;
}

TEST_F(BriefE2E, ALargeStoreStaysUnderTheHookLimitWithEverySection) {
  CreateStore();
  const std::string body(400, 'x');
  // This supplies the one unread message that the INBOX heading below counts.
  ASSERT_EQ(Run({"note", "shop", "a note from myself"}).status, 0);
  // The four calls add 2008 rows with bodies of 400 characters, some 800,000 characters in all, so
  // the brief can meet its limit only by leaving things out.
  Memories(1930, "note", "", body);
  Memories(30, "decision", "pinned=1", body);
  Memories(40, "policy", "", body);
  Memories(8, "preference", "", body);
  // A date one minute past makes about twenty of these rows due for review.
  Sqlite(db(), "UPDATE memories SET review_on=strftime('%s','now')-60 WHERE id % 100 = 0;");
  for (int i = 0; i < 15; ++i) {
    Sqlite(db(),
           "INSERT INTO events(project, ts, kind, summary) VALUES('shop', "
           "strftime('%s','now'), 'deploy', 'shipped build " +
               std::to_string(i) + "');");
  }
  const std::vector<std::string> headings = {"## AXIOMS (hold everywhere, not just here)",
                                             "## INBOX (1 unread from other projects)",
                                             "## PINNED (read first)",
                                             "## GUARDRAILS (binding, always shown)",
                                             "## NEW SINCE ",
                                             "## HOW THEY WANT TO WORK",
                                             "## DUE FOR REVIEW",
                                             "## WHERE THINGS LIVE",
                                             "## RECENT ACTIVITY"};

  const std::string fitted = Brief({"--no-cursor"});
  // The limit is in characters, and the brief contains dashes and dots of several bytes, so size()
  // would count too much.
  EXPECT_LT(Characters(fitted), 10000u);
  for (const std::string& heading : headings) {
    EXPECT_NE(fitted.find(heading), std::string::npos) << heading;
  }
  EXPECT_NE(fitted.find("... and "), std::string::npos);
  EXPECT_NE(fitted.find("more (dovrel brief --full)"), std::string::npos);
  // Every guardrail keeps its title, and every axiom its text.
  nlohmann::json doc = BriefJson();
  // Asserting the size first keeps the loop below from passing on an empty list.
  ASSERT_EQ(doc["guardrails"].size(), 20u);
  for (const auto& g : doc["guardrails"]) {
    EXPECT_NE(fitted.find(g["title"].get<std::string>()), std::string::npos) << g["title"];
  }
  for (const auto& a : doc["axioms"]) {
    EXPECT_NE(fitted.find(a["text"].get<std::string>()), std::string::npos);
  }

  const std::string full = Brief({"--full", "--no-cursor"});
  EXPECT_GT(Characters(full), 10000u);
  EXPECT_EQ(full.find("(dovrel brief --full)"), std::string::npos);
  // Even --full keeps the cap on pins: 30 pinned less 15 shown leaves 15. Only the cut made to fit
  // the limit is lifted.
  EXPECT_NE(full.find("\n  ... 15 more pinned"), std::string::npos);
  EXPECT_EQ(doc["pinned"].size(), 30u) << "the JSON is never cut";
}

}  // namespace
}  // namespace dovrel::testkit
