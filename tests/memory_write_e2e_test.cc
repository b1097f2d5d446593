// remember and prefer as a user meets them: the commands against a store in
// its own temporary home.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory_write_support.h"

namespace dovrel::testkit::writes {
namespace {


// --- remember ----------------------------------------------------------------

using MemoryRemember = MemoryStoreTest;

// Nearly every option is given in a form that has to be normalised, so the row shows what each one
// becomes: " HIGH " is trimmed and stored as confirmed, importance 9 is lowered to 5, 22/07/2026
// becomes 2026-07-22, and "External" is lower-cased. The loose words at the end are dropped
// because --title is given.
TEST_F(MemoryRemember, StoresEveryFieldOfANewMemory) {
  Json doc = RunJson({"remember",
                      "--scope",
                      "infra:db",
                      "--type",
                      "decision",
                      "--title",
                      "Primary DB host",
                      "--body",
                      "db1.internal",
                      "--source",
                      "runbook",
                      "--source-date",
                      "spring 2026",
                      "--confidence",
                      " HIGH ",
                      "--importance",
                      "9",
                      "--pin",
                      "--date",
                      "22/07/2026",
                      "--snooze-until",
                      "2026-08-01",
                      "--review",
                      "01-09-2026",
                      "--trust",
                      "External",
                      "--valid-from",
                      "2026-01-01",
                      "--valid-to",
                      "2026-12-31",
                      "ignored",
                      "words"});
  // The supersedes key is present even when nothing is superseded, with a null value, so a reader
  // of the JSON can rely on the key.
  EXPECT_EQ(KeysOf(doc), (std::vector<std::string>{"id", "now", "now_epoch", "supersedes"}));
  EXPECT_TRUE(doc["supersedes"].is_null());
  const int64_t id = doc["id"].get<int64_t>();
  // Row joins the columns with "|", and the SQL comparisons come back as 1 or 0. The snooze and
  // review dates are stored as epoch seconds at local midnight, while happened_on and the validity
  // range stay ISO text. The hash is built from project, scope and title alone, so the body is no
  // part of a memory's identity.
  EXPECT_EQ(Row(id,
                "project, scope, mem_type, title, body, source, importance, pinned, confidence, "
                "source_date, happened_on, snooze_until, review_on, verified_at IS NULL, "
                "source_commit, trust, valid_from, valid_to, hash, created_at = updated_at, "
                "superseded_by IS NULL, use_count"),
            "proj|infra:db|decision|Primary DB host|db1.internal|runbook|5|1|confirmed|spring "
            "2026|2026-07-22|" +
                std::to_string(LocalMidnight(2026, 8, 1)) + "|" +
                std::to_string(LocalMidnight(2026, 9, 1)) + "|1||external|2026-01-01|2026-12-31|" +
                ContentHash("proj", "infra:db", "Primary DB host") + "|1|1|0");
  // There is no WHERE here, so the match also proves that the index holds a single row and that
  // its rowid is the memory's id.
  EXPECT_EQ(Query("SELECT rowid, title, body FROM mem_fts;"),
            std::to_string(id) + "|Primary DB host|db1.internal");
}

// Without --title the loose words are joined with single spaces to form the title. The row then
// pins the default of each option left out, such as type note, source session, importance 3 and
// confidence reported.
TEST_F(MemoryRemember, DefaultsAndTextOutput) {
  RunResult r = Run({"remember", "Crème", "brûlée", "recipe"});
  ASSERT_EQ(r.status, 0) << r.err;
  const int64_t first = IdIn(r.out);
  EXPECT_EQ(r.out, "remembered #" + std::to_string(first) + " [global/note] Crème brûlée recipe\n");
  EXPECT_EQ(Row(first,
                "title, scope, mem_type, body, source, importance, pinned, confidence, "
                "source_date, happened_on, snooze_until IS NULL, review_on IS NULL, trust, "
                "valid_from, valid_to, source_commit"),
            "Crème brûlée recipe|global|note||session|3|0|reported|||1|1|stated|||");
  // The full-text row is folded: accents are stripped before indexing.
  EXPECT_EQ(Query("SELECT title FROM mem_fts WHERE rowid=" + std::to_string(first) + ";"),
            "Creme brulee recipe");

  // Out-of-range importance is clamped and an unknown trust word is "stated".
  const int64_t id = Remember(
      {"--importance", "-2", "--trust", "bogus", "--title", "  Padded title  ", "some", "words"});
  // Importance -2 is raised to 1, the lower end of the range. The title is trimmed and again wins
  // over the loose words.
  EXPECT_EQ(Row(id, "title, importance, trust"), "Padded title|1|stated");
}

TEST_F(MemoryRemember, SameIdentityUpdatesInPlace) {
  // 350 characters, so that both clip lengths (300 and 160) show.
  const std::string vault = "kept in the vault, " + std::string(331, 'v');
  // The prefix is 19 characters long, and 19 + 331 = 350. Clipping at 300 therefore reports 50
  // more characters, and clipping at 160 reports 190 more.
  const int64_t id = Remember({"--body", vault, "Deploy", "key", "location"});
  const std::string hid = "#" + std::to_string(id);

  // The title differs in case and punctuation only, so it finds the same memory. The body is
  // identical, so nothing would be lost and --update is not needed.
  Json doc = RunJson({"remember", "--body", vault, "deploy key, location!"});
  EXPECT_EQ(KeysOf(doc), (std::vector<std::string>{"body_replaced", "id", "now", "now_epoch",
                                                 "previous", "updated"}));
  EXPECT_EQ(doc["id"], id);
  EXPECT_EQ(doc["updated"], true);
  EXPECT_EQ(doc["body_replaced"], false);
  // The previous object shows the row as it was before this call, hence the old title. Json is an
  // ordered_json, whose comparison depends on member order, so the keys must come in this
  // sequence. The vault text can be pasted into the literal because it has no character that JSON
  // would escape.
  EXPECT_EQ(doc["previous"], Json::parse(R"({"body": ")" + vault + R"(", "confidence": "reported",
      "importance": 3, "mem_type": "note", "pinned": 0, "title": "Deploy key location"})"));
  EXPECT_EQ(Query("SELECT count(*) FROM memories;"), "1");
  // The stored title takes the wording of the latest call even when the body stays the same.
  EXPECT_EQ(Row(id, "title"), "deploy key, location!");

  // An empty body keeps the stored one and replaces nothing.
  RunResult same = Run({"remember", "DEPLOY KEY LOCATION"});
  EXPECT_EQ(same.out, "updated existing memory " + hid + " (same title in global)\n");
  EXPECT_EQ(Row(id, "title, body"), "DEPLOY KEY LOCATION|" + vault);
  // History records replaced bodies. Two updates have happened by now, but neither lost a body, so
  // it is still empty.
  EXPECT_EQ(Query("SELECT count(*) FROM mem_history;"), "0");

  // A different, non-empty body for a known title is refused unless the caller says what to do
  // with the old one. The refusal clips the stored body at 300 characters, whereas the report of a
  // successful replacement below clips it at 160.
  ExpectRefused({"remember", "--body", "in the safe", "Deploy key location"},
                hid +
                    " already holds this title in global (titles match once case, punctuation and "
                    "accents are ignored).\n  stored:  " +
                    vault.substr(0, 300) + " … (+50 chars, kestrin get <id>)" +
                    "\n  yours:   in the safe\nStoring this would destroy the existing body. Pass "
                    "--update to replace it (the old version is kept in history), --supersedes "
                    "to record that the fact changed, or pick a distinct title.");

  RunResult replaced =
      Run({"remember", "--update", "--body", "in the safe", "Deploy key location"});
  EXPECT_EQ(replaced.status, 0) << replaced.err;
  EXPECT_EQ(replaced.out, "updated existing memory " + hid +
                              " (same title in global)\n  replaced body: " + vault.substr(0, 160) +
                              " … (+190 chars, kestrin get <id>)\n");
  // The history row keeps the title as it stood just before the replacement, which is the
  // upper-case wording of the previous call. The long body is compared inside SQL, so a match
  // prints as 1.
  EXPECT_EQ(Query("SELECT mem_id, action, reason, title, body = '" + vault + "' FROM mem_history;"),
            std::to_string(id) + "|overwrite|remember --update|DEPLOY KEY LOCATION|1");
  EXPECT_EQ(Row(id, "body"), "in the safe");
  // The full-text row has to follow the new body, or a search would still find the replaced text.
  EXPECT_EQ(Query("SELECT body FROM mem_fts WHERE rowid=" + std::to_string(id) + ";"),
            "in the safe");

  // The scope is part of the identity and is compared exactly.
  const int64_t infra = Remember({"--scope", "infra", "Deploy key location"});
  // Titles ignore case but scopes do not, so "infra" and "Infra" hold two separate memories under
  // the same title.
  const int64_t upper = Remember({"--scope", "Infra", "Deploy key location"});
  EXPECT_NE(infra, id);
  EXPECT_NE(upper, infra);
}

// A repeated remember treats its fields in two ways. Type, importance, source and confidence are
// written from the call, so leaving them out resets them to their defaults. The pin, the dates,
// the trust, the commit and the body keep their stored values when the call does not give them.
TEST_F(MemoryRemember, SameIdentityWritesTheCallsOwnFields) {
  const int64_t id = Remember({"--scope",       "ops",
                               "--type",        "gotcha",
                               "--importance",  "5",
                               "--source",      "doc",
                               "--confidence",  "confirmed",
                               "--pin",         "--source-date",
                               "2026-01-02",    "--date",
                               "2026-02-03",    "--valid-from",
                               "2026-01-01",    "--trust",
                               "external",      "--body",
                               "warm it first", "Cache warms slowly"});
  const std::string commit = "0123456789abcdef0123456789abcdef01234567";
  // The commit is planted straight in the table, so that the next call has a value to preserve. No
  // WHERE is needed because the store holds one memory at this point.
  Query("UPDATE memories SET source_commit='" + commit + "';");

  EXPECT_EQ(Remember({"--scope", "ops", "cache warms slowly"}), id);
  // The gotcha of importance 5 is now a note of importance 3, with source session and confidence
  // reported. The columns from pinned onwards still hold what the first call or the planted commit
  // put there.
  EXPECT_EQ(Row(id,
                "title, mem_type, importance, source, confidence, pinned, source_date, "
                "source_commit, scope, happened_on, valid_from, trust, body"),
            "cache warms slowly|note|3|session|reported|1|2026-01-02|" + commit +
                "|ops|2026-02-03|2026-01-01|external|warm it first");
}

TEST_F(MemoryRemember, SupersedesAnOlderMemory) {
  const int64_t old_id =
      Remember({"--pin", "--body", "v1", "the release train leaves on tuesdays"});
  // Five of seven words shared: a near duplicate, which --supersedes allows.
  RunResult r = Run({"remember", "--supersedes", std::to_string(old_id),
                     "the release train leaves on thursdays"});
  ASSERT_EQ(r.status, 0) << r.err;
  const int64_t new_id = IdIn(r.out);
  EXPECT_GT(new_id, old_id);
  EXPECT_EQ(r.out, "remembered #" + std::to_string(new_id) +
                       " [global/note] the release train leaves on thursdays (supersedes #" +
                       std::to_string(old_id) + ")\n");
  // Superseding links the old row to its successor and also removes its pin.
  EXPECT_EQ(Row(old_id, "superseded_by, pinned, updated_at >= created_at"),
            std::to_string(new_id) + "|0|1");
  EXPECT_EQ(Row(new_id, "superseded_by IS NULL"), "1");
  // The old row keeps its own text when it is superseded, so no copy goes to the history, unlike
  // an overwrite with --update.
  EXPECT_EQ(Query("SELECT count(*) FROM mem_history;"), "0");

  // This extends the chain from the memory that was just stored. In JSON the superseded id is
  // returned as a number.
  Json doc = RunJson({"remember", "--supersedes", std::to_string(new_id), "Train leaves Friday"});
  EXPECT_EQ(doc["supersedes"], new_id);
}

// An unknown id does not stop the store: the memory is saved as an ordinary live one, and the text
// output leaves out the "(supersedes #...)" part.
TEST_F(MemoryRemember, SupersedesAMissingIdWarnsAndStores) {
  RunResult r = Run({"remember", "--supersedes", "999", "--body", "x", "title one"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "remembered #" + std::to_string(IdIn(r.out)) + " [global/note] title one\n");
  EXPECT_EQ(Row(IdIn(r.out), "title, superseded_by IS NULL"), "title one|1");
  // Only the end of the error output is compared, because the first command on a new store also
  // reports there that it created the database.
  EXPECT_TRUE(r.err.ends_with("[kestrin] --supersedes 999: no such memory, ignored\n")) << r.err;

  Json doc = RunJson({"remember", "--supersedes", "998", "title two"});
  // The JSON echoes the id that was asked for even though no such memory exists, so a non-null
  // supersedes does not prove that a link was made.
  EXPECT_EQ(doc["supersedes"], 998);
  EXPECT_EQ(Query("SELECT count(*) FROM memories WHERE superseded_by IS NULL;"), "2");
}

// Overlap is the number of shared words divided by the number of distinct words in both titles.
// For "alpha beta gamma delta" plus zeta and the same four plus epsilon that is 4 of 6, reported
// as 67%.
TEST_F(MemoryRemember, NearDuplicateTitles) {
  const int64_t zeta = Remember({"alpha beta gamma delta zeta"});
  // Four words never meet a near duplicate.
  EXPECT_GT(Remember({"alpha beta gamma delta"}), zeta);

  // The refusal names the zeta memory although the stored four-word title overlaps more, with 4 of
  // 5 words. Short titles are thus left out on the stored side as well as on the incoming side.
  const std::string refusal =
      "#" + std::to_string(zeta) +
      " in global is already about this (67% title overlap):\n  stored:  alpha beta gamma delta "
      "zeta\n  yours:   alpha beta gamma delta epsilon\nStoring both would put two answers to "
      "one question in the kestrin. Pick one:\n  the fact CHANGED       --supersedes " +
      std::to_string(zeta) + "\n  same fact, better words  kestrin update " + std::to_string(zeta) +
      " --body ...\n  genuinely separate     --allow-duplicate";
  ExpectRefused({"remember", "alpha beta gamma delta epsilon"}, refusal);
  // An id of 0 counts as no --supersedes at all, so it does not get past the check.
  ExpectRefused({"remember", "--supersedes", "0", "alpha beta gamma delta epsilon"}, refusal);

  // No memory has id 9 here, yet giving a non-zero id is enough to skip the near-duplicate check.
  // The missing id itself only leads to a warning.
  RunResult superseding = Run({"remember", "--supersedes", "9", "alpha beta gamma delta epsilon"});
  EXPECT_EQ(superseding.status, 0) << superseding.err;
  EXPECT_GT(Remember({"--allow-duplicate", "alpha beta gamma delta eta"}), 0);
  // Only the same scope counts.
  EXPECT_GT(Remember({"--scope", "elsewhere", "alpha beta gamma delta theta"}), 0);
  // The five are zeta, the four-word title, epsilon, eta and theta. The two refused calls added
  // nothing.
  EXPECT_EQ(Query("SELECT count(*) FROM memories;"), "5");
}

// A tombstone is matched by the same identity as a memory, so the lower-case title finds the one
// left by "Old staging host".
TEST_F(MemoryRemember, StoringAForgottenMemoryAgainClearsItsTombstone) {
  const int64_t id = Remember({"--body", "b", "Old staging host"});
  ASSERT_EQ(Run({"forget", std::to_string(id), "--reason", "host retired"}).status, 0);
  // The time has to be read now, because storing the memory again deletes the tombstone that the
  // expected note is built from.
  const int64_t forgotten_at = std::stoll(Query("SELECT forgotten_at FROM tombstones;"));

  RunResult r = Run({"remember", "--body", "b", "old staging host"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The whole error output can be compared here, since the database already exists and no message
  // about creating it comes first.
  EXPECT_EQ(r.err, "[kestrin] note: this was forgotten on " + LocalTime(forgotten_at, "%Y-%m-%d") +
                       " (host retired) — storing it again\n");
  EXPECT_EQ(Query("SELECT count(*) FROM tombstones;"), "0");

  // Without a reason the note has no parenthesis.
  const int64_t again = Remember({"Short lived"});
  ASSERT_EQ(Run({"forget", std::to_string(again)}).status, 0);
  RunResult plain = Run({"remember", "Short lived"});
  EXPECT_EQ(plain.err,
            "[kestrin] note: this was forgotten on " + Today() + " — storing it again\n");
}

// The tombstone note comes before the near-duplicate check; the refusal
// then rolls back, so the tombstone stays.
TEST_F(MemoryRemember, ARefusalAfterTheTombstoneNoteKeepsTheTombstone) {
  const int64_t zeta = Remember({"alpha beta gamma delta zeta"});
  // The two titles overlap by 67%, so the second needs --allow-duplicate to get in. Once it is
  // forgotten, the zeta memory is left to cause the refusal.
  const int64_t eps = Remember({"--allow-duplicate", "alpha beta gamma delta epsilon"});
  ASSERT_EQ(Run({"forget", std::to_string(eps), "--reason", "dup"}).status, 0);
  const std::string before = Dump();
  RunResult r = Run({"remember", "alpha beta gamma delta epsilon"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("[kestrin] note: this was forgotten on " + Today() +
                                " (dup) — storing it again\n#" + std::to_string(zeta) +
                                " in global is already about this (67% title overlap):\n"))
      << r.err;
  // The note says "storing it again" before the refusal is known. The equal dumps show that the
  // removal of the tombstone was undone along with everything else.
  EXPECT_EQ(Dump(), before);
  EXPECT_EQ(Query("SELECT count(*) FROM tombstones;"), "1");
}

TEST_F(MemoryRemember, RefusesBadInputAndChangesNothing) {
  // The seed creates the database, so each refusal below is compared against a store that already
  // has content.
  ASSERT_GT(Remember({"--body", "seed", "Seed memory"}), 0);
  // Several entries sit just past a limit: a scope of 41 characters where 40 are allowed, a
  // leading space although inner spaces are fine, and 30/02/2026, which has the right form but is
  // no real day. Where an entry has two faults, the message shows which check runs first. The
  // credential entries cover the body, title, source, source date and references, because each of
  // these is stored as plain text.
  const std::vector<Refusal> cases = {
      {{"--scope", " bad", "t"},
       "invalid scope ' bad': letters, digits, space and . _ : - only, 40 characters max"},
      {{"--scope", std::string(41, 's'), "t"},
       "invalid scope '" + std::string(41, 's') +
           "': letters, digits, space and . _ : - only, 40 characters max"},
      // The scope is checked before the type, the type before the title.
      {{"--scope", "", "--type", "Note", "t"},
       "invalid scope '': letters, digits, space and . _ : - only, 40 characters max"},
      {{"--type", "Note", "   "}, std::string("unknown type 'Note'. valid: ") + kKnownTypes},
      {{"--title", " \t "}, "--title is required and cannot be blank"},
      {{"--confidence", "sure", "t"},
       "--confidence must be one of confirmed, reported, assumed (or high, medium, low), not "
       "'sure'"},
      {{"--body", kSecret, "t"}, kSecretRefusal},
      {{"db password=abcdefgh1"}, kSecretRefusal},
      {{"--source", kSecret, "t"}, kSecretRefusal},
      {{"--source-date", kSecret, "t"}, kSecretRefusal},
      {{"--ref", "token=abcdefghijkl", "t"}, kSecretRefusal},
      // The commonest pasted form: the keyword after an underscore.
      {{"--body", "export DB_PASSWORD=hunter2hunter2", "t"}, kSecretRefusal},
      {{"--body", "SLACK_TOKEN: abcdefghijkl", "t"}, kSecretRefusal},
      {{"--date", "2024-2-5", "t"},
       "could not read --date '2024-2-5'. Use 2026-07-22, 22/07/2026 or 22/07"},
      {{"--snooze-until", "soon", "t"},
       "could not read --snooze-until 'soon'. Use 2026-07-22, 22/07/2026 or 22/07"},
      {{"--review", "30/02/2026", "t"},
       "could not read --review '30/02/2026'. Use 2026-07-22, 22/07/2026 or 22/07"},
      {{"--valid-from", "someday", "t"},
       "could not read --valid-from 'someday'. Use 2026-07-22, 22/07/2026 or 22/07"},
      {{"--valid-to", "never", "t"},
       "could not read --valid-to 'never'. Use 2026-07-22, 22/07/2026 or 22/07"},
      {{"--valid-from", "2026-08-01", "--valid-to", "2026-07-01", "t"},
       "--valid-from 2026-08-01 is after --valid-to 2026-07-01"},
  };
  for (const auto& c : cases) {
    // Refusal keeps only the arguments after the command word, so the word is put in front here.
    std::vector<std::string> args = {"remember"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ExpectRefused(args, c.message);
  }

  // --allow-secret lets a false positive through; one day is a valid range.
  EXPECT_GT(Remember({"--allow-secret", "--body", kSecret, "Test fixture login"}), 0);
  // Both options name 1 July, written in two formats. The range check compares the dates after
  // parsing and refuses only a start that is later than the end.
  EXPECT_GT(Remember({"--valid-from", "2026-07-01", "--valid-to", "01/07/2026", "One day only"}),
            0);
}

TEST_F(MemoryRemember, BodyFromStandardInputOrAFile) {
  // This uses Run because the body has to arrive on standard input. The id is then read as the
  // highest one in the table, which is the row just inserted.
  const int64_t piped = [&] {
    RunResult r =
        Run({"remember", "--body", "-", "piped", "title"}, "first line\nsecond line\n\n\n");
    EXPECT_EQ(r.status, 0) << r.err;
    return std::stoll(Query("SELECT max(id) FROM memories;"));
  }();
  // The body is compared in hex so that line feeds show exactly: the inner one is kept and the
  // three at the end are gone.
  EXPECT_EQ(Row(piped, "title, hex(body)"), "piped title|" + Hex("first line\nsecond line"));

  // The file wins over --body; only line feeds are stripped from its end.
  WriteFile(dir_ / "body.txt", "file body\r\n\n\n");
  const int64_t filed =
      Remember({"--body", "ignored", "--body-file", dir_ / "body.txt", "file title"});
  // The carriage return ends the stripping, so "file body\r\n\n\n" loses its three line feeds and
  // keeps the \r.
  EXPECT_EQ(Row(filed, "hex(body)"), Hex("file body\r"));

  const std::string missing = dir_ / "missing.txt";
  const std::string before = Dump();
  RunResult r = Run({"remember", "--body-file", missing, "t"});
  EXPECT_EQ(r.status, 1);
  // Only the start of the message is checked, up to the path; the reason that follows is left
  // open.
  EXPECT_TRUE(r.err.starts_with("--body-file " + missing + ": ")) << r.err;
  EXPECT_EQ(Dump(), before);
}

// References become "ref:" lines at the end of the body, in the order given, and an empty one is
// skipped. A blank line separates them from the body text, and it is left out when there is no
// body.
TEST_F(MemoryRemember, ReferencesAreAppendedToTheBody) {
  const int64_t with_body =
      Remember({"--body", "B", "--ref", "a", "--ref", "", "--ref", "https://x/y", "with body"});
  EXPECT_EQ(Row(with_body, "hex(body)"), Hex("B\n\nref: a\nref: https://x/y"));
  const int64_t refs_only = Remember({"--ref", "only", "refs only"});
  EXPECT_EQ(Row(refs_only, "hex(body)"), Hex("ref: only"));
}

TEST_F(MemoryRemember, WarnsAboutUndeclaredScopes) {
  // No scopes declared: no warning anywhere.
  RunResult quiet = Run({"remember", "--scope", "anything", "first"});
  // The message about the new database is the entire error output, which proves that no scope
  // warning was printed.
  EXPECT_EQ(quiet.err, "[kestrin] initialized new database at " + db() + "\n");

  // The file is written between two commands and takes effect on the next one, since each run
  // reads it afresh. The pattern "svc:*" covers svc:api but not svcx, which lacks the colon. The
  // warning lists the names sorted, not in file order.
  WriteFile(home() + "/kestrin.json", R"({"scopes": {"svc:*": "services", "infra": "hosts"}})");
  EXPECT_EQ(Run({"remember", "--scope", "svc:api", "second"}).err, "");
  const std::string warning =
      "[kestrin] warning: scope 'svcx' is not declared in kestrin.json\n"
      "[kestrin]   declared: infra, svc:*\n"
      "[kestrin]   add it:   kestrin scope add svcx --desc \"...\"\n";
  RunResult loud = Run({"remember", "--scope", "svcx", "third"});
  EXPECT_EQ(loud.status, 0);
  EXPECT_EQ(loud.err, warning);
  EXPECT_EQ(Query("SELECT scope FROM memories WHERE title='third';"), "svcx");

  // update --scope and promote --to warn the same way, and still act.
  RunResult update =
      Run({"update", Query("SELECT id FROM memories WHERE title='first';"), "--scope", "svcx"});
  EXPECT_EQ(update.status, 0);
  EXPECT_EQ(update.err, warning);
  RunResult promote =
      Run({"promote", Query("SELECT id FROM memories WHERE title='second';"), "--to", "svcx"});
  EXPECT_EQ(promote.status, 0);
  EXPECT_EQ(promote.err, warning);
  // The three are the third memory, stored there directly, the first, moved by update, and the
  // second, moved by promote. A warning therefore never blocked the change.
  EXPECT_EQ(Query("SELECT count(*) FROM memories WHERE scope='svcx';"), "3");
}

// --- prefer -------------------------------------------------------------------

using MemoryPrefer = MemoryStoreTest;

// Giving --about is what turns the memory into a relationship; without it the type is preference.
// The person named there appears in neither the title nor the body. Defaults differ from those of
// remember: importance is 4, the source is "stated by the user" and the source date is today.
TEST_F(MemoryPrefer, StoresARelationshipOrAPreference) {
  RunResult r = Run({"prefer", "never", "use", "tabs", "--about", "anyone"});
  ASSERT_EQ(r.status, 0) << r.err;
  const int64_t id = IdIn(r.out);
  EXPECT_EQ(r.out, "remembered #" + std::to_string(id) + " [global/relationship] never use tabs\n");
  EXPECT_EQ(
      Row(id,
          "mem_type, title, body, importance, source, confidence, source_date, trust, "
          "pinned, scope"),
      "relationship|never use tabs||4|stated by the user|reported|" + Today() + "|stated|0|global");

  Json doc = RunJson({"prefer", "--why", "it hurts", "--confirmed", "--importance", "2", "--source",
                      "told me", "--scope", "style", "--pin", "tabs", "are", "fine"});
  EXPECT_EQ(KeysOf(doc), (std::vector<std::string>{"id", "now", "now_epoch", "supersedes"}));
  // The --why text becomes the body, and --confirmed raises the confidence from reported to
  // confirmed.
  EXPECT_EQ(Row(doc["id"].get<int64_t>(),
                "mem_type, title, body, importance, source, confidence, scope, pinned"),
            "preference|tabs are fine|it hurts|2|told me|confirmed|style|1");
}

TEST_F(MemoryPrefer, NeedsARule) {
  RunResult r = Run({"prefer", "--why", "x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "the rule is required: kestrin prefer \"<the rule in their words>\"\n");
  // The rule is checked before the store is opened, so a bad call does not leave an empty database
  // behind.
  EXPECT_FALSE(std::filesystem::exists(db()));
}

}  // namespace
}  // namespace dovrel::testkit::writes
