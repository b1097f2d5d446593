// forget, history and restore as a user meets them: the built binary
// against a store in its own temporary home.
#include <gtest/gtest.h>

#include <ctime>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "memory_write_support.h"
#include "store/identity.h"
#include "support.h"

namespace dovrel::testkit {
namespace {

using Json = nlohmann::ordered_json;

// The trailer a successful text-mode forget prints. It opens with a newline because it follows
// either the title line or the line about dependants, and it closes the output. The id is the
// deleted memory's own: its archived versions stay filed under it, so it still works for history
// --id.
std::string Recoverable(int64_t id) {
  return "\n  recoverable with: kestrin history --id " + std::to_string(id) +
         " / kestrin restore <history-id>\n";
}

// Its first newline ends the last entry's line and the second leaves a blank line before the hint.
// An empty history prints "(no history)" without it.
constexpr char kRestoreHint[] = "\n\nrestore one with: kestrin restore <history-id>\n";

// A store of its own in a temporary project directory; the project label
// is therefore "proj".
class MemoryLifecycleTest : public writes::MemoryStoreTest {
 protected:
  // For tests that need a forgotten memory but not the command's output. ASSERT_EQ needs a void
  // function and returns only from this helper, so after a failure the calling test still runs on.
  void Forget(int64_t id, const std::vector<std::string>& flags = {}) {
    std::vector<std::string> args = {"forget", std::to_string(id)};
    args.insert(args.end(), flags.begin(), flags.end());
    RunResult r = Run(args);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // The newest history row of a memory.
  int64_t LastHistoryId(int64_t mem_id) {
    // The highest id stands for the newest row, which stays unambiguous when two rows share an
    // archived_at. For a memory without history max(id) is NULL, and atoll turns the empty answer
    // into 0.
    return std::atoll(
        Query("SELECT max(id) FROM mem_history WHERE mem_id=" + std::to_string(mem_id) + ";")
            .c_str());
  }
};

// --- forget -------------------------------------------------------------------

using MemoryForget = MemoryLifecycleTest;

// Each case first meets the refusal, then goes through with --force. The last case is both a
// policy and pinned and expects "pinned", so the pin takes precedence over the type when the
// refusal names its cause.
TEST_F(MemoryForget, LoadBearingMemoriesNeedForce) {
  struct Case {
    std::vector<std::string> flags;
    std::string title;
    std::string shown;  // how the refusal names it
    // The title as the refusal quotes it: in single quotes, or in double quotes when the title
    // itself holds an apostrophe, as in "don't deploy on Fridays".
    std::string quoted;
  };
  const std::vector<Case> cases = {
      {{"--pin"}, "Pinned runbook", "pinned", "'Pinned runbook'"},
      {{"--type", "policy"}, "don't deploy on Fridays", "policy", "\"don't deploy on Fridays\""},
      {{"--type", "constraint"}, "Max 3 replicas", "constraint", "'Max 3 replicas'"},
      {{"--type", "policy", "--pin"}, "Pinned policy", "pinned", "'Pinned policy'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    std::vector<std::string> args = c.flags;
    // The scope is fixed to ops because the tombstone lookup below hashes project, scope and title
    // together.
    args.insert(args.end(), {"--scope", "ops", "--body", "about " + c.title, c.title});
    const int64_t id = Remember(args);
    const std::string ids = std::to_string(id);
    ExpectRefused({"forget", ids},
                  "#" + ids + " is " + c.shown + ": " + c.quoted +
                      "\nLoad-bearing memories are not deleted by accident. Re-read it (kestrin "
                      "get " +
                      ids + "), then use --force, or supersede it instead.");

    Forget(id, {"--force", "--reason", "retired"});
    EXPECT_EQ(Row(id, "count(*)"), "0");
    // The full-text row has to go with the memory, or the index would keep an entry whose rowid
    // matches nothing.
    EXPECT_EQ(Query("SELECT count(*) FROM mem_fts WHERE rowid=" + ids + ";"), "0");
    // The archived row keeps what is needed to bring the memory back. Comparisons such as
    // archived_at > 0 come out as 1, which checks that a time was stored without depending on the
    // clock. For "Max 3 replicas" the answer is proj|forget|retired|ops|Max 3 replicas|about Max 3
    // replicas|0|1|1.
    EXPECT_EQ(Query("SELECT project, action, reason, scope, title, body, pinned, superseded_by "
                    "IS NULL, archived_at > 0 FROM mem_history WHERE mem_id=" +
                    ids + ";"),
              "proj|forget|retired|ops|" + c.title + "|about " + c.title + "|" +
                  (c.shown == "pinned" ? "1" : "0") + "|1|1");
    // The tombstone is found by a hash of project, scope and title. The body plays no part in it,
    // so the same title in the same scope gives the same hash whatever its text.
    EXPECT_EQ(Query("SELECT project, scope, title, reason, forgotten_at > 0 FROM tombstones "
                    "WHERE hash='" +
                    ContentHash("proj", "ops", c.title) + "';"),
              "proj|ops|" + c.title + "|retired|1");
  }
}

TEST_F(MemoryForget, TextAndJson) {
  const int64_t id = Remember({"--scope", "ops", "--body", "b", "Temp note"});
  // An id may be given with the leading # that the commands print.
  RunResult r = Run({"forget", "#" + std::to_string(id)});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "forgot #" + std::to_string(id) + " [ops/note] Temp note" + Recoverable(id));
  EXPECT_EQ(Query("SELECT reason FROM tombstones;"), "");

  const int64_t other = Remember({"Another one"});
  Json doc = RunJson({"forget", std::to_string(other)});
  // KeysOf keeps the order of the document, so this also fixes the order of the keys, not just
  // their presence.
  EXPECT_EQ(KeysOf(doc),
            (std::vector<std::string>{"deleted", "dependants", "id", "now", "now_epoch", "title"}));
  EXPECT_EQ(doc["id"], other);
  EXPECT_EQ(doc["deleted"], true);
  EXPECT_EQ(doc["title"], "Another one");
  // Without dependants the field is still present, as an empty array, so a reader can loop over it
  // unconditionally.
  EXPECT_TRUE(doc["dependants"].is_array());
  EXPECT_TRUE(doc["dependants"].empty());
}

// Superseding a sets its superseded_by to b, which keeps a out of recall. Deleting b would clear
// that link and make a live again, so forget refuses and lists what would return.
TEST_F(MemoryForget, TheLiveHeadOfAChainNeedsForce) {
  const int64_t a = Remember({"Old fact A"});
  const int64_t b = Remember({"--supersedes", std::to_string(a), "New fact B"});
  ExpectRefused({"forget", std::to_string(b)},
                "#" + std::to_string(b) +
                    " is the current version of 1 superseded memory. Deleting it would put these "
                    "back into recall as live facts:\n  #" +
                    std::to_string(a) +
                    " Old fact A\nSupersede it with a correct version instead, or pass --force to "
                    "accept the resurrection.");

  RunResult r = Run({"forget", std::to_string(b), "--force"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "forgot #" + std::to_string(b) +
                       " [global/note] New fact B\n  1 superseded memories now point at nothing" +
                       Recoverable(b));
  // Nothing supersedes b, so there is no later version to hand a on to: its link becomes NULL and
  // it counts as live again.
  EXPECT_EQ(Row(a, "superseded_by IS NULL"), "1");
}

TEST_F(MemoryForget, ListsEveryDependant) {
  const int64_t a1 = Remember({"First old"});
  const int64_t a2 = Remember({"Second old"});
  const int64_t b = Remember({"--supersedes", std::to_string(a1), "The new one"});
  // The second link is written straight into the table, since the command above supersedes one
  // memory. With two dependants the refusal switches to the plural "memories" and lists them by
  // ascending id.
  Query("UPDATE memories SET superseded_by=" + std::to_string(b) +
        " WHERE id=" + std::to_string(a2) + ";");
  ExpectRefused({"forget", std::to_string(b)},
                "#" + std::to_string(b) +
                    " is the current version of 2 superseded memories. Deleting it would put "
                    "these back into recall as live facts:\n  #" +
                    std::to_string(a1) + " First old\n  #" + std::to_string(a2) +
                    " Second old\nSupersede it with a correct version instead, or pass --force "
                    "to accept the resurrection.");
  Json doc = RunJson({"forget", std::to_string(b), "--force"});
  // The JSON form gives the released dependants as bare ids, in the same order as the text lists
  // them.
  EXPECT_EQ(doc["dependants"], Json::array({a1, a2}));
  EXPECT_EQ(Query("SELECT count(*) FROM memories WHERE superseded_by IS NULL;"), "2");
}

// The chain is x to y to z. Forgetting y from the middle relinks x to z, so no old fact becomes
// live, which is why --force isn't needed here, unlike for the head of a chain.
TEST_F(MemoryForget, ASupersededMemoryHandsItsDependantsOn) {
  const int64_t x = Remember({"Fact version one"});
  const int64_t y = Remember({"--supersedes", std::to_string(x), "Fact version two"});
  const int64_t z = Remember({"--supersedes", std::to_string(y), "Fact version three"});
  // y is itself superseded: no --force needed.
  RunResult r = Run({"forget", std::to_string(y)});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "forgot #" + std::to_string(y) +
                       " [global/note] Fact version two\n  1 superseded memories now point at #" +
                       std::to_string(z) + Recoverable(y));
  EXPECT_EQ(Row(x, "superseded_by"), std::to_string(z));
  // The archived copy of y keeps its own link to z.
  EXPECT_EQ(Query("SELECT superseded_by FROM mem_history WHERE mem_id=" + std::to_string(y) + ";"),
            std::to_string(z));

  // Now x is superseded by z and has no dependants, so the line about them is left out. Removing
  // it leaves z as the live version.
  RunResult plain = Run({"forget", std::to_string(x)});
  EXPECT_EQ(plain.out,
            "forgot #" + std::to_string(x) + " [global/note] Fact version one" + Recoverable(x));
  EXPECT_EQ(Row(z, "superseded_by IS NULL"), "1");
}

TEST_F(MemoryForget, Refusals) {
  // The seed gives the store a memory, so 999 is refused as an unknown id in a store that isn't
  // empty.
  ASSERT_GT(Remember({"seed"}), 0);
  ExpectRefused({"forget", "999"}, "no memory #999");
  ExpectRefused({"forget"}, "an id is required");
  // A lone # has no digits after the prefix. The message quotes the argument as typed, not what is
  // left after stripping.
  ExpectRefused({"forget", "#"}, "\"#\" is not a memory id");
}

// A memory without a project belongs to every project; its archived
// versions and tombstone are filed under the current label.
TEST_F(MemoryForget, AMemoryWithoutAProjectIsFiledUnderTheCurrentOne) {
  const int64_t id = Remember({"--body", "one", "Shared fact"});
  // The empty project is written directly into the table. The update and the forget that follow
  // must both accept such a memory and file their rows under proj, or history, which lists the
  // current project only, would not show them.
  Query("UPDATE memories SET project='' WHERE id=" + std::to_string(id) + ";");
  ASSERT_EQ(Run({"update", std::to_string(id), "--body", "two"}).status, 0);
  Forget(id);
  EXPECT_EQ(Query("SELECT project, action FROM mem_history ORDER BY id;"),
            "proj|update\nproj|forget");
  EXPECT_EQ(Query("SELECT project FROM tombstones;"), "proj");
}

// --- history ------------------------------------------------------------------

using MemoryHistory = MemoryLifecycleTest;

TEST_F(MemoryHistory, Empty) {
  RunResult r = Run({"history"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "(no history)\n");
  // An id without history is not an error: the answer is an empty array.
  Json doc = RunJson({"history", "--id", "5"});
  EXPECT_EQ(KeysOf(doc), (std::vector<std::string>{"history", "now", "now_epoch"}));
  EXPECT_EQ(doc["history"], Json::array());
}

TEST_F(MemoryHistory, TextForm) {
  const int64_t m = Remember(
      {"--scope", "ops", "--type", "sop", "--body", "line one\nline two", "Restart procedure"});
  Forget(m, {"--reason", "replaced by runbook"});
  const int64_t h = LastHistoryId(m);
  // The time is read back from the row, so the expected line matches exactly however long the
  // commands took.
  const int64_t at = std::atoll(
      Query("SELECT archived_at FROM mem_history WHERE id=" + std::to_string(h) + ";").c_str());
  RunResult r = Run({"history", "--id", std::to_string(m)});
  ASSERT_EQ(r.status, 0) << r.err;
  // Two spaces separate the title from the reason in parentheses, and each line of the body is
  // indented by six spaces, not just the first.
  EXPECT_EQ(r.out, "h" + std::to_string(h) + " " + Iso(at) + " [forget] memory #" +
                       std::to_string(m) +
                       " [ops/sop] Restart procedure  (replaced by runbook)\n      line one\n    "
                       "  line two" +
                       kRestoreHint);

  // No reason and no body: one line.
  const int64_t e = Remember({"Empty one"});
  // With neither reason nor body, the parentheses and the indented block both disappear and the
  // hint follows the title directly.
  Forget(e);
  const int64_t he = LastHistoryId(e);
  EXPECT_EQ(
      Run({"history", "--id", std::to_string(e)}).out,
      "h" + std::to_string(he) + " " +
          Iso(std::atoll(
              Query("SELECT archived_at FROM mem_history WHERE id=" + std::to_string(he) + ";")
                  .c_str())) +
          " [forget] memory #" + std::to_string(e) + " [global/note] Empty one" + kRestoreHint);

  // Bodies are clipped to 200 characters.
  const int64_t l = Remember({"--body", std::string(250, 'w'), "Long one"});
  // The body has 250 characters, so 200 are shown and the note counts the remaining 50.
  Forget(l);
  const std::string text = Run({"history", "--id", std::to_string(l)}).out;
  EXPECT_TRUE(text.ends_with("\n      " + std::string(200, 'w') +
                             " … (+50 chars, kestrin get <id>)" + kRestoreHint))
      << text;
}

TEST_F(MemoryHistory, NewestFirstWithinTheLimitAndThisProjectOnly) {
  ASSERT_EQ(Run({"history"}).status, 0);  // creates the store
  // Rows T0 to T24 get archived_at 1000 to 1024, with even ones under memory 100 and odd ones
  // under 101. The row of project other shares id 101 and has the latest time, 5000, so it would
  // lead the list if the project filter were dropped.
  Query(
      "WITH RECURSIVE c(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM c WHERE i < 24) "
      "INSERT INTO mem_history(project, mem_id, scope, mem_type, title, action, archived_at) "
      "SELECT 'proj', 100 + i % 2, 'global', 'note', 'T' || i, 'update', 1000 + i FROM c; "
      "INSERT INTO mem_history(project, mem_id, scope, mem_type, title, action, archived_at) "
      "VALUES('other', 101, 'global', 'note', 'theirs', 'update', 5000);");

  // Reduces a listing to its archived_at values, which are unique here and so identify both the
  // rows and their order.
  auto archived = [&](const std::vector<std::string>& flags) {
    std::vector<std::string> args = {"history"};
    args.insert(args.end(), flags.begin(), flags.end());
    Json doc = RunJson(args);
    std::vector<int64_t> out;
    for (const auto& row : doc["history"]) out.push_back(row["archived_at"].get<int64_t>());
    return out;
  };
  std::vector<int64_t> twenty;
  // The default limit is 20, so the newest twenty of the 25 rows run from 1024 down to 1005. Zero
  // and negative limits fall back to the same default instead of meaning none or unlimited.
  for (int64_t t = 1024; t > 1004; --t) twenty.push_back(t);
  EXPECT_EQ(archived({}), twenty);
  EXPECT_EQ(archived({"--n", "0"}), twenty);
  EXPECT_EQ(archived({"--n", "-3"}), twenty);
  EXPECT_EQ(archived({"--n", "3"}), (std::vector<int64_t>{1024, 1023, 1022}));
  // The limit applies after the filter on the memory: four odd rows come back, not the odd ones
  // among the newest four.
  EXPECT_EQ(archived({"--id", "101", "--n", "4"}), (std::vector<int64_t>{1023, 1021, 1019, 1017}));
  // Odd numbers from 1 to 23 make twelve rows. A thirteenth would be the other project's.
  EXPECT_EQ(archived({"--id", "101", "--n", "100"}).size(), 12u);

  Json doc = RunJson({"history", "--n", "1"});
  ASSERT_EQ(doc["history"].size(), 1u);
  // A row lists its fields in this fixed order, starting with id and project, not alphabetically
  // like the outer object.
  EXPECT_EQ(KeysOf(doc["history"][0]),
            (std::vector<std::string>{"id", "project", "mem_id", "scope", "mem_type", "title",
                                      "body", "source", "source_date", "source_commit",
                                      "confidence", "importance", "pinned", "superseded_by",
                                      "action", "reason", "archived_at"}));
  EXPECT_EQ(doc["history"][0]["title"], "T24");
}

// --- restore ------------------------------------------------------------------

using MemoryRestore = MemoryLifecycleTest;

// Sets nearly every option to a value other than its default, so that the check on the restored
// row can tell archived columns from reset ones. Trust goes in as external and comes back as
// stated, and happened_on and valid_from come back empty, because the history row doesn't carry
// them. Confidence given as high is stored as confirmed.
TEST_F(MemoryRestore, RecreatesAForgottenMemory) {
  const int64_t m = Remember({"--scope",       "ops",
                              "--type",        "sop",
                              "--source",      "wiki",
                              "--source-date", "2026-01-05",
                              "--confidence",  "high",
                              "--importance",  "4",
                              "--pin",         "--date",
                              "2026-02-01",    "--trust",
                              "external",      "--valid-from",
                              "2026-01-01",    "--body",
                              "steps",         "Restart procedure"});
  Query("UPDATE memories SET source_commit='abc12345' WHERE id=" + std::to_string(m) + ";");
  Forget(m, {"--force", "--reason", "moved"});
  const int64_t h = LastHistoryId(m);
  // A history id may be bare or start with h or #, as the restores in this test show. Another
  // letter is refused before any lookup.
  ExpectRefused({"restore", "x" + std::to_string(h)},
                "\"x" + std::to_string(h) + "\" is not a history id");

  // The form history prints.
  RunResult r = Run({"restore", "h" + std::to_string(h)});
  ASSERT_EQ(r.status, 0) << r.err;
  // The text " as #" is five characters long, so the pointer lands on the first digit of the new
  // id, and atoll stops at the colon after it.
  const int64_t n = std::atoll(r.out.c_str() + r.out.find(" as #") + 5);
  EXPECT_NE(n, m);
  EXPECT_EQ(r.out, "restored h" + std::to_string(h) + " as #" + std::to_string(n) +
                       ": Restart procedure\n");
  // The archived columns come back; the rest take their defaults.
  EXPECT_EQ(Row(n,
                "project, scope, mem_type, title, body, source, source_date, source_commit, "
                "confidence, importance, pinned, hash, trust, happened_on, valid_from, "
                "superseded_by IS NULL, created_at = updated_at"),
            "proj|ops|sop|Restart procedure|steps|wiki|2026-01-05|abc12345|confirmed|4|1|" +
                ContentHash("proj", "ops", "Restart procedure") + "|stated|||1|1");
  EXPECT_EQ(Query("SELECT title, body FROM mem_fts WHERE rowid=" + std::to_string(n) + ";"),
            "Restart procedure|steps");
  // Restoring also removes the tombstone left by forget, so the title is no longer marked as
  // forgotten.
  EXPECT_EQ(Query("SELECT count(*) FROM tombstones;"), "0");
  // Its history stays filed under the old id.
  EXPECT_EQ(Query("SELECT mem_id FROM mem_history;"), std::to_string(m));

  // The entry is still in history after its restore, so it can be asked for again. Its old memory
  // id is gone, but the restored copy holds the same title in ops, and that is what blocks a
  // duplicate.
  ExpectRefused({"restore", std::to_string(h)},
                "#" + std::to_string(n) +
                    " now holds that title in 'ops'; restore would duplicate it. Merge by hand "
                    "instead");

  const int64_t other = Remember({"Second to restore"});
  Forget(other);
  // The number after # is the history entry's id here, not the memory's.
  Json doc = RunJson({"restore", "#" + std::to_string(LastHistoryId(other))});
  EXPECT_EQ(KeysOf(doc), (std::vector<std::string>{"id", "now", "now_epoch", "title"}));
  EXPECT_EQ(doc["title"], "Second to restore");
  EXPECT_EQ(Row(doc["id"].get<int64_t>(), "title"), "Second to restore");
}

TEST_F(MemoryRestore, UnknownHistoryEntries) {
  ASSERT_GT(Remember({"seed"}), 0);
  ExpectRefused({"restore", "999"}, "no history entry h999 in proj");
  // An entry of another project is reported just like one that doesn't exist, and --force doesn't
  // get past that.
  Query(
      "INSERT INTO mem_history(project, mem_id, scope, mem_type, title, action, archived_at) "
      "VALUES('other', 500, 'global', 'note', 'theirs', 'forget', 1);");
  const std::string theirs = Query("SELECT id FROM mem_history WHERE project='other';");
  ExpectRefused({"restore", theirs, "--force"}, "no history entry h" + theirs + " in proj");
  ExpectRefused({"restore"}, "an id is required");
}

TEST_F(MemoryRestore, AnExistingMemoryIsOnlyRolledBackWithForce) {
  const int64_t m = Remember({"--scope", "ops", "--type", "sop", "--importance", "2", "--body",
                              "first body", "Cache size"});
  // The prefix has 12 characters, so the body has 212: the refusal shows 200 of them and reports
  // 12 more.
  const std::string current = "second body " + std::string(200, 'c');
  ASSERT_EQ(Run({"update", std::to_string(m), "--body", current, "--type", "note", "--importance",
                 "5", "--source", "chat"})
                .status,
            0);
  // Taken before the scope changes, so h1 surely names the entry holding the first version: ops,
  // sop, importance 2 and "first body".
  const int64_t h1 = LastHistoryId(m);
  ASSERT_EQ(Run({"update", std::to_string(m), "--scope", "dev"}).status, 0);

  ExpectRefused({"restore", std::to_string(h1)},
                "memory #" + std::to_string(m) +
                    " still exists: 'Cache size'\n  current: " + current.substr(0, 200) +
                    " … (+12 chars, kestrin get <id>)\n  archived: first body\nPass --force to "
                    "roll it back to the archived version.");

  RunResult r = Run({"restore", std::to_string(h1), "--force"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "rolled #" + std::to_string(m) + " back to h" + std::to_string(h1) + "\n");
  // The whole archived version returns, not only the body: scope, type, importance and source had
  // all been changed since. The id stays m, unlike the restore of a forgotten memory, which
  // creates a new one.
  EXPECT_EQ(Row(m, "scope, mem_type, title, body, source, importance, confidence, pinned"),
            "ops|sop|Cache size|first body|session|2|reported|0");
  // The full-text row must follow the roll-back, or searches would match the replaced body.
  EXPECT_EQ(Query("SELECT body FROM mem_fts WHERE rowid=" + std::to_string(m) + ";"), "first body");
  // The version it replaced was archived first, so the roll-back can be undone.
  const int64_t h2 = LastHistoryId(m);
  EXPECT_EQ(Query("SELECT action, reason, scope, mem_type, importance, body = '" + current +
                  "' FROM mem_history WHERE id=" + std::to_string(h2) + ";"),
            "restore-overwrite|restored h" + std::to_string(h1) + "|dev|note|5|1");

  // Restoring h2 undoes the roll-back by the same route, which again needs --force because the
  // memory exists. This answer has no title key, while the one for a recreated memory does.
  Json doc = RunJson({"restore", std::to_string(h2), "--force"});
  EXPECT_EQ(KeysOf(doc), (std::vector<std::string>{"id", "now", "now_epoch"}));
  EXPECT_EQ(doc["id"], m);
  EXPECT_EQ(Row(m, "scope, mem_type, importance, source, body = '" + current + "'"),
            "dev|note|5|chat|1");
}

}  // namespace
}  // namespace dovrel::testkit
