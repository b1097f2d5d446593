// What a hostile repository or careless input can do to a store, through
// the built binary: over-long and malformed text, a database that is a
// symbolic link or not ours, a store that cannot be written, a kestrin.json
// with values of the wrong type, and project labels that are not one line.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mcp_support.h"
#include "no_override.h"
#include "support.h"

namespace dovrel::testkit {
namespace {

using EnvMap = std::map<std::string, std::optional<std::string>>;
namespace fs = std::filesystem;

// One project directory with its kestrin directory inside. Neither is created here: most tests let
// the first Remember do it, and those that need links or foreign files in place beforehand make
// the directories themselves. The environment names only KESTRIN_HOME, so the project that a link
// may not leave is the directory above it.
class Hardening : public ::testing::Test {
 protected:
  std::string project() const { return dir_ / "proj"; }
  std::string home() const { return project() + "/kestrin"; }
  std::string db() const { return home() + "/kestrin.db"; }
  EnvMap env() const { return {{"KESTRIN_HOME", home()}}; }

  RunResult Run(const std::vector<std::string>& args, EnvMap more = {}) {
    EnvMap all = env();
    // insert keeps a key that is already there, so a KESTRIN_HOME passed in more would be ignored
    // in favour of the fixture's own.
    all.insert(more.begin(), more.end());
    return RunDovrel(args, all);
  }
  void Remember(const std::string& title, const std::string& body = "a body") {
    RunResult r = Run({"remember", "--title", title, "--body", body});
    // ASSERT leaves only this helper. The failure is recorded, but the calling test runs on.
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // The command is handed over as a lambda together with the path of the database, and the helper
  // starts the run itself. Callers store a memory first, so there is a database to compare and a
  // row 1 for update to aim at.
  void ExpectRefused(const std::vector<std::string>& args, const std::string& message) {
    ExpectRefusedUnchanged(
        db(), [&] { return Run(args); }, message);
  }
  mode_t Mode(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky,
    // so the result compares directly with an octal mode.
    return st.st_mode & 07777;
  }

  TempDir dir_;
};

// --- titles --------------------------------------------------------------------

constexpr char kTitleTooLong[] =
    "the title is 501 characters long; the limit is 500. Keep the title to one short line and "
    "put the rest in the body (--body)";

TEST_F(Hardening, TitlesOverFiveHundredCharactersAreRefusedWhenStored) {
  Remember("seed");
  // One character over the limit, 500 + 1 = 501, which is the count the message must give. The
  // same text goes through remember, prefer and update, so no one way of writing a title is left
  // without the check.
  const std::string long_title = std::string(500, 'x') + "y";
  ExpectRefused({"remember", "--title", long_title}, kTitleTooLong);
  ExpectRefused({"prefer", long_title}, kTitleTooLong);
  ExpectRefused({"update", "1", "--title", long_title}, kTitleTooLong);
  // Characters, not bytes: 500 two-byte letters fit.
  RunResult r = Run({"remember", "--title", std::string(250, 'x') + [] {
                       // The string constructor can repeat only a single char, and this letter
                       // takes two bytes, so a loop builds the second half. The title has 250 +
                       // 250 = 500 characters but 250 + 500 = 750 bytes, and a limit counted in
                       // bytes would refuse it.
                       std::string s;
                       for (int i = 0; i < 250; ++i) s += "é";
                       return s;
                     }()});
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(Hardening, TitlesHoldingAControlCharacterAreRefusedWhenStored) {
  Remember("seed");
  // Offsets count from zero: "Red " fills bytes 0 to 3, so the escape character is at byte 4.
  const std::string refused =
      "the title holds a control character (U+001B at byte 4); a title is one line of printable "
      "text";
  ExpectRefused({"remember", "--title", "Red \x1b[31m title"}, refused);
  ExpectRefused({"prefer", "Red \x1b[31m title"}, refused);
  ExpectRefused({"update", "1", "--title", "Red \x1b[31m title"}, refused);
}

TEST_F(Hardening, ListingsClipATitleStoredBeforeTheLimit) {
  Remember("kestrelmarker short");
  // A title from before the limit, as an older build or import left it.
  const std::string huge = "kestrelmarker " + std::string(100000, 'w');
  // Written with SQL because remember refuses a title of this length. The UPDATE needs no WHERE,
  // since the store holds a single row.
  Sqlite(db(), "UPDATE memories SET title='" + huge +
                   "', pinned=1, mem_type='decision', confidence='assumed';");
  struct Case {
    std::vector<std::string> args;
    std::string stdin_text;
  };
  // Each command prints titles in its own way, so each must clip by itself. The hook also drops
  // hits below a score, and an assumed memory scores lower, hence the very low --min-score.
  const Case cases[] = {
      {{"hook-recall", "--no-clock", "--min-score", "0.01"},
       R"({"prompt":"tell me about the kestrelmarker please, in detail"})"},
      {{"brief"}, ""},
      {{"brief", "--full"}, ""},
      {{"review"}, ""},
      {{"map"}, ""},
  };
  for (const Case& c : cases) {
    // Called directly and not through Run, which has no way to pass standard input.
    RunResult r = RunDovrel(c.args, env(), c.stdin_text);
    ASSERT_EQ(r.status, 0) << c.args[0] << r.err;
    EXPECT_NE(r.out.find("kestrelmarker"), std::string::npos) << c.args[0] << "\n" << r.out;
    // The clipped title ends in an ellipsis and the start of a count of what was left out.
    EXPECT_NE(r.out.find("www … (+"), std::string::npos) << c.args[0];
    // The stored title alone is over 100,000 characters, so a listing that printed it in full even
    // once would exceed this bound.
    EXPECT_LT(r.out.size(), 20000u) << c.args[0];
  }
}

// --- text that is not UTF-8 ---------------------------------------------------------

TEST_F(Hardening, TextThatIsNotUtf8IsRefused) {
  Remember("seed");
  // "caf" fills offsets 0 to 2, so the bad byte is reported at offset 3.
  const std::string bad = std::string("caf") + '\xE9' + " menu";  // Latin-1, not UTF-8
  const std::string message =
      "refusing to store text that is not valid UTF-8 (byte 0xE9 at offset 3): convert it to "
      "UTF-8 first";
  ExpectRefused({"remember", "--title", bad}, message);
  ExpectRefused({"remember", "--title", "fine", "--body", bad}, message);
  // The flag that lets a secret through does not lift the encoding check.
  ExpectRefused({"remember", "--title", "fine", "--body", bad, "--allow-secret"}, message);
  ExpectRefused({"update", "1", "--body", bad}, message);
  ExpectRefused({"log", "--summary", bad}, message);
  // An overlong encoding and a lone surrogate are not UTF-8 either.
  ExpectRefused({"remember", "--title", std::string("a") + "\xC0\xAF"},
                "refusing to store text that is not valid UTF-8 (byte 0xC0 at offset 1): convert "
                "it to UTF-8 first");
  // These three bytes would encode U+D800. The byte 0xED can also begin valid text, so it is the
  // sequence that is refused; the message gives the offset of its first byte.
  ExpectRefused({"remember", "--title", "\xED\xA0\x80"},
                "refusing to store text that is not valid UTF-8 (byte 0xED at offset 0): convert "
                "it to UTF-8 first");
}

// --- a database that is not ours -----------------------------------------------------

TEST_F(Hardening, ALinkLeadingOutsideTheProjectIsNotFollowed) {
  TempDir elsewhere;
  fs::create_directories(home());
  // The target does not exist yet. SQLite creates a missing database when it opens one for
  // writing, so a link that was followed would leave a file here.
  const std::string target = elsewhere / "planted.db";
  fs::create_symlink(target, db());
  RunResult r = Run({"remember", "--title", "x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "refusing to open " + db() + ": it leads to " + target +
                       ", outside the project " + project() +
                       ". Remove the link, or set KESTRIN_DB to use a database outside the "
                       "project\n");
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(fs::exists(target + "-wal"));

  // The same for a linked kestrin directory.
  fs::remove(db());
  // remove deletes a directory only when it is empty and throws otherwise. The link inside has to
  // go first, and the refused run must not have left anything of its own beside it.
  fs::remove(home());
  // Now the database name itself is no link; the directory above it is. The check has to resolve
  // the whole path to notice.
  fs::create_symlink(elsewhere.path(), home());
  r = Run({"recall", "x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("outside the project"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(target));

  // KESTRIN_DB is the user's own choice and is followed.
  r = Run({"remember", "--title", "x"}, {{"KESTRIN_DB", db()}});
  // This is the same path through the same linked directory that was refused just above. What
  // differs is that KESTRIN_DB names it outright.
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(Hardening, ALinkInsideTheProjectIsFollowed) {
  fs::create_directories(home());
  fs::create_directories(project() + "/data");
  // The link points at a file that does not exist yet, so Remember creates the store through it.
  // What counts is where a link leads, not that there is one.
  fs::create_symlink(project() + "/data/store.db", db());
  Remember("kept inside");
  EXPECT_TRUE(fs::exists(project() + "/data/store.db"));
  EXPECT_NE(Run({"recall", "kept"}).out.find("kept inside"), std::string::npos);
}

TEST_F(Hardening, AnotherProgramsDatabaseIsLeftAlone) {
  const std::string other = dir_ / "other.db";
  Sqlite(other, "CREATE TABLE orders(id INTEGER, total REAL); INSERT INTO orders VALUES(1, 9.5);");
  // Set outright, so that the comparison below does not depend on the umask. A program that
  // tightened the mode before looking at the content would be noticed.
  chmod(other.c_str(), 0644);
  const std::string before = Sqlite(other, ".dump");
  RunResult r = Run({"remember", "--title", "x"}, {{"KESTRIN_DB", other}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "refusing to open " + other +
                       ": it is an SQLite database of another program (it has tables but no "
                       "memories), and the kestrin's tables will not be added to it\n");
  // The dump holds the schema and the rows as SQL, so an added table would show as well as a
  // changed row.
  EXPECT_EQ(Sqlite(other, ".dump"), before);
  EXPECT_EQ(Mode(other), 0644u);
}

TEST_F(Hardening, AFileThatIsNotADatabaseKeepsItsMode) {
  fs::create_directories(home());
  // The file has content but lacks the header that an SQLite database begins with. It must come
  // back byte for byte, with its mode, after the failed run.
  WriteFile(db(), std::string(4096, 'n'));
  chmod(db().c_str(), 0644);
  RunResult r = Run({"recall", "x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Mode(db()), 0644u);
  EXPECT_EQ(Slurp(db()), std::string(4096, 'n'));
}

// --- a store that cannot be written ----------------------------------------------------

// Runs dovrel on a database file made read-only, where permission bits
// hold (as root, without the capability that overrides them).
RunResult RunReadOnly(const std::string& db, const std::vector<std::string>& args,
                      const EnvMap& env, const std::string& in = "") {
  // The file stays read-only after the call, so the caller has to give write access back. The
  // directory remains writable, unlike in the tests below that lock the directory.
  chmod(db.c_str(), 0444);
  // The first element is the program's own name, as in any argument vector; the arguments proper
  // follow it.
  std::vector<std::string> argv = {"dovrel"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(WithoutOverride(argv), env, in);
}

TEST_F(Hardening, AReadOnlyStoreStillAnswersReads) {
  if (!PermissionBitsHold()) GTEST_SKIP() << "permission bits cannot be made to hold here";
  Remember("kestrelro answer", "the body");
  // Read before the file is locked. A recall that could be recorded would have a count to raise,
  // so an equal value at the end shows that no part of the update got through.
  const std::string before = Sqlite(db(), "SELECT use_count FROM memories;");
  const std::string warning =
      "[kestrin] the answer is complete, but the store could not be written, so use counts and "
      "times were not recorded: attempt to write a readonly database\n";

  RunResult r = RunReadOnly(db(), {"recall", "kestrelro"}, env());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("kestrelro answer"), std::string::npos) << r.out;
  // The answer goes to standard output and the warning to standard error. Comparing the whole text
  // also shows that the warning is printed once, not once for each failed write.
  EXPECT_EQ(r.err, warning);

  r = RunReadOnly(db(), {"hook-recall", "--min-score", "0.01"}, env(),
                  R"({"prompt":"what do we know about kestrelro these days"})");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("kestrelro answer"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, warning);

  r = RunReadOnly(db(), {"brief"}, env());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, warning);

  chmod(db().c_str(), 0600);
  EXPECT_EQ(Sqlite(db(), "SELECT use_count FROM memories;"), before);
}

// A store whose directory cannot be written, with no write-ahead log or
// index beside the database (a read-only file system, a copy mounted for
// reading): reads answer with the one warning, writers fail saying why,
// and nothing is created or changed.
TEST_F(Hardening, AStoreInADirectoryThatCannotBeWrittenAnswersReads) {
  Remember("kestrelro answer", "the body");
  // Moves the rows from the log into the database file. Without this the memory might be only in
  // the log, which is the case the next test covers.
  Sqlite(db(), "PRAGMA wal_checkpoint(TRUNCATE);");
  ASSERT_FALSE(fs::exists(db() + "-wal"));
  ASSERT_FALSE(fs::exists(db() + "-shm"));
  const std::string before = Sqlite(db(), ".dump");
  // The directory can still be entered and read, but no file can be created in it, so SQLite
  // cannot make its log or index.
  ASSERT_EQ(chmod(home().c_str(), 0555), 0);
  auto run = [&](const std::vector<std::string>& args, const std::string& in = "") {
    return RunDovrelWithoutOverride(args, env(), in);
  };
  const std::string warning =
      "[kestrin] the answer is complete, but the store could not be written, so use counts and "
      "times were not recorded: attempt to write a readonly database\n";

  // This first run is also the probe: an empty result means that permission bits cannot be
  // enforced here. The later calls use the result without testing it again.
  std::optional<RunResult> r = run({"recall", "kestrelro"});
  if (!r) {
    // GTEST_SKIP returns at once, so the mode is given back first. Files in a directory without
    // write permission cannot be deleted.
    chmod(home().c_str(), 0700);
    GTEST_SKIP() << "permission bits cannot be made to hold here";
  }
  EXPECT_EQ(r->status, 0) << r->err;
  EXPECT_NE(r->out.find("kestrelro answer"), std::string::npos) << r->out;
  EXPECT_EQ(r->err, warning);

  r = run({"get", "1"});
  EXPECT_EQ(r->status, 0) << r->err;
  EXPECT_NE(r->out.find("the body"), std::string::npos) << r->out;

  r = run({"hook-recall", "--min-score", "0.01"},
          R"({"prompt":"what do we know about kestrelro these days"})");
  EXPECT_EQ(r->status, 0) << r->err;
  EXPECT_NE(r->out.find("kestrelro answer"), std::string::npos) << r->out;
  EXPECT_EQ(r->err, warning);

  // A write has no answer worth giving, so the same condition that is a warning for reads is a
  // failure here, and the message names the database.
  r = run({"remember", "--title", "refused"});
  EXPECT_EQ(r->status, 1);
  EXPECT_EQ(r->err, db() +
                        " cannot be written here (a read-only file, directory or file system), so "
                        "nothing was changed: attempt to write a readonly database\n");

  ASSERT_EQ(chmod(home().c_str(), 0700), 0);
  // Looked for before the dump below, because that opens the database and could create these files
  // itself.
  EXPECT_FALSE(fs::exists(db() + "-wal"));
  EXPECT_FALSE(fs::exists(db() + "-shm"));
  EXPECT_EQ(Sqlite(db(), ".dump"), before);
}

// A write-ahead log beside the database holds committed rows the file does
// not have yet. Where its index cannot be made, the store is not answered
// from the file alone (that would hide those rows); the log is kept.
TEST_F(Hardening, AWriteAheadLogThatCannotBeReadIsNeverSkipped) {
  Remember("kestrelro in the file");
  Sqlite(db(), "PRAGMA wal_checkpoint(TRUNCATE);");
  // Stored after the checkpoint, so this row is in the log while the first one is in the file.
  Remember("kestrelro in the log");
  // The test rests on this. If the log had been emptied when remember ended, both rows would be in
  // the file and nothing could be hidden.
  ASSERT_GT(fs::file_size(db() + "-wal"), 0u);
  // SQLite needs this index to read the log and would normally rebuild it. With the directory
  // locked next, it cannot.
  fs::remove(db() + "-shm");
  ASSERT_EQ(chmod(home().c_str(), 0555), 0);
  std::optional<RunResult> r = RunDovrelWithoutOverride({"recall", "kestrelro"}, env());
  // Restored before the skip and the checks, so that leaving the test at one of them does not
  // leave the directory locked.
  ASSERT_EQ(chmod(home().c_str(), 0700), 0);
  if (!r) GTEST_SKIP() << "permission bits cannot be made to hold here";
  EXPECT_EQ(r->status, 1);
  EXPECT_TRUE(r->err.starts_with("cannot read " + db() + ": it cannot be written here")) << r->err;
  // The first memory is in the file and would match, so an empty output shows that no partial
  // answer was given.
  EXPECT_EQ(r->out, "");
  // Once the directory is writable the index can be rebuilt, and the row from the log is found:
  // the failed run did not discard it.
  EXPECT_NE(Run({"recall", "kestrelro"}).out.find("kestrelro in the log"), std::string::npos);
}

// --- kestrin.json ---------------------------------------------------------------------

TEST_F(Hardening, KnownKeysOfTheWrongTypeAreReportedAndNeverSavedOver) {
  Remember("seed");
  struct Case {
    std::string json;
    std::string key;
    std::string wanted;
  };
  // The first case has a valid scopes beside the bad key, and only the bad key is named. In the
  // last one a single number among the texts is enough to have the whole context reported.
  const Case cases[] = {
      {R"({"context": ["a"], "scopes": {"api": "the API"}})", "context", "an object of texts"},
      {R"({"project": 7})", "project", "a text"},
      {R"({"hook_exclude": "private"})", "hook_exclude", "a list of texts"},
      {R"({"shared": "yes"})", "shared", "true or false"},
      {R"({"context": {"stack": "C++", "team": 3}})", "context", "an object of texts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    WriteFile(home() + "/kestrin.json", c.json);
    // Reading goes on without the bad key and only warns. The comparison is exact, so a second
    // warning would fail it.
    RunResult read = Run({"context"});
    EXPECT_EQ(read.status, 0);
    EXPECT_EQ(read.err, "[kestrin] " + home() + "/kestrin.json: \"" + c.key +
                            "\" is ignored: it should be " + c.wanted + "\n");
    // Saving writes the file anew, and a value that was ignored on reading would be missing from
    // it. So the command stops, and the file must still hold the exact text written above.
    RunResult save = Run({"context", "set", "about", "a", "shop"});
    EXPECT_EQ(save.status, 1);
    EXPECT_TRUE(save.err.ends_with("kestrin.json: \"" + c.key + "\" should be " + c.wanted +
                                   ": fix it by hand first, or saving would lose it\n"))
        << save.err;
    EXPECT_EQ(Slurp(home() + "/kestrin.json"), c.json);
  }
  // Unknown keys, and known keys spelled in another case, keep their
  // quiet handling.
  WriteFile(home() + "/kestrin.json", R"({"Context": ["a"], "colour": 7})");
  // Key names are matched by case, so "Context" counts as unknown and its list is not judged. The
  // save goes ahead without a word.
  RunResult quiet = Run({"context", "set", "about", "a", "shop"});
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
}

// --- project labels --------------------------------------------------------------------

TEST_F(Hardening, ProjectLabelsAreOneLineOfAtMostTwoHundredCharacters) {
  Remember("seed");
  struct Case {
    std::string name;
    EnvMap env;
    std::string config;
    std::string message;
  };
  const std::string too_long(201, 'p');
  const Case cases[] = {
      {"control character in KESTRIN_PROJECT",
       {{"KESTRIN_PROJECT", "evil\x1b[2Jlabel"}},
       "",
       "KESTRIN_PROJECT holds a control character: \"evil\\x1b[2Jlabel\""},
      {"line feed in kestrin.json",
       {},
       R"({"project": "one\ntwo"})",
       "the project of kestrin.json holds a control character: \"one\\ntwo\""},
      {"C1 control",
       {{"KESTRIN_PROJECT", "a\xC2\x85z"}},
       "",
       "KESTRIN_PROJECT holds a control character: \"a\\u0085z\""},
      {"too long",
       {{"KESTRIN_PROJECT", too_long}},
       "",
       "KESTRIN_PROJECT is 201 characters long; a project label may have at most 200"},
      {"not UTF-8",
       {{"KESTRIN_PROJECT", "caf\xE9"}},
       "",
       "KESTRIN_PROJECT is not valid UTF-8: \"caf\\xe9\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.config.empty()) WriteFile(home() + "/kestrin.json", c.config);
    ExpectRefusedUnchanged(
        db(),
        [&] {
          // The label comes from the environment in some cases and from the file in others. Both
          // are laid over the same base, which sets no label of its own.
          EnvMap all = env();
          all.insert(c.env.begin(), c.env.end());
          return RunDovrel({"remember", "--title", "labelled"}, all);
        },
        c.message);
    // Otherwise the bad label in the file would still be there for the next case. Where no file
    // was written, remove just returns false.
    fs::remove(home() + "/kestrin.json");
  }
  // The limit itself is allowed: 200 characters fit and 201 do not.
  RunResult fits =
      Run({"remember", "--title", "labelled"}, {{"KESTRIN_PROJECT", std::string(200, 'p')}});
  EXPECT_EQ(fits.status, 0) << fits.err;
}

}  // namespace
}  // namespace dovrel::testkit
