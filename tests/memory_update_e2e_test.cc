// update, verify, get and promote as a user meets them, and the commit a
// code-tracking memory is dated to.
#include <cstdio>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory_write_support.h"

namespace dovrel::testkit::writes {
namespace {

// --- update -------------------------------------------------------------------

class MemoryUpdate : public MemoryStoreTest {
 protected:
  // Each test starts from one stored memory with a body and a source. A fatal assertion in SetUp
  // makes gtest skip the test body, so no test runs against id 0.
  void SetUp() override {
    id_ = Remember({"--body", "first body", "--source", "wiki", "Cache settings"});
    ASSERT_GT(id_, 0);
  }
  std::string id() const { return std::to_string(id_); }
  // Stays 0 until SetUp has stored the memory; real ids are above 0.
  int64_t id_ = 0;
};

// Most values are given in a form that differs from what is stored, so the row shows the
// normalising as well as the writing: the title is trimmed, LOW becomes assumed, 22/07/2026
// becomes 2026-07-22 and importance 0 is raised to 1.
TEST_F(MemoryUpdate, SetsEachGivenField) {
  Json doc = RunJson({"update",       id(),         "--title",        "  Cache knobs  ",
                      "--type",       "decision",   "--scope",        "ops",
                      "--source",     "",           "--source-date",  "22/07/2026",
                      "--confidence", "LOW",        "--importance",   "0",
                      "--date",       "2026-02-03", "--snooze-until", "2026-08-01",
                      "--review",     "2026-09-01", "--pin"});
  // Comparing vectors checks the order of the keys as well as their presence.
  EXPECT_EQ(KeysOf(doc), (std::vector<std::string>{"id", "now", "now_epoch", "updated"}));
  EXPECT_EQ(doc["id"], id_);
  EXPECT_EQ(doc["updated"], true);
  // Row joins the columns with '|', so the empty source shows up as "||" and the empty
  // source_commit as the trailing '|'. The event date stays text, while the snooze and review
  // dates are stored as the epoch of local midnight. The hash covers project, scope and title, so
  // it has to move when either of the last two changes.
  EXPECT_EQ(Row(id_,
                "title, scope, hash, body, mem_type, importance, source, source_date, "
                "confidence, happened_on, snooze_until, review_on, pinned, source_commit"),
            "Cache knobs|ops|" + ContentHash("proj", "ops", "Cache knobs") +
                "|first body|decision|1||2026-07-22|assumed|2026-02-03|" +
                std::to_string(LocalMidnight(2026, 8, 1)) + "|" +
                std::to_string(LocalMidnight(2026, 9, 1)) + "|1|");
  // The full-text row shares the memory's id as its rowid and must follow the new title, or search
  // would still match the old one.
  EXPECT_EQ(Query("SELECT title, body FROM mem_fts WHERE rowid=" + id() + ";"),
            "Cache knobs|first body");
  // A title or scope change alone is not archived.
  EXPECT_EQ(Query("SELECT count(*) FROM mem_history;"), "0");

  // An id may carry a leading '#'. Importance is clamped rather than refused: 42 is stored as 5,
  // just as 0 became 1 above.
  RunResult r = Run({"update", "#" + id(), "--unpin", "--importance", "42"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "updated #" + id() + "\n");
  EXPECT_EQ(Row(id_, "pinned, importance"), "0|5");

  // The new scope is only checked against the declarations, not as a token.
  EXPECT_EQ(Run({"update", id(), "--scope", " odd scope!"}).status, 0);
  // The leading space survives in the scope and goes into the hash too, so the two columns agree
  // on the exact text.
  EXPECT_EQ(Row(id_, "scope, hash"),
            " odd scope!|" + ContentHash("proj", " odd scope!", "Cache knobs"));
}

// History receives the body being replaced, never the new one. The updates below each write a
// body, and the last query reads back the chain of old texts.
TEST_F(MemoryUpdate, ABodyIsArchivedFirst) {
  ASSERT_EQ(Run({"update", id(), "--body", "second body"}).status, 0);
  // A reference is appended to the body after a blank line, so it counts as a body change and
  // archives "second body".
  ASSERT_EQ(Run({"update", id(), "--ref", "x"}).status, 0);
  // Hex keeps the newlines inside a body visible and apart from the newlines that separate result
  // rows.
  EXPECT_EQ(Row(id_, "hex(body)"), Hex("second body\n\nref: x"));
  // Archived whether or not the text changes.
  ASSERT_EQ(Run({"update", id(), "--body", "second body\n\nref: x"}).status, 0);
  // A body of "-" is read from standard input, and all the trailing newlines are dropped; the
  // archived copy below is exactly "from stdin".
  ASSERT_EQ(Run({"update", id(), "--body", "-"}, "from stdin\n\n\n").status, 0);
  WriteFile(dir_ / "b.txt", "from file\n\n\n");
  ASSERT_EQ(Run({"update", id(), "--body-file", dir_ / "b.txt"}).status, 0);
  EXPECT_EQ(Row(id_, "body"), "from file");
  // An empty body is a value, not an absent flag: it clears the text, and the full-text row with
  // it.
  ASSERT_EQ(Run({"update", id(), "--body", ""}).status, 0);
  EXPECT_EQ(Row(id_, "body"), "");
  EXPECT_EQ(Query("SELECT body FROM mem_fts WHERE rowid=" + id() + ";"), "");

  // Six body writes leave six rows. The text with the reference appears twice: once archived by
  // the update that repeated it, once by the update from standard input. "from file" comes last,
  // archived by the update that emptied the body; the empty body is current and so not in history.
  EXPECT_EQ(Query("SELECT hex(body) FROM mem_history WHERE mem_id=" + id() +
                  " AND action='update' AND reason='kestrin update' ORDER BY id;"),
            Hex("first body") + "\n" + Hex("second body") + "\n" + Hex("second body\n\nref: x") +
                "\n" + Hex("second body\n\nref: x") + "\n" + Hex("from stdin") + "\n" +
                Hex("from file"));
}

// The cases cover refusals from flag checks, value parsing, the secret screen, title collisions
// and id lookup, each with its exact message.
TEST_F(MemoryUpdate, RefusesAndChangesNothing) {
  // Holds the title that the "other TITLE" case collides with; the differing case shows that
  // titles are matched without regard to it.
  const int64_t other = Remember({"Other title"});
  // The same title may exist once per scope, so this is a second memory. It makes moving the
  // fixture's memory to ops a collision.
  Remember({"--scope", "ops", "Cache settings"});
  // Starts with the quote that closes the rejected value, so each case only adds the field name
  // and the bad text before it.
  const std::string date_hint = "'. Use 2026-07-22, 22/07/2026 or 22/07";
  // Arguments leave out the command name, which the loop adds. Empty dates with nothing else count
  // as nothing to update, unlike an empty body, which is a change.
  const std::vector<Refusal> cases = {
      {{id()}, "nothing to update"},
      {{id(), "--date", "", "--review", ""}, "nothing to update"},
      {{id(), "--pin", "--unpin"}, "--pin and --unpin are contradictory"},
      {{id(), "--title", "  "}, "--title cannot be blank"},
      // The type is checked inside the transaction, after the body was archived.
      {{id(), "--body", "x", "--type", "bogus"},
       std::string("unknown type 'bogus'. valid: ") + kKnownTypes},
      {{id(), "--body", "x", "--confidence", "sure"},
       "--confidence must be one of confirmed, reported, assumed"},
      {{id(), "--ref", "r", "--date", "nope"}, "could not read happened_on 'nope" + date_hint},
      {{id(), "--snooze-until", "nope"}, "could not read snooze_until 'nope" + date_hint},
      {{id(), "--review", "nope"}, "could not read review_on 'nope" + date_hint},
      {{id(), "--body", "x", "--source-date", "someday"},
       "could not read --source-date 'someday" + date_hint},
      {{id(), "--body", kSecret}, kSecretRefusal},
      {{id(), "--ref", "token=abcdefghijkl"}, kSecretRefusal},
      {{id(), "--body", "x", "--title", "other TITLE"},
       "another memory already holds that title in scope 'global'; merge them instead"},
      {{id(), "--scope", "ops"},
       "another memory already holds that title in scope 'ops'; merge them instead"},
      {{"999", "--pin"}, "no memory #999"},
      {{}, "an id is required"},
      {{"abc"}, "\"abc\" is not a memory id"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"update"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ExpectRefused(args, c.message);
  }
  // The memory stored later got the higher id, so the fixture's memory and the collision partner
  // are distinct rows.
  EXPECT_GT(other, id_);
  // The same text was refused in the table, so the flag alone makes the difference.
  EXPECT_EQ(Run({"update", id(), "--allow-secret", "--body", kSecret}).status, 0);
}

// Only the body is screened for secrets; the title, source and source date
// of an update are stored as given.
// Every text update stores is screened, as remember screens them: a secret
// must not slip in through a field that remember would have refused.
TEST_F(MemoryUpdate, ScreensEveryStoredText) {
  // One flag per run, so a refusal can only come from that field. The secret is not a readable
  // date either, yet --source-date must give the secret message: the screen has to come before
  // date parsing.
  for (const char* flag : {"--title", "--source", "--source-date"}) {
    ExpectRefused({"update", id(), flag, kSecret}, kSecretRefusal);
  }
  RunResult r = Run({"update", id(), "--source", kSecret, "--allow-secret"});
  EXPECT_EQ(r.status, 0) << r.err;
  // With the override the text is stored in full, not masked.
  EXPECT_EQ(Row(id_, "source"), kSecret);
}

// --- verify -------------------------------------------------------------------

using MemoryVerify = MemoryUpdate;

// The suite name is an alias of the update fixture, so these tests get the same stored memory from
// SetUp under a name of their own.
TEST_F(MemoryVerify, StampsTheTime) {
  RunResult r = Run({"verify", id()});
  ASSERT_EQ(r.status, 0) << r.err;
  // The time is read back from the row instead of the clock, so the check cannot fail on a second
  // boundary.
  const int64_t at = std::stoll(Row(id_, "verified_at"));
  EXPECT_EQ(r.out, "verified #" + id() + " at " + Iso(at) + "\n");
  // Verifying also moves updated_at to the same instant. Without flags, the body, source and
  // confidence stay as they were.
  EXPECT_EQ(Row(id_, "updated_at = verified_at, body, source, confidence"),
            "1|first body|wiki|reported");

  // "high" is stored as confirmed, the counterpart of LOW becoming assumed in an update.
  Json doc = RunJson({"verify", id(), "--confidence", "high", "--source", "re-read the code"});
  EXPECT_EQ(KeysOf(doc), (std::vector<std::string>{"id", "now", "now_epoch", "verified_at"}));
  EXPECT_EQ(doc["verified_at"], std::stoll(Row(id_, "verified_at")));
  EXPECT_EQ(Row(id_, "confidence, source"), "confirmed|re-read the code");
  // Verify never replaces the body, so there is nothing to archive.
  EXPECT_EQ(Query("SELECT count(*) FROM mem_history;"), "0");
}

TEST_F(MemoryVerify, Refusals) {
  ExpectRefused({"verify", id(), "--confidence", "sure"},
                "--confidence must be one of confirmed, reported, assumed");
  ExpectRefused({"verify", id(), "--source", kSecret}, kSecretRefusal);
  ExpectRefused({"verify", "999"}, "no memory #999");
  // There is no override for verify's source.
  RunResult r = Run({"verify", id(), "--allow-secret"});
  // The flag is rejected as unknown, and the message shows it with one dash although it was typed
  // with two.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "flag provided but not defined: -allow-secret\n");
}

// --- get ----------------------------------------------------------------------

using MemoryGet = MemoryStoreTest;

// Two memories show both ends of the layout: one with every optional part set, one with defaults
// only.
TEST_F(MemoryGet, TextForm) {
  const int64_t id = Remember({"--scope", "ops", "--type", "infra", "--pin", "--importance", "4",
                               "--source", "wiki", "--source-date", "2026-03-01", "--confidence",
                               "assumed", "--body", "line one\nline two", "Build host"});
  RunResult r = Run({"get", std::to_string(id)});
  ASSERT_EQ(r.status, 0) << r.err;
  const int64_t created = std::stoll(Row(id, "created_at"));
  const int64_t updated = std::stoll(Row(id, "updated_at"));
  // The source date appears in brackets after the source. The title, a blank line and the body
  // close the output.
  EXPECT_EQ(r.out, "#" + std::to_string(id) +
                       " [ops/infra] tier A assumed pinned=True importance=4 used=0x\ncreated " +
                       Iso(created) + "  updated " + Iso(updated) +
                       "  verified never\nsource wiki (2026-03-01)\nBuild host\n\nline one\nline "
                       "two\n");

  ASSERT_EQ(Run({"verify", std::to_string(id)}).status, 0);
  const int64_t verified = std::stoll(Row(id, "verified_at"));
  // Nothing but a type is given, so the output shows the defaults: global scope, importance 3,
  // confidence reported and source session. The empty body still prints its line, hence three
  // newlines after the title.
  const int64_t plain = Remember({"--type", "brand", "Plain"});
  RunResult p = Run({"get", std::to_string(plain)});
  EXPECT_EQ(p.out, "#" + std::to_string(plain) +
                       " [global/brand] tier N reported pinned=False importance=3 used=0x\n"
                       "created " +
                       Iso(std::stoll(Row(plain, "created_at"))) + "  updated " +
                       Iso(std::stoll(Row(plain, "updated_at"))) +
                       "  verified never\nsource session\nPlain\n\n\n");
  // The same memory printed "verified never" before the verify, so this line shows the stamp
  // replacing it.
  EXPECT_TRUE(Run({"get", std::to_string(id)}).out.find("  verified " + Iso(verified) + "\n") !=
              std::string::npos);
  // A get is not a use.
  EXPECT_EQ(Row(id, "use_count, last_used IS NULL"), "0|1");
}

TEST_F(MemoryGet, JsonRecord) {
  const int64_t id = Remember({"--body", "x & y", "a <b> title"});
  // Arguments after the id are ignored. The raw text is kept, since parsing would hide the escapes
  // checked next.
  RunResult r = Run({"get", "#" + std::to_string(id), "ignored", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"title\": \"a \\u003cb\\u003e title\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"body\": \"x \\u0026 y\""), std::string::npos);
  Json doc = Json::parse(r.out);
  // The order is part of the contract: the record's own columns first, the clock fields last.
  // There is no freshness key, as this memory does not track code.
  EXPECT_EQ(KeysOf(doc),
            (std::vector<std::string>{
                "id",         "scope",         "mem_type",    "title",         "body",
                "source",     "importance",    "pinned",      "use_count",     "last_used",
                "project",    "superseded_by", "happened_on", "snooze_until",  "review_on",
                "confidence", "source_date",   "verified_at", "source_commit", "trust",
                "valid_from", "valid_to",      "hash",        "created_at",    "updated_at",
                "now",        "now_epoch"}));
  EXPECT_EQ(doc["title"], "a <b> title");
  EXPECT_EQ(doc["hash"], ContentHash("proj", "global", "a <b> title"));
  // A time that was never set is null, not 0 or an empty string.
  EXPECT_TRUE(doc["last_used"].is_null());
  EXPECT_TRUE(doc["verified_at"].is_null());
}

TEST_F(MemoryGet, Refusals) {
  // With one row stored, the refusal for 42 is about a missing id and not about an empty store.
  ASSERT_GT(Remember({"seed"}), 0);
  ExpectRefused({"get", "42"}, "no memory #42");
  ExpectRefused({"get"}, "an id is required");
  ExpectRefused({"get", "abc"}, "\"abc\" is not a memory id");
}

// --- promote ------------------------------------------------------------------

using MemoryPromote = MemoryStoreTest;

TEST_F(MemoryPromote, MovesToAnotherScope) {
  const int64_t id = Remember({"--scope", "infra:db", "--body", "b", "Replica lag"});
  RunResult r = Run({"promote", std::to_string(id), "--to", "infra"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "promoted #" + std::to_string(id) + " from infra:db to infra\n");
  // The scope is part of the hash, so promotion has to recompute it; the body is untouched.
  EXPECT_EQ(Row(id, "scope, hash, body"),
            "infra|" + ContentHash("proj", "infra", "Replica lag") + "|b");

  // Without --to (or with an empty one) the destination is global.
  Json doc = RunJson({"promote", std::to_string(id), "--to", ""});
  EXPECT_EQ(KeysOf(doc), (std::vector<std::string>{"from", "id", "now", "now_epoch", "to"}));
  EXPECT_EQ(doc["from"], "infra");
  EXPECT_EQ(doc["to"], "global");
  EXPECT_EQ(Row(id, "scope, hash"), "global|" + ContentHash("proj", "global", "Replica lag"));

  // Any scope is accepted, narrower too.
  ASSERT_EQ(Run({"promote", std::to_string(id), "--to", "infra:db:replica"}).status, 0);
  // Moves the memory back from the narrower scope, this time leaving --to out altogether.
  ASSERT_EQ(Run({"promote", std::to_string(id)}).status, 0);
  EXPECT_EQ(Row(id, "scope"), "global");
}

TEST_F(MemoryPromote, Refusals) {
  // The two titles differ only in case. They can coexist because their scopes differ, until the
  // second is promoted.
  const int64_t global = Remember({"Replica lag"});
  const int64_t narrow = Remember({"--scope", "infra", "replica LAG"});
  // A move to the current scope is an error, not a silent success.
  ExpectRefused({"promote", std::to_string(global), "--to", "global"},
                "#" + std::to_string(global) + " is already in global");
  // The message names the memory that holds the title in the destination, not the one being moved.
  ExpectRefused(
      {"promote", std::to_string(narrow)},
      "#" + std::to_string(global) + " already holds that title in 'global'; merge them instead");
  ExpectRefused({"promote", "999"}, "no memory #999");
}

// --- commit stamping and freshness ---------------------------------------------

std::string Shell(const std::string& command) {
  // Error output is merged into the result, so a failing command shows its own message in the test
  // log.
  std::string out;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  // Not an ASSERT, because gtest allows fatal assertions only in functions that return void.
  if (pipe == nullptr) {
    ADD_FAILURE() << "popen failed: " << command;
    return out;
  }
  // fread does not terminate the buffer, so each chunk is appended with its length.
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  // Any status but 0 fails the test, while the output is still returned. Trailing newlines and
  // spaces are then cut, so a printed hash can be compared directly.
  EXPECT_EQ(pclose(pipe), 0) << command << "\n" << out;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// The store lives at <repo>/kestrin, so the repository is the project tree.
class MemoryCommitStamp : public MemoryStoreTest {
 protected:
  MemoryCommitStamp() : MemoryStoreTest("repo") {}
  // The first commit is made before anything is stored; without it HEAD would not resolve and
  // there would be no commit to stamp.
  void SetUp() override {
    std::filesystem::create_directories(repo());
    Git("init -q");
    Commit();
  }
  std::string repo() const { return root(); }

  // Identity and signing are set on the command line and the system configuration is skipped, so
  // commits work on a machine where git is not set up. The arguments go to the shell unquoted, so
  // callers must pass text that is already split and quoted as needed.
  std::string Git(const std::string& args) {
    return Shell("GIT_CONFIG_NOSYSTEM=1 git -C '" + repo() +
                 "' -c user.name=Tester -c user.email=tester@example.com "
                 "-c commit.gpgsign=false " +
                 args);
  }
  // Commits a changed file and returns the new HEAD. The content must differ each time, because
  // git refuses to commit when nothing is staged.
  std::string Commit() {
    ++commits_;
    WriteFile(repo() + "/file.txt", "change " + std::to_string(commits_) + "\n");
    Git("add file.txt");
    Git("commit -q -m change");
    return Git("rev-parse HEAD");
  }
  std::string GetText(int64_t id) { return Run({"get", std::to_string(id)}).out; }

  // Makes each commit's file content unique: "change 1" from SetUp, then "change 2" and so on.
  int commits_ = 0;
};

// Commits and writes alternate, so each stamp can be told from the others: c1 is HEAD when the
// memories are stored, and c2 to c4 follow one by one.
TEST_F(MemoryCommitStamp, CodeTrackingMemoriesCarryHead) {
  const std::string c1 = Git("rev-parse HEAD");
  ASSERT_EQ(c1.size(), 40u);
  const int64_t gotcha = Remember({"--type", "gotcha", "--body", "retry twice", "Flaky step"});
  const int64_t state = Remember({"--type", "state", "Migration half done"});
  const int64_t incident = Remember({"--type", "incident", "Outage on deploy"});
  const int64_t decision = Remember({"--type", "decision", "Use sqlite"});
  const int64_t note = Remember({"A plain note"});
  // An unstamped memory gives an empty column, so it compares equal to a bare newline.
  auto commit_of = [&](int64_t id) { return Row(id, "source_commit") + "\n"; };
  EXPECT_EQ(commit_of(gotcha), c1 + "\n");
  EXPECT_EQ(commit_of(state), c1 + "\n");
  EXPECT_EQ(commit_of(incident), c1 + "\n");
  EXPECT_EQ(commit_of(decision), "\n");
  EXPECT_EQ(commit_of(note), "\n");

  // Output shows the first 8 characters of the hash, while the column keeps all 40.
  const std::string short1 = c1.substr(0, 8);
  // The tree line sits between the source and the title.
  EXPECT_NE(GetText(gotcha).find("\nsource session\ntree   tree unchanged since stored (" + short1 +
                                 ")\nFlaky step\n"),
            std::string::npos)
      << GetText(gotcha);
  Json fresh = RunJson({"get", std::to_string(gotcha)});
  // The record has 25 columns of its own, so index 25 is the place right after updated_at.
  EXPECT_EQ(KeysOf(fresh).at(25), "freshness");
  Json want_fresh = Json::object();
  want_fresh["stored_at"] = short1;
  want_fresh["head"] = short1;
  want_fresh["commits"] = 0;
  want_fresh["unchanged"] = true;
  want_fresh["unknown"] = false;
  want_fresh["note"] = "tree unchanged since stored (" + short1 + ")";
  // Comparing the whole object also fails on an extra or missing key.
  EXPECT_EQ(fresh["freshness"], want_fresh);
  // A memory without a stamp gets no judgement at all, in text or in JSON, rather than one marked
  // unknown.
  EXPECT_EQ(GetText(note).find("tree   "), std::string::npos);
  EXPECT_FALSE(RunJson({"get", std::to_string(note)}).contains("freshness"));

  // HEAD is now one commit past c1, which also checks the singular wording.
  const std::string c2 = Commit();
  EXPECT_NE(GetText(gotcha).find("\ntree   1 commit since stored (" + short1 +
                                 ") — re-check against source\n"),
            std::string::npos)
      << GetText(gotcha);
  // No body: the stamp stays.
  ASSERT_EQ(Run({"update", std::to_string(gotcha), "--importance", "4"}).status, 0);
  EXPECT_EQ(commit_of(gotcha), c1 + "\n");

  // The count is 2, not 1: the importance update made at c2 did not restart it.
  const std::string c3 = Commit();
  EXPECT_NE(GetText(gotcha).find("\ntree   2 commits since stored (" + short1 + ")"),
            std::string::npos);
  // A new body is taken as a statement about the current tree, so the stamp jumps from c1 to c3.
  ASSERT_EQ(Run({"update", std::to_string(gotcha), "--body", "retry three times"}).status, 0);
  EXPECT_EQ(commit_of(gotcha), c3 + "\n");

  const std::string c4 = Commit();
  // Verify restamps without a new body.
  ASSERT_EQ(Run({"verify", std::to_string(gotcha)}).status, 0);
  EXPECT_EQ(commit_of(gotcha), c4 + "\n");
  // A same-identity remember stamps the new HEAD.
  EXPECT_EQ(Remember({"--type", "state", "migration half done!"}), state);
  // The title differed in case and punctuation but resolved to the existing id, and its stamp
  // moved from c1 to c4.
  EXPECT_EQ(commit_of(state), c4 + "\n");
  // Turning a note into a code-tracking type stamps it; a tracking type
  // changed into another tracking type without a body does not.
  ASSERT_EQ(Run({"update", std::to_string(note), "--type", "gotcha"}).status, 0);
  EXPECT_EQ(commit_of(note), c4 + "\n");
  ASSERT_EQ(Run({"update", std::to_string(incident), "--type", "state"}).status, 0);
  EXPECT_EQ(commit_of(incident), c1 + "\n");
  // Neither a new body nor a verify stamps a type that does not track code.
  ASSERT_EQ(Run({"update", std::to_string(decision), "--body", "still sqlite"}).status, 0);
  ASSERT_EQ(Run({"verify", std::to_string(decision)}).status, 0);
  EXPECT_EQ(commit_of(decision), "\n");
  EXPECT_NE(c2, c3);
}

// A stored commit that is not 4 to 64 hexadecimal characters (it can come
// in through an import) is judged missing, and never reaches git, where it
// could be read as an option.
TEST_F(MemoryCommitStamp, AStoredCommitThatIsNoHashIsMissing) {
  const int64_t id = Remember({"--type", "gotcha", "Odd commit"});
  // A file that git would create if it took the first case's value as an output option; the check
  // after the loop needs it absent.
  const std::string planted = dir_ / "planted";
  struct Case {
    std::string commit;
    std::string stored_at;
  };
  // One case per way to fail: an option, 3 characters, 65 characters, and 8 characters outside
  // a-f. The second value is the text shown, at most the first 8 characters, so the option is cut
  // to "--output".
  const std::vector<Case> cases = {
      {"--output=" + planted, "--output"},
      {"abc", "abc"},
      {std::string(65, 'a'), std::string(8, 'a')},
      {"ghijklmn", "ghijklmn"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.commit);
    // No WHERE clause is needed, as the store holds a single memory.
    Query("UPDATE memories SET source_commit='" + c.commit + "';");
    Json doc = RunJson({"get", std::to_string(id)});
    const std::string note =
        "stored at " + c.stored_at + ", which is not in this tree — re-check against source";
    EXPECT_EQ(doc["freshness"]["stored_at"], c.stored_at);
    // Unknown is reported apart from the count: commits is 0 here too, so a reader of the JSON
    // must not take 0 to mean an unchanged tree.
    EXPECT_EQ(doc["freshness"]["unknown"], true);
    EXPECT_EQ(doc["freshness"]["unchanged"], false);
    EXPECT_EQ(doc["freshness"]["commits"], 0);
    EXPECT_EQ(doc["freshness"]["note"], note);
    EXPECT_NE(GetText(id).find("\ntree   " + note + "\n"), std::string::npos);
  }
  EXPECT_FALSE(std::filesystem::exists(planted));

  // Another project's memory is shown without a judgement.
  Query("UPDATE memories SET source_commit='" + Git("rev-parse HEAD") + "';");
  // Same store, but run as another project. The stamp is a valid HEAD by now, so a missing
  // freshness key can only come from the project.
  RunResult other = RunDovrel({"get", std::to_string(id), "--json"},
                              {{"KESTRIN_HOME", home()}, {"KESTRIN_PROJECT", "other"}});
  ASSERT_EQ(other.status, 0) << other.err;
  EXPECT_FALSE(Json::parse(other.out).contains("freshness"));
  // The same row read from its own project is judged again, and as unchanged.
  EXPECT_TRUE(RunJson({"get", std::to_string(id)})["freshness"]["unchanged"].get<bool>());
}

}  // namespace
}  // namespace dovrel::testkit::writes
