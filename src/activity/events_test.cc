#include "activity/events.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/timefmt.h"
#include "support.h"

namespace dovrel {
namespace {

using testkit::TempDir;
using testkit::WriteFile;

constexpr int64_t kDay = 86400;
// 2025-03-01 14:05:09 in the tests' time zone (Europe/Athens, UTC+2).
constexpr int64_t kMarchFirst = 1740830709;

// A real store in a temporary home, optionally with a kestrin.json.
class EventStoreTest : public ::testing::Test {
 protected:
  void OpenStore(const std::string& config_json = "") {
    std::string home = dir_ / "proj/kestrin";
    std::filesystem::create_directories(home);
    if (!config_json.empty()) WriteFile(home + "/kestrin.json", config_json);
    auto opened = Open(NewEnvFor(ctx_, home, ""));
    ASSERT_TRUE(opened) << opened.error().message();
    store_.emplace(std::move(*opened));
  }

  Store& store() { return *store_; }
  const std::string& project() { return store_->env.project; }

  void AddEvent(const std::string& project, int64_t ts, const std::string& scope,
                const std::string& kind, const std::string& summary, const std::string& ref = "") {
    ASSERT_TRUE(store().db.Run(
        "INSERT INTO events(project,ts,scope,kind,actor,summary,ref) VALUES(?,?,?,?,?,?,?)",
        project, ts, scope, kind, "claude", summary, ref));
  }

  int64_t EventCount() {
    auto n = store().db.QueryInt("SELECT COUNT(*) FROM events");
    return n && *n ? **n : -1;
  }

  TempDir dir_;
  std::string warnings_;
  CallContext ctx_ = testkit::TestContext(&warnings_);
  std::optional<Store> store_;
};

// --- log ---

class LogTest : public EventStoreTest {
 protected:
  // Runs Log, returning its error message ("" on success), with the output
  // and the warnings in out_ and err_.
  std::string RunLog(const LogArgs& args) {
    std::ostringstream out;
    warnings_.clear();
    Status status = Log(store(), out, args);
    err_ = warnings_;
    out_ = out.str();
    return status ? "" : status.error().message();
  }

  std::string out_;
  std::string err_;
};

TEST_F(LogTest, StoresTheEventAsReceived) {
  OpenStore();
  LogArgs args;
  args.kind = "deploy";
  args.scope = "infra:db";
  args.actor = " ci bot ";
  args.summary = "  moved  the DB ";
  args.ref = "abc123 ";
  int64_t before = ctx_.Now();
  ASSERT_EQ(RunLog(args), "");
  int64_t after = ctx_.Now();

  EXPECT_EQ(out_, "logged event #1 [deploy]   moved  the DB \n");
  EXPECT_EQ(err_, "");
  auto stmt = store().db.Prepare("SELECT " + std::string(kEventColumns) + " FROM events");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(*stmt->Step());
  Event e = scanEvent(*stmt);
  EXPECT_EQ(e.id, 1);
  EXPECT_EQ(e.project, project());
  EXPECT_GE(e.ts, before);
  EXPECT_LE(e.ts, after);
  EXPECT_EQ(e.scope, "infra:db");
  EXPECT_EQ(e.kind, "deploy");
  EXPECT_EQ(e.actor, " ci bot ");
  EXPECT_EQ(e.summary, "  moved  the DB ");
  EXPECT_EQ(e.ref, "abc123 ");
  EXPECT_FALSE(*stmt->Step());
}

TEST_F(LogTest, JsonIsTheNewIdAndTheStamp) {
  OpenStore();
  AddEvent(project(), 1, "global", "note", "earlier");
  LogArgs args;
  args.summary = "second";
  args.json = true;
  ASSERT_EQ(RunLog(args), "");
  nlohmann::json doc = nlohmann::json::parse(out_);
  EXPECT_EQ(doc["id"], 2);
  EXPECT_EQ(doc.size(), 3u) << out_;
  EXPECT_TRUE(doc.contains("now"));
  EXPECT_TRUE(doc.contains("now_epoch"));
}

TEST_F(LogTest, RefusalsWriteAndWarnNothing) {
  // Kinds and scopes are declared, so a refusal that ran the declaration
  // check first would show up as a warning.
  const std::string kTail = ": letters, digits, space and . _ : - only, 40 characters max";
  const std::string kSecret =
      ". The kestrin is plaintext SQLite: store a pointer (vault item, file path), not the value. "
      "Override with --allow-secret only if this is a false positive";
  struct Case {
    std::string kind, scope, summary, ref;
    std::string message;
  } cases[] = {
      {std::string(41, 'k'), "global", "s", "",
       "invalid kind '" + std::string(41, 'k') + "'" + kTail},
      {"", "global", "s", "", "invalid kind ''" + kTail},
      {"-deploy", "global", "s", "", "invalid kind '-deploy'" + kTail},
      {" deploy", "global", "s", "", "invalid kind ' deploy'" + kTail},
      {"Deploy!", "global", "s", "", "invalid kind 'Deploy!'" + kTail},
      {"deploy", "infra/db", "s", "", "invalid scope 'infra/db'" + kTail},
      {"bad!", "bad/", "s", "", "invalid kind 'bad!'" + kTail},
      {"bad!", "global", "-----BEGIN RSA PRIVATE KEY-----", "",
       "refusing to store what looks like a private key" + kSecret},
      {"deploy", "global", "rotated keys", "ghp_abcdefghijklmnopqrstuvwxyz",
       "refusing to store what looks like a GitHub token" + kSecret},
      // The summary and the ref are screened as one text, a line feed apart.
      {"deploy", "global", "the db password", ": hunter2hunter2",
       "refusing to store what looks like a credential" + kSecret},
  };
  OpenStore(R"({"kinds": {"note": ""}, "scopes": {"infra": ""}})");
  for (const Case& c : cases) {
    LogArgs args;
    args.kind = c.kind;
    args.scope = c.scope;
    args.summary = c.summary;
    args.ref = c.ref;
    EXPECT_EQ(RunLog(args), c.message) << c.kind << " / " << c.scope;
    EXPECT_EQ(out_, "");
    EXPECT_EQ(err_, "");
  }
  EXPECT_EQ(EventCount(), 0);
}

TEST_F(LogTest, AcceptedValues) {
  struct Case {
    std::string kind;
    std::string summary;
    bool allow_secret;
  } cases[] = {
      {std::string(40, 'k'), "forty characters is the limit", false},
      {"a", "one letter", false},
      {"9 lives.v2_x:y-z", "every allowed character", false},
      {"note", "-----BEGIN RSA PRIVATE KEY----- on purpose", true},
  };
  OpenStore();
  for (const Case& c : cases) {
    LogArgs args;
    args.kind = c.kind;
    args.summary = c.summary;
    args.allow_secret = c.allow_secret;
    EXPECT_EQ(RunLog(args), "") << c.kind;
    auto stored = store().db.QueryText("SELECT summary FROM events WHERE kind=?", c.kind);
    ASSERT_TRUE(stored && *stored) << c.kind;
    EXPECT_EQ(**stored, c.summary);
  }
  EXPECT_EQ(EventCount(), 4);
}

TEST_F(LogTest, UndeclaredKindThenScopeWarnAndStillLog) {
  OpenStore(R"({"kinds": {"deploy": "ships", "ops:*": "operations"}, "scopes": {"infra": ""}})");
  LogArgs args;
  args.kind = "oops";
  args.scope = "elsewhere";
  args.summary = "logged anyway";
  ASSERT_EQ(RunLog(args), "");
  EXPECT_EQ(err_,
            "[kestrin] warning: kind 'oops' is not declared in kestrin.json\n"
            "[kestrin]   declared: deploy, ops:*\n"
            "[kestrin]   add it:   kestrin kind add oops --desc \"...\"\n"
            "[kestrin] warning: scope 'elsewhere' is not declared in kestrin.json\n"
            "[kestrin]   declared: infra\n"
            "[kestrin]   add it:   kestrin scope add elsewhere --desc \"...\"\n");
  EXPECT_EQ(out_, "logged event #1 [oops] logged anyway\n");
  EXPECT_EQ(EventCount(), 1);

  args.kind = "ops:restart";  // matches the declared pattern
  args.scope = "infra";
  ASSERT_EQ(RunLog(args), "");
  EXPECT_EQ(err_, "");
  EXPECT_EQ(EventCount(), 2);
}

TEST_F(LogTest, NothingDeclaredNothingPrinted) {
  OpenStore(R"({"project": "app"})");
  LogArgs args;
  args.kind = "anything";
  args.scope = "any:where";
  args.summary = "quiet";
  ASSERT_EQ(RunLog(args), "");
  EXPECT_EQ(err_, "");
  EXPECT_EQ(EventCount(), 1);
}

// --- events ---

// EventsArgs built up one field at a time, for tables of cases.
struct Filter {
  EventsArgs args;

  Filter& Scope(std::string v) {
    args.scope = std::move(v);
    return *this;
  }
  Filter& Kind(std::string v) {
    args.kind = std::move(v);
    return *this;
  }
  Filter& Query(std::string v) {
    args.query = std::move(v);
    return *this;
  }
  Filter& Since(int64_t days) {
    args.since = days;
    return *this;
  }
  Filter& N(int64_t n) {
    args.n = n;
    return *this;
  }
  Filter& AllProjects() {
    args.all_projects = true;
    return *this;
  }
  Filter& AsJson() {
    args.json = true;
    return *this;
  }
};

class EventsTest : public EventStoreTest {
 protected:
  Result<std::string> RunEvents(const EventsArgs& args) {
    std::ostringstream out;
    TRY(Events(store(), out, args));
    return out.str();
  }

  // The ids `args` lists, in order.
  std::vector<int64_t> Ids(EventsArgs args) {
    args.json = true;
    auto out = RunEvents(args);
    EXPECT_TRUE(out) << out.error().message();
    std::vector<int64_t> ids;
    if (!out) return ids;
    for (const auto& e : nlohmann::json::parse(*out)) ids.push_back(e["id"].get<int64_t>());
    return ids;
  }
};

TEST_F(EventsTest, Filters) {
  OpenStore();
  int64_t now = ctx_.Now();
  AddEvent(project(), now - 5 * kDay, "channel", "deploy", "shipped 50% of traffic");    // 1
  AddEvent(project(), now - 2 * kDay, "channel:deploy", "deploy", "shipped 500 users");  // 2
  AddEvent(project(), now - 3600, "global", "note", "renamed a_b", "docs/x%y");          // 3
  AddEvent(project(), now - 3600, "global", "note", "axb written", "c:\\temp");          // 4
  AddEvent("other", now, "global", "note", "other project at 50%");                      // 5
  AddEvent(project(), now - 30 * kDay, "global", "incident", "DEPLOY broke", "x/50_p");  // 6

  struct Case {
    const char* name;
    EventsArgs args;
    std::vector<int64_t> ids;
  } cases[] = {
      {"newest first, same second by higher id", {}, {4, 3, 2, 1, 6}},
      {"scope is exact, not nested", Filter().Scope("channel").args, {1}},
      {"kind", Filter().Kind("deploy").args, {2, 1}},
      {"scope and kind together", Filter().Scope("channel:deploy").Kind("deploy").args, {2}},
      {"percent is literal", Filter().Query("50%").args, {1}},
      {"underscore is literal", Filter().Query("a_b").args, {3}},
      {"backslash is literal", Filter().Query("c:\\temp").args, {4}},
      {"ref is searched", Filter().Query("x%y").args, {3}},
      {"ASCII case is ignored", Filter().Query("deploy").args, {6}},
      {"since one day", Filter().Since(1).args, {4, 3}},
      {"since three days", Filter().Since(3).args, {4, 3, 2}},
      {"since 0 is no filter", Filter().Since(0).args, {4, 3, 2, 1, 6}},
      {"negative since is no filter", Filter().Since(-2).args, {4, 3, 2, 1, 6}},
      {"limit", Filter().N(2).args, {4, 3}},
      {"all projects", Filter().AllProjects().args, {5, 4, 3, 2, 1, 6}},
      {"all projects with a search", Filter().Query("50%").AllProjects().args, {5, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(Ids(c.args), c.ids) << c.name;
}

TEST_F(EventsTest, LimitBelowOneMeansTwenty) {
  OpenStore();
  for (int i = 0; i < 25; ++i) AddEvent(project(), 1000 + i, "global", "note", "e");
  struct Case {
    int64_t n;
    size_t count;
  } cases[] = {{0, 20}, {-5, 20}, {1, 1}, {24, 24}, {100, 25}};
  for (const Case& c : cases) {
    std::vector<int64_t> ids = Ids(Filter().N(c.n).args);
    EXPECT_EQ(ids.size(), c.count) << c.n;
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(ids.front(), 25) << "the newest comes first, n=" << c.n;
  }
}

TEST_F(EventsTest, TextLines) {
  OpenStore();
  AddEvent(project(), kMarchFirst, "infra:db", "deploy", "moved the db", "abc123");
  AddEvent(project(), 1752561000, "global", "note", "summer note");
  auto out = RunEvents({});
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(*out,
            "2025-07-15 09:30 [note] (global) summer note\n"
            "2025-03-01 14:05 [deploy] (infra:db) moved the db  <abc123>\n");
}

TEST_F(EventsTest, NoneFound) {
  OpenStore();
  AddEvent("other", kMarchFirst, "global", "note", "not ours");
  auto text = RunEvents({});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "(no events)\n");
  auto json = RunEvents(Filter().AsJson().args);
  ASSERT_TRUE(json);
  EXPECT_EQ(*json, "[]\n");
}

TEST_F(EventsTest, JsonRecordsInFieldOrderWithPlainTexts) {
  OpenStore();
  AddEvent(project(), kMarchFirst, "global", "note", "a <b> & c", "ref");
  auto out = RunEvents(Filter().AsJson().args);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(*out,
            "[\n"
            "  {\n"
            "    \"id\": 1,\n"
            "    \"project\": \"" +
                project() +
                "\",\n"
                "    \"ts\": 1740830709,\n"
                "    \"scope\": \"global\",\n"
                "    \"kind\": \"note\",\n"
                "    \"actor\": \"claude\",\n"
                "    \"summary\": \"a <b> & c\",\n"
                "    \"ref\": \"ref\"\n"
                "  }\n"
                "]\n");
}

TEST_F(EventsTest, DatabaseErrorPrintsNothing) {
  OpenStore();
  ASSERT_TRUE(store().db.Run("DROP TABLE events"));
  std::ostringstream out;
  Status status = Events(store(), out, {});
  ASSERT_FALSE(status);
  EXPECT_NE(status.error().message().find("events"), std::string::npos) << status.error().message();
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace dovrel
