// The prompt hook as the agent runs it: the built binary with the hook's
// JSON payload on standard input, in a temporary project.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "store_fixture.h"
#include "support.h"

namespace dovrel::testkit {
namespace {

// Used with regex_match, so it has to cover the whole text it is given. EET and EEST are both
// accepted, so the tests pass in winter and in summer. The day and the hour are checked for form
// only, not against the real time.
const std::regex kClockLine(
    R"(\[kestrin\] \d{4}-\d\d-\d\d \d\d:\d\d EES?T \((Monday|Tuesday|Wednesday|Thursday|Friday|Saturday|Sunday) (night|morning|afternoon|evening)\))");

// The binary runs as the hook, while memories are set up beforehand and the meta table is read and
// written with SQL. That table carries the hook's times from one run to the next, which lets a
// test move the last prompt or the last nudge into the past without waiting.
class HookE2E : public StoreFixture {
 protected:
  HookE2E() : StoreFixture("shop") {}
  // SetUp and not the constructor, because ASSERT cannot be used in a constructor. The label
  // written here is the one given to the base class, and it is the name that appears at the head
  // of the hints.
  void SetUp() override {
    std::filesystem::create_directories(home());
    WriteFile(home() + "/kestrin.json", R"({"project": "shop"})");
    // Creates the store, so no run below announces a new database.
    ASSERT_EQ(RunDovrel({"events"}, {{"KESTRIN_HOME", home()}}).status, 0);
  }
  RunResult Hook(const std::string& payload, std::vector<std::string> flags = {}) {
    // The subcommand has to come before its flags. The vector was passed by value, so the caller's
    // list is left as it was.
    flags.insert(flags.begin(), "hook-recall");
    return RunDovrel(flags, {{"KESTRIN_HOME", home()}}, payload);
  }
  // The hook's output below its clock line.
  std::string Hints(const std::string& prompt, std::vector<std::string> flags = {}) {
    // The clock line changes with the minute. Without it the output can be compared as a whole,
    // and an empty string means no hints at all.
    flags.push_back("--no-clock");
    RunResult r = Hook(Payload(prompt), flags);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
  }
  // Unrelated memories, so that a term matching one memory is selective.
  void Filler(int n) {
    const char* topics[] = {"Invoice numbering", "Cart totals",  "Shipping zones",
                            "Tax rounding",      "Coupon codes", "Refund flow"};
    // A word found in more than half of the live memories yields no hints. With five of these and
    // one memory that matches, the share is one in six. Past six the titles repeat.
    for (int i = 0; i < n; ++i) Remember({"--body", "routine detail", topics[i % 6]});
  }
  std::string Meta(const std::string& key) {
    // A key that is not there gives an empty string, which is how a test can tell that the hook
    // has stamped nothing.
    return Sqlite(db(), "SELECT v FROM meta WHERE k='" + key + "';");
  }
  void SetMeta(const std::string& key, int64_t value) {
    // REPLACE, because an earlier run of the hook may already have written the key.
    Sqlite(db(), "INSERT OR REPLACE INTO meta(k,v) VALUES('" + key + "','" + std::to_string(value) +
                     "');");
  }
};

TEST_F(HookE2E, ShortPromptGetsOnlyTheClock) {
  RunResult r = Hook(Payload("  fix the cart  "));  // 12 characters once trimmed
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(r.out.ends_with("\n")) << r.out;
  // The final line feed is cut off first, since the pattern has none and must match to the end. A
  // hint after the clock line would fail here as well.
  EXPECT_TRUE(std::regex_match(r.out.substr(0, r.out.size() - 1), kClockLine)) << r.out;
  // A prompt too short for a search still counts as a message and moves the time of the last
  // prompt.
  const int64_t stamped = std::stoll(Meta("last_prompt_at"));
  EXPECT_LE(std::abs(stamped - WallSeconds()), 5);

  // Fourteen characters, Greek: counted as characters, not bytes.
  r = Hook(Payload("διόρθωσε καλάθ"), {"--no-clock"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
}

TEST_F(HookE2E, PayloadThatIsNotTheAgentsObjectPrintsNothing) {
  // From no input at all to JSON cut off in the middle, with a wrong outer type and a wrong prompt
  // type between. The result is a quiet success in each case, without even the clock line.
  for (const std::string payload : {"", "not json", "[1, 2]", R"({"prompt": 5})", "{\"prompt\":"}) {
    RunResult r = Hook(payload);
    EXPECT_EQ(r.status, 0) << payload;
    EXPECT_EQ(r.out, "") << payload;
    EXPECT_EQ(r.err, "") << payload;
  }
  EXPECT_EQ(Meta("last_prompt_at"), "") << "a bad payload must not move the clock";
}

TEST_F(HookE2E, LongSilenceIsCalledOut) {
  const int64_t now = WallSeconds();
  // Ten minutes pass unremarked by default and 25 do not, so the default limit lies between the
  // two. With --idle-after 5 the same ten minutes are called out. Three hours are given in hours,
  // not as 180m.
  const struct {
    int64_t ago;
    std::vector<std::string> flags;
    std::string tail;  // what follows the clock's closing parenthesis
  } cases[] = {
      {25 * 60, {}, " · 25m since the last message, so the clock has moved"},
      {10 * 60, {}, ""},
      {10 * 60, {"--idle-after", "5"}, " · 10m since the last message, so the clock has moved"},
      {3 * 3600, {}, " · 3h since the last message, so the clock has moved"},
  };
  for (const auto& c : cases) {
    // Set anew for each case, because every run of the hook moves it to the present.
    SetMeta("last_prompt_at", now - c.ago);
    RunResult r = Hook(Payload("ok"), c.flags);
    ASSERT_EQ(r.status, 0) << r.err;
    // The first closing parenthesis ends the clock's own text, so what follows it is the remark on
    // the silence, or just the line feed.
    const size_t close = r.out.find(')');
    ASSERT_NE(close, std::string::npos) << r.out;
    EXPECT_TRUE(std::regex_match(r.out.substr(0, close + 1), kClockLine)) << r.out;
    EXPECT_EQ(r.out.substr(close + 1), c.tail + "\n");
    EXPECT_GE(std::stoll(Meta("last_prompt_at")), now) << "the clock moves on";
  }
}

TEST_F(HookE2E, HintsForTheDiscriminatingWords) {
  Filler(5);
  // The word "postgres" stands only in the body, so the match does not depend on the title. The
  // line feeds and runs of blanks in that body have to come out as single blanks, keeping the hint
  // on one line.
  const int64_t pg =
      Remember({"--type", "decision", "--confidence", "confirmed", "--body",
                "Chose postgres 16 for\n\n  row-level   locking.", "Database engine choice"});
  const int64_t redis = Remember({"--type", "infra", "--body", "", "Redis cache host"});
  EXPECT_EQ(Hints("which postgres version do we run again?"),
            "[shop kestrin] possibly relevant memories (kestrin get <id> for the full text):\n"
            "  #" +
                std::to_string(pg) +
                " [global/decision] [confirmed] Database engine choice — Chose postgres 16 for "
                "row-level locking.\n");
  // A reported memory shows no confidence and, without a body, no dash.
  EXPECT_EQ(Hints("is the redis instance still up today?"),
            "[shop kestrin] possibly relevant memories (kestrin get <id> for the full text):\n"
            "  #" +
                std::to_string(redis) + " [global/infra] Redis cache host\n");
  // Hints are not uses.
  EXPECT_EQ(Sqlite(db(), "SELECT SUM(use_count) FROM memories;"), "0\n");
}

// A pasted log: only the head of the prompt is read, and a word repeated
// thousands of times is no slower and no different than once.
TEST_F(HookE2E, OnlyTheFirstEightThousandCharactersAreRead) {
  Filler(5);
  const int64_t pg = Remember({"--type", "decision", "--body", "", "Database engine postgres"});
  const std::string hint =
      "[shop kestrin] possibly relevant memories (kestrin get <id> for the full text):\n"
      "  #" +
      std::to_string(pg) + " [global/decision] Database engine postgres\n";
  // 7,990 characters of log lines that name nothing stored.
  std::string log;
  while (log.size() < 7990) log += "INFO worker heartbeat ok\n";
  // The loop adds whole lines and can run past the mark, so the log is cut to exactly 7,990
  // characters. The sums below depend on it.
  log.resize(7990);
  EXPECT_EQ(Hints("postgres " + log), hint);
  // 7,990 + 1 blank + 8 letters = 7,999, so the whole word lies inside the part that is read.
  EXPECT_EQ(Hints(log + " postgres"), hint) << "ends at character 7999";
  // 7,990 + 10 blanks = 8,000, which uses up the limit just before the word starts.
  EXPECT_EQ(Hints(log + "          postgres"), "") << "begins at character 8,001";
  // Characters, not bytes: a Greek log of 7,990 characters is 15,980 bytes.
  std::string greek;
  while (greek.size() < 2 * 7990) greek += "λ";
  // Again 7,999 characters, though nearly 16,000 bytes. A limit counted in bytes would cut the
  // word off.
  EXPECT_EQ(Hints(greek + " postgres"), hint);
}

TEST_F(HookE2E, HitsBelowTheThresholdStayHidden) {
  Filler(5);
  // A note of importance 1, merely assumed: 1/3 x 0.8 of its relevance,
  // below 0.55 whatever the match.
  const int64_t weak = Remember({"--importance", "1", "--confidence", "assumed", "--body", "maybe",
                                 "Grafana dashboard guess"});
  // At best the score is 1/3 x 0.8, about 0.27. That is under the default of 0.55 but over the 0.1
  // of the next call, which shows that the memory did match and only the threshold hid it.
  EXPECT_EQ(Hints("open the grafana dashboard please"), "");
  std::string out = Hints("open the grafana dashboard please", {"--min-score", "0.1"});
  EXPECT_NE(out.find("  #" + std::to_string(weak) + " [global/note] [assumed] Grafana"),
            std::string::npos)
      << out;
}

TEST_F(HookE2E, NothingDiscriminatesNoHints) {
  for (int i = 0; i < 4; ++i)
    Remember({"--body", "deploy step", "Deploy note " + std::to_string(i)});
  // The fifth live memory and the only one without "deploy". The word is thus not in all of them,
  // and at four of five it is still too common.
  Remember({"--body", "unrelated", "Cart rules"});
  // Every word is a stopword.
  EXPECT_EQ(Hints("what is it that you would have done there?"), "");
  // "deploy" matches four of five live memories: more than half.
  EXPECT_EQ(Hints("please deploy the whole thing now"), "");
}

TEST_F(HookE2E, OneLiveMemoryStillDiscriminates) {
  // One match among one memory is more than half, so the rule about common words would silence a
  // store that has just been started. This case is exempt from it.
  const int64_t id = Remember({"--type", "decision", "--confidence", "confirmed", "--importance",
                               "5", "--body", "we use blue-green", "Deployment strategy"});
  std::string out = Hints("how does the deployment work here?");
  EXPECT_NE(out.find("  #" + std::to_string(id) + " [global/decision]"), std::string::npos) << out;
}

TEST_F(HookE2E, OnlyLiveMemoriesOfThisProjectCount) {
  const int64_t ours = Remember({"--type", "decision", "--confidence", "confirmed", "--importance",
                                 "5", "--body", "striped", "Zebra crossing rule"});
  const int64_t old = Remember({"--body", "old", "Zebra handling, first draft"});
  ASSERT_EQ(RunDovrel({"remember", "--supersedes", std::to_string(old), "--body", "new",
                       "Zebra handling"},
                      {{"KESTRIN_HOME", home()}})
                .status,
            0);
  // The same store under another label: KESTRIN_PROJECT takes the place of the one in
  // kestrin.json. These rows share the index with those of shop.
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(RunDovrel({"remember", "--body", "zebra", "Zebra note " + std::to_string(i)},
                        {{"KESTRIN_HOME", home()}, {"KESTRIN_PROJECT", "zoo"}})
                  .status,
              0);
  }
  // Needed to reach exactly half. With one filler fewer, two of three live memories would match
  // and the word would count as too common.
  Filler(2);
  // Two of this project's four live memories match "zebra": at most half,
  // though the index holds seven rows that do. The superseded draft and
  // the other project's rows never show.
  std::string out = Hints("what about the zebra question?", {"--n", "9", "--min-score", "0.01"});
  // The blank after the number matters: without it #1 would also be found in #12. The generous --n
  // and the tiny --min-score above mean that a row missing below was filtered out, not ranked out.
  EXPECT_NE(out.find("  #" + std::to_string(ours) + " "), std::string::npos) << out;
  EXPECT_EQ(out.find("first draft"), std::string::npos) << out;
  EXPECT_EQ(out.find("Zebra note"), std::string::npos) << out;
  EXPECT_NE(out.find("] Zebra handling — new\n"), std::string::npos) << out;
}

TEST_F(HookE2E, LongBodiesAreCutAtTheCharacterLimit) {
  Filler(4);
  std::string body;  // 420 characters, 60 words; Greek, so characters are not bytes
  // Both forms are seven characters long, 60 x 7 = 420, and differ only in the kind of white
  // space. Once that is folded, each word takes six.
  for (int i = 0; i < 60; ++i) body += i % 2 ? "ωμέγα \n" : "ωμέγα  ";
  Remember({"--type", "decision", "--body", body, "Kubernetes rollout"});
  std::string out = Hints("kubernetes rollout status please", {"--chars", "180"});
  const std::string marker = "Kubernetes rollout — ";
  const size_t at = out.find(marker);
  ASSERT_NE(at, std::string::npos) << out;
  std::string excerpt = out.substr(at + marker.size());
  excerpt.pop_back();  // the line feed
  std::string flat;
  // 30 words of five letters and the 29 blanks between them make 179 characters. The 180th is the
  // blank after the last word, which is dropped before the ellipsis.
  for (size_t i = 0; i < 30; ++i) flat += (i ? " " : "") + std::string("ωμέγα");
  // 180 characters are 30 words of 5 and their blanks; the last blank goes.
  EXPECT_EQ(excerpt, flat + "…");
}

TEST_F(HookE2E, AtMostNHintsBestFirst) {
  Filler(6);
  const int64_t low = Remember({"--importance", "2", "--body", "x", "Nginx config one"});
  const int64_t high = Remember({"--importance", "5", "--body", "x", "Nginx config two"});
  const int64_t mid = Remember({"--importance", "4", "--body", "x", "Nginx config three"});
  // Three memories match and two may be shown. They were stored in the order low, high, mid, so
  // neither oldest first nor newest first would give the expected pair in the expected order.
  std::string out = Hints("where does the nginx config live?", {"--n", "2", "--min-score", "0.1"});
  const size_t first = out.find("#" + std::to_string(high) + " ");
  const size_t second = out.find("#" + std::to_string(mid) + " ");
  ASSERT_NE(first, std::string::npos) << out;
  ASSERT_NE(second, std::string::npos) << out;
  EXPECT_LT(first, second);
  EXPECT_EQ(out.find("#" + std::to_string(low) + " "), std::string::npos) << out;
}

TEST_F(HookE2E, ExcludedScopesNeverAppear) {
  Filler(6);
  // The title ends in the scope, so the output tells which scopes got through. Five matches among
  // eleven memories stay under half.
  for (const char* scope : {"private", "private:x", "lead:acme", "global", "ops"}) {
    Remember({"--scope", scope, "--body", "x", std::string("Vault token rotation ") + scope});
  }
  auto shown = [&](const std::string& out) {
    std::vector<std::string> scopes;
    for (const char* scope : {"private", "private:x", "lead:acme", "global", "ops"}) {
      // The dash right after the name keeps "private" from being found in the line of "private:x".
      if (out.find(std::string("rotation ") + scope + " — x\n") != std::string::npos) {
        scopes.push_back(scope);
      }
    }
    return scopes;
  };
  const std::vector<std::string> flags = {"--n", "9", "--min-score", "0.01"};
  EXPECT_EQ(shown(Hints("vault rotation schedule", flags)),
            (std::vector<std::string>{"global", "ops"}));
  // Asking for a scope keeps global in the answer beside it.
  EXPECT_EQ(shown(Hints("vault rotation schedule",
                        {"--n", "9", "--min-score", "0.01", "--scope", "ops"})),
            (std::vector<std::string>{"global", "ops"}));
  // Naming an excluded scope does not bring it back; only global is left.
  EXPECT_EQ(shown(Hints("vault rotation schedule",
                        {"--n", "9", "--min-score", "0.01", "--scope", "private:x"})),
            (std::vector<std::string>{"global"}));

  // The configured list replaces the built-in one and does not add to it: lead:acme appears again.
  // An entry matches the exact scope here, so "private" leaves private:x visible. The project is
  // repeated because the whole file is overwritten.
  WriteFile(home() + "/kestrin.json", R"({"project": "shop", "hook_exclude": ["private"]})");
  EXPECT_EQ(shown(Hints("vault rotation schedule", flags)),
            (std::vector<std::string>{"private:x", "lead:acme", "global", "ops"}));
}

TEST_F(HookE2E, PreferenceNudgeOnceThenQuiet) {
  const std::string nudge =
      "[kestrin] that reads like a standing preference, not a one-off. If it is, store it now: "
      "kestrin prefer \"<the rule in their words>\" --why \"<what prompted it>\"\n";
  const std::string greek = "Από εδώ και πέρα γράφε τα μηνύματα commit στα αγγλικά";
  EXPECT_EQ(Hints(greek), nudge);
  EXPECT_EQ(Hints(greek), "") << "a second nudge within 15 minutes";
  // Other words in another language, and still quiet: the pause applies to the nudge as such, not
  // to one prompt.
  EXPECT_EQ(Hints("from now on run the linter before every commit"), "");

  // 15 x 60 = 900 seconds, so the last nudge is one second past the pause.
  SetMeta("last_pref_nudge", WallSeconds() - 901);
  EXPECT_EQ(Hints("from now on run the linter before every commit"), nudge);
  EXPECT_EQ(Hints("from now on run the linter before every commit", {"--no-nudge"}), "");

  // Once the rule is stored, similar wording is not nudged again.
  ASSERT_EQ(RunDovrel({"prefer", "Run the linter before every commit"}, {{"KESTRIN_HOME", home()}})
                .status,
            0);
  // Puts the last nudge far in the past, so that the pause cannot be what keeps the hook quiet.
  SetMeta("last_pref_nudge", 0);
  // Only the nudge has to be missing. The stored rule may itself come up as a hint, so the output
  // need not be empty.
  EXPECT_EQ(Hints("from now on run the linter before every commit").find(nudge), std::string::npos);
}

}  // namespace
}  // namespace dovrel::testkit
