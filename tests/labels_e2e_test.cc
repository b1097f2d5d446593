// relabel and absorb: repairing labels without taking another live
// project's memories.
#include <filesystem>
#include <string>
#include <vector>

#include "exchange_support.h"

namespace dovrel::testkit {
namespace {

namespace fs = std::filesystem;

class LabelCommands : public ExchangeStore {
 protected:
  // Files a memory under `label` in this project's own store.
  void Foreign(const std::string& label, const std::string& title) {
    Query("INSERT INTO memories(project, title, hash, created_at, updated_at) VALUES('" + label +
          "', '" + title + "', 'old-" + title + "', 1, 1)");
  }
  // Registers `label` in the spine's project index at `where`.
  void Register(const std::string& label, const std::string& where) {
    ASSERT_EQ(Run({"axiom", "add", "Seed the spine"}).status, 0);
    Sqlite(spine(), "INSERT INTO projects(root, name, last_seen) VALUES('" + where + "', '" +
                        label + "', 1)");
  }
};

TEST_F(LabelCommands, RelabelRefusals) {
  Remember({"--title", "Mine"});
  Foreign("old", "One");
  Foreign("old", "Two");
  Foreign("tiny", "Three");
  fs::create_directories(dir_ / "elsewhere");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"relabel", "nobody"}, "no memories labelled 'nobody'. Present: 'old' (2), 'proj' (1), "
                              "'tiny' (1)"},
      {{"relabel", "proj"}, "'proj' is already this project's label"},
      {{"relabel", "old", "--expect", "3", "--apply"},
       "--expect 3 but 'old' holds 2 memories. Check you named the right label"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    ExpectRefusedUnchanged(db(), [&] { return Run(c.args); }, c.message);
  }
  RunResult r = Run({"relabel"});
  EXPECT_EQ(r.err, "relabel needs the label to claim\n");

  // A label another project is registered under is refused, also when this
  // project has switched the spine off.
  Register("old", dir_ / "elsewhere");
  const std::string live =
      "'old' is a live project, registered at\n  " + dir_ / "elsewhere" +
      "\nThose 2 memories belong to it, not to 'proj'. Relabelling them would move another "
      "project's memory into this one.\nIf they really are yours, that project's kestrin.json is "
      "wrong: say so and let its own session fix it. To tell them something, leave a note.";
  ExpectRefusedUnchanged(db(), [&] { return Run({"relabel", "old", "--apply"}); }, live);
  WriteConfig(R"({"project": "proj", "global": false})");
  ExpectRefusedUnchanged(db(), [&] { return Run({"relabel", "old", "--apply"}); }, live);
  // Registered at this very root, it is this project under its old name.
  Sqlite(spine(), "UPDATE projects SET root='" + root() + "' WHERE name='old'");
  EXPECT_EQ(Run({"relabel", "old", "--apply"}).status, 0);
}

TEST_F(LabelCommands, RelabelMovesRowsAndRehashesOnlyThisProject) {
  Remember({"--title", "Mine"});
  Foreign("old", "One");
  Query("INSERT INTO events(project, ts, summary) VALUES('old', 1, 'e');"
        "INSERT INTO tombstones(hash, project, scope, title, forgotten_at) VALUES('t', 'old', "
        "'global', 'Gone', 1);"
        "INSERT INTO measures(project, key, value, taken_at, created_at) VALUES('old', 'k', 1, 1, 1)");
  Foreign("third", "Theirs");
  RunResult r = Run({"relabel", "old"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "would move 1 memories (and their events, tombstones and history) from 'old' to "
                   "'proj'\nre-run with --apply --expect 1 once you are sure this is the same "
                   "project under another name\n");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM memories WHERE project='old'"), "1");

  r = Run({"relabel", "old", "--apply", "--expect", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "claimed 1 memories as 'proj' (was 'old'); hashes recomputed\nevents 1, "
                   "memories 1, tombstones 1\n");
  EXPECT_EQ(Query("SELECT project FROM measures"), "old");
  // Remembering the claimed title again finds it under its new identity...
  r = Run({"remember", "--title", "One"});
  EXPECT_TRUE(r.out.starts_with("updated existing memory")) << r.out;
  // ...while another project's identity in the same store is left alone.
  EXPECT_EQ(Query("SELECT hash FROM memories WHERE project='third'"), "old-Theirs");
}

class AbsorbCommand : public LabelCommands {
 protected:
  // A standalone project "src" with two linked memories and two events.
  void SetUp() override {
    WriteConfig(R"({"project": "src"})", "src");
    const int64_t first = Remember({"--title", "Source one", "--body", "b1"}, "src");
    Remember({"--title", "Source two", "--supersedes", std::to_string(first)}, "src");
    ASSERT_EQ(Run({"log", "source event"}, "src").status, 0);
    ASSERT_EQ(Run({"log", "another"}, "src").status, 0);
    Remember({"--title", "Mine"});
  }
};

TEST_F(AbsorbCommand, CopiesUnderTheSourcesLabelAndLeavesItUntouched) {
  const std::string before = Sqlite(db("src"), ".dump");
  RunResult r = Run({"absorb", db("src"), "--dry-run"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "would absorb 2 memories and 2 events from\n  " + db("src") +
                       "\ninto project 'src'\n");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM memories"), "1");

  r = Run({"absorb", db("src")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "absorbed into 'src': 2 memories (0 already here), 1 supersession links, 2 "
                   "events\nsource untouched: " + db("src") +
                   "\nthese rows are visible to a project whose kestrin.json says 'src'\nthis "
                   "project reads as 'proj', so it will NOT see them\n");
  EXPECT_EQ(Query("SELECT a.title, b.title, a.source FROM memories a JOIN memories b ON "
                  "b.id = a.superseded_by"),
            "Source one|Source two|session");
  // Twice: no memory again, the events again.
  nlohmann::json json = OkJson({"absorb", db("src")});
  EXPECT_EQ(json["added"], 0);
  EXPECT_EQ(json["skipped"], 2);
  EXPECT_EQ(json["events"], 2);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM events WHERE project='src'"), "4");
  EXPECT_EQ(Sqlite(db("src"), ".dump"), before);
}

// Rows of the source pass the checks a memory written one at a time
// passes, read from its database as they are stored there.
TEST_F(AbsorbCommand, RowsAreCheckedAsRememberChecksThem) {
  Sqlite(db("src"),
         "INSERT INTO memories(id, project, scope, title, body, hash, created_at, updated_at) "
         "VALUES"
         "(10, 'src', 'global', 'Bad ' || CAST(X'C328' AS TEXT), '', 'h10', 1, 1),"
         "(11, 'src', 'a' || char(27) || '[2J', 'Scope escape', '', 'h11', 1, 1),"
         "(12, 'src', 'global', replace(hex(zeroblob(300)), '0', 'w'), 'b', 'h12', 1, 1),"
         "(13, 'src', 'global', 'Older of two', '', 'h13', 100, 100),"
         "(14, 'src', 'global', 'Newer of two', '', 'h14', 200, 200);"
         "UPDATE memories SET superseded_by=14 WHERE id=13;"
         "UPDATE memories SET superseded_by=13 WHERE id=14;");
  RunResult r = Run({"absorb", db("src"), "--project", "proj", "--force-label", "--no-events"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(
      r.out,
      "absorbed into 'proj': 5 memories (0 already here), 3 supersession links, 0 "
      "events\nsource untouched: " +
          db("src") +
          "\nthese rows are visible to this project\n"
          "  skipped memory 10: title: refusing to store text that is not valid UTF-8 (byte "
          "0xC3 at offset 4): convert it to UTF-8 first\n"
          "  skipped memory 11: invalid scope 'a\\x1b[2J': letters, digits, space and . _ : - "
          "only, 40 characters max\n"
          "  clipped the title of memory 12 to 500 characters; the full title opens its body\n"
          "  broke a supersession cycle among #5, #6: #6, the newest, is live again\n");
  EXPECT_EQ(Query("SELECT id, title, superseded_by FROM memories WHERE id >= 5 ORDER BY id"),
            "5|Older of two|6\n6|Newer of two|");
  EXPECT_EQ(Query("SELECT length(title), length(body) FROM memories WHERE id=4"), "500|603");
}

TEST_F(AbsorbCommand, LabelMismatchNeedsForceLabel) {
  const std::string message =
      "--project 'proj' is not what that kestrin calls itself ('src', from " + home("src") +
      "/kestrin.json).\nRows labelled 'proj' would be invisible to it: recall and brief filter on "
      "the name in kestrin.json.\nDrop --project to file it as 'src', or pass --force-label if "
      "the mismatch is deliberate";
  ExpectRefusedUnchanged(db(), [&] { return Run({"absorb", db("src"), "--project", "proj"}); },
                         message);
  RunResult r = Run({"absorb", db("src"), "--project", "proj", "--force-label", "--no-events"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "0 events\n")) << r.out;
  EXPECT_TRUE(r.out.ends_with("these rows are visible to this project\n")) << r.out;
  EXPECT_TRUE(Has(Ok({"recall", "Source"}), "Source two"));
}

TEST_F(AbsorbCommand, RowsOfSeveralLabelsAreFiledUnderOneWithAWarning) {
  Sqlite(db("src"), "UPDATE memories SET project='older' WHERE title='Source one'");
  RunResult r = Run({"absorb", db("src"), "--project", "merged", "--force-label"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "[kestrin] the source labels its own rows [older src]; absorbing them as "
                   "'merged'\n");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM memories WHERE project='merged'"), "2");
}

TEST_F(AbsorbCommand, Refusals) {
  Sqlite(db("src"), "INSERT INTO memories(project, title, body, hash, created_at, updated_at) "
                    "VALUES('src', 'keys', 'SLACK_TOKEN=xoxb-1234567890-abcdefghijkl', 'hk', 1, 1)");
  fs::create_directories(dir_ / "srcroot");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"absorb", dir_ / "missing.db"}, "no such database: " + dir_ / "missing.db"},
      {{"absorb", db()}, "that is this database"},
      {{"absorb", db("src")},
       db("src") + " contains what looks like a Slack token (memory 'keys'). Refusing the whole "
                   "absorb; clean the source or pass --allow-secret"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    ExpectRefusedUnchanged(db(), [&] { return Run(c.args); }, c.message);
  }
  EXPECT_EQ(Run({"absorb"}).err, "absorb needs a kestrin.db to read\n");
  // A label another project lives under is not filled from here.
  Register("src", dir_ / "srcroot");
  ExpectRefusedUnchanged(db(), [&] { return Run({"absorb", db("src"), "--allow-secret"}); },
                         "'src' is a live project, registered at\n  " + dir_ / "srcroot" +
                             "\nAbsorbing into its label would put copies of memories among that "
                             "project's own. Absorb as this project (--project proj "
                             "--force-label), or let that project's own session absorb it.");
  ASSERT_EQ(Run({"absorb", db("src"), "--allow-secret", "--project", "proj", "--force-label"}).status,
            0);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM memories"), "4");
}

// The source is opened by its path as it is: "?" and "#" in it are not URI
// syntax.
TEST_F(AbsorbCommand, SourcePathIsNotAUri) {
  const std::string odd = dir_ / "we?ird#dir";
  fs::create_directories(odd);
  ASSERT_EQ(Run({"vacuum"}, "src").status, 0);
  fs::copy_file(db("src"), odd + "/kestrin.db");
  RunResult r = Run({"absorb", odd + "/kestrin.db", "--dry-run"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("would absorb 2 memories")) << r.out;
}

}  // namespace
}  // namespace dovrel::testkit
