// The event log and the declared scopes and kinds as a user meets them: the
// built binary in a temporary kestrin home.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "store_fixture.h"
#include "support.h"

namespace dovrel::testkit {
namespace {

// End shared by the refusals of scopes and kinds alike. It carries the line feed, so a test can
// compare the whole of stderr and notice any extra line.
const std::string kTokenTail = ": letters, digits, space and . _ : - only, 40 characters max\n";

// Reads the event table straight from the database, so that a test of `log` does not lean on the
// `events` listing being right, and the listing tests can plant rows with chosen times.
class ActivityE2E : public StoreFixture {
 protected:
  // `columns` is spliced into the SQL as it stands. Rows come back in insertion order, one per
  // line with "|" between columns; an empty last column therefore leaves a trailing "|".
  std::string Events(const std::string& columns) {
    return Sqlite(db(), "SELECT " + columns + " FROM events ORDER BY id;");
  }
  // The count as text with its line feed, so an empty table gives "0\n". The table must exist,
  // which is why tests that expect only refusals create the store first.
  std::string EventCount() { return Sqlite(db(), "SELECT COUNT(*) FROM events;"); }
  // Counts line feeds, so an unterminated last line would be missed. The listing prints one line
  // per event, which makes this the number of events, except that "(no events)" also counts as 1.
  size_t Lines(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }
};

// Empty subclasses give each command its own suite name over the same helpers, so one command's
// tests can be filtered and run alone.
class LogCommand : public ActivityE2E {};
class EventsCommand : public ActivityE2E {};
class RegistryCommand : public ActivityE2E {};

// --- log ---

TEST_F(LogCommand, WordsBecomeTheSummary) {
  // No store was created beforehand: this first `log` makes the database itself, which is why its
  // event gets id 1.
  RunResult r = Run({"log", "deployed", "the", "api", "today", "--kind", "deploy"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "logged event #1 [deploy] deployed the api today\n");
  // Only the kind was given. The other columns show the defaults: scope global, actor claude and
  // an empty ref.
  EXPECT_EQ(Events("project, scope, kind, actor, summary, ref"),
            "proj|global|deploy|claude|deployed the api today|\n");
}

TEST_F(LogCommand, FlagsAndWordsMixAndTheSummaryFlagWins) {
  // "first" and "half" have a flag and its value between them, yet are joined by one space into
  // "first half".
  ASSERT_EQ(Run({"log", "--ref", "r1", "first", "--scope", "infra", "half"}).status, 0);
  // Words on both sides of --summary are dropped, not appended to the flag's text.
  ASSERT_EQ(Run({"log", "ignored", "--summary", "from the flag", "words", "--actor", "ci"}).status,
            0);
  EXPECT_EQ(Events("scope, actor, summary, ref"),
            "infra|claude|first half|r1\n"
            "global|ci|from the flag|\n");
}

// An empty --summary counts as none, even with another flag present. The store is deliberately not
// created here: the last check can then show that a refused command leaves no database behind.
TEST_F(LogCommand, NoSummaryFailsBeforeTheStoreOpens) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"log", "--kind", "deploy"}, {"log"}, {"log", "--summary", "", "--ref", "x"}}) {
    RunResult r = Run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "--summary is required\n");
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(std::filesystem::exists(db()));
}

TEST_F(LogCommand, TokenRefusals) {
  CreateStore();
  // One rule per row: 41 characters is one too long, empty is refused, a hyphen or a space may not
  // come first though both are allowed later, and "!", "'" and "/" are not allowed at all. A value
  // that holds an apostrophe is quoted with double quotes in the message.
  struct Case {
    std::vector<std::string> flags;
    std::string err;
  } cases[] = {
      {{"--kind", std::string(41, 'k')},
       "invalid kind '" + std::string(41, 'k') + "'" + kTokenTail},
      {{"--kind", ""}, "invalid kind ''" + kTokenTail},
      {{"--kind", "-deploy"}, "invalid kind '-deploy'" + kTokenTail},
      {{"--kind", " deploy"}, "invalid kind ' deploy'" + kTokenTail},
      {{"--kind", "Deploy!"}, "invalid kind 'Deploy!'" + kTokenTail},
      {{"--scope", "it's/here"}, "invalid scope \"it's/here\"" + kTokenTail},
  };
  for (const Case& c : cases) {
    // The summary is valid in every case, so the token in the flags is the only reason to refuse.
    std::vector<std::string> args = {"log", "something", "happened"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    RunResult r = Run(args);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(EventCount(), "0\n");

  // The other side of the 41 character case: exactly 40 passes. The refusals above stored nothing,
  // so this kind is the only row.
  RunResult forty = Run({"log", "at the limit", "--kind", std::string(40, 'k')});
  EXPECT_EQ(forty.status, 0) << forty.err;
  EXPECT_EQ(Events("kind"), std::string(40, 'k') + "\n");
}

TEST_F(LogCommand, UndeclaredKindWarnsAndLogs) {
  // One plain name and one pattern: the first run below matches neither, the second matches
  // "ops:*".
  WriteConfig(R"({"kinds": {"deploy": "ships", "ops:*": "operations"}})");
  CreateStore();
  RunResult r = Run({"log", "--kind", "oops", "it", "happened"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "logged event #1 [oops] it happened\n");
  // The warning goes to stderr and does not change the exit status or stdout, so a script that
  // reads the output still works. It lists what is declared and gives the command that would
  // declare the new kind.
  EXPECT_EQ(r.err,
            "[kestrin] warning: kind 'oops' is not declared in kestrin.json\n"
            "[kestrin]   declared: deploy, ops:*\n"
            "[kestrin]   add it:   kestrin kind add oops --desc \"...\"\n");
  EXPECT_EQ(EventCount(), "1\n");

  RunResult matched = Run({"log", "--kind", "ops:restart", "restarted"});
  EXPECT_EQ(matched.status, 0);
  EXPECT_EQ(matched.err, "");
}

// Scopes and kinds are checked separately. With no kinds declared any kind passes silently, even
// though scopes are declared; the scope used here is one of them.
TEST_F(LogCommand, NothingDeclaredNothingPrinted) {
  WriteConfig(R"({"scopes": {"infra": "hosts"}})");
  CreateStore();
  RunResult r = Run({"log", "--kind", "anything", "--scope", "infra", "quiet"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

TEST_F(LogCommand, SecretRefusedUnlessAllowed) {
  CreateStore();
  // The label and the value arrive as separate arguments, and the summary they form is still
  // refused.
  RunResult refused = Run({"log", "set", "db", "password:", "hunter2hunter2"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "refusing to store what looks like a credential. The kestrin is plaintext SQLite: "
            "store a pointer (vault item, file path), not the value. Override with "
            "--allow-secret only if this is a false positive\n");
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(EventCount(), "0\n");

  // The summary is harmless here, so the refusal shows that --ref is examined too. The message
  // names the type of token it recognised.
  RunResult ref = Run({"log", "rotated", "--ref", "ghp_abcdefghijklmnopqrstuvwxyz"});
  EXPECT_EQ(ref.status, 1);
  EXPECT_TRUE(ref.err.starts_with("refusing to store what looks like a GitHub token.")) << ref.err;
  EXPECT_EQ(EventCount(), "0\n");

  // The same words as the first refusal, now stored unchanged; the trailing flag does not become
  // part of the summary.
  RunResult allowed = Run({"log", "set", "db", "password:", "hunter2hunter2", "--allow-secret"});
  EXPECT_EQ(allowed.status, 0) << allowed.err;
  EXPECT_EQ(Events("summary"), "set db password: hunter2hunter2\n");
}

TEST_F(LogCommand, JsonIsTheId) {
  CreateStore();
  // Here --json stands before the command name; other tests put it after, and both places work.
  RunResult r = Run({"--json", "log", "hello"});
  ASSERT_EQ(r.status, 0);
  nlohmann::json doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["id"], 1);
  EXPECT_EQ(doc.size(), 3u) << r.out;
}

// --- events ---

TEST_F(EventsCommand, LinesNewestFirstSameSecondByHigherId) {
  CreateStore();
  // Inserted directly, because `log` would stamp the current time. The first two rows share a
  // second, so only the id can order them: 2 comes before 1. The third has the highest id but is
  // 709 seconds older, and so comes last.
  Sqlite(db(),
         "INSERT INTO events(project, ts, scope, kind, summary, ref) VALUES"
         "('proj', 1740830709, 'infra:db', 'deploy', 'first', 'abc123'),"
         "('proj', 1740830709, 'global', 'note', 'second', ''),"
         "('proj', 1740830000, 'global', 'note', 'earlier', '');");
  RunResult r = Run({"events"});
  ASSERT_EQ(r.status, 0) << r.err;
  // A ref is printed in angle brackets after two spaces; the events without one end at the
  // summary.
  EXPECT_EQ(r.out,
            "2025-03-01 14:05 [note] (global) second\n"
            "2025-03-01 14:05 [deploy] (infra:db) first  <abc123>\n"
            "2025-03-01 13:53 [note] (global) earlier\n");
}

TEST_F(EventsCommand, NoneFound) {
  CreateStore();
  EXPECT_EQ(Run({"events"}).out, "(no events)\n");
  // An empty result is still an array, so a reader of the JSON needs no special case.
  EXPECT_EQ(Run({"events", "--json"}).out, "[]\n");
}

TEST_F(EventsCommand, LimitBelowOneMeansTwenty) {
  CreateStore();
  // Makes e1 to e25 with times 1001 to 1025. There must be more than 20 rows, or the default limit
  // could not be told from no limit.
  Sqlite(db(),
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 25) "
         "INSERT INTO events(project, ts, summary) SELECT 'proj', 1000 + i, 'e' || i FROM n;");
  // Zero and negative values fall back to 20 instead of meaning none or all; 30 is above the 25
  // rows there are and gives them all.
  struct Case {
    std::string n;
    size_t lines;
  } cases[] = {{"0", 20}, {"-5", 20}, {"3", 3}, {"30", 25}};
  for (const Case& c : cases) {
    RunResult r = Run({"events", "--n", c.n});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Lines(r.out), c.lines) << c.n;
  }
  EXPECT_EQ(Lines(Run({"events"}).out), 20u);
}

TEST_F(EventsCommand, SinceZeroOrNegativeIsNoFilter) {
  CreateStore();
  // Times are relative to now, since --since counts days back from the present: one event is ten
  // days old, the other a minute.
  Sqlite(db(),
         "INSERT INTO events(project, ts, summary) VALUES"
         "('proj', CAST(strftime('%s', 'now') AS INTEGER) - 10 * 86400, 'old'),"
         "('proj', CAST(strftime('%s', 'now') AS INTEGER) - 60, 'new');");
  // One day keeps only the new event. Eleven days, not ten, leaves the old one a full day inside
  // the window, so the time the test takes cannot matter.
  struct Case {
    std::string since;
    size_t lines;
  } cases[] = {{"0", 2}, {"-3", 2}, {"1", 1}, {"11", 2}};
  for (const Case& c : cases) {
    RunResult r = Run({"events", "--since", c.since});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Lines(r.out), c.lines) << c.since;
  }
}

TEST_F(EventsCommand, PercentSearchIsLiteral) {
  // Chosen to expose SQL wildcards. If "%" were one, "50%" would also find "500 users" and "50
  // ways", three lines instead of one; if "_" were one, "5_0" would also find "500 users".
  for (const char* summary : {"rollout at 50% now", "500 users", "50 ways", "5_0 plan"}) {
    ASSERT_EQ(Run({"log", summary}).status, 0);
  }
  RunResult r = Run({"events", "50%"});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(Lines(r.out), 1u) << r.out;
  // Only the end is compared, because `log` stamped the line with the current time.
  EXPECT_TRUE(r.out.ends_with("[note] (global) rollout at 50% now\n")) << r.out;

  RunResult words = Run({"events", "at", "50%"});
  EXPECT_EQ(Lines(words.out), 1u) << "words are joined into one search text";
  EXPECT_EQ(Lines(Run({"events", "5_0"}).out), 1u);
}

TEST_F(EventsCommand, AllProjects) {
  CreateStore();
  Sqlite(db(),
         "INSERT INTO events(project, ts, scope, kind, summary) VALUES"
         "('proj', 1740830709, 'global', 'note', 'ours'),"
         "('other', 1740830800, 'web', 'deploy', 'theirs');");
  // The other project's event is newer, so it would come first if the listing were not limited to
  // this project.
  EXPECT_EQ(Run({"events"}).out, "2025-03-01 14:05 [note] (global) ours\n");
  EXPECT_EQ(Run({"events", "--all-projects"}).out,
            "2025-03-01 14:06 [deploy] (web) theirs\n"
            "2025-03-01 14:05 [note] (global) ours\n");
  // The text lines do not say which project an event belongs to; the JSON records do.
  nlohmann::json list = nlohmann::json::parse(Run({"events", "--all-projects", "--json"}).out);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["project"], "other");
  EXPECT_EQ(list[1]["project"], "proj");
}

// --- scope and kind ---

TEST_F(RegistryCommand, StarIsRefusedAndKestrinJsonUntouched) {
  // The uneven spacing is deliberate: reading the file and writing it back would lay it out
  // afresh, so equal bytes prove that it was not rewritten.
  const std::string kConfig = "{\"project\":\"app\",  \"scopes\": {\"web\": \"site\"}}";
  WriteConfig(kConfig);
  CreateStore();
  for (const char* name : {"*", "**"}) {
    RunResult r = Run({"scope", "add", name, "--desc", "everything"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "'" + std::string(name) + "' matches every scope and would disable the check\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Slurp(config()), kConfig);
  }
  // The message shows the name as it was checked, with "x" in place of the star. What fails is the
  // slash, not the pattern.
  RunResult slash = Run({"kind", "add", "deploy/*"});
  EXPECT_EQ(slash.err, "invalid kind 'deploy/x'" + kTokenTail);
  EXPECT_EQ(Slurp(config()), kConfig);
}

TEST_F(RegistryCommand, PatternWithDescription) {
  // Neither a store nor a kestrin.json was set up. The command creates the file with nothing in it
  // but the new scope.
  RunResult r = Run({"scope", "add", "svc:*", "--desc", "every service"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "declared scope 'svc:*'\n");
  EXPECT_EQ(Slurp(config()), "{\n  \"scopes\": {\n    \"svc:*\": \"every service\"\n  }\n}\n");
  EXPECT_EQ(Run({"scope"}).out, "  svc:*                    every service\n");
  // A scope under the pattern no longer draws a warning.
  RunResult logged = Run({"log", "--scope", "svc:api", "restarted"});
  EXPECT_EQ(logged.err, "");
}

TEST_F(RegistryCommand, RemovingWhatIsNotDeclared) {
  CreateStore();
  RunResult r = Run({"scope", "rm", "nothing"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "scope 'nothing' is not declared\n");
  // A failed removal must not leave a new kestrin.json behind.
  EXPECT_FALSE(std::filesystem::exists(config()));
}

TEST_F(RegistryCommand, KindListWhenNothingIsDeclared) {
  RunResult text = Run({"kind", "list"});
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.out, "(no kinds declared in kestrin.json)\n");

  // Without a sub-command `kind` lists as well. In JSON the absence of kinds is an empty object,
  // not a missing key.
  RunResult json = Run({"kind", "--json"});
  ASSERT_EQ(json.status, 0);
  nlohmann::json doc = nlohmann::json::parse(json.out);
  EXPECT_EQ(doc.size(), 3u) << json.out;
  EXPECT_EQ(doc["kinds"], nlohmann::json::object());
  EXPECT_TRUE(doc["now"].is_string());
  EXPECT_TRUE(doc["now_epoch"].is_number_integer());
  EXPECT_FALSE(std::filesystem::exists(config()));
}

TEST_F(RegistryCommand, AddTwiceThenRemoveKeepsOtherKeys) {
  // "context" stands before "kinds" here but comes last in the rewritten file below: keys are
  // written in a set order, and those the command does not deal with are kept.
  WriteConfig(R"({"project": "app", "context": {"lang": "c++"}, "kinds": {"deploy": ""}})");
  ASSERT_EQ(Run({"scope", "add", "infra", "--desc", "hosts"}).status, 0);
  // Adding a declared name again replaces its description and is not an error.
  RunResult again = Run({"scope", "add", "infra", "--desc", "the hosts", "--json"});
  ASSERT_EQ(again.status, 0);
  EXPECT_EQ(nlohmann::json::parse(again.out)["scopes"], nlohmann::json({{"infra", "the hosts"}}));
  EXPECT_EQ(Slurp(config()),
            "{\n"
            "  \"project\": \"app\",\n"
            "  \"scopes\": {\n"
            "    \"infra\": \"the hosts\"\n"
            "  },\n"
            "  \"kinds\": {\n"
            "    \"deploy\": \"\"\n"
            "  },\n"
            "  \"context\": {\n"
            "    \"lang\": \"c++\"\n"
            "  }\n"
            "}\n");

  RunResult rm = Run({"scope", "rm", "infra"});
  ASSERT_EQ(rm.status, 0);
  EXPECT_EQ(rm.out, "undeclared scope 'infra'\n");
  // Removing the last scope drops the "scopes" key altogether; no empty object stays behind.
  EXPECT_EQ(Slurp(config()),
            "{\n"
            "  \"project\": \"app\",\n"
            "  \"kinds\": {\n"
            "    \"deploy\": \"\"\n"
            "  },\n"
            "  \"context\": {\n"
            "    \"lang\": \"c++\"\n"
            "  }\n"
            "}\n");
}

TEST_F(RegistryCommand, OnlyAddAndRmAreSubCommands) {
  WriteConfig(R"({"kinds": {"deploy": "ships"}})");
  // "remove" is not a sub-command: the words are ignored and the kinds listed.
  RunResult r = Run({"kind", "remove", "deploy"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "  deploy                   ships\n");
  // Still on one line, while a rewrite would have indented it: listing leaves the file alone.
  EXPECT_EQ(Slurp(config()), R"({"kinds": {"deploy": "ships"}})");
}

TEST(RegistryAndLogFlags, ListingsShowTheFlags) {
  // Flags are in alphabetical order, two lines each: name and type, then the description and any
  // default after a tab. A flag with neither still gets its second line, which ends in the bare
  // tab.
  struct Case {
    std::string command;
    std::string listing;
  } cases[] = {
      {"log",
       "  -actor string\n    \t (default \"claude\")\n"
       "  -allow-secret\n    \t\n"
       "  -json\n    \tmachine-readable JSON output\n"
       "  -kind string\n    \t (default \"note\")\n"
       "  -ref string\n    \t\n"
       "  -scope string\n    \t (default \"global\")\n"
       "  -summary string\n    \t\n"},
      {"events",
       "  -all-projects\n    \t\n"
       "  -json\n    \tmachine-readable JSON output\n"
       "  -kind string\n    \t\n"
       "  -n int\n    \t (default 20)\n"
       "  -scope string\n    \t\n"
       "  -since int\n    \tdays\n"},
      {"scope",
       "  -desc string\n    \twhat it is for\n"
       "  -json\n    \tmachine-readable JSON output\n"},
      {"kind",
       "  -desc string\n    \twhat it is for\n"
       "  -json\n    \tmachine-readable JSON output\n"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    // The home named here does not exist, and the check after the loop shows that asking for help
    // does not create it.
    RunResult r = RunDovrel({c.command, "-h"}, {{"KESTRIN_HOME", dir / "kestrin"}});
    // Help counts as a failure: the usage goes to stdout, the notice to stderr, and the status is
    // 1.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Usage of " + c.command + ":\n" + c.listing);
    EXPECT_EQ(r.err, "flag: help requested\n");
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "kestrin"));
}

}  // namespace
}  // namespace dovrel::testkit
