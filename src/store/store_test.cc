/*
 * Exercises the store against real SQLite files in temporary directories. The migration and
 * refusal tests first plant a file through Database::Open, which sets up no schema, close it by
 * leaving a scope, and then run Open on the same path. That order matters, because Open decides
 * between creating, migrating and refusing from what it finds on disk. Results are read back with
 * plain SQL, so a wrong row, column or version shows up even when Open itself reports success. The
 * remaining tests cover full-text upkeep, transaction rollback, query deadlines and the splitting
 * of the schema text.
 */
#include "store/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/paths.h"
#include "store/identity.h"
#include "store/schema.h"
#include "support.h"

namespace dovrel {
namespace {

using testkit::Slurp;
using testkit::TempDir;

// `here` becomes the database's directory, which is the path the newer-schema refusal is expected
// to name. The spine path sits beside the database, so it too stays inside the test's temporary
// directory. `project` ends up in the identity hashes, so the migration test must compute its
// expected hashes with the same label.
Env TestEnv(const std::string& db_path, const std::string& project = "app") {
  Env env;
  env.here = DirName(db_path);
  env.db_path = db_path;
  env.global_db = db_path + ".spine";
  env.project = project;
  return env;
}

// Returns the first column of the first row as an integer, so it also serves for reading a rowid.
// A failed query records a test failure and gives -1; an absent value gives -1 without one, which
// cannot be confused with a count.
int64_t CountRows(Database& db, const std::string& sql) {
  auto n = db.QueryInt(sql);
  EXPECT_TRUE(n) << (n ? "" : n.error().message());
  return n && *n ? **n : -1;
}

// A query error and a missing row both come back as "", so comparing with a version number fails
// in either case.
std::string MetaVersion(Database& db) {
  auto v = db.QueryText("SELECT v FROM meta WHERE k='schema_version'");
  return v && *v ? **v : "";
}

std::vector<std::string> ColumnNames(Database& db, const std::string& table) {
  std::vector<std::string> names;
  auto stmt = db.Prepare("SELECT name FROM pragma_table_info(?)");
  EXPECT_TRUE(stmt);
  EXPECT_TRUE(stmt->BindAll(table));
  while (*stmt->Step()) names.push_back(stmt->Text(0));
  return names;
}

TEST(StoreOpen, CreatesDirectorySchemaIndexesAndVersion) {
  TempDir dir;
  // Neither `a` nor `b` exists yet, so Open has to create more than one directory level.
  std::string db_path = dir / "a/b/kestrin.db";
  ::testing::internal::CaptureStderr();
  auto store = Open(TestEnv(db_path));
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(store) << store.error().message();
  EXPECT_EQ(err, "[kestrin] initialized new database at " + db_path + "\n");

  Database& db = store->db;
  EXPECT_EQ(MetaVersion(db), "12");
  // Counting by the idx_ prefix leaves out the indexes SQLite makes itself for UNIQUE and PRIMARY
  // KEY constraints, whose names begin with sqlite_autoindex_.
  EXPECT_EQ(CountRows(db,
                      "SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND "
                      "name LIKE 'idx_%'"),
            15);  // the nine of the schema and six for the session brief
  for (const char* table : {"meta", "memories", "leads", "events", "mem_history", "tombstones",
                            "measures", "measure_limits", "mem_fts"}) {
    EXPECT_TRUE(*tableExists(*store, table)) << table;
  }
  // The migration tests expect the same 25 columns, so a fresh file and an upgraded one must
  // agree. A new column has to be added both to the schema and to a migration step.
  EXPECT_EQ(ColumnNames(db, "memories").size(), 25u);
  auto mode = db.QueryText("PRAGMA journal_mode");
  EXPECT_EQ(**mode, "wal");

  struct stat st;
  ASSERT_EQ(stat(db_path.c_str(), &st), 0);
  // The mask drops the file-type bits of st_mode and leaves only the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((dir / "a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  store->Close();

  ::testing::internal::CaptureStderr();
  // The file now exists, so this second open must print no announcement.
  auto again = Open(TestEnv(db_path));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(again);
}

// The write-ahead log holds recent memories in cleartext, so it must be as
// private as the database, also where the directory is open to others.
TEST(StoreOpen, LogAndIndexFilesArePrivate) {
  TempDir dir;
  const std::string home = dir / "open";
  std::filesystem::create_directories(home);
  ASSERT_EQ(chmod(home.c_str(), 0755), 0);
  const std::string db_path = home + "/kestrin.db";
  // With this mask a file created with mode 0666 would come out as 0644, so the 0600 expected
  // below has to come from the store and not from the environment.
  const mode_t old_mask = umask(022);
  ::testing::internal::CaptureStderr();
  auto store = Open(TestEnv(db_path));
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(store) << store.error().message();
  // A write gives the log some content before the files are inspected.
  ASSERT_TRUE(store->db.Run("INSERT INTO meta(k,v) VALUES('x','y')"));
  store->Close();
  umask(old_mask);
  // SQLite normally deletes the -wal and -shm files when the last connection closes. The stat
  // calls therefore also require that both outlive Close.
  for (const char* name : {"kestrin.db", "kestrin.db-wal", "kestrin.db-shm"}) {
    struct stat st;
    ASSERT_EQ(stat((home + "/" + name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }

  // Companions left wider by an older run are narrowed at the next open.
  ASSERT_EQ(chmod((db_path + "-wal").c_str(), 0644), 0);
  auto again = Open(TestEnv(db_path));
  ASSERT_TRUE(again);
  struct stat st;
  ASSERT_EQ(stat((db_path + "-wal").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(StoreOpen, PathWithUriCharactersOpensThatVeryFile) {
  TempDir dir;
  // In an SQLite URI, "?" starts the parameters, "#" starts the fragment and "%20" decodes to a
  // space. An unescaped name would lead to another file, and the exists check below would fail.
  std::string db_path = dir / "odd?name#x%20.db";
  ::testing::internal::CaptureStderr();
  auto store = Open(TestEnv(db_path));
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(store) << store.error().message();
  EXPECT_TRUE(std::filesystem::exists(db_path));
}

// Read as immutable, a database is named by a URI: the same odd name must
// still lead to that very file, and to no neighbour whose name the URI's
// "?" or "%" would cut it to.
TEST(StoreOpen, AnImmutableOpenReadsThatVeryFile) {
  TempDir dir;
  const std::string odd = dir / "odd?name#x%20é.db";
  // The two neighbours are names a badly escaped URI could reach: `odd` when cut at "?", and the
  // one with a space when "%20" is decoded. Each file stores its own path, so the row read back
  // tells which one was opened.
  for (const std::string& path : {odd, dir / "odd", dir / "odd?name#x .db"}) {
    auto db = Database::Open(path, 1000, Database::Create::kYes);
    ASSERT_TRUE(db) << db.error().message();
    ASSERT_TRUE(db->Run("CREATE TABLE t(v TEXT)"));
    ASSERT_TRUE(db->Run("INSERT INTO t VALUES(?)", path));
  }
  auto db = Database::Open(odd, 1000, Database::Create::kImmutable);
  ASSERT_TRUE(db) << db.error().message();
  auto v = db->QueryText("SELECT v FROM t");
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(v->value_or(""), odd);
  EXPECT_TRUE(db->ReadOnly());
  // The failure must carry the read-only error code, not just any error, so that callers can tell
  // it from other write failures.
  Status written = db->Run("INSERT INTO t VALUES('x')");
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().Is(ErrorCode::kReadOnlyDatabase)) << written.error().message();
}

TEST(StoreOpen, RefusesANewerSchemaWithoutTouchingIt) {
  TempDir dir;
  std::string db_path = dir / "kestrin.db";
  {
    auto db = Database::Open(db_path, 1000);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->Run("CREATE TABLE meta (k TEXT PRIMARY KEY, v TEXT NOT NULL)"));
    // 13 is one above the version this build writes, the smallest value that must be refused.
    ASSERT_TRUE(db->Run("INSERT INTO meta VALUES('schema_version','13')"));
  }
  // The planting connection has gone out of scope, so this is the settled content of the file.
  // Comparing all bytes also catches changes no query would show, such as a switched journal mode
  // in the header.
  std::string before = Slurp(db_path);
  auto store = Open(TestEnv(db_path));
  ASSERT_FALSE(store);
  EXPECT_TRUE(Slurp(db_path) == before) << "the file changed";
  EXPECT_EQ(store.error().message(),
            "this database is schema v13; this binary only understands v12.\n" + dir.path() +
                " needs upgrading before it can use " + db_path +
                ". Reinstall it from the Mervo template with --force.");
  // Database::Open makes no version check, so it can still look into the refused file.
  auto db = Database::Open(db_path, 1000);
  EXPECT_EQ(MetaVersion(*db), "13");
  EXPECT_EQ(ColumnNames(*db, "memories").size(), 0u) << "schema must not have been created";
}

// A version-1 database, as the earliest releases wrote it: no supersession,
// confidence, project or later columns, and triggers keeping an older
// full-text table in step.
void MakeVersionOne(Database& db) {
  // `memories` has 13 columns here, the base for the column counts in the tests below. `hash` is
  // UNIQUE but may be NULL, and SQLite lets many rows hold NULL there, so rows can be planted
  // without a hash until migration computes one.
  for (const char* sql : {
           "CREATE TABLE meta (k TEXT PRIMARY KEY, v TEXT NOT NULL)",
           "INSERT INTO meta VALUES('schema_version','1')",
           "CREATE TABLE memories (id INTEGER PRIMARY KEY AUTOINCREMENT, scope TEXT NOT NULL "
           "DEFAULT 'global', mem_type TEXT NOT NULL DEFAULT 'note', title TEXT NOT NULL, body "
           "TEXT NOT NULL DEFAULT '', source TEXT NOT NULL DEFAULT 'session', importance INTEGER "
           "NOT NULL DEFAULT 3, pinned INTEGER NOT NULL DEFAULT 0, use_count INTEGER NOT NULL "
           "DEFAULT 0, last_used INTEGER, hash TEXT UNIQUE, created_at INTEGER NOT NULL, "
           "updated_at INTEGER NOT NULL)",
           "CREATE TABLE events (id INTEGER PRIMARY KEY AUTOINCREMENT, ts INTEGER NOT NULL, "
           "scope TEXT NOT NULL DEFAULT 'global', kind TEXT NOT NULL DEFAULT 'note', actor TEXT "
           "NOT NULL DEFAULT 'claude', summary TEXT NOT NULL, ref TEXT NOT NULL DEFAULT '')",
           "CREATE VIRTUAL TABLE mem_fts USING fts5(title, body, content='memories', "
           "content_rowid='id')",
           "CREATE TRIGGER mem_ai AFTER INSERT ON memories BEGIN INSERT INTO mem_fts(rowid, "
           "title, body) VALUES (new.id, new.title, new.body); END",
       }) {
    ASSERT_TRUE(db.Run(sql)) << sql;
  }
}

TEST(StoreMigrate, VersionOneCollidingTitlesKeepTheNewestPlain) {
  TempDir dir;
  std::string db_path = dir / "kestrin.db";
  {
    auto db = Database::Open(db_path, 1000);
    ASSERT_TRUE(db);
    MakeVersionOne(*db);
    ASSERT_TRUE(
        db->Run("INSERT INTO memories(id, scope, title, body, created_at, updated_at) "
                "VALUES (1, 'infra', 'Deploy key!', 'old', 100, 200)"));
    ASSERT_TRUE(
        db->Run("INSERT INTO memories(id, scope, title, body, created_at, updated_at) "
                "VALUES (2, 'infra', 'deploy   KEY', 'newer', 100, 300)"));
    // This row is the oldest of the three yet keeps a plain hash, because its scope differs and it
    // collides with nothing. Its accent checks that titles are folded before hashing.
    ASSERT_TRUE(
        db->Run("INSERT INTO memories(id, scope, title, body, created_at, updated_at) "
                "VALUES (3, 'Infra', 'Déploy key', 'other scope', 100, 100)"));
    ASSERT_TRUE(db->Run("INSERT INTO events(ts, summary) VALUES (5, 'shipped')"));
  }
  ::testing::internal::CaptureStderr();
  auto store = Open(TestEnv(db_path, "app"));
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(store) << store.error().message();
  EXPECT_EQ(err,
            "[kestrin] migration: #1 and #2 share a title in 'infra'; review and merge them\n");

  Database& db = store->db;
  EXPECT_EQ(MetaVersion(db), "12");
  auto hash_of = [&](int id) {
    auto stmt = db.Prepare("SELECT hash FROM memories WHERE id=?");
    EXPECT_TRUE(stmt->BindAll(id));
    EXPECT_TRUE(*stmt->Step());
    return stmt->Text(0);
  };
  // Both titles in 'infra' reduce to "deploy key". Row 2 was updated at 300 and row 1 at 200, so
  // row 2 keeps the plain hash and row 1 is hashed with " #1" appended.
  EXPECT_EQ(hash_of(2), ContentHash("app", "infra", "deploy key"));
  EXPECT_EQ(hash_of(1), ContentHash("app", "infra", "deploy key #1"));
  EXPECT_EQ(hash_of(3), ContentHash("app", "Infra", "deploy key"));
  EXPECT_NE(hash_of(3), hash_of(2)) << "scopes differing in case are different memories";

  EXPECT_EQ(ColumnNames(db, "memories").size(), 25u);
  // The old rows had no project column; they take the label of the environment that opened the
  // file.
  EXPECT_EQ(CountRows(db, "SELECT COUNT(*) FROM memories WHERE project='app'"), 3);
  EXPECT_EQ(CountRows(db, "SELECT COUNT(*) FROM events WHERE project='app'"), 1);
  // The old insert trigger must be gone, or it would go on writing unfolded titles and bodies into
  // the full-text table next to the store's own writes.
  EXPECT_EQ(CountRows(db, "SELECT COUNT(*) FROM sqlite_master WHERE type='trigger'"), 0);
  // The full-text table was rebuilt from the rows, accents folded.
  EXPECT_EQ(CountRows(db, "SELECT COUNT(*) FROM mem_fts"), 3);
  EXPECT_EQ(CountRows(db, "SELECT COUNT(*) FROM mem_fts WHERE mem_fts MATCH 'deploy'"), 3);
  // This selects a rowid, not a count: only memory 3 has "scope" in its body, and the column
  // filter keeps the match to that column.
  EXPECT_EQ(CountRows(db, "SELECT rowid FROM mem_fts WHERE mem_fts MATCH 'body:scope'"), 3);
}

TEST(StoreMigrate, VersionFourConfidenceWordsBecomeCanonical) {
  TempDir dir;
  std::string db_path = dir / "kestrin.db";
  {
    auto db = Database::Open(db_path, 1000);
    ASSERT_TRUE(db);
    MakeVersionOne(*db);
    // The stamp alone is not enough: the four columns added next make the table fit version 4, so
    // migration starts from there and must not add them again, which SQLite would reject as
    // duplicates.
    ASSERT_TRUE(db->Run("UPDATE meta SET v='4'"));
    ASSERT_TRUE(db->Run("ALTER TABLE memories ADD COLUMN superseded_by INTEGER"));
    ASSERT_TRUE(
        db->Run("ALTER TABLE memories ADD COLUMN confidence TEXT NOT NULL DEFAULT 'reported'"));
    ASSERT_TRUE(db->Run("ALTER TABLE memories ADD COLUMN source_date TEXT NOT NULL DEFAULT ''"));
    ASSERT_TRUE(db->Run("ALTER TABLE memories ADD COLUMN verified_at INTEGER"));
    int id = 0;
    for (const char* word : {"high", "low", "dubious", "medium", "confirmed"}) {
      ++id;
      ASSERT_TRUE(
          db->Run("INSERT INTO memories(id, title, confidence, created_at, updated_at) "
                  "VALUES (?, ?, ?, 1, 1)",
                  id, fmt::format("fact {}", id), word));
    }
  }
  auto store = Open(TestEnv(db_path));
  ASSERT_TRUE(store) << store.error().message();
  std::vector<std::string> words;
  auto stmt = store->db.Prepare("SELECT confidence FROM memories ORDER BY id");
  while (*stmt->Step()) words.push_back(stmt->Text(0));
  // In id order, "high" becomes confirmed and "low" becomes assumed, while "dubious" and "medium"
  // both become reported. "confirmed" is already canonical and stays.
  EXPECT_EQ(words, (std::vector<std::string>{"confirmed", "assumed", "reported", "reported",
                                             "confirmed"}));
  EXPECT_EQ(MetaVersion(store->db), "12");
  EXPECT_EQ(ColumnNames(store->db, "memories").size(), 25u);
  for (const char* column : {"happened_on", "source_commit", "trust", "valid_to"}) {
    auto names = ColumnNames(store->db, "memories");
    EXPECT_NE(std::find(names.begin(), names.end(), column), names.end()) << column;
  }
}

TEST(StoreMigrate, AFailingStepRollsEverythingBack) {
  TempDir dir;
  std::string db_path = dir / "kestrin.db";
  {
    auto db = Database::Open(db_path, 1000);
    ASSERT_TRUE(db);
    MakeVersionOne(*db);
    ASSERT_TRUE(
        db->Run("INSERT INTO memories(id, title, created_at, updated_at) "
                "VALUES (1, 'a', 1, 1)"));
    // A damaged old file: without updated_at the rehash step cannot order
    // the rows, after earlier steps have already added columns.
    ASSERT_TRUE(db->Run("ALTER TABLE memories DROP COLUMN updated_at"));
  }
  ::testing::internal::CaptureStderr();
  auto store = Open(TestEnv(db_path));
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(store);
  // Only the start and end of the message are fixed; the cause between them is left open.
  EXPECT_TRUE(store.error().message().starts_with("migration to v12 failed and was rolled back: "))
      << store.error().message();
  EXPECT_TRUE(store.error().message().ends_with("\n        " + db_path +
                                                " is unchanged. Copy it, then report this"));
  auto db = Database::Open(db_path, 1000);
  EXPECT_EQ(MetaVersion(*db), "1");
  // The planted table had 13 columns and lost updated_at, leaving 12. SQLite's ALTER TABLE is
  // transactional, so columns added by earlier steps vanish with the rollback.
  EXPECT_EQ(ColumnNames(*db, "memories").size(), 12u) << "added columns rolled back";
}

TEST(StoreMigrate, AnExistingFileWithoutVersionIsMigratedNotStamped) {
  TempDir dir;
  std::string db_path = dir / "kestrin.db";
  {
    auto db = Database::Open(db_path, 1000);
    MakeVersionOne(*db);
    // Without a version row the file looks unstamped, but Open did not create it. Stamping it as
    // current would leave the old columns in place, which the count of 25 below would expose.
    ASSERT_TRUE(db->Run("DELETE FROM meta"));
  }
  auto store = Open(TestEnv(db_path));
  ASSERT_TRUE(store) << store.error().message();
  EXPECT_EQ(ColumnNames(store->db, "memories").size(), 25u);
  EXPECT_EQ(MetaVersion(store->db), "12");
}

TEST(StoreFts, PutDeleteAndReindex) {
  TempDir dir;
  ::testing::internal::CaptureStderr();
  auto store = Open(TestEnv(dir / "kestrin.db"));
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(store);
  Database& db = store->db;
  for (int id = 1; id <= 3; ++id) {
    // Inserting into `memories` does not touch the full-text table, since no triggers exist; the
    // ftsPut that follows adds the row. Memory 3 is marked as superseded by 1 to check later that
    // reindexing does not skip such rows.
    ASSERT_TRUE(db.Run(
        "INSERT INTO memories(id, title, body, superseded_by, created_at, "
        "updated_at) VALUES (?, ?, 'crème brûlée', ?, 1, 1)",
        id, fmt::format("Ελληνικά {}", id), id == 3 ? std::optional<int64_t>(1) : std::nullopt));
    auto tx = db.Begin();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(ftsPut(*store, *tx, id, fmt::format("Ελληνικά {}", id), "crème brûlée"));
    ASSERT_TRUE(tx->Commit());
  }
  // The search word is lower case and unaccented while the stored titles are neither, so all three
  // match only through folding.
  EXPECT_EQ(CountRows(db, "SELECT COUNT(*) FROM mem_fts WHERE mem_fts MATCH 'ελληνικα'"), 3);
  EXPECT_EQ(CountRows(db, "SELECT COUNT(*) FROM mem_fts WHERE mem_fts MATCH 'creme'"), 3);
  {
    auto tx = db.Begin();
    ASSERT_TRUE(ftsDel(*store, *tx, 2));
    ASSERT_TRUE(tx->Commit());
  }
  EXPECT_EQ(CountRows(db, "SELECT COUNT(*) FROM mem_fts"), 2);

  ASSERT_TRUE(db.Run("DELETE FROM mem_fts"));
  // The rebuild reads `memories`, where row 2 still exists, so it brings back the entry removed by
  // ftsDel as well as the two just cleared.
  ASSERT_TRUE(Reindex(*store));
  EXPECT_EQ(CountRows(db, "SELECT COUNT(*) FROM mem_fts"), 3) << "superseded ones included";
  EXPECT_EQ(CountRows(db, "SELECT rowid FROM mem_fts WHERE title MATCH '2'"), 2);
}

TEST(StoreTransaction, RollsBackUnlessCommitted) {
  TempDir dir;
  auto db = Database::Open(dir / "t.db", 1000);
  ASSERT_TRUE(db->Run("CREATE TABLE t (x INTEGER)"));
  {
    // The transaction leaves this scope without Commit, so its destructor must undo the insert.
    auto tx = db->Begin();
    ASSERT_TRUE(db->Run("INSERT INTO t VALUES (1)"));
  }
  EXPECT_EQ(CountRows(*db, "SELECT COUNT(*) FROM t"), 0);
  {
    auto tx = db->Begin();
    // The text is bound as a parameter and stored as data. The count of 1 afterwards shows that
    // the table still exists.
    ASSERT_TRUE(db->Run("INSERT INTO t VALUES (?)", std::string("it's; DROP TABLE t; --")));
    ASSERT_TRUE(tx->Commit());
  }
  EXPECT_EQ(CountRows(*db, "SELECT COUNT(*) FROM t"), 1);
}

TEST(QueryDeadline, InterruptsAStatementPastItsLimitAndOnlyWhileItLives) {
  TempDir dir;
  auto db = Database::Open(dir / "t.db", 1000);
  ASSERT_TRUE(db);
  // Counts to a million: far more steps than one progress interval.
  constexpr std::string_view kLong =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000000) "
      "SELECT COUNT(*) FROM n";
  {
    // A limit of zero has passed as soon as it is set, so the outcome does not depend on the
    // machine's speed. The statement must still be long enough to reach a progress check, where
    // the interruption takes place.
    QueryDeadline deadline(*db, std::chrono::milliseconds(0));
    EXPECT_TRUE(deadline.expired());
    Result<std::optional<int64_t>> n = db->QueryInt(kLong);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().message(), "interrupted");
  }
  {
    QueryDeadline deadline(*db, std::chrono::hours(1));
    EXPECT_FALSE(deadline.expired());
    EXPECT_EQ(CountRows(*db, "SELECT 2 + 2"), 4);
  }
  // Both deadlines have been destroyed by now, so the statement interrupted earlier must run to
  // its end on the same connection.
  EXPECT_EQ(CountRows(*db, std::string(kLong)), 1000000);
}

TEST(SplitStatements, DropsCommentsAndBlankPieces) {
  auto got =
      splitStatements("-- header\nCREATE TABLE a (x -- trailing\n);\n\n  ;\nSELECT 1; -- end");
  // The semicolons cut the text into four pieces. The second holds only white space and the last
  // only a comment, so two remain.
  ASSERT_EQ(got.size(), 2u);
  // A comment is removed up to its newline, which stays. That is why the piece starts with a line
  // break and keeps one after "x ".
  EXPECT_EQ(got[0], "\nCREATE TABLE a (x \n)");
  EXPECT_EQ(got[1], "\nSELECT 1");
}

// The first test finds nine tables; mem_fts is the ninth and is created apart from these
// statements. Adding a table to the schema means changing this count too.
TEST(SplitStatements, TheSchemaHasEveryTable) { EXPECT_EQ(splitStatements(kSchemaSQL).size(), 8u); }

}  // namespace
}  // namespace dovrel
