// The front end as a user meets it: the built binary in a sealed home.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "store_fixture.h"
#include "support.h"

namespace dovrel::testkit {
namespace {

// Commands run as processes of their own here: the exit status and the
// streams are what these tests are about.
class CliTest : public StoreFixture {
 protected:
  // Each call is a new process, so whatever one command leaves for the next has to be on disk
  // under home().
  RunResult Run(const std::vector<std::string>& args, const std::string& stdin_text = "") {
    return RunDovrelProcess(args, {{"KESTRIN_HOME", home()}}, stdin_text);
  }
  bool StoreCreated() const { return std::filesystem::exists(db()); }
  // Other tests compare against this output instead of repeating it; the wording itself is checked
  // in UsageWithNoCommand.
  std::string Usage() { return Run({}).out; }
};

TEST_F(CliTest, UsageWithNoCommand) {
  // A lone --json is a switch without a command, so it counts as no command at all and still gives
  // plain text.
  for (const auto& args :
       std::vector<std::vector<std::string>>{{}, {"--json"}, {"-h"}, {"--help"}}) {
    RunResult r = Run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out.starts_with("dovrel <command> [options]\n\n  remember   store a memory "))
        << r.out;
    EXPECT_TRUE(
        r.out.ends_with("  help       show full command surface\n\nGlobal: --json on any "
                        "command. KESTRIN_DB, KESTRIN_PROJECT, KESTRIN_GLOBAL_DB and\n"
                        "CLAUDE_CONFIG_DIR override paths and identity.\n"));
    EXPECT_NE(r.out.find("\n  hook-recall  UserPromptSubmit hook: auto-recall from the prompt\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("\n  mcp        serve every command over MCP (stdio, or --http for "
                         "another machine)\n"),
              std::string::npos);
  }
  // 45 command lines between the header and the closing lines.
  std::string usage = Usage();
  // The sum is header, blank line, commands, blank line and two closing lines, 50 in all. A new
  // command in the list changes the 45.
  EXPECT_EQ(std::count(usage.begin(), usage.end(), '\n'), 1 + 1 + 45 + 1 + 2);
  EXPECT_FALSE(StoreCreated());
}

TEST_F(CliTest, HelpAddsTheTail) {
  RunResult r = Run({"help"});
  EXPECT_EQ(r.status, 0);
  std::string usage = Usage();
  // This must be an ASSERT: substr below throws if the output is shorter than the usage text.
  ASSERT_TRUE(r.out.starts_with(usage + "\nScopes nest on ':' and only flow inward"));
  std::string tail = r.out.substr(usage.size());
  EXPECT_NE(tail.find("\nMemory types by decay tier:\n"
                      "  A (never decays): access, gotcha, infra\n"
                      "  B (never decays): commitment, constraint, decision\n"
                      "  C (~60d):         preference, relationship\n"
                      "  D (~4d):          incident, state\n"
                      "  docs (no decay):  brand, knowledge, note, policy, process, report, sop, "
                      "standard\n\n"),
            std::string::npos);
  EXPECT_TRUE(tail.ends_with("`kestrin review` lists the ones nobody has re-checked.\n"));
}

TEST_F(CliTest, VersionCreatesNothing) {
  RunResult r = Run({"version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "dovrel 26073102 (schema v12)\n");
  EXPECT_EQ(r.err, "");
  // Looking for the directory is stricter than StoreCreated(), which would miss an empty home left
  // behind.
  EXPECT_FALSE(std::filesystem::exists(home()));
}

TEST_F(CliTest, VersionSwitchesAndCommandPages) {
  for (const char* word : {"--version", "-V"}) {
    RunResult r = Run({word});
    EXPECT_EQ(r.status, 0) << word;
    EXPECT_EQ(r.out, "dovrel 26073102 (schema v12)\n") << word;
  }
  RunResult page = Run({"help", "restore"});
  EXPECT_EQ(page.status, 0);
  EXPECT_TRUE(page.out.starts_with("dovrel restore: bring back an archived version\n")) << page.out;
  EXPECT_NE(page.out.find("  dovrel restore <history-id> [options]\n"), std::string::npos);
  EXPECT_EQ(page.err, "");
  RunResult unknown = Run({"help", "frobnicate"});
  EXPECT_EQ(unknown.status, 1);
  // The usage text follows the error on the error stream, whereas a plain request for help prints
  // it on standard output.
  EXPECT_EQ(unknown.err, "unknown command \"frobnicate\"\n\n" + Usage());
  EXPECT_FALSE(std::filesystem::exists(home()));
}

// Progress goes to a watching person's terminal only, and only for work
// that takes a while: a quick command at a terminal looks as it always did,
// and through a pipe nothing but the answer arrives.
TEST_F(CliTest, QuickWorkShowsNoProgressAndPipesNeverDo) {
  ASSERT_EQ(Run({"reindex"}).status, 0);  // makes the store: its notice is not progress
  RunResult piped = Run({"reindex"});
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out, "rebuilt the FTS index\n");
  EXPECT_EQ(piped.err, "");
  // A terminal is needed here, since a run through a pipe could not reveal progress that is shown
  // only to a person.
  RunResult shown = RunDovrelOnTerminal({"reindex"}, {{"KESTRIN_HOME", home()}});
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.out, "rebuilt the FTS index\n");
}

TEST_F(CliTest, UnknownCommands) {
  std::string usage = Usage();
  // These are near misses: -h and --help are accepted but -help is not, --json takes no value in
  // this place, and command names are case-sensitive.
  for (const char* word : {"-help", "--json=true", "frobnicate", "Remember"}) {
    RunResult r = Run({word});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("unknown command \"") + word + "\"\n\n" + usage) << word;
  }
}

TEST_F(CliTest, CommandHelpListsFlagsAndFails) {
  // After a command name, -h is handled by that command's flag parser: the flag list goes to
  // standard output and the exit status is 1, while a bare -h exits with 0.
  RunResult r = Run({"vacuum", "-h"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Usage of vacuum:\n  -json\n    \tmachine-readable JSON output\n");
  EXPECT_EQ(r.err, "flag: help requested\n");
  EXPECT_FALSE(StoreCreated());
}

TEST_F(CliTest, BadFlagsFailBeforeTheStoreOpens) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"vacuum", "--n", "3"}, "flag provided but not defined: -n"},
      {{"vacuum", "---x"}, "bad flag syntax: ---x"},
      {{"vacuum", "--json=maybe"}, "invalid boolean value \"maybe\" for -json: parse error"},
  };
  for (const auto& c : cases) {
    RunResult r = Run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.message + "\n");
    // The message appears on both streams: alone on the error stream, and ahead of the flag list
    // on standard output.
    EXPECT_EQ(r.out,
              c.message + "\nUsage of vacuum:\n  -json\n    \tmachine-readable JSON output\n");
  }
  EXPECT_FALSE(StoreCreated());
}

TEST_F(CliTest, ReindexCreatesTheStoreOnce) {
  RunResult r = Run({"reindex"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "rebuilt the FTS index\n");
  // The notice goes to the error stream, so standard output holds only the answer even on the run
  // that creates the store.
  EXPECT_EQ(r.err, "[kestrin] initialized new database at " + db() + "\n");

  RunResult again = Run({"--json", "reindex"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, "rebuilt the FTS index\n") << "text even under --json";
  EXPECT_EQ(again.err, "");

  // This is the same schema number that the version command prints, so raising it means changing
  // both expectations.
  EXPECT_EQ(Sqlite(db(), "SELECT v FROM meta WHERE k='schema_version';"), "12\n");
  EXPECT_EQ(Sqlite(db(),
                   "SELECT name FROM sqlite_master WHERE type='index' AND name LIKE "
                   "'idx_%' ORDER BY name;"),
            "idx_event_project\nidx_event_scope\nidx_event_ts\nidx_lead_status\nidx_measure_key\n"
            "idx_mem_live\nidx_mem_live_scope\nidx_mem_live_type\nidx_mem_pinned\n"
            "idx_mem_project\nidx_mem_recent\nidx_mem_review\nidx_mem_scope\nidx_mem_snooze\n"
            "idx_mem_type\n");
  EXPECT_NE(Sqlite(db(), ".schema mem_fts").find("tokenize=\"unicode61 remove_diacritics 2\""),
            std::string::npos);
  // SQLite records WAL mode in the database file, so this separate connection sees what the
  // program set.
  EXPECT_EQ(Sqlite(db(), "PRAGMA journal_mode;"), "wal\n");
}

TEST_F(CliTest, ReindexRestoresAnEmptiedIndex) {
  ASSERT_EQ(Run({"reindex"}).status, 0);
  // The DELETE comes last so that the index is empty however the two inserts affected it. The
  // second row is marked as superseded by the first.
  Sqlite(db(),
         "INSERT INTO memories(title, body, created_at, updated_at) VALUES ('Crème', 'a', 1, 1);"
         "INSERT INTO memories(title, body, superseded_by, created_at, updated_at) "
         "VALUES ('old', 'b', 1, 1, 1);"
         "DELETE FROM mem_fts;");
  ASSERT_EQ(Sqlite(db(), "SELECT COUNT(*) FROM mem_fts;"), "0\n");
  RunResult r = Run({"reindex", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "rebuilt the FTS index\n");
  // Both rows return, so a rebuild covers superseded memories too.
  EXPECT_EQ(Sqlite(db(), "SELECT COUNT(*) FROM mem_fts;"), "2\n");
  // The index ignores accents, so 'creme' finds 'Crème', and the index row has the same id as the
  // memory.
  EXPECT_EQ(Sqlite(db(), "SELECT rowid FROM mem_fts WHERE mem_fts MATCH 'creme';"), "1\n");
}

TEST_F(CliTest, VacuumReportsTheFileSize) {
  ASSERT_EQ(Run({"reindex"}).status, 0);
  RunResult json = Run({"--json", "vacuum"});
  EXPECT_EQ(json.status, 0) << json.err;
  std::smatch m;
  // The match object points into json.out, so that string has to stay alive and unchanged until
  // the byte count has been read.
  ASSERT_TRUE(std::regex_match(json.out, m,
                               std::regex("\\{\n  \"bytes\": (\\d+),\n  \"now\": \"[-0-9T:+Z]+\",\n"
                                          "  \"now_epoch\": \\d+\n\\}\n")))
      << json.out;
  const auto bytes = std::stoll(m[1]);
  EXPECT_EQ(bytes, static_cast<long long>(std::filesystem::file_size(db())));
  // Pages still waiting in the write-ahead log would mean the size of the main file was not yet
  // the whole story.
  EXPECT_TRUE(!std::filesystem::exists(db() + "-wal") ||
              std::filesystem::file_size(db() + "-wal") == 0)
      << "checkpointed and truncated";

  RunResult text = Run({"vacuum"});
  EXPECT_EQ(text.status, 0);
  // The division drops the remainder: 200704 bytes print as 196KB and 201000 bytes do as well. A
  // second vacuum finds nothing to free, so the size from the first run still holds.
  EXPECT_EQ(text.out,
            "checkpointed and vacuumed; database is now " + std::to_string(bytes / 1024) + "KB\n");
}

TEST_F(CliTest, NewerSchemaIsRefusedAndLeftAlone) {
  // No command has run yet, so the directory must be made before SQLite can create a file in it.
  std::filesystem::create_directories(home());
  // A meta table with a version one above the supported 12 is all the refusal needs; no other
  // table exists.
  Sqlite(db(),
         "CREATE TABLE meta (k TEXT PRIMARY KEY, v TEXT NOT NULL);"
         "INSERT INTO meta VALUES('schema_version','13');");
  std::string before = Slurp(db());
  RunResult r = Run({"reindex"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("this database is schema v13; this binary only understands v12.\n"))
      << r.err;
  // The whole file is compared byte by byte. EXPECT_TRUE keeps a failure from printing two binary
  // files, as EXPECT_EQ would.
  EXPECT_TRUE(Slurp(db()) == before) << "the file changed";
}

TEST_F(CliTest, WithoutKestrinHomeTheStoreLivesBesideTheExecutable) {
  // A per-project copy of the program, not one installed in a prefix's bin.
  std::string bin_dir = dir_ / "tools";
  std::filesystem::create_directories(bin_dir);
  std::filesystem::copy_file(DOVREL_BINARY, bin_dir + "/dovrel");
  std::filesystem::permissions(bin_dir + "/dovrel", std::filesystem::perms::owner_all);
  // Run the copy: RunDovrel always runs the built binary, so spawn it by hand.
  std::string command = "env -u KESTRIN_HOME '" + bin_dir + "/dovrel' reindex >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_TRUE(std::filesystem::exists(bin_dir + "/kestrin.db"));
}

}  // namespace
}  // namespace dovrel::testkit

namespace dovrel::testkit {
namespace {

// The global switch and the command's own --json are one switch, wherever
// it stands; an undefined flag fails before the store is even created.
TEST(CliJsonSwitch, AnyPlacementGivesJsonAndBadFlagsOpenNothing) {
  TempDir dir;
  // Neither of the two nested directories exists yet, so the first successful command has to make
  // both.
  const std::string home = dir / "proj/kestrin";
  auto run = [&](const std::vector<std::string>& args) {
    return RunDovrelProcess(args, {{"KESTRIN_HOME", home}});
  };
  // Memory 5 does not exist either, yet the complaint is about the flag, which shows that flags
  // are checked before anything is looked up. The flag is also recognised after a positional
  // argument.
  RunResult bad = run({"get", "5", "--n", "3"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "flag provided but not defined: -n\n");
  EXPECT_FALSE(std::filesystem::exists(home + "/kestrin.db"));

  // In a new store this memory gets id 1, which every get below relies on.
  ASSERT_EQ(run({"remember", "--title", "first", "--body", "b"}).status, 0);
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--json", "get", "1"}, {"get", "1", "--json"}, {"get", "--json", "1"}}) {
    RunResult r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("{\n  \"id\": 1,\n")) << r.out;
    EXPECT_NE(r.out.find("\n  \"now_epoch\": "), std::string::npos);
  }
  // An id may be written with a leading #. Only one memory was stored, so id 2 is not found, yet
  // the command still succeeds and prints the first.
  RunResult text = run({"get", "#1", "2"});
  EXPECT_EQ(text.status, 0);
  EXPECT_TRUE(text.out.starts_with("#1 [global/note] tier N reported")) << text.out;
}

}  // namespace
}  // namespace dovrel::testkit
