// prune: bulk deletion behind a backup, chains kept whole.
#include <filesystem>
#include <string>
#include <vector>

#include "exchange_support.h"

namespace dovrel::testkit {
namespace {

namespace fs = std::filesystem;

// Fixture for the prune tests, which need memories of a chosen age inside a git project. The
// patterns handed to GitProject include *.json, which covers the backups that the tests write
// under root().
class PruneCommand : public ExchangeStore {
 protected:
  void SetUp() override { GitProject("kestrin/\n*.json\n"); }
  // A memory last updated `days` ago.
  int64_t Aged(const std::string& title, const std::string& type, int days,
               std::vector<std::string> more = {}) {
    // The caller's extra options come first, and the title and type are appended after them.
    more.insert(more.end(), {"--title", title, "--type", type});
    const int64_t id = Remember(more);
    // The command stamps the current time itself, so the age is set afterwards in SQL. Only
    // updated_at moves, by 86400 seconds a day, and that is the column which decides whether a
    // memory is old enough.
    Query("UPDATE memories SET updated_at = strftime('%s','now') - " + std::to_string(days) +
          " * 86400 WHERE id = " + std::to_string(id));
    return id;
  }
  // Gives one "id:successor" line per memory, with "-" for a live one, so a whole chain can be
  // compared as a single string.
  std::string Live() {
    return Query("SELECT id || ':' || IFNULL(superseded_by, '-') FROM memories ORDER BY id");
  }
};

TEST_F(PruneCommand, RefusalsComeFirstAndInOrder) {
  Aged("Old state", "state", 40);
  // The first entry also asks for tier B and for all projects, yet it is answered about the
  // cutoff, which shows that the age check comes first. The lower-case "b" is accepted and named
  // as tier B in the message.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"prune", "--older-than", "0", "--tier", "B", "--all-projects"},
       "--older-than must be at least 1 day: a same-day cutoff deletes memories written during "
       "this session"},
      {{"prune", "--tier", "b", "--apply"},
       "tier B never decays: it is infrastructure, access, gotchas, decisions, constraints and "
       "commitments. Pruning it deletes the load-bearing part of the kestrin. Pass --i-mean-it if "
       "that is really the intent."},
      {{"prune", "--tier", "D", "--all-projects", "--apply"},
       "--all-projects deletes from every project in the store. Add --i-mean-it if that is really "
       "the intent."},
      {{"prune"}, "say what to prune: --tier D (decayed ephemera) or --superseded"},
      {{"prune", "--tier", "E"}, "--tier must be one of A B C D"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    ExpectRefusedUnchanged(db(), [&] { return Run(c.args); }, c.message);
  }
}

// Of the four memories only the first qualifies. The second is pinned, the third is 2 days old,
// and the decision belongs to tier B. The dry run must list that one and leave all four in place.
TEST_F(PruneCommand, DryRunListsCandidatesAndWritesNothing) {
  Aged("Old state", "state", 40);
  Aged("Pinned state", "state", 40, {"--pin"});
  Aged("Fresh state", "state", 2);
  Aged("Old decision", "decision", 40);
  RunResult r = Run({"prune", "--tier", "d"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The tier is given in lower case here and in upper case below, with the same result. The id is
  // 1 because this is the first memory of a new store.
  EXPECT_TRUE(r.out.starts_with("#1 [global/state] Old state  (updated ")) << r.out;
  EXPECT_TRUE(Has(r.out, ", used 0x)\n\n1 memories would be pruned. Export first (kestrin export "
                         "--out kestrin-backup.json), then re-run with --apply.\n"))
      << r.out;
  nlohmann::json json = OkJson({"prune", "--tier", "D"});
  EXPECT_EQ(json["applied"], false);
  EXPECT_EQ(json["count"], 1);
  EXPECT_EQ(json["memories"][0]["title"], "Old state");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM memories"), "4");
  EXPECT_EQ(Ok({"prune", "--tier", "C"}), "(nothing to prune)\n");
  // Tier B with the switch lists its candidates too.
  EXPECT_TRUE(Has(Ok({"prune", "--tier", "B", "--i-mean-it"}), "Old decision"));
}

TEST_F(PruneCommand, LargeDeletionsNeedYes) {
  // A deletion is large when it exceeds --max-delete, or when it takes more than half of a store
  // of at least 10 memories. With 7 of 12 the half rule applies, since 7 > 6. With 26 of 60 it
  // does not, as half is 30, so the fourth entry depends on the limit alone and the fifth passes
  // because 26 is within 30.
  struct Case {
    int total;
    int candidates;
    std::vector<std::string> flags;
    bool large;
  } cases[] = {
      {12, 7, {"--max-delete", "25"}, true},  // 7 > 12 / 2
      {9, 7, {}, false},                      // fewer than 10 in the store
      {30, 26, {}, true},                     // over the default 25
      {60, 26, {"--max-delete", "0"}, true},  // 0 means 25
      {60, 26, {"--max-delete", "30"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.total) + "/" + std::to_string(c.candidates));
    // The -wal and -shm files have to go together with the database, since SQLite could otherwise
    // apply a leftover log to the new file.
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db() + suffix);
    // This memory only serves to have the program create the schema. It is deleted in the next
    // statement, before the table is filled with exact counts.
    Remember({"--title", "Seed"});
    // The recursive query yields the numbers 1 to total. The first rows become states, which tier
    // D prunes, and the rest notes, which it does not. An updated_at of 1 makes every row decades
    // old, so the type alone decides.
    Query("DELETE FROM memories; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n "
          "WHERE i < " + std::to_string(c.total) + ") INSERT INTO memories(project, title, "
          "mem_type, hash, created_at, updated_at) SELECT 'proj', 'm' || i, CASE WHEN i <= " +
          std::to_string(c.candidates) + " THEN 'state' ELSE 'note' END, 'h' || i, 1, 1 FROM n");
    // All entries share one backup path. Later runs replace a dump that an earlier run wrote,
    // which is allowed because the command recognises its own output.
    std::vector<std::string> args = {"prune", "--tier", "D", "--apply", "--backup",
                                     root() + "/b.json"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    if (c.large) {
      ExpectRefusedUnchanged(db(), [&] { return Run(args); },
                             "refusing to delete " + std::to_string(c.candidates) + " of " +
                                 std::to_string(c.total) +
                                 " memories in one go.\nExport first (kestrin export --out "
                                 "kestrin-backup.json), narrow it with --scope/--older-than, or "
                                 "pass --yes if this is really intended");
      // The same command line is run again with only --yes added, so the refusal must have hung on
      // that flag alone.
      args.push_back("--yes");
    }
    ASSERT_EQ(Run(args).status, 0);
    EXPECT_EQ(Query("SELECT COUNT(*) FROM memories"), std::to_string(c.total - c.candidates));
  }
}

TEST_F(PruneCommand, ApplyBacksUpArchivesTombstonesAndDeletes) {
  const int64_t id = Aged("Old state", "state", 40, {"--body", "was true"});
  Aged("Keep", "note", 40);
  // The event is there to show that the backup covers the whole store and not just the memories
  // being pruned.
  Ok({"log", "an event"});
  const std::string backup = root() + "/pre.json";
  RunResult r = Run({"prune", "--tier", "D", "--apply", "--backup", backup});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "\nbacked up the whole kestrin to " + backup + " first\n\npruned 1 memory\n"))
      << r.out;
  nlohmann::json doc = nlohmann::json::parse(Slurp(backup));
  std::vector<std::string> keys;
  for (const auto& [key, value] : doc.items()) keys.push_back(key);
  // Both memories are in the file, including the one that was pruned, so the backup was taken
  // before the delete and is not limited to the candidates.
  EXPECT_EQ(doc["memories"].size(), 2u);
  EXPECT_EQ(doc["events"].size(), 1u);
  EXPECT_EQ(Query("SELECT title FROM memories"), "Keep");
  // The pruned text goes into the history under its old id, with the selection as the reason. No
  // age was given, so "older than 30d" shows the default cutoff.
  EXPECT_EQ(Query("SELECT mem_id, action, reason, body FROM mem_history"),
            std::to_string(id) + "|prune|tier D, older than 30d|was true");
  EXPECT_EQ(Query("SELECT title, reason FROM tombstones"), "Old state|pruned");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM mem_fts WHERE mem_fts MATCH 'state'"), "0");
  // The backup restores what was pruned.
  ASSERT_EQ(Run({"import", backup}).status, 0);
  // The tombstone left by the prune does not stop the import from bringing the memory back.
  EXPECT_EQ(Query("SELECT title FROM memories ORDER BY title"), "Keep\nOld state");
}

TEST_F(PruneCommand, AnUnwritableBackupStopsBeforeAnyDelete) {
  Aged("Old state", "state", 40);
  WriteFile(root() + "/mine.txt", "not a dump\n");
  // These are the ways a backup can fail: a path that is the database itself, a foreign file, a
  // path outside the project, and a missing directory. The last message names b.json.tmp, so the
  // backup is first written under a temporary name. In each case the run must end before it
  // deletes anything.
  struct Case {
    std::string backup;
    std::string message;
  } cases[] = {
      {db(), "refusing to write over " + db() + ": it is this kestrin's own database. Pick "
                                                "another path"},
      {root() + "/mine.txt", root() + "/mine.txt exists and was not generated by this command.\n"
                                      "Refusing to overwrite it. Pick another --out, or pass --force"},
      {dir_ / "outside.json", dir_ / "outside.json resolves to " + dir_ / "outside.json" +
                                  ", outside the project (" + root() +
                                  ").\nThis writes every memory in cleartext. Choose a path inside "
                                  "the project, or pass --allow-outside if that is deliberate."},
      // git cannot be asked about a directory that is not there.
      {root() + "/no/such/dir/b.json",
       "[kestrin] note: cannot ask git about " + root() + "/no/such/dir/b.json; it is being "
       "written in cleartext\ncreate " + root() + "/no/such/dir/b.json.tmp: no such file or "
       "directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.backup);
    ExpectRefusedUnchanged(db(), [&] { return Run({"prune", "--tier", "D", "--apply", "--backup", c.backup}); },
                           c.message);
  }
  EXPECT_EQ(Slurp(root() + "/mine.txt"), "not a dump\n");
}

// Chains stay connected however the run orders its deletions, and a memory
// that becomes live again is named.
TEST_F(PruneCommand, SupersessionChainsStayConnected) {
  // v -> w -> x -> y: w and x are superseded and old; x is older than w, so
  // it goes first, re-pointing w at y before w goes too.
  const int64_t v = Aged("V", "note", 1);
  const int64_t w = Aged("W", "note", 50);
  const int64_t x = Aged("X", "note", 60);
  const int64_t y = Aged("Y", "note", 1);
  auto link = [&](int64_t from, int64_t to) {
    Query("UPDATE memories SET superseded_by=" + std::to_string(to) + " WHERE id=" +
          std::to_string(from));
  };
  // Removing x turns w -> x into w -> y, and removing w then turns v -> w into v -> y. The memory
  // v is superseded as well but only a day old, so it stays.
  link(v, w);
  link(w, x);
  link(x, y);
  RunResult r = Run({"prune", "--superseded", "--apply", "--backup", root() + "/b.json"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Two lines remain: v pointing straight at y, and y still live.
  EXPECT_EQ(Live(), std::to_string(v) + ":" + std::to_string(y) + "\n" + std::to_string(y) + ":-");

  // Pruning the live head of a chain brings its predecessor back, and says so.
  const int64_t a = Aged("A", "state", 1);
  const int64_t b = Aged("B", "state", 40);
  // Here b is live and 40 days old while a is fresh, so tier D takes b and leaves a without a
  // successor.
  link(a, b);
  r = Run({"prune", "--tier", "D", "--apply", "--yes", "--backup", root() + "/b.json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "#" + std::to_string(a) + " is live again: the memory that superseded it "
                         "was pruned\n"))
      << r.out;
  EXPECT_EQ(Query("SELECT superseded_by IS NULL FROM memories WHERE id=" + std::to_string(a)), "1");
  // No pointer may name a deleted row. Live memories do not count here, because a NULL compared
  // with NOT IN gives NULL and not true.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM memories WHERE superseded_by NOT IN (SELECT id FROM "
                  "memories)"),
            "0");
}

TEST_F(PruneCommand, AllProjectsBacksUpEveryProjectItDeletesFrom) {
  Aged("Mine", "state", 40);
  // The row is inserted in SQL because it has to belong to a project other than the fixture's own.
  Query("INSERT INTO memories(project, title, mem_type, hash, created_at, updated_at) "
        "VALUES('other', 'Theirs', 'state', 'ho', 1, 1)");
  RunResult r = Run({"prune", "--tier", "D", "--all-projects", "--i-mean-it", "--apply", "--yes",
                     "--backup", root() + "/all.json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Query("SELECT COUNT(*) FROM memories"), "0");
  nlohmann::json doc = nlohmann::json::parse(Slurp(root() + "/all.json"));
  // The size is asserted first because the next line reads the second element. Both projects lose
  // a memory, so a backup of the current project alone would not be enough to restore them.
  ASSERT_EQ(doc["memories"].size(), 2u);
  EXPECT_EQ(doc["memories"][1]["project"], "other");
}

}  // namespace
}  // namespace dovrel::testkit
