// import: exports and backups merged back, whole or not at all.
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "exchange_support.h"

namespace dovrel::testkit {
namespace {

namespace fs = std::filesystem;

class ImportCommand : public ExchangeStore {
 protected:
  // Everything a store can hold for one project: memories with every
  // optional column set, a supersession, an update and a forget (history and
  // a tombstone), a lead, events, a measure series with a band.
  void FillStore() {
    Remember({"--title", "Alpha fact", "--body", "a <b> & \xc3\xa9 \xf0\x9f\x98\x80", "--type",
              "gotcha", "--date", "2025-01-02", "--snooze-until", "2030-01-01", "--review",
              "2031-02-03", "--trust", "external", "--valid-from", "2025-01-01", "--valid-to",
              "2032-01-01", "--pin", "--importance", "5", "--confidence", "confirmed",
              "--source-date", "2025-01-02", "--scope", "api:auth"});
    const int64_t old = Remember({"--title", "Old way", "--body", "v1"});
    const int64_t doomed = Remember({"--title", "Doomed", "--body", "soon gone"});
    Remember({"--title", "New way", "--body", "v2", "--supersedes", std::to_string(old)});
    Remember({"--title", "Last one", "--type", "decision"});
    Ok({"update", std::to_string(old), "--body", "v1, reworded"});
    Ok({"verify", "1"});
    Ok({"forget", std::to_string(doomed), "--reason", "wrong"});
    Ok({"recall", "Alpha"});  // use_count and last_used
    Ok({"lead", "add", "Ada", "--company", "Engines", "--notes", "met at the fair"});
    Ok({"log", "deployed", "--kind", "deploy"});
    Ok({"log", "second thing"});
    Ok({"measure", "add", "latency", "120", "--unit", "ms"});
    Ok({"measure", "add", "latency", "2.5", "--unit", "ms"});
    Ok({"measure", "limit", "latency", "--high", "200", "--why", "slo"});
  }

  // Every row of this project's tables, ids left out and every link to a
  // memory written as that memory's title, in a stable order.
  std::string Rows() {
    return Query(
        "SELECT m.scope,m.mem_type,m.title,m.body,m.source,m.importance,m.pinned,m.use_count,"
        "m.last_used,m.project,m.happened_on,m.snooze_until,m.review_on,m.confidence,"
        "m.source_date,m.verified_at,m.source_commit,m.trust,m.valid_from,m.valid_to,m.hash,"
        "m.created_at,m.updated_at,(SELECT s.title FROM memories s WHERE s.id=m.superseded_by) "
        "FROM memories m WHERE project='proj' ORDER BY title;"
        "SELECT project,ts,scope,kind,actor,summary,ref FROM events ORDER BY ts,summary;"
        "SELECT project,name,company,notes,status,created_at,updated_at FROM leads;"
        "SELECT h.project,(SELECT title FROM memories WHERE id=h.mem_id),h.scope,h.mem_type,"
        "h.title,h.body,h.action,h.reason,h.archived_at FROM mem_history h ORDER BY h.title,"
        "h.archived_at;"
        "SELECT * FROM tombstones;"
        "SELECT project,scope,key,value,unit,taken_at,created_at FROM measures ORDER BY value;"
        "SELECT * FROM measure_limits;");
  }

  void Wipe() {
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db() + suffix);
  }
};

TEST_F(ImportCommand, BackupWipeImportRestoresTheStoreRowForRow) {
  FillStore();
  const std::string before = Rows();
  ASSERT_TRUE(Has(before, "Doomed")) << "the history and tombstone are part of the fixture";
  nlohmann::json backup = OkJson({"backup", "--out", root() + "/b.json"});
  EXPECT_EQ(backup["memories"], 4);
  EXPECT_EQ(backup["history"], 2);
  EXPECT_EQ(backup["tombstones"], 1);
  Wipe();

  nlohmann::json answer = OkJson({"import", root() + "/b.json", "--events"});
  EXPECT_EQ(answer["added"], 4);
  EXPECT_EQ(answer["relinked"], 1);
  EXPECT_EQ(answer["events"], 2);
  EXPECT_EQ(answer["measures"], 2);
  EXPECT_EQ(answer["restored"], (nlohmann::json{{"history", 2}, {"leads", 1}, {"tombstones", 1}}));
  EXPECT_EQ(Rows(), before);
  // The restored full-text index finds what it found before.
  EXPECT_TRUE(Has(Ok({"recall", "Alpha"}), "Alpha fact"));
  EXPECT_EQ(Query("PRAGMA integrity_check"), "ok");

  // A memory remembered after the restore never takes the id of the
  // forgotten one, whose archived versions still name it.
  const int64_t forgotten = std::stoll(Query("SELECT mem_id FROM mem_history WHERE title='Doomed'"));
  EXPECT_GT(Remember({"--title", "Brand new"}), forgotten);

  // Restoring the same backup again adds nothing at all.
  answer = OkJson({"import", root() + "/b.json"});
  EXPECT_EQ(answer["added"], 0);
  EXPECT_EQ(answer["skipped"], 4);
  EXPECT_EQ(answer["restored"], nlohmann::json::object());
}

TEST_F(ImportCommand, ATombstoneIsNotRestoredOverAMemoryStoredAgain) {
  const int64_t id = Remember({"--title", "Doomed"});
  Ok({"forget", std::to_string(id)});
  Ok({"backup", "--out", root() + "/b.json"});
  Remember({"--title", "Doomed"});
  ASSERT_EQ(Query("SELECT COUNT(*) FROM tombstones"), "0");
  ASSERT_EQ(Run({"import", root() + "/b.json"}).status, 0);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM tombstones"), "0");
}

TEST_F(ImportCommand, ExportIntoTheSameStoreAddsNothingAndEventsDouble) {
  FillStore();
  Ok({"export", "--out", root() + "/e.json"});
  RunResult r = Run({"import", root() + "/e.json", "--events"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "imported 0 memories (4 already present), 1 supersession links restored, 2 events\n"
            "  2 measure points were NOT imported: this project already has 2. Readings have no "
            "identity, so importing would duplicate the series rather than merge it.\n");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM events"), "4");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM measure_limits"), "1");

  r = Run({"import", root() + "/e.json"});
  EXPECT_TRUE(Has(r.out, "  2 events in this dump were NOT imported. Re-run with --events if you "
                         "are restoring a backup.\n"))
      << r.out;
}

TEST_F(ImportCommand, FieldsAreReadWithTheirDefaultsAndBounds) {
  const std::string path = Document(R"({"schema_version": 12, "memories": [
    {"id": 5, "title": "Nine", "importance": 9, "superseded_by": 9},
    {"id": 9, "title": "Zero", "importance": 0},
    {"id": 7, "title": "Text", "importance": "high", "created_at": "soon", "superseded_by": 70},
    {"title": "Absent", "scope": "", "mem_type": 3, "confidence": "HIGH", "pinned": true},
    "not an object",
    {"title": "  "}
  ], "events": "not a list"})");
  RunResult r = Run({"import", path});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "imported 4 memories (0 already present), 1 supersession links restored, 0 events\n"
            "  skipped 1 memories without a title\n"
            "  warning: 1 supersession links point outside this dump\n");
  EXPECT_EQ(Query("SELECT title, importance, scope, mem_type, confidence, pinned, source, "
                  "created_at = 0, created_at > 1000 FROM memories ORDER BY title"),
            "Absent|3|global|note|confirmed|1|import|0|1\n"
            "Nine|5|global|note|reported|0|import|0|1\n"
            "Text|1|global|note|reported|0|import|1|0\n"
            "Zero|1|global|note|reported|0|import|0|1");
  // The link is rebuilt between the new rows; the dangling one is left off.
  EXPECT_EQ(Query("SELECT a.title, b.title FROM memories a JOIN memories b ON "
                  "b.id = a.superseded_by"),
            "Nine|Zero");
  EXPECT_EQ(Query("SELECT superseded_by IS NULL FROM memories WHERE title='Text'"), "1");
}

// Rows pass the checks a memory written one at a time passes: a row that
// fails is skipped and named with the reason, an over-long title is clipped
// with its full text kept in the body, and a supersession cycle is broken
// so its newest memory is live.
TEST_F(ImportCommand, RowsAreCheckedAsRememberChecksThem) {
  const std::string long_title = std::string(600, 'w') + " tail";
  const std::string path = Document(R"({"schema_version": 12, "memories": [
    {"id": 1, "title": "Good one"},
    {"id": 2, "title": "Scope escape", "scope": "a\u001b[2J\u001b[31mRED"},
    {"id": 3, "title": "Nul\u0000inside"},
    {"id": 4, "title": "Escape \u001b[31m red"},
    {"id": 5, "title": "C1 \u009b2J"},
    {"id": 6, "title": ")" + long_title +
                                    R"(", "body": "original body"},
    {"id": 7, "title": "Self", "superseded_by": 7},
    {"id": 8, "title": "Older of two", "created_at": 100, "superseded_by": 9},
    {"id": 9, "title": "Newer of two", "created_at": 200, "superseded_by": 8},
    {"title": "Line\nbreak"}
  ]})");
  const std::string control =
      "the title holds a control character (U+{} at byte {}); a title "
      "is one line of printable text";
  auto Control = [&](const std::string& code, int byte) {
    std::string text = control;
    text.replace(text.find("{}"), 2, code);
    text.replace(text.find("{}"), 2, std::to_string(byte));
    return text;
  };
  const std::string report =
      "  skipped memory 2: invalid scope 'a\\x1b[2J\\x1b[31mRED': letters, digits, space and . "
      "_ : - only, 40 characters max\n"
      "  skipped memory 3: " +
      Control("0000", 3) + "\n" + "  skipped memory 4: " + Control("001B", 7) + "\n" +
      "  skipped memory 5: " + Control("009B", 3) + "\n" +
      "  skipped memory row 10: " + Control("000A", 4) + "\n" +
      "  clipped the title of memory 6 to 500 characters; the full title opens its body\n"
      "  broke a supersession cycle among #7: #7, the newest, is live again\n"
      "  broke a supersession cycle among #8, #9: #9, the newest, is live again\n";

  RunResult dry = Run({"import", path, "--dry-run"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_TRUE(dry.out.starts_with("would add 5 memories, skip 0 already present\n")) << dry.out;
  EXPECT_TRUE(Has(dry.out, "\n  would skip memory 3: " + Control("0000", 3) + "\n")) << dry.out;
  EXPECT_TRUE(Has(dry.out, "\n  would clip the title of memory 6 to 500 characters; the full "
                           "title would open its body\n"))
      << dry.out;
  EXPECT_EQ(Query("SELECT COUNT(*) FROM memories"), "0");

  RunResult r = Run({"import", path});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(
      r.out,
      "imported 5 memories (0 already present), 3 supersession links restored, 0 events\n" + report)
      << r.out;
  EXPECT_EQ(Query("SELECT id, length(title), superseded_by FROM memories ORDER BY id"),
            "1|8|\n6|500|\n7|4|\n8|12|9\n9|12|");
  EXPECT_EQ(Query("SELECT body = '" + long_title +
                  "' || char(10) || char(10) || 'original body' "
                  "FROM memories WHERE id=6"),
            "1");
  // Both ends of the broken cycles are reachable as recall sees them.
  EXPECT_TRUE(Has(Ok({"recall", "Self"}), "Self"));
  EXPECT_TRUE(Has(Ok({"recall", "Newer"}), "Newer of two"));

  nlohmann::json again = OkJson({"import", path});
  EXPECT_EQ(again["added"], 0);
  EXPECT_EQ(again["refused"].size(), 5u);
  EXPECT_EQ(again["clipped"], nlohmann::json::array({"memory 6"}));
  // The dump's links are laid again over the present memories, and the
  // cycles broken again the same way.
  EXPECT_EQ(again["cycles"].size(), 2u);
  EXPECT_EQ(Query("SELECT id, superseded_by FROM memories WHERE id >= 7 ORDER BY id"),
            "7|\n8|9\n9|");
}

TEST_F(ImportCommand, OtherProjectsAreSkippedUnlessRestoringTheWholeStore) {
  const std::string path = Document(R"({"memories": [
    {"title": "Mine", "project": "proj"}, {"title": "Theirs", "project": "other"},
    {"title": "Unlabelled"}], "events": [{"summary": "theirs", "project": "other"}]})");
  RunResult r = Run({"import", path, "--events"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "imported 2 memories (0 already present), 0 supersession links restored, 0 events\n"
            "  skipped 1 memories belonging to other projects (--all-projects to restore a whole "
            "store)\n");
  ASSERT_EQ(Run({"import", path, "--events", "--all-projects"}).status, 0);
  EXPECT_EQ(Query("SELECT project, title FROM memories ORDER BY id"),
            "proj|Mine\nproj|Unlabelled\nother|Theirs");
  EXPECT_EQ(Query("SELECT project, summary FROM events"), "other|theirs");
}

TEST_F(ImportCommand, MeasuresGoOnlyIntoAProjectWithoutAny) {
  const std::string path = Document(R"({"measures": [
      {"key": "k", "value": 1.5, "taken_at": 100}, {"key": "k", "value": "x", "taken_at": 200}],
    "measure_limits": [{"key": "k", "low": 1, "high": "x"}]})");
  RunResult r = Run({"import", path});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "\n  restored 2 measure points\n")) << r.out;
  EXPECT_EQ(Query("SELECT value, taken_at, source FROM measures ORDER BY taken_at"),
            "1.5|100|import\n0.0|200|import");
  EXPECT_EQ(Query("SELECT low, high FROM measure_limits"), "1.0|0.0");
  r = Run({"import", path});
  EXPECT_TRUE(Has(r.out, "  2 measure points were NOT imported: this project already has 2."))
      << r.out;
  EXPECT_EQ(Query("SELECT COUNT(*) FROM measures"), "2");
}

TEST_F(ImportCommand, DryRunListsTwentyTitlesCountsEveryProjectAndWritesNothing) {
  std::string doc = R"({"events": [{}, {}, {}], "memories": [)";
  for (int i = 0; i < 25; ++i) {
    doc += R"({"title": "Memory )" + std::to_string(i) + R"(", "project": ")" +
           (i % 2 ? "other" : "proj") + R"("},)";
  }
  doc += R"({"title": "Here already"}]})";
  Remember({"--title", "Here already"});
  const std::string path = Document(doc);
  RunResult r = Run({"import", path, "--dry-run", "--events"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("would add 25 memories, skip 1 already present\n  + Memory 0\n"))
      << r.out;
  EXPECT_TRUE(Has(r.out, "  + Memory 19\nwould append 3 events\n")) << r.out;
  EXPECT_FALSE(Has(r.out, "Memory 20"));
  nlohmann::json json = OkJson({"import", path, "--dry-run"});
  EXPECT_EQ(json["would_add"], 25);
  EXPECT_EQ(json["titles"].size(), 25u);
  EXPECT_EQ(json["applied"], false);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM memories"), "1");
}

// A refused document leaves the store exactly as it was.
TEST_F(ImportCommand, BadDocumentsAreRefusedWhole) {
  Remember({"--title", "Existing"});
  const std::string secret_doc = R"({"memories": [{"title": "fine"},
      {"title": "keys", "body": "AWS_SECRET_ACCESS_KEY=wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"}]})";
  struct Case {
    const char* name;
    std::string doc;
    std::vector<std::string> flags;
    std::string message;  // after the path
  } cases[] = {
      {"truncated", R"({"memories": [{"title": "x"})", {},
       " is not readable JSON: [json.exception.parse_error.101] parse error at line 1, column 29: "
       "syntax error while parsing array - unexpected end of input; expected ']'"},
      {"not JSON", "hello", {}, " is not readable JSON: [json.exception.parse_error.101] parse "
                                "error at line 1, column 1: syntax error while parsing value - "
                                "invalid literal; last read: 'h'"},
      {"not an object", "[1, 2]", {}, " is not readable JSON: the document is not an object"},
      {"deep", std::string(100000, '[') + std::string(100000, ']'), {},
       " is not readable JSON: nested deeper than 64 levels"},
      {"newer", R"({"schema_version": 13, "memories": []})", {}, ""},
      // Memories are written as the document is read: a refusal that comes
      // after some of them leaves none of them behind.
      {"newer, stamped after the memories",
       R"({"memories": [{"title": "written first"}], "schema_version": 13})", {}, ""},
      {"two memories lists", R"({"memories": [{"title": "a"}], "memories": [{"title": "b"}]})",
       {}, " holds two memories lists"},
      {"secret", secret_doc, {},
       " contains what looks like a credential (memory 'keys'). Refusing the whole import; clean "
       "the dump or pass --allow-secret"},
      {"secret event", R"({"events": [{"summary": "ok"}, {"summary": "ghp_abcdefghijklmnopqrstuvwxyz0123456789"}]})",
       {"--events"},
       " contains what looks like a GitHub token (events row 2). Refusing the whole import; clean "
       "the dump or pass --allow-secret"},
      {"duplicate id", R"({"memories": [{"id": 3, "title": "a"}, {"id": 3, "title": "b"}]})", {},
       " holds memory id 3 twice; a dump's ids must be unique. Refusing the whole import"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Document(c.doc);
    std::vector<std::string> args = {"import", path};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    std::string message = path + c.message;
    if (std::string(c.name).starts_with("newer")) {
      message = "this dump is schema v13; this kestrin understands up to v12. Upgrade before "
                "importing";
    }
    ExpectRefusedUnchanged(db(), [&] { return Run(args); }, message);
  }
  // The override lets the flagged memory in.
  ASSERT_EQ(Run({"import", Document(secret_doc), "--allow-secret"}).status, 0);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM memories"), "3");
}

// The document is parsed on one thread while another writes what it has
// parsed: a refusal from either side thousands of memories in leaves
// nothing behind, and leaves neither side waiting for the other.
TEST_F(ImportCommand, ARefusalDeepInALongDocumentLeavesNothingBehind) {
  Remember({"--title", "Existing"});
  auto long_document = [](const std::string& odd_one) {
    std::string doc = R"({"memories": [)";
    for (int i = 0; i < 5000; ++i) {
      if (i > 0) doc += ",";
      doc += i == 3000 ? odd_one
                       : fmt::format(R"({{"title": "memory number {}", "body": "b"}})", i);
    }
    return doc + "]}";
  };
  // Refused by the parsing side.
  const std::string secret = Document(long_document(
      R"({"title": "keys", "body": "AWS_SECRET_ACCESS_KEY=wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"})"));
  ExpectRefusedUnchanged(
      db(), [&] { return Run({"import", secret}); },
      secret +
          " contains what looks like a credential (memory 'keys'). Refusing the whole import; "
          "clean the dump or pass --allow-secret");
  // Refused by the writing side: the store itself turns one row away.
  Query(
      "CREATE TRIGGER poison BEFORE INSERT ON memories WHEN NEW.title='poison' "
      "BEGIN SELECT RAISE(ABORT, 'the store refuses this row'); END;");
  const std::string poison = Document(long_document(R"({"title": "poison"})"), "poison.json");
  ExpectRefusedUnchanged(
      db(), [&] { return Run({"import", poison}); }, "the store refuses this row");
}

TEST_F(ImportCommand, MissingAndOversizedFilesAreRefusedBeforeReading) {
  Remember({"--title", "Existing"});
  ExpectRefusedUnchanged(db(), [&] { return Run({"import", root() + "/nope.json"}); },
                         root() + "/nope.json: no such file or directory");
  // A sparse file: a gigabyte on paper, nothing on disk.
  const std::string huge = root() + "/huge.json";
  WriteFile(huge, "{\"memories\": [{\"title\": \"");
  ASSERT_EQ(truncate(huge.c_str(), int64_t{1} << 30), 0);
  ExpectRefusedUnchanged(db(), [&] { return Run({"import", huge}); },
                         huge + " is 1073741824 bytes; import reads documents of at most "
                                "536870912 bytes. Refusing it");
  RunResult r = Run({"import"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "import needs a file to read\n");
}

// In a store that is itself the spine, a backup carries the spine's tables;
// importing them binds the document's values to the columns the table has
// and never runs a key as SQL.
TEST_F(ImportCommand, SpineRowsRestoreThroughRealColumnsOnly) {
  WriteConfig(R"({"project": "proj", "shared": true})");
  Ok({"axiom", "add", "Seed rule"});  // the spine's tables, in the store's own file
  const std::string hostile = "text) VALUES('x'); DROP TABLE axioms; --";
  const std::string path = Document(R"({"axioms": [{"id": 1, "text": "Restored rule",
        "rationale": "r", "created_at": 1, "updated_at": 1, ")" + hostile + R"(": "boom"}],
      "lessons": [{"id": 4, "project": "else", "title": "Shared lesson zebra", "body": "b",
        "hash": "h1", "published_at": 5}],
      "notes": [{"to_project": "proj", "from_project": "x", "body": "hi", "created_at": 1}],
      "bogus_table": [{"a": 1}]})");
  // The project's tables live in the spine file.
  auto spine_query = [&](const std::string& sql) {
    std::string out = Sqlite(spine(), sql);
    return out.substr(0, out.find_last_not_of('\n') + 1);
  };
  RunResult r = Run({"import", path});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "\n  restored 1 axioms, 1 lessons, 1 notes\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "\n  ignored fields that are not columns of this store: axioms." + hostile))
      << r.out;
  EXPECT_EQ(spine_query("SELECT text FROM axioms WHERE text='Restored rule'"), "Restored rule");
  // The lesson is found through its rebuilt full-text row.
  EXPECT_EQ(spine_query("SELECT l.title FROM lesson_fts JOIN lessons l ON l.id=lesson_fts.rowid WHERE "
                  "lesson_fts MATCH 'zebra'"),
            "Shared lesson zebra");
  // A second import finds every keyed row present, and notes already there.
  r = Run({"import", path});
  EXPECT_FALSE(Has(r.out, "  restored ")) << r.out;
}

}  // namespace
}  // namespace dovrel::testkit
