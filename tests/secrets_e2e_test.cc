// Secrets as a user meets them through the built binary: every text a
// command stores is screened, and a secret already in the store (planted
// here by SQL, as an old version or a hand edit would leave it) is never
// shown, on any path that prints stored text, unless a person asks for it
// at a terminal.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "store_fixture.h"
#include "support.h"

namespace dovrel::testkit {
namespace {

// Secrets of several formats, one per place they are planted.
const std::string kTitleToken = "ghp_Q7mK2vX9pL4sT8wZ1nB6cF3hJ5dR0yA2eG7k";
const std::string kBodyPassword = "Harbor482!maple";
const std::string kKeyMaterial = "MIIEowIBAAKCAQEA7xQk3vR9mZpL2sT8wZ1nB6cF3hJ5dR0yA2eG7kQ7mK2vX9pL";
const std::string kSourcePassword = "Zq8vN2kLp4Wx";
const std::string kHistoryKey = "AKIAY34FZKBOKMUTVV7A";
const std::string kEventKey = "sk-proj-Qx7mK2vX9pL4sT8wZ1nB6cF3hJ5dR0yA2eG";
const std::string kEventHook =
    "https://hooks.slack.com/services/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";
const std::string kMeasureToken = "xoxb-123456789012-Qx7mK2vX9pL4";
const std::string kMeasureRef = "Tq3nR8vW2zK5";
const std::string kBandJwt =
    "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0T";
const std::string kContextToken = "npm_Qx7mK2vX9pL4sT8wZ1nB6cF3hJ5dR0yA2eG7";
const std::string kScopeKey = "AIzaSyDQx7mK2vX9pL4sT8wZ1nB6cF3hJ5dR0yA";

const std::vector<std::string> kPlanted = {
    kTitleToken, kBodyPassword, kKeyMaterial, kSourcePassword, kHistoryKey,   kEventKey,
    kEventHook,  kMeasureToken, kMeasureRef,  kBandJwt,        kContextToken, kScopeKey};

// SQL text literal.
std::string Lit(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

class SecretsE2E : public StoreFixture {
 protected:
  SecretsE2E() : StoreFixture("shop") {}
  void SetUp() override {
    std::filesystem::create_directories(home());
    WriteFile(home() + "/kestrin.json",
              nlohmann::json({{"project", "shop"},
                              {"context", {{"deploy", "NPM_TOKEN=" + kContextToken}}},
                              {"scopes", {{"infra", "maps key " + kScopeKey}}}})
                  .dump());
    ASSERT_EQ(Run({"events"}).status, 0);
  }


  // A store with a secret in every table that is shown: the memory `id_`
  // (title, body, source), an archived version of it, an event, a reading
  // and a band; kestrin.json holds the context and scope secrets.
  void Plant() {
    const char* topics[] = {"Invoice numbering", "Cart totals", "Shipping zones", "Tax rounding",
                            "Coupon codes"};
    for (const char* topic : topics) Remember({"--body", "routine detail", topic});
    id_ = Remember({"--type", "decision", "--confidence", "confirmed", "--body",
                    "Chose postgres 16 for row-level locking.", "Database engine choice"});
    const std::string id = std::to_string(id_);
    const std::string sql =
        "UPDATE memories SET title=" + Lit("Database engine choice tok_" + kTitleToken) +
        ", body=" +
        Lit("Chose postgres 16. DB_PASSWORD=" + kBodyPassword +
            "\n-----BEGIN RSA PRIVATE KEY-----\n" + kKeyMaterial +
            "\n-----END RSA PRIVATE KEY-----\nrow-level locking.") +
        ", source=" + Lit("postgres://app:" + kSourcePassword + "@db.internal/app") +
        " WHERE id=" + id +
        ";\n"
        "INSERT INTO mem_history(project,mem_id,scope,mem_type,title,body,source,source_date,"
        "source_commit,confidence,importance,pinned,superseded_by,action,reason,archived_at) "
        "VALUES('shop'," +
        id + ",'global','decision','Database engine choice'," +
        Lit("old body with aws_access_key_id=" + kHistoryKey) +
        ",'session','','','confirmed',3,0,NULL,'update','kestrin update',1700000000);\n"
        "INSERT INTO events(project,ts,scope,kind,actor,summary,ref) VALUES('shop',1700000000,"
        "'global','deploy','ci'," +
        Lit("rotated the key, new one " + kEventKey) + "," + Lit(kEventHook) +
        ");\n"
        "INSERT INTO measures(project,scope,key,label,value,unit,taken_on,taken_at,source,"
        "confidence,ref,note,created_at) VALUES('shop','global','p95_latency','p95 latency',120,"
        "'ms','2024-01-01',1704060000,'session','reported'," +
        Lit("token: " + kMeasureRef) + "," + Lit("posted by " + kMeasureToken) +
        ",1704060000);\n"
        "INSERT INTO measure_limits(project,key,low,high,better,unit,why,updated_at) VALUES("
        "'shop','p95_latency',NULL,100,'down','ms'," +
        Lit("Authorization: Bearer " + kBandJwt) + ",1704060000);\n";
    ASSERT_EQ(Sqlite(db(), sql), "");
  }

  // Nothing planted reaches standard output or standard error.
  void ExpectNoneShown(const RunResult& r, const std::string& what) {
    for (const std::string& secret : kPlanted) {
      EXPECT_EQ(r.out.find(secret), std::string::npos) << what << " shows " << secret << ":\n"
                                                       << r.out;
      EXPECT_EQ(r.err.find(secret), std::string::npos) << what << " shows " << secret << ":\n"
                                                       << r.err;
    }
  }

  // `args` ran, showed none of the planted secrets, and shows the mark of
  // each label in their place.
  void ExpectRedacted(const std::vector<std::string>& args, const RunResult& r,
                      const std::vector<std::string>& labels) {
    const std::string what = ::testing::PrintToString(args);
    EXPECT_EQ(r.status, 0) << what << r.err;
    ExpectNoneShown(r, what);
    for (const std::string& label : labels) {
      EXPECT_NE(r.out.find("[redacted: " + label + "]"), std::string::npos)
          << what << " lacks " << label << ":\n"
          << r.out;
    }
  }

  int64_t id_ = 0;
};

// --- never shown again --------------------------------------------------------

TEST_F(SecretsE2E, EveryOutputPathRedacts) {
  Plant();
  const std::string id = std::to_string(id_);
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> labels;  // each must be shown in place of its secret
  } cases[] = {
      {{"recall", "postgres"},
       {"a GitHub token", "a credential", "a private key", "a password in a URL"}},
      {{"recall", "postgres", "--json"}, {"a GitHub token", "a private key"}},
      {{"recall", "latency"}, {}},
      {{"recall", "latency", "--json"}, {"a JSON Web Token"}},
      {{"recall", "what is this project"}, {"an npm token"}},
      {{"get", id}, {"a GitHub token", "a credential", "a private key", "a password in a URL"}},
      {{"get", id, "--json"}, {"a GitHub token", "a credential", "a private key"}},
      {{"history"}, {"an AWS access key id"}},
      {{"history", "--json"}, {"an AWS access key id"}},
      {{"events"}, {"an API secret key", "a chat webhook"}},
      {{"events", "--json"}, {"an API secret key", "a chat webhook"}},
      {{"measure", "series", "p95 latency"}, {"a Slack token", "a credential"}},
      {{"measure", "series", "p95 latency", "--json"}, {"a Slack token", "a JSON Web Token"}},
      {{"measure", "list", "--json"}, {"a JSON Web Token"}},
      {{"measure", "limit", "p95 latency"}, {"a JSON Web Token"}},
      {{"measure", "limit", "p95 latency", "--json"}, {"a JSON Web Token"}},
      {{"context"}, {"an npm token"}},
      {{"context", "--json"}, {"an npm token"}},
      {{"env"}, {"an npm token"}},
      {{"env", "--json"}, {"an npm token"}},
      {{"scope"}, {"a Google API key"}},
      {{"scope", "--json"}, {"a Google API key"}},
  };
  for (const auto& c : cases) ExpectRedacted(c.args, Run(c.args), c.labels);
}

TEST_F(SecretsE2E, PromptHookHintsRedact) {
  Plant();
  RunResult r =
      Run({"hook-recall", "--no-clock"}, Payload("which postgres version do we run again?"));
  EXPECT_EQ(r.status, 0) << r.err;
  ExpectNoneShown(r, "hook-recall");
  EXPECT_NE(r.out.find("#" + std::to_string(id_) +
                       " [global/decision] [confirmed] Database engine choice tok_[redacted: a "
                       "GitHub token] — Chose postgres 16. DB_PASSWORD=[redacted: a credential]"),
            std::string::npos)
      << r.out;
}

TEST_F(SecretsE2E, MessagesQuotingStoredTextRedact) {
  Plant();
  const std::string id = std::to_string(id_);
  // Storing a new body under the same title quotes the stored one.
  RunResult same = Run(
      {"remember", "--type", "decision", "--body", "We moved to MySQL.", "Database engine choice"});
  EXPECT_EQ(same.status, 1);
  EXPECT_NE(same.err.find("stored:  Chose postgres 16. DB_PASSWORD=[redacted: a credential]"),
            std::string::npos)
      << same.err;
  ExpectNoneShown(same, "remember");
  // Restoring over a live memory quotes both versions.
  const std::string hid = Sqlite(db(), "SELECT id FROM mem_history;");
  RunResult restore = Run({"restore", hid.substr(0, hid.size() - 1)});
  EXPECT_EQ(restore.status, 1);
  EXPECT_NE(restore.err.find("[redacted: an AWS access key id]"), std::string::npos) << restore.err;
  ExpectNoneShown(restore, "restore");
  // Forgetting names what it forgot.
  RunResult forget = Run({"forget", id, "--json"});
  EXPECT_EQ(forget.status, 0) << forget.err;
  EXPECT_NE(forget.out.find("[redacted: a GitHub token]"), std::string::npos) << forget.out;
  ExpectNoneShown(forget, "forget");
}

TEST_F(SecretsE2E, BriefAndSnapshotRedact) {
  Plant();
  // Pinned, so that the brief shows the body too.
  ASSERT_EQ(Sqlite(db(), "UPDATE memories SET pinned=1 WHERE id=" + std::to_string(id_) + ";"), "");
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> labels;
  } cases[] = {
      {{"brief"}, {"a GitHub token", "a credential", "an npm token", "an API secret key"}},
      {{"brief", "--json"},
       {"a GitHub token", "a credential", "a private key", "an npm token", "an API secret key"}},
      {{"snapshot"}, {"a GitHub token", "a credential", "a private key"}},
      {{"snapshot", "--json"}, {"a GitHub token", "a credential", "a private key"}},
  };
  for (const auto& c : cases) ExpectRedacted(c.args, Run(c.args), c.labels);
}

TEST_F(SecretsE2E, DoctorNamesTheMemoriesThatHoldOne) {
  Plant();
  const std::string problem =
      "1 memories hold what looks like a secret, shown redacted but stored "
      "in cleartext: [" +
      std::to_string(id_) + "] (store a pointer instead: kestrin update <id> --body ...)";
  RunResult text = Run({"doctor"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("  - " + problem + "\n"), std::string::npos) << text.out;
  // No repair applies to it, so --fix is not offered.
  EXPECT_NE(text.out.find("\n  none of these has a repair: doctor --fix would change nothing\n"),
            std::string::npos)
      << text.out;
  EXPECT_EQ(text.out.find("--fix repairs"), std::string::npos) << text.out;
  // A secret in any text the memory is shown with counts, not only the body.
  ASSERT_EQ(Sqlite(db(), "UPDATE memories SET title='Database engine choice', body='plain', "
                         "source='session', source_date=" +
                             Lit("token: " + kMeasureRef) + " WHERE id=" + std::to_string(id_) +
                             ";"),
            "");
  EXPECT_NE(Run({"doctor"}).out.find("  - " + problem + "\n"), std::string::npos);
  RunResult json = Run({"doctor", "--json"});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(nlohmann::json::parse(json.out)["problems"], nlohmann::json::array({problem}));
  // A store without one reports nothing of the kind.
  ASSERT_EQ(Sqlite(db(), "DELETE FROM memories WHERE id=" + std::to_string(id_) + ";"), "");
  EXPECT_EQ(Run({"doctor"}).out.find("looks like a secret"), std::string::npos);
}

TEST_F(SecretsE2E, HygieneReportsAndLeadsRedact) {
  Plant();
  const std::string id = std::to_string(id_);
  // The same title in a second scope, which review reports.
  const std::string twin =
      std::to_string(Remember({"--scope", "api", "--body", "same", "Database engine twin"}));
  ASSERT_EQ(Sqlite(db(), "UPDATE memories SET title=(SELECT title FROM memories WHERE id=" + id +
                             ") WHERE id=" + twin + ";"),
            "");
  // A pinned memory, a tombstone, a reading under a secret key and a lead,
  // each holding a secret the way an old build or a hand edit left it.
  ASSERT_EQ(
      Sqlite(db(), "UPDATE memories SET pinned=1 WHERE id=" + id +
                       ";\n"
                       "INSERT INTO tombstones(hash,project,scope,title,reason,forgotten_at) "
                       "VALUES('h1','shop','global'," +
                       Lit("old creds " + kEventKey) + "," + Lit("leaked " + kContextToken) +
                       ",1700000000);\n"
                       "INSERT INTO measures(project,scope,key,label,value,unit,taken_on,taken_at,"
                       "source,confidence,ref,note,created_at) VALUES('shop','global'," +
                       Lit(kMeasureToken) + "," + Lit(kMeasureToken) +
                       ",1,'','2024-01-01',1704060000,'session','reported','','',1704060000);\n"
                       "INSERT INTO leads(project,name,company,role,channel,notes,created_at,"
                       "updated_at) VALUES('shop'," +
                       Lit("Ada " + kTitleToken) + "," + Lit(kScopeKey) + ",'cto','email'," +
                       Lit("DB_PASSWORD=" + kBodyPassword) + ",1700000000,1700000000);\n"),
      "");
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> labels;
  } cases[] = {
      {{"review"}, {"a GitHub token"}},
      {{"map"}, {"a GitHub token", "an API secret key", "an npm token", "a Slack token"}},
      {{"map", "--json"}, {"a GitHub token", "an API secret key", "an npm token", "a Slack token"}},
      {{"lead", "list"}, {"a GitHub token", "a Google API key"}},
      {{"lead", "list", "--json"}, {"a GitHub token", "a Google API key", "a credential"}},
      {{"lead", "show", "1"}, {"a GitHub token", "a Google API key", "a credential"}},
  };
  for (const auto& c : cases) ExpectRedacted(c.args, Run(c.args), c.labels);
}

TEST_F(SecretsE2E, TheSpineShownToEveryProjectRedacts) {
  const std::map<std::string, std::optional<std::string>> env = {
      {"KESTRIN_HOME", home()}, {"KESTRIN_GLOBAL_DB", dir_ / "spine.db"}};
  ASSERT_EQ(RunDovrel({"axiom", "add", "Prefer boring technology"}, env).status, 0);
  const std::string api_root = dir_ / "api";  // the index lists projects whose root exists
  std::filesystem::create_directories(api_root);
  ASSERT_EQ(Sqlite(dir_ / "spine.db",
                   "INSERT INTO axioms(text,rationale,created_at,updated_at) VALUES(" +
                       Lit("deploy with " + kEventKey) + "," + Lit("token: " + kMeasureRef) +
                       ",1,1);\n"
                       "INSERT INTO standards(category,text,rationale,origin,created_at,updated_at)"
                       " VALUES('ops'," +
                       Lit("ci uses " + kContextToken) + ",'','api',1,1);\n"
                       "INSERT INTO projects(root,name,description,last_seen) VALUES(" +
                       Lit(api_root) + ",'api'," +
                       Lit("maps key " + kScopeKey) +
                       ",strftime('%s','now'));\n"
                       "INSERT INTO lessons(project,title,published_at) VALUES('api'," +
                       Lit("rotate " + kTitleToken) + ",strftime('%s','now'));\n"),
            "");
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> labels;
  } cases[] = {
      {{"axiom"}, {"an API secret key", "a credential"}},
      {{"axiom", "--json"}, {"an API secret key", "a credential"}},
      {{"standard"}, {"an npm token"}},
      {{"global"}, {"an API secret key", "an npm token", "a Google API key", "a GitHub token"}},
      {{"global", "--json"}, {"an API secret key", "an npm token", "a Google API key"}},
  };
  for (const auto& c : cases) ExpectRedacted(c.args, RunDovrel(c.args, env), c.labels);
}

TEST_F(SecretsE2E, NotesFromAnotherProjectRedact) {
  const std::map<std::string, std::optional<std::string>> env = {
      {"KESTRIN_HOME", home()}, {"KESTRIN_GLOBAL_DB", dir_ / "spine.db"}};
  ASSERT_EQ(RunDovrel({"note", "api", "the schema moved"}, env).status, 0);  // makes the spine
  ASSERT_EQ(Sqlite(dir_ / "spine.db",
                   "INSERT INTO notes(to_project,from_project,body,ref,kind,created_at) VALUES("
                   "'shop','api'," +
                       Lit("use " + kEventKey + " until Friday") + "," + Lit(kEventHook) +
                       ",'note',strftime('%s','now'));"),
            "");
  for (const std::vector<std::string>& args : {std::vector<std::string>{"note"},
                                               {"note", "--json"},
                                               {"note", "--read", "2"},
                                               {"note", "--read", "2", "--json"}}) {
    RunResult r = RunDovrel(args, env);
    const std::string what = ::testing::PrintToString(args);
    EXPECT_EQ(r.status, 0) << what << r.err;
    ExpectNoneShown(r, what);
    EXPECT_NE(r.out.find("[redacted: an API secret key]"), std::string::npos) << what << r.out;
  }
  RunResult full = RunDovrel({"note", "--read", "2"}, env);
  EXPECT_NE(full.out.find("ref: [redacted: a chat webhook]"), std::string::npos) << full.out;
}

// --- get --reveal ---------------------------------------------------------------

TEST_F(SecretsE2E, RevealShowsStoredTextOnlyAtATerminal) {
  Plant();
  const std::string id = std::to_string(id_);
  const std::map<std::string, std::optional<std::string>> env = {{"KESTRIN_HOME", home()}};

  RunResult revealed = RunDovrelOnTerminal({"get", id, "--reveal"}, env);
  EXPECT_EQ(revealed.status, 0) << revealed.out;
  for (const std::string& secret : {kTitleToken, kBodyPassword, kKeyMaterial, kSourcePassword}) {
    EXPECT_NE(revealed.out.find(secret), std::string::npos) << revealed.out;
  }
  EXPECT_EQ(revealed.out.find("[redacted"), std::string::npos) << revealed.out;

  // A terminal alone does not reveal.
  RunResult plain = RunDovrelOnTerminal({"get", id}, env);
  EXPECT_EQ(plain.status, 0) << plain.out;
  EXPECT_EQ(plain.out.find(kBodyPassword), std::string::npos) << plain.out;

  // Through a pipe, as an agent's shell reads it, it is refused.
  RunResult piped = Run({"get", id, "--reveal"});
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.out, "");
  EXPECT_EQ(piped.err,
            "get --reveal shows stored secrets as they are, so it only prints to a terminal (its "
            "output here would go to a pipe or a file)\n");
}

TEST_F(SecretsE2E, AToolCallCannotReveal) {
  Plant();
  const std::string id = std::to_string(id_);
  std::string input;
  for (const std::string& arguments :
       {R"({"args":")" + id + R"(","reveal":true})", R"({"args":")" + id + R"("})"}) {
    input += R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"kestrin_get",)"
             R"("arguments":)" +
             arguments + "}}\n";
  }
  RunResult r = Run({"mcp"}, input);
  EXPECT_EQ(r.status, 0) << r.err;
  ExpectNoneShown(r, "mcp");
  const size_t feed = r.out.find('\n');
  ASSERT_NE(feed, std::string::npos) << r.out;
  const std::string refused = r.out.substr(0, feed);
  const std::string shown = r.out.substr(feed + 1);
  EXPECT_NE(refused.find("get --reveal shows stored secrets as they are and is only for a person "
                         "at a terminal; a tool call cannot reveal."),
            std::string::npos)
      << refused;
  EXPECT_NE(refused.find(R"("isError":true)"), std::string::npos) << refused;
  EXPECT_NE(shown.find("[redacted: a credential]"), std::string::npos) << shown;
  EXPECT_NE(shown.find(R"("isError":false)"), std::string::npos) << shown;
}

// --- every way in -------------------------------------------------------------------

const char kRefusalTail[] =
    ". The kestrin is plaintext SQLite: store a pointer (vault item, file path), not the value. "
    "Override with --allow-secret only if this is a false positive";

std::string SecretRefusal(const std::string& label) {
  return "refusing to store what looks like " + label + kRefusalTail;
}

TEST_F(SecretsE2E, EveryStoredTextIsScreened) {
  const std::string id = std::to_string(Remember({"--body", "plain", "Deploy notes"}));
  ASSERT_EQ(Run({"measure", "add", "latency", "12"}).status, 0);
  const struct {
    std::vector<std::string> args;
    std::string label;
  } cases[] = {
      // A token glued to a word by an underscore.
      {{"update", id, "--title", "renamed tok_" + kTitleToken}, "a GitHub token"},
      {{"remember", "--title", "stripe", "--body", "sk_live_Qx7mK2vX9pL4sT8wZ1nB6cF3"},
       "a Stripe key"},
      {{"remember", "db", "--source", "postgres://app:" + kSourcePassword + "@db/app"},
       "a password in a URL"},
      {{"log", "deployed", "--actor", "token: " + kMeasureRef}, "a credential"},
      {{"log", "deployed", "--ref", kEventHook}, "a chat webhook"},
      {{"measure", "add", "latency", "12", "--label", "key " + kScopeKey}, "a Google API key"},
      {{"measure", "add", "latency", "12", "--source", kBandJwt}, "a JSON Web Token"},
      {{"measure", "limit", "latency", "--high", "100", "--why", "PGPASSWORD=" + kBodyPassword},
       "a credential"},
      {{"verify", id, "--source", "X-API-Key: " + kMeasureRef}, "a credential"},
      {{"forget", id, "--reason", "superseded by DB_PASSWORD=" + kBodyPassword}, "a credential"},
      {{"measure", "add", kMeasureToken, "3"}, "a Slack token"},
      {{"measure", "limit", kMeasureToken, "--high", "3"}, "a Slack token"},
      {{"lead", "add", "Ada", "--company", kScopeKey}, "a Google API key"},
      {{"lead", "add", "Ada " + kTitleToken}, "a GitHub token"},
      {{"lead", "add", "Ada", "--role", "cto", "--segment", "token: " + kMeasureRef},
       "a credential"},
  };
  for (const auto& c : cases) {
    ExpectRefusedUnchanged(
        db(), [&] { return Run(c.args); }, SecretRefusal(c.label));
  }
  // The --allow-secret of log covers the actor too.
  EXPECT_EQ(Run({"log", "deployed", "--actor", "token: " + kMeasureRef, "--allow-secret"}).status,
            0);
}

TEST_F(SecretsE2E, ConfigTextsAreScreened) {
  const std::string before = Slurp(home() + "/kestrin.json");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"scope", "add", "billing", "--desc", "password: " + kBodyPassword},
        std::vector<std::string>{"context", "set", "ci", "DEPLOY_TOKEN=" + kContextToken}}) {
    RunResult r = Run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("refusing to store what looks like ")) << r.err;
  }
  EXPECT_EQ(Slurp(home() + "/kestrin.json"), before);
}

TEST_F(SecretsE2E, PointersToSecretsAreStored) {
  for (const std::string& body :
       {std::string("PASSWORD=${DB_PASSWORD}"), std::string("secret: vault://kv/prod/db-password"),
        std::string("token: stored in the password manager item 'deploy-bot'"),
        std::string("api_key: op://Private/openai/credential")}) {
    RunResult r = Run({"remember", "--body", body, "pointer " + std::to_string(body.size())});
    EXPECT_EQ(r.status, 0) << body << ": " << r.err;
  }
  EXPECT_EQ(Run({"context", "set", "db", "password: ~/.config/app/db.txt"}).status, 0);
  EXPECT_EQ(Sqlite(db(), "SELECT COUNT(*) FROM memories;"), "4\n");
}

}  // namespace
}  // namespace dovrel::testkit
