// remember, prefer, update, verify, get and promote as a user meets them:
// the built binary against a store in its own temporary home.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "store/identity.h"
#include "support.h"

namespace dovrel::testkit {
namespace {

using Json = nlohmann::ordered_json;
using EnvMap = std::map<std::string, std::optional<std::string>>;

constexpr char kKnownTypes[] =
    "access, brand, commitment, constraint, decision, gotcha, incident, infra, knowledge, note, "
    "policy, preference, process, relationship, report, sop, standard, state";
constexpr char kSecretRefusal[] =
    "refusing to store what looks like a credential. The kestrin is plaintext SQLite: store a "
    "pointer (vault item, file path), not the value. Override with --allow-secret only if this is "
    "a false positive";
constexpr char kSecret[] = "password: hunter2hunter2";

std::string Hex(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::string Today() { return LocalTime(time(nullptr), "%Y-%m-%d"); }

// The first "#<digits>" in a command's output.
int64_t IdIn(const std::string& text) {
  const size_t hash = text.find('#');
  return hash == std::string::npos ? -1 : std::atoll(text.c_str() + hash + 1);
}

// A store of its own in a temporary project directory; the project label
// is therefore "proj".
class MemoryStoreTest : public ::testing::Test {
 protected:
  virtual std::string home() const { return dir_ / "proj/kestrin"; }
  std::string db() const { return home() + "/kestrin.db"; }
  EnvMap env() const { return {{"KESTRIN_HOME", home()}}; }

  RunResult Run(const std::vector<std::string>& args, const std::string& in = "") {
    return RunDovrel(args, env(), in);
  }

  // Runs a command that must succeed, under --json, and returns its document.
  Json RunJson(std::vector<std::string> args, const std::string& in = "") {
    args.push_back("--json");
    RunResult r = Run(args, in);
    EXPECT_EQ(r.status, 0) << JoinWords(args) << "\n" << r.err;
    Json doc = Json::parse(r.out, nullptr, false);
    EXPECT_TRUE(doc.is_object()) << r.out;
    return doc;
  }

  // remember <args> --json; the new (or updated) memory's id.
  int64_t Remember(std::vector<std::string> args) {
    args.insert(args.begin(), "remember");
    Json doc = RunJson(args);
    return doc.is_object() && doc.contains("id") ? doc["id"].get<int64_t>() : -1;
  }

  std::string Query(const std::string& sql) {
    std::string out = Sqlite(db(), sql);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  std::string Row(int64_t id, const std::string& columns) {
    return Query("SELECT " + columns + " FROM memories WHERE id=" + std::to_string(id) + ";");
  }

  // "Changes nothing" is checked on the store's full SQL dump: the schema,
  // every row of every table (memories, history, tombstones, meta), the
  // full-text index's shadow tables and the AUTOINCREMENT counters. Unlike a
  // byte comparison of the file it does not depend on how SQLite lays out
  // pages or when it checkpoints the WAL, and a difference shows as the
  // very rows that changed.
  std::string Dump() { return Sqlite(db(), ".dump"); }

  void ExpectRefused(const std::vector<std::string>& args, const std::string& message,
                     const std::string& in = "") {
    SCOPED_TRACE(JoinWords(args));
    ExpectRefusedUnchanged(
        db(), [&] { return Run(args, in); }, message);
  }

  TempDir dir_;
};

// --- remember ----------------------------------------------------------------

using MemoryRemember = MemoryStoreTest;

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
  EXPECT_EQ(KeysOf(doc), (std::vector<std::string>{"id", "now", "now_epoch", "supersedes"}));
  EXPECT_TRUE(doc["supersedes"].is_null());
  const int64_t id = doc["id"].get<int64_t>();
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
  EXPECT_EQ(Query("SELECT rowid, title, body FROM mem_fts;"),
            std::to_string(id) + "|Primary DB host|db1.internal");
}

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
  EXPECT_EQ(Row(id, "title, importance, trust"), "Padded title|1|stated");
}

TEST_F(MemoryRemember, SameIdentityUpdatesInPlace) {
  // 350 characters, so that both clip lengths (300 and 160) show.
  const std::string vault = "kept in the vault, " + std::string(331, 'v');
  const int64_t id = Remember({"--body", vault, "Deploy", "key", "location"});
  const std::string hid = "#" + std::to_string(id);

  Json doc = RunJson({"remember", "--body", vault, "deploy key, location!"});
  EXPECT_EQ(KeysOf(doc), (std::vector<std::string>{"body_replaced", "id", "now", "now_epoch",
                                                 "previous", "updated"}));
  EXPECT_EQ(doc["id"], id);
  EXPECT_EQ(doc["updated"], true);
  EXPECT_EQ(doc["body_replaced"], false);
  EXPECT_EQ(doc["previous"], Json::parse(R"({"body": ")" + vault + R"(", "confidence": "reported",
      "importance": 3, "mem_type": "note", "pinned": 0, "title": "Deploy key location"})"));
  EXPECT_EQ(Query("SELECT count(*) FROM memories;"), "1");
  EXPECT_EQ(Row(id, "title"), "deploy key, location!");

  // An empty body keeps the stored one and replaces nothing.
  RunResult same = Run({"remember", "DEPLOY KEY LOCATION"});
  EXPECT_EQ(same.out, "updated existing memory " + hid + " (same title in global)\n");
  EXPECT_EQ(Row(id, "title, body"), "DEPLOY KEY LOCATION|" + vault);
  EXPECT_EQ(Query("SELECT count(*) FROM mem_history;"), "0");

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
  EXPECT_EQ(Query("SELECT mem_id, action, reason, title, body = '" + vault + "' FROM mem_history;"),
            std::to_string(id) + "|overwrite|remember --update|DEPLOY KEY LOCATION|1");
  EXPECT_EQ(Row(id, "body"), "in the safe");
  EXPECT_EQ(Query("SELECT body FROM mem_fts WHERE rowid=" + std::to_string(id) + ";"),
            "in the safe");

  // The scope is part of the identity and is compared exactly.
  const int64_t infra = Remember({"--scope", "infra", "Deploy key location"});
  const int64_t upper = Remember({"--scope", "Infra", "Deploy key location"});
  EXPECT_NE(infra, id);
  EXPECT_NE(upper, infra);
}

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
  Query("UPDATE memories SET source_commit='" + commit + "';");

  EXPECT_EQ(Remember({"--scope", "ops", "cache warms slowly"}), id);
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
  EXPECT_EQ(Row(old_id, "superseded_by, pinned, updated_at >= created_at"),
            std::to_string(new_id) + "|0|1");
  EXPECT_EQ(Row(new_id, "superseded_by IS NULL"), "1");
  EXPECT_EQ(Query("SELECT count(*) FROM mem_history;"), "0");

  Json doc = RunJson({"remember", "--supersedes", std::to_string(new_id), "Train leaves Friday"});
  EXPECT_EQ(doc["supersedes"], new_id);
}

TEST_F(MemoryRemember, SupersedesAMissingIdWarnsAndStores) {
  RunResult r = Run({"remember", "--supersedes", "999", "--body", "x", "title one"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "remembered #" + std::to_string(IdIn(r.out)) + " [global/note] title one\n");
  EXPECT_EQ(Row(IdIn(r.out), "title, superseded_by IS NULL"), "title one|1");
  EXPECT_TRUE(r.err.ends_with("[kestrin] --supersedes 999: no such memory, ignored\n")) << r.err;

  Json doc = RunJson({"remember", "--supersedes", "998", "title two"});
  EXPECT_EQ(doc["supersedes"], 998);
  EXPECT_EQ(Query("SELECT count(*) FROM memories WHERE superseded_by IS NULL;"), "2");
}

TEST_F(MemoryRemember, NearDuplicateTitles) {
  const int64_t zeta = Remember({"alpha beta gamma delta zeta"});
  // Four words never meet a near duplicate.
  EXPECT_GT(Remember({"alpha beta gamma delta"}), zeta);

  const std::string refusal =
      "#" + std::to_string(zeta) +
      " in global is already about this (67% title overlap):\n  stored:  alpha beta gamma delta "
      "zeta\n  yours:   alpha beta gamma delta epsilon\nStoring both would put two answers to "
      "one question in the kestrin. Pick one:\n  the fact CHANGED       --supersedes " +
      std::to_string(zeta) + "\n  same fact, better words  kestrin update " + std::to_string(zeta) +
      " --body ...\n  genuinely separate     --allow-duplicate";
  ExpectRefused({"remember", "alpha beta gamma delta epsilon"}, refusal);
  ExpectRefused({"remember", "--supersedes", "0", "alpha beta gamma delta epsilon"}, refusal);

  RunResult superseding = Run({"remember", "--supersedes", "9", "alpha beta gamma delta epsilon"});
  EXPECT_EQ(superseding.status, 0) << superseding.err;
  EXPECT_GT(Remember({"--allow-duplicate", "alpha beta gamma delta eta"}), 0);
  // Only the same scope counts.
  EXPECT_GT(Remember({"--scope", "elsewhere", "alpha beta gamma delta theta"}), 0);
  EXPECT_EQ(Query("SELECT count(*) FROM memories;"), "5");
}

TEST_F(MemoryRemember, StoringAForgottenMemoryAgainClearsItsTombstone) {
  const int64_t id = Remember({"--body", "b", "Old staging host"});
  ASSERT_EQ(Run({"forget", std::to_string(id), "--reason", "host retired"}).status, 0);
  const int64_t forgotten_at = std::stoll(Query("SELECT forgotten_at FROM tombstones;"));

  RunResult r = Run({"remember", "--body", "b", "old staging host"});
  ASSERT_EQ(r.status, 0) << r.err;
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
  const int64_t eps = Remember({"--allow-duplicate", "alpha beta gamma delta epsilon"});
  ASSERT_EQ(Run({"forget", std::to_string(eps), "--reason", "dup"}).status, 0);
  const std::string before = Dump();
  RunResult r = Run({"remember", "alpha beta gamma delta epsilon"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("[kestrin] note: this was forgotten on " + Today() +
                                " (dup) — storing it again\n#" + std::to_string(zeta) +
                                " in global is already about this (67% title overlap):\n"))
      << r.err;
  EXPECT_EQ(Dump(), before);
  EXPECT_EQ(Query("SELECT count(*) FROM tombstones;"), "1");
}

struct Refusal {
  std::vector<std::string> args;  // after "remember"
  std::string message;
};

TEST_F(MemoryRemember, RefusesBadInputAndChangesNothing) {
  ASSERT_GT(Remember({"--body", "seed", "Seed memory"}), 0);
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
    std::vector<std::string> args = {"remember"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ExpectRefused(args, c.message);
  }

  // --allow-secret lets a false positive through; one day is a valid range.
  EXPECT_GT(Remember({"--allow-secret", "--body", kSecret, "Test fixture login"}), 0);
  EXPECT_GT(Remember({"--valid-from", "2026-07-01", "--valid-to", "01/07/2026", "One day only"}),
            0);
}

TEST_F(MemoryRemember, BodyFromStandardInputOrAFile) {
  const int64_t piped = [&] {
    RunResult r =
        Run({"remember", "--body", "-", "piped", "title"}, "first line\nsecond line\n\n\n");
    EXPECT_EQ(r.status, 0) << r.err;
    return std::stoll(Query("SELECT max(id) FROM memories;"));
  }();
  EXPECT_EQ(Row(piped, "title, hex(body)"), "piped title|" + Hex("first line\nsecond line"));

  // The file wins over --body; only line feeds are stripped from its end.
  WriteFile(dir_ / "body.txt", "file body\r\n\n\n");
  const int64_t filed =
      Remember({"--body", "ignored", "--body-file", dir_ / "body.txt", "file title"});
  EXPECT_EQ(Row(filed, "hex(body)"), Hex("file body\r"));

  const std::string missing = dir_ / "missing.txt";
  const std::string before = Dump();
  RunResult r = Run({"remember", "--body-file", missing, "t"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("--body-file " + missing + ": ")) << r.err;
  EXPECT_EQ(Dump(), before);
}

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
  EXPECT_EQ(quiet.err, "[kestrin] initialized new database at " + db() + "\n");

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
  EXPECT_EQ(Query("SELECT count(*) FROM memories WHERE scope='svcx';"), "3");
}

// --- prefer -------------------------------------------------------------------

using MemoryPrefer = MemoryStoreTest;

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
  EXPECT_EQ(Row(doc["id"].get<int64_t>(),
                "mem_type, title, body, importance, source, confidence, scope, pinned"),
            "preference|tabs are fine|it hurts|2|told me|confirmed|style|1");
}

TEST_F(MemoryPrefer, NeedsARule) {
  RunResult r = Run({"prefer", "--why", "x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "the rule is required: kestrin prefer \"<the rule in their words>\"\n");
  EXPECT_FALSE(std::filesystem::exists(db()));
}

// --- update -------------------------------------------------------------------

class MemoryUpdate : public MemoryStoreTest {
 protected:
  void SetUp() override {
    id_ = Remember({"--body", "first body", "--source", "wiki", "Cache settings"});
    ASSERT_GT(id_, 0);
  }
  std::string id() const { return std::to_string(id_); }
  int64_t id_ = 0;
};

TEST_F(MemoryUpdate, SetsEachGivenField) {
  Json doc = RunJson({"update",       id(),         "--title",        "  Cache knobs  ",
                      "--type",       "decision",   "--scope",        "ops",
                      "--source",     "",           "--source-date",  "22/07/2026",
                      "--confidence", "LOW",        "--importance",   "0",
                      "--date",       "2026-02-03", "--snooze-until", "2026-08-01",
                      "--review",     "2026-09-01", "--pin"});
  EXPECT_EQ(KeysOf(doc), (std::vector<std::string>{"id", "now", "now_epoch", "updated"}));
  EXPECT_EQ(doc["id"], id_);
  EXPECT_EQ(doc["updated"], true);
  EXPECT_EQ(Row(id_,
                "title, scope, hash, body, mem_type, importance, source, source_date, "
                "confidence, happened_on, snooze_until, review_on, pinned, source_commit"),
            "Cache knobs|ops|" + ContentHash("proj", "ops", "Cache knobs") +
                "|first body|decision|1||2026-07-22|assumed|2026-02-03|" +
                std::to_string(LocalMidnight(2026, 8, 1)) + "|" +
                std::to_string(LocalMidnight(2026, 9, 1)) + "|1|");
  EXPECT_EQ(Query("SELECT title, body FROM mem_fts WHERE rowid=" + id() + ";"),
            "Cache knobs|first body");
  // A title or scope change alone is not archived.
  EXPECT_EQ(Query("SELECT count(*) FROM mem_history;"), "0");

  RunResult r = Run({"update", "#" + id(), "--unpin", "--importance", "42"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "updated #" + id() + "\n");
  EXPECT_EQ(Row(id_, "pinned, importance"), "0|5");

  // The new scope is only checked against the declarations, not as a token.
  EXPECT_EQ(Run({"update", id(), "--scope", " odd scope!"}).status, 0);
  EXPECT_EQ(Row(id_, "scope, hash"),
            " odd scope!|" + ContentHash("proj", " odd scope!", "Cache knobs"));
}

TEST_F(MemoryUpdate, ABodyIsArchivedFirst) {
  ASSERT_EQ(Run({"update", id(), "--body", "second body"}).status, 0);
  ASSERT_EQ(Run({"update", id(), "--ref", "x"}).status, 0);
  EXPECT_EQ(Row(id_, "hex(body)"), Hex("second body\n\nref: x"));
  // Archived whether or not the text changes.
  ASSERT_EQ(Run({"update", id(), "--body", "second body\n\nref: x"}).status, 0);
  ASSERT_EQ(Run({"update", id(), "--body", "-"}, "from stdin\n\n\n").status, 0);
  WriteFile(dir_ / "b.txt", "from file\n\n\n");
  ASSERT_EQ(Run({"update", id(), "--body-file", dir_ / "b.txt"}).status, 0);
  EXPECT_EQ(Row(id_, "body"), "from file");
  ASSERT_EQ(Run({"update", id(), "--body", ""}).status, 0);
  EXPECT_EQ(Row(id_, "body"), "");
  EXPECT_EQ(Query("SELECT body FROM mem_fts WHERE rowid=" + id() + ";"), "");

  EXPECT_EQ(Query("SELECT hex(body) FROM mem_history WHERE mem_id=" + id() +
                  " AND action='update' AND reason='kestrin update' ORDER BY id;"),
            Hex("first body") + "\n" + Hex("second body") + "\n" + Hex("second body\n\nref: x") +
                "\n" + Hex("second body\n\nref: x") + "\n" + Hex("from stdin") + "\n" +
                Hex("from file"));
}

TEST_F(MemoryUpdate, RefusesAndChangesNothing) {
  const int64_t other = Remember({"Other title"});
  Remember({"--scope", "ops", "Cache settings"});
  const std::string date_hint = "'. Use 2026-07-22, 22/07/2026 or 22/07";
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
  EXPECT_GT(other, id_);
  EXPECT_EQ(Run({"update", id(), "--allow-secret", "--body", kSecret}).status, 0);
}

// Only the body is screened for secrets; the title, source and source date
// of an update are stored as given.
// Every text update stores is screened, as remember screens them: a secret
// must not slip in through a field that remember would have refused.
TEST_F(MemoryUpdate, ScreensEveryStoredText) {
  for (const char* flag : {"--title", "--source", "--source-date"}) {
    ExpectRefused({"update", id(), flag, kSecret}, kSecretRefusal);
  }
  RunResult r = Run({"update", id(), "--source", kSecret, "--allow-secret"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Row(id_, "source"), kSecret);
}

// --- verify -------------------------------------------------------------------

using MemoryVerify = MemoryUpdate;

TEST_F(MemoryVerify, StampsTheTime) {
  RunResult r = Run({"verify", id()});
  ASSERT_EQ(r.status, 0) << r.err;
  const int64_t at = std::stoll(Row(id_, "verified_at"));
  EXPECT_EQ(r.out, "verified #" + id() + " at " + Iso(at) + "\n");
  EXPECT_EQ(Row(id_, "updated_at = verified_at, body, source, confidence"),
            "1|first body|wiki|reported");

  Json doc = RunJson({"verify", id(), "--confidence", "high", "--source", "re-read the code"});
  EXPECT_EQ(KeysOf(doc), (std::vector<std::string>{"id", "now", "now_epoch", "verified_at"}));
  EXPECT_EQ(doc["verified_at"], std::stoll(Row(id_, "verified_at")));
  EXPECT_EQ(Row(id_, "confidence, source"), "confirmed|re-read the code");
  EXPECT_EQ(Query("SELECT count(*) FROM mem_history;"), "0");
}

TEST_F(MemoryVerify, Refusals) {
  ExpectRefused({"verify", id(), "--confidence", "sure"},
                "--confidence must be one of confirmed, reported, assumed");
  ExpectRefused({"verify", id(), "--source", kSecret}, kSecretRefusal);
  ExpectRefused({"verify", "999"}, "no memory #999");
  // There is no override for verify's source.
  RunResult r = Run({"verify", id(), "--allow-secret"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "flag provided but not defined: -allow-secret\n");
}

// --- get ----------------------------------------------------------------------

using MemoryGet = MemoryStoreTest;

TEST_F(MemoryGet, TextForm) {
  const int64_t id = Remember({"--scope", "ops", "--type", "infra", "--pin", "--importance", "4",
                               "--source", "wiki", "--source-date", "2026-03-01", "--confidence",
                               "assumed", "--body", "line one\nline two", "Build host"});
  RunResult r = Run({"get", std::to_string(id)});
  ASSERT_EQ(r.status, 0) << r.err;
  const int64_t created = std::stoll(Row(id, "created_at"));
  const int64_t updated = std::stoll(Row(id, "updated_at"));
  EXPECT_EQ(r.out, "#" + std::to_string(id) +
                       " [ops/infra] tier A assumed pinned=True importance=4 used=0x\ncreated " +
                       Iso(created) + "  updated " + Iso(updated) +
                       "  verified never\nsource wiki (2026-03-01)\nBuild host\n\nline one\nline "
                       "two\n");

  ASSERT_EQ(Run({"verify", std::to_string(id)}).status, 0);
  const int64_t verified = std::stoll(Row(id, "verified_at"));
  const int64_t plain = Remember({"--type", "brand", "Plain"});
  RunResult p = Run({"get", std::to_string(plain)});
  EXPECT_EQ(p.out, "#" + std::to_string(plain) +
                       " [global/brand] tier N reported pinned=False importance=3 used=0x\n"
                       "created " +
                       Iso(std::stoll(Row(plain, "created_at"))) + "  updated " +
                       Iso(std::stoll(Row(plain, "updated_at"))) +
                       "  verified never\nsource session\nPlain\n\n\n");
  EXPECT_TRUE(Run({"get", std::to_string(id)}).out.find("  verified " + Iso(verified) + "\n") !=
              std::string::npos);
  // A get is not a use.
  EXPECT_EQ(Row(id, "use_count, last_used IS NULL"), "0|1");
}

TEST_F(MemoryGet, JsonRecord) {
  const int64_t id = Remember({"--body", "x & y", "a <b> title"});
  RunResult r = Run({"get", "#" + std::to_string(id), "ignored", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"title\": \"a \\u003cb\\u003e title\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"body\": \"x \\u0026 y\""), std::string::npos);
  Json doc = Json::parse(r.out);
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
  EXPECT_TRUE(doc["last_used"].is_null());
  EXPECT_TRUE(doc["verified_at"].is_null());
}

TEST_F(MemoryGet, Refusals) {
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
  ASSERT_EQ(Run({"promote", std::to_string(id)}).status, 0);
  EXPECT_EQ(Row(id, "scope"), "global");
}

TEST_F(MemoryPromote, Refusals) {
  const int64_t global = Remember({"Replica lag"});
  const int64_t narrow = Remember({"--scope", "infra", "replica LAG"});
  ExpectRefused({"promote", std::to_string(global), "--to", "global"},
                "#" + std::to_string(global) + " is already in global");
  ExpectRefused(
      {"promote", std::to_string(narrow)},
      "#" + std::to_string(global) + " already holds that title in 'global'; merge them instead");
  ExpectRefused({"promote", "999"}, "no memory #999");
}

// --- commit stamping and freshness ---------------------------------------------

std::string Shell(const std::string& command) {
  std::string out;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "popen failed: " << command;
    return out;
  }
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  EXPECT_EQ(pclose(pipe), 0) << command << "\n" << out;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// The store lives at <repo>/kestrin, so the repository is the project tree.
class MemoryCommitStamp : public MemoryStoreTest {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(repo());
    Git("init -q");
    Commit();
  }
  std::string repo() const { return dir_ / "repo"; }
  std::string home() const override { return repo() + "/kestrin"; }

  std::string Git(const std::string& args) {
    return Shell("GIT_CONFIG_NOSYSTEM=1 git -C '" + repo() +
                 "' -c user.name=Tester -c user.email=tester@example.com "
                 "-c commit.gpgsign=false " +
                 args);
  }
  std::string Commit() {
    ++commits_;
    WriteFile(repo() + "/file.txt", "change " + std::to_string(commits_) + "\n");
    Git("add file.txt");
    Git("commit -q -m change");
    return Git("rev-parse HEAD");
  }
  std::string GetText(int64_t id) { return Run({"get", std::to_string(id)}).out; }

  int commits_ = 0;
};

TEST_F(MemoryCommitStamp, CodeTrackingMemoriesCarryHead) {
  const std::string c1 = Git("rev-parse HEAD");
  ASSERT_EQ(c1.size(), 40u);
  const int64_t gotcha = Remember({"--type", "gotcha", "--body", "retry twice", "Flaky step"});
  const int64_t state = Remember({"--type", "state", "Migration half done"});
  const int64_t incident = Remember({"--type", "incident", "Outage on deploy"});
  const int64_t decision = Remember({"--type", "decision", "Use sqlite"});
  const int64_t note = Remember({"A plain note"});
  auto commit_of = [&](int64_t id) { return Row(id, "source_commit") + "\n"; };
  EXPECT_EQ(commit_of(gotcha), c1 + "\n");
  EXPECT_EQ(commit_of(state), c1 + "\n");
  EXPECT_EQ(commit_of(incident), c1 + "\n");
  EXPECT_EQ(commit_of(decision), "\n");
  EXPECT_EQ(commit_of(note), "\n");

  const std::string short1 = c1.substr(0, 8);
  EXPECT_NE(GetText(gotcha).find("\nsource session\ntree   tree unchanged since stored (" + short1 +
                                 ")\nFlaky step\n"),
            std::string::npos)
      << GetText(gotcha);
  Json fresh = RunJson({"get", std::to_string(gotcha)});
  EXPECT_EQ(KeysOf(fresh).at(25), "freshness");
  Json want_fresh = Json::object();
  want_fresh["stored_at"] = short1;
  want_fresh["head"] = short1;
  want_fresh["commits"] = 0;
  want_fresh["unchanged"] = true;
  want_fresh["unknown"] = false;
  want_fresh["note"] = "tree unchanged since stored (" + short1 + ")";
  EXPECT_EQ(fresh["freshness"], want_fresh);
  EXPECT_EQ(GetText(note).find("tree   "), std::string::npos);
  EXPECT_FALSE(RunJson({"get", std::to_string(note)}).contains("freshness"));

  const std::string c2 = Commit();
  EXPECT_NE(GetText(gotcha).find("\ntree   1 commit since stored (" + short1 +
                                 ") — re-check against source\n"),
            std::string::npos)
      << GetText(gotcha);
  // No body: the stamp stays.
  ASSERT_EQ(Run({"update", std::to_string(gotcha), "--importance", "4"}).status, 0);
  EXPECT_EQ(commit_of(gotcha), c1 + "\n");

  const std::string c3 = Commit();
  EXPECT_NE(GetText(gotcha).find("\ntree   2 commits since stored (" + short1 + ")"),
            std::string::npos);
  ASSERT_EQ(Run({"update", std::to_string(gotcha), "--body", "retry three times"}).status, 0);
  EXPECT_EQ(commit_of(gotcha), c3 + "\n");

  const std::string c4 = Commit();
  ASSERT_EQ(Run({"verify", std::to_string(gotcha)}).status, 0);
  EXPECT_EQ(commit_of(gotcha), c4 + "\n");
  // A same-identity remember stamps the new HEAD.
  EXPECT_EQ(Remember({"--type", "state", "migration half done!"}), state);
  EXPECT_EQ(commit_of(state), c4 + "\n");
  // Turning a note into a code-tracking type stamps it; a tracking type
  // changed into another tracking type without a body does not.
  ASSERT_EQ(Run({"update", std::to_string(note), "--type", "gotcha"}).status, 0);
  EXPECT_EQ(commit_of(note), c4 + "\n");
  ASSERT_EQ(Run({"update", std::to_string(incident), "--type", "state"}).status, 0);
  EXPECT_EQ(commit_of(incident), c1 + "\n");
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
  const std::string planted = dir_ / "planted";
  struct Case {
    std::string commit;
    std::string stored_at;
  };
  const std::vector<Case> cases = {
      {"--output=" + planted, "--output"},
      {"abc", "abc"},
      {std::string(65, 'a'), std::string(8, 'a')},
      {"ghijklmn", "ghijklmn"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.commit);
    Query("UPDATE memories SET source_commit='" + c.commit + "';");
    Json doc = RunJson({"get", std::to_string(id)});
    const std::string note =
        "stored at " + c.stored_at + ", which is not in this tree — re-check against source";
    EXPECT_EQ(doc["freshness"]["stored_at"], c.stored_at);
    EXPECT_EQ(doc["freshness"]["unknown"], true);
    EXPECT_EQ(doc["freshness"]["unchanged"], false);
    EXPECT_EQ(doc["freshness"]["commits"], 0);
    EXPECT_EQ(doc["freshness"]["note"], note);
    EXPECT_NE(GetText(id).find("\ntree   " + note + "\n"), std::string::npos);
  }
  EXPECT_FALSE(std::filesystem::exists(planted));

  // Another project's memory is shown without a judgement.
  Query("UPDATE memories SET source_commit='" + Git("rev-parse HEAD") + "';");
  RunResult other = RunDovrel({"get", std::to_string(id), "--json"},
                              {{"KESTRIN_HOME", home()}, {"KESTRIN_PROJECT", "other"}});
  ASSERT_EQ(other.status, 0) << other.err;
  EXPECT_FALSE(Json::parse(other.out).contains("freshness"));
  EXPECT_TRUE(RunJson({"get", std::to_string(id)})["freshness"]["unchanged"].get<bool>());
}

}  // namespace
}  // namespace dovrel::testkit
